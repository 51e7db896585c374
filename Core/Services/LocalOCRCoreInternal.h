#pragma once

// The recognition of one file: its checks, limits and pages. Like the other
// LocalOCRCore*.h headers, built into libquenly_ocr.so with hidden visibility:
// open to the recognition code and its tests (which compile the same objects
// in), never to the worker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/TextRecognizer.h"
#include "Core/Services/CostLimits.h"
#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/LocalOCRCorePageReaders.h"

namespace LocalOCRCore {

// Recognizes the image or PDF at `at` (an absolute path). Normalizes the
// languages and the page budget, then runs the whole file.
// `pages` chooses the pages of a PDF; the budget counts the pages visited.
// `most` is the processor time the parent leaves it, when less than the file's
// own (recognitionTimeFor); at most none. Throws OCRError.
Result recognizeText(const std::string& at, const std::vector<std::string>& languages,
                     int64_t maxPages, const PageSelection& pages = {},
                     std::optional<std::chrono::nanoseconds> most = std::nullopt);

// Limits of one file recognition.
inline constexpr int64_t kMinimumPages = 1;
inline constexpr int64_t kMaximumPages = 100;
inline constexpr int64_t kOutputLimit = 50'000;  // characters
inline constexpr int kPageRenderBound = 4096;    // pixels, longest side
inline constexpr double kPageScaleCap = 2.0;

// The blocking body of recognizeText, for a resolved path, trimmed languages and a
// clamped budget.
Result recognizeTextSynchronously(const std::string& at, const std::vector<std::string>& languages,
                                  int64_t maxPages, const PageSelection& pages = {},
                                  std::optional<std::chrono::nanoseconds> most = std::nullopt);

// The selected pages of an opened PDF of at least one page, up to `maxPages` of
// them: each under its header with its page number, recognized, or a placeholder
// when it has no text or cannot be rendered. The rest of
// recognizeTextSynchronously for a PDF. With more than one engine, pages are read
// side by side, and the answer is the one a single engine gives.
Result recognizePages(const PdfDocument& document, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages = {},
                      TextRecognizer::Deadline until = TextRecognizer::Deadline::max(),
                      const PageReaders& readers = {});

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

// The processor time one recognition may take, its pages together (their
// drawing included), from the one table of costs. Once it is spent, the page
// being read answers with the words read so far and no further page is read.
inline constexpr std::chrono::milliseconds kRecognitionTimeFloor = CostLimits::recognitionTimeFloor;
inline constexpr int64_t kRecognitionFloorKiB = CostLimits::recognitionFloorKiB;
inline constexpr std::chrono::milliseconds kRecognitionTimePerKiB =
    CostLimits::recognitionTimePerKiB;
std::chrono::nanoseconds recognitionTimeFor(int64_t fileBytes);

}  // namespace LocalOCRCore
