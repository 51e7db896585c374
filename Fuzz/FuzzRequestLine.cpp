// Request and response lines: decoding never fails but by its own errors, and
// whatever decodes re-encodes to one valid UTF-8 line that decodes to the same
// value (the second encoding equals the first).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

// One encoded line: valid UTF-8, a single line feed at its end, within the limit.
void checkLine(const std::string& line) {
    require(!line.empty() && line.back() == '\n', "encoded line ends with a line feed");
    require(line.find('\n') == line.size() - 1, "encoded line holds one line feed");
    require(line.size() <= LocalOCRWorkerWire::maximumMessageBytes, "encoded line within limit");
    require(Unicode::isValidUTF8(line), "encoded line is UTF-8");
}

std::string_view withoutLineFeed(const std::string& line) {
    return std::string_view(line).substr(0, line.size() - 1);
}

void requestRoundTrip(std::string_view line) {
    auto request = LocalOCRWorkerWire::decodeRequest(line);
    if (!request) return;
    std::string first;
    try {
        first = LocalOCRWorkerWire::encode(*request);
    } catch (const LocalOCRCore::OCRError&) {
        return;  // too large to send back: a stated refusal
    }
    checkLine(first);
    auto again = LocalOCRWorkerWire::decodeRequest(withoutLineFeed(first));
    require(again.has_value(), "encoded request decodes");
    require(LocalOCRWorkerWire::encode(*again) == first, "request round trip is stable");
    require(again->id == request->id && again->operation == request->operation &&
                again->path == request->path && again->languages == request->languages &&
                again->maxPages == request->maxPages &&
                again->extractionKind == request->extractionKind &&
                again->extractionLimits == request->extractionLimits,
            "request round trip keeps every field");
}

void responseRoundTrip(std::string_view line) {
    LocalOCRWorkerResponse response;
    try {
        response = LocalOCRWorkerWire::decodeResponse(line);
    } catch (const LocalOCRWorkerWire::DecodeError&) {
        return;
    }
    std::string first;
    try {
        first = LocalOCRWorkerWire::encode(response);
    } catch (const LocalOCRCore::OCRError&) {
        return;
    }
    checkLine(first);
    LocalOCRWorkerResponse again;
    try {
        again = LocalOCRWorkerWire::decodeResponse(withoutLineFeed(first));
    } catch (const LocalOCRWorkerWire::DecodeError&) {
        FuzzSupport::fail("encoded response decodes");
    }
    require(LocalOCRWorkerWire::encode(again) == first, "response round trip is stable");
    require(again.id == response.id && again.prepared == response.prepared &&
                again.error == response.error && again.extraction == response.extraction &&
                again.result.has_value() == response.result.has_value(),
            "response round trip keeps every field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    requestRoundTrip(line);
    responseRoundTrip(line);
    return 0;
}
