#pragma once

// The recognizer warm-up and the gate in front of it.

#include <functional>
#include <string_view>
#include <utility>

namespace LocalOCRCore {

// The recognizer warm-up: draws the known caption and recognizes it. Throws
// OCRError when the caption does not come back.
void warmUp();

// Whether `text` holds `word`, letter case aside.
bool containsIgnoringCase(std::string_view text, std::string_view word);

// Gate in front of the recognizer warm-up: after a success later callers return
// at once, after a failure the next caller runs it again. One caller at a time:
// the worker asks one request at a time.
class PreparationGate {
  public:
    using Work = std::function<void()>;  // throws on failure

    explicit PreparationGate(Work work) : work_(std::move(work)) {}

    // Returns once a run has succeeded, now or earlier; rethrows the error of a
    // run that fails.
    void prepare();

  private:
    Work work_;
    bool ready_ = false;
};

// The worker's `prepare` request: warmUp() through the process's one gate.
void prepareRecognizer();

}  // namespace LocalOCRCore
