#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/Uuid.h"
#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/LocalTextExtractionCore.h"

// One request line from the parent.
struct LocalOCRWorkerRequest {
    enum class Operation : uint8_t { prepare, recognize, extractText };

    Uuid id;
    Operation operation = Operation::prepare;
    std::optional<std::string> path;
    std::vector<std::string> languages;
    int64_t maxPages = 0;
    std::optional<LocalTextExtractionCore::Kind> extractionKind;
    std::optional<LocalTextExtractionCore::Limits> extractionLimits;
    // PDF pages to read, as PageSelection writes them; absent: from the first page.
    // Kept as sent: the loop refuses text that is no selection with an answer.
    std::optional<std::string> pages;
    // extractText of a PDF: list the pages read that gave no text.
    bool reportEmptyPages = false;
    // extractText: the answer's text is a window of the document's text that
    // starts at this character (0 or less: at its start), so that a long text
    // is read in windows. Absent: the text is read as a whole.
    std::optional<int64_t> textOffset;
    // recognize: the most processor time, in seconds, the recognition may take
    // when that is less than its own budget: what is left of a budget the parent
    // keeps for the whole file, read in several recognitions.
    std::optional<double> processorSeconds;
};

// One response line to the parent. At most one of result, error and extraction
// is present, and none when prepared is true.
struct LocalOCRWorkerResponse {
    Uuid id;
    bool prepared = false;
    std::optional<LocalOCRCore::Result> result;
    std::optional<LocalOCRCore::OCRError> error;
    std::optional<LocalTextExtractionCore::Outcome> extraction;
};

// The line coder, used by both sides: the worker reads requests and writes
// responses; the parent writes requests and reads responses.
namespace LocalOCRWorkerWire {

// A value that could not be read; message says why.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bytes of one line, line feed included. Throws OCRError recognitionFailed
// "The local recognition request is too large." when the line would pass the limit.
std::string encode(const LocalOCRWorkerResponse& response);
std::string encode(const LocalOCRWorkerRequest& request);
// The response's JSON text without its line feed, whatever its size: the step
// before encodeWithinLimit fits it to a line; everyone else sends encode's line.
std::string encodeUnbounded(const LocalOCRWorkerResponse& response);

// Reads one line without its line feed. Any fault fails the whole line.
std::optional<LocalOCRWorkerRequest> decodeRequest(std::string_view line);
LocalOCRWorkerResponse decodeResponse(std::string_view line);  // throws DecodeError

// The nested values on their own, as JSON text (for the parent side and tests).
LocalOCRCore::Result decodeResult(std::string_view json);               // throws DecodeError
LocalOCRCore::OCRError decodeOCRError(std::string_view json);           // throws DecodeError
LocalTextExtractionCore::Limits decodeLimits(std::string_view json);    // throws DecodeError
LocalTextExtractionCore::Outcome decodeOutcome(std::string_view json);  // throws DecodeError
std::string encodeJSON(const LocalOCRCore::Result& result);
std::string encodeJSON(const LocalOCRCore::OCRError& error);
std::string encodeJSON(const LocalTextExtractionCore::Limits& limits);
std::string encodeJSON(const LocalTextExtractionCore::Outcome& outcome);

const char* name(LocalOCRWorkerRequest::Operation operation);

}  // namespace LocalOCRWorkerWire
