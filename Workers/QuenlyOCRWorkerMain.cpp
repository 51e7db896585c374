// The worker executable: one JSON request per line on stdin, one JSON response
// per line on stdout, in order: exactly one for each line it can read. Ends with
// status 0 at end of input, on a line it cannot read (running out of memory while
// reading one included), when pending input passes the message limit, when a
// response cannot be written, and the moment its parent exits.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/FontConfiguration.h"
#include "Core/Platform/ParentWatch.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/StandardStreams.h"
#include "Core/Services/LocalOCRCoreModule.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalOCRWorkerProtocolFit.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"

namespace QuenlyOCRWorkerMain {
namespace {

using LocalOCRCore::OCRError;
using Operation = LocalOCRWorkerRequest::Operation;

constexpr const char* kRecognitionNeedsFile = "Local recognition requires a saved file.";
constexpr const char* kExtractionNeedsFile = "Local extraction requires a saved file.";
constexpr const char* kDidNotComplete = LocalOCRCore::kRecognitionDidNotComplete;
constexpr const char* kInvalidPages = "The requested pages are no page range.";

// The address space a recognition may need beyond what the worker holds: the
// recognition libraries, a page of the largest size and the engine's copies of
// it. Some of those libraries end the process when an allocation fails, so
// under a tighter address-space limit recognition is refused before it starts.
constexpr int64_t kRecognitionAddressSpace = int64_t{192} << 20;

bool roomToRecognize() {
    std::optional<int64_t> left = Process::addressSpaceLeft();
    return !left || *left >= kRecognitionAddressSpace;
}

// The path to work on when it is present, absolute and free of NUL; else nothing.
// Refusals are answered without an exception: they are the loop's cheapest path.
const std::string* usablePath(const std::optional<std::string>& path) {
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
        return nullptr;
    return &*path;
}

// The pages asked for: every page when absent; nothing when the text is no selection.
std::optional<PageSelection> requestedPages(const std::optional<std::string>& pages) {
    if (!pages) return PageSelection{};
    return PageSelection::parse(*pages);
}

// The processor time a parent leaves a recognition: none below zero, and past a
// day no bound of its own (the file's budget is far less).
std::optional<std::chrono::nanoseconds> timeLeft(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    if (!(*seconds > 0)) return std::chrono::nanoseconds::zero();
    if (*seconds > 86'400) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(*seconds));
}

LocalOCRWorkerResponse respond(const LocalOCRWorkerRequest& request) {
    LocalOCRWorkerResponse response;
    response.id = request.id;
    try {
        switch (request.operation) {
            case Operation::prepare:
                if (!roomToRecognize()) throw OCRError::recognitionFailed(kDidNotComplete);
                FontConfiguration::prepare();  // recognition draws its warm-up caption
                LocalOCRCore::loadedModule().prepare();
                response.prepared = true;
                break;
            case Operation::recognize: {
                // The path is checked before the recognizer is loaded for it.
                const std::string* path = usablePath(request.path);
                if (!path) {
                    response.error = OCRError::recognitionFailed(kRecognitionNeedsFile);
                    break;
                }
                if (!roomToRecognize()) throw OCRError::recognitionFailed(kDidNotComplete);
                const std::optional<PageSelection> pages = requestedPages(request.pages);
                if (!pages) {
                    response.error = OCRError::recognitionFailed(kInvalidPages);
                    break;
                }
                FontConfiguration::prepare();  // PDF pages are rendered with fonts
                response.result = LocalOCRCore::loadedModule().recognizeText(
                    *path, request.languages, request.maxPages, *pages,
                    timeLeft(request.processorSeconds));
                break;
            }
            case Operation::extractText: {
                const std::string* path = usablePath(request.path);
                if (!path || !request.extractionKind || !request.extractionLimits) {
                    response.error = OCRError::recognitionFailed(kExtractionNeedsFile);
                    break;
                }
                std::optional<PageSelection> pages = requestedPages(request.pages);
                if (!pages) {
                    response.error = OCRError::recognitionFailed(kInvalidPages);
                    break;
                }
                response.extraction = LocalTextExtractionCore::extract(
                    *path, *request.extractionKind, *request.extractionLimits, {},
                    {std::move(*pages), request.reportEmptyPages}, request.textOffset);
                break;
            }
        }
    } catch (const OCRError& error) {
        response.prepared = false;
        response.error = error;
    } catch (...) {
        // Whatever else went wrong stays inside this answer; the worker goes on.
        response.prepared = false;
        response.result.reset();
        response.extraction.reset();
        response.error = OCRError::recognitionFailed(kDidNotComplete);
    }
    return response;
}

// Standard input cut into lines. Pending bytes live in one buffer with a read
// offset; each byte is searched for a line feed once, and consumed bytes are
// dropped in bulk, so a line arriving a byte at a time costs linear time.
class LineReader {
  public:
    enum class Status { line, ended };

    Status next(std::string_view& line) {
        for (;;) {
            size_t lf = buffer_.find('\n', scanned_);
            if (lf != std::string::npos) {
                line = std::string_view(buffer_).substr(start_, lf - start_);
                start_ = lf + 1;
                scanned_ = start_;
                return Status::line;
            }
            scanned_ = buffer_.size();
            compact();
            char chunk[StandardStreams::kInputChunk];
            ssize_t n = StandardStreams::read(chunk, sizeof chunk);
            if (n <= 0) return Status::ended;  // end of input, or a read error
            buffer_.append(chunk, static_cast<size_t>(n));
            if (buffer_.size() - start_ > LocalOCRWorkerWire::maximumMessageBytes)
                return Status::ended;
        }
    }

  private:
    void compact() {
        if (start_ == 0) return;
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }

    std::string buffer_;
    size_t start_ = 0;    // first byte not yet cut off as a line
    size_t scanned_ = 0;  // bytes before this hold no line feed
};

// The answer when the response itself could not be built or written into a line
// (out of memory, or nothing in it that could be cut to fit): the request failed.
std::string failureLine(const LocalOCRWorkerRequest& request) {
    LocalOCRWorkerResponse response;
    response.id = request.id;
    if (request.operation == Operation::extractText && usablePath(request.path) &&
        request.extractionKind && request.extractionLimits && requestedPages(request.pages)) {
        response.extraction.emplace();
        response.extraction->failure = LocalTextExtractionCore::Failure::failed;
    } else
        response.error = OCRError::recognitionFailed(kDidNotComplete);
    return LocalOCRWorkerWire::encode(response);
}

// One answer for the request: its response, or its failure when the response
// cannot be had. Empty only when not even the failure fits in memory.
std::string answer(const LocalOCRWorkerRequest& request) {
    try {
        return LocalOCRWorkerWire::encodeWithinLimit(respond(request));
    } catch (...) {
    }
    try {
        return failureLine(request);
    } catch (...) {
        return {};
    }
}

int main() {
    // Nothing of ours goes to stderr; what libraries would write there goes nowhere.
    Process::ignoreBrokenPipe();
    Process::useOneHeap();
    StandardStreams::silenceErrors();
    ParentWatch parentWatch(::getppid());
    try {
        LineReader reader;
        std::string_view line;
        while (reader.next(line) == LineReader::Status::line) {
            std::optional<LocalOCRWorkerRequest> request = LocalOCRWorkerWire::decodeRequest(line);
            if (!request) break;
            std::string encoded = answer(*request);
            if (encoded.empty() || !StandardStreams::write(encoded)) break;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory while reading a line: it cannot be read, and the worker ends.
    }
    return 0;
}

}  // namespace
}  // namespace QuenlyOCRWorkerMain

int main() {
    return QuenlyOCRWorkerMain::main();
}
