// The slide-deck handlers: the presentation's slide list and a slide or notes
// page, each from its own slice of the input. Every id and line is valid UTF-8
// and no line is empty.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorPptx.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string presentation = input.ConsumeRandomLengthString(size);
    std::string slide = input.ConsumeRemainingBytesAsString();
    // The reader drops parts that are not UTF-8 before parsing them.
    if (Unicode::isValidUTF8(presentation))
        for (const auto& id : OfficeFileExtractor::parsePresentationXML(presentation))
            require(Unicode::isValidUTF8(id), "slide id is UTF-8");
    if (!Unicode::isValidUTF8(slide)) return 0;
    for (const auto& line : OfficeFileExtractor::parseSlideXML(slide)) {
        require(!line.empty(), "no empty line");
        require(Unicode::isValidUTF8(line), "line is UTF-8");
    }
    return 0;
}
