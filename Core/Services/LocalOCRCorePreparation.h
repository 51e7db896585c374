#pragma once

// The recognizer warm-up and the gate in front of it.

#include <functional>
#include <string_view>

namespace LocalOCRCore {

// The recognizer warm-up: draws the known caption and recognizes it under the
// compute lock. Throws OCRError when the caption does not come back.
void warmUp();

// Whether `text` holds `word`, letter case aside.
bool containsIgnoringCase(std::string_view text, std::string_view word);

// Gate in front of the recognizer warm-up: after a success later callers return
// at once (while `isStillReady` agrees), after a failure the next caller runs it
// again. One caller at a time: the worker asks one request at a time, and the
// warm-up itself takes the compute lock.
class OCRPreparationCoordinator {
  public:
    using Work = std::function<void()>;          // throws on failure
    using IsStillReady = std::function<bool()>;  // asked only while ready

    OCRPreparationCoordinator(Work work, IsStillReady isStillReady)
        : work_(std::move(work)), isStillReady_(std::move(isStillReady)) {}

    // Returns once a run has succeeded, now or earlier; rethrows the error of a
    // run that fails.
    void prepare();

  private:
    Work work_;
    IsStillReady isStillReady_;
    bool ready_ = false;
};

// The process-wide coordinator that the worker's `prepare` requests go through.
OCRPreparationCoordinator& inboxPreparation();

}  // namespace LocalOCRCore
