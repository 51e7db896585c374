#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/RasterImage.h"
#include "Core/Platform/TextRecognizer.h"
#include "Core/Services/LocalOCRCore.h"

// The pieces of recognition behind the module's entry, built into
// libquenly_ocr.so with hidden visibility: open to the recognition code and its
// tests (which compile the same objects in), never to the worker.
namespace LocalOCRCore {

// Recognizes the image or PDF at `at` (an absolute path). Normalizes the
// languages and the page budget, then runs the whole file under the compute lock
// on its own thread, which the caller waits for. `pages` chooses the pages of a
// PDF; the budget counts the pages visited. Throws OCRError.
Result recognizeText(const std::string& at, const std::vector<std::string>& languages,
                     int64_t maxPages, const PageSelection& pages = {});

// Limits of one file recognition.
inline constexpr int64_t kMinimumPages = 1;
inline constexpr int64_t kMaximumPages = 100;
inline constexpr int64_t kOutputLimit = 50'000;  // characters
inline constexpr int kPageRenderBound = 4096;    // pixels, longest side
inline constexpr double kPageScaleCap = 2.0;

// The blocking body of recognizeText, for a resolved path, trimmed languages and a
// clamped budget. The caller holds the compute lock.
Result recognizeTextSynchronously(const std::string& at, const std::vector<std::string>& languages,
                                  int64_t maxPages, const PageSelection& pages = {});

// The selected pages of an opened PDF of at least one page, up to `maxPages` of
// them: each under its header with its page number, recognized, or a placeholder
// when it has no text or cannot be rendered. The rest of
// recognizeTextSynchronously for a PDF.
Result recognizePages(const PdfDocument& document, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages = {});

// Called with the path of an image after its checks by path and before it is
// opened; tests change the file there. Unset in the worker.
inline std::function<void(const std::string&)> beforeImageOpen;

// Cuts valid UTF-8 `text` to its first kOutputLimit characters; true when it was cut.
bool cutToOutputLimit(std::string& text);

// Pixel size of a page rendered for recognition: its longest side bounded, never
// above twice its size in points. Nothing for an empty or invalid media box.
struct PageRenderSize {
    int width = 0;
    int height = 0;
    double scale = 0;
};
std::optional<PageRenderSize> pageRenderSize(double width, double height);

// The recognizer and the language list it was last configured for. One per
// process (behind recognitionState), or one per test around a test double.
class RecognitionState {
  public:
    explicit RecognitionState(std::unique_ptr<TextRecognizer> request);

    TextRecognizer& request() { return *request_; }
    const std::vector<std::string>& defaultLanguages() const { return defaultLanguages_; }
    const std::optional<std::vector<std::string>>& requestedLanguages() const {
        return requestedLanguages_;
    }

  private:
    friend std::string recognize(const RasterImage&, int, const std::vector<std::string>&,
                                 RecognitionState&);
    std::unique_ptr<TextRecognizer> request_;
    std::vector<std::string> defaultLanguages_;
    std::optional<std::vector<std::string>> requestedLanguages_;
};

// The text of one image: its lines joined by line feeds, trimmed. Validates and
// configures the languages only when they differ from the last configured list.
// `resolution` is the image's dots per inch (0 when unknown). The caller holds
// the state for the whole call. Throws OCRError (unsupportedLanguages or
// recognitionFailed).
std::string recognize(const RasterImage& image, int resolution,
                      const std::vector<std::string>& languages, RecognitionState& owned);

// recognize() on the process-wide state, made on first use, under its lock.
// Callers that also hold the compute lock took it first.
std::string recognizeWithSharedState(const RasterImage& image, int resolution,
                                     const std::vector<std::string>& languages);

// Runs `body` on a thread of its own and waits for it: the caller's cancellation
// never reaches it. Its exception passes on unchanged.
void runSeparately(const std::function<void()>& body);

// The recognizer warm-up: draws the known caption and recognizes it under the
// compute lock. Throws OCRError when the caption does not come back.
void warmUp();

// Whether `text` holds `word`, letter case aside.
bool containsIgnoringCase(std::string_view text, std::string_view word);

// Single-flight gate for the recognizer warm-up: one run for all concurrent
// callers, an instant answer after a success, a fresh run after a failure.
class OCRPreparationCoordinator {
  public:
    using Work = std::function<void()>;          // throws on failure
    using IsStillReady = std::function<bool()>;  // asked only while ready

    OCRPreparationCoordinator(Work work, IsStillReady isStillReady);
    ~OCRPreparationCoordinator();
    OCRPreparationCoordinator(const OCRPreparationCoordinator&) = delete;
    OCRPreparationCoordinator& operator=(const OCRPreparationCoordinator&) = delete;

    // Returns once a run has succeeded (now or earlier). Rethrows the error of the
    // run it waited for, or throws Cancelled when `cancel` is requested.
    void prepare(std::stop_token cancel = {});

    // How many callers wait for the current run now, so that tests can tell when
    // every caller has joined it.
    size_t waiting() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Thrown by OCRPreparationCoordinator::prepare for a cancelled caller.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// The process-wide coordinator that the worker's `prepare` requests go through.
OCRPreparationCoordinator& inboxPreparation();

}  // namespace LocalOCRCore
