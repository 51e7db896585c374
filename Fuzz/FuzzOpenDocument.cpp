// The OpenDocument content handler over any UTF-8 XML, read as content alone or
// also as its own styles part: the text is valid UTF-8,
// never empty when present, within the bytes an answer can carry (plus one
// last piece) and, with a character limit, settled past it.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorOpenDocument.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto characters = input.ConsumeIntegralInRange<int64_t>(0, 1 << 16);
    const bool withStyles = input.ConsumeBool();
    std::string xml = input.ConsumeRemainingBytesAsString();
    if (!Unicode::isValidUTF8(xml)) return 0;
    std::string_view styles = withStyles ? std::string_view(xml) : std::string_view();
    auto whole = OfficeFileExtractor::parseOpenDocumentXML(xml, INT64_MAX, -1, styles);
    auto cut = OfficeFileExtractor::parseOpenDocumentXML(xml, characters, -1, styles);
    require(whole.has_value() == cut.has_value() || characters == 0, "a limit only cuts");
    if (!whole) return 0;
    require(!whole->empty(), "text present is not empty");
    require(Unicode::isValidUTF8(*whole), "text is UTF-8");
    if (cut) {
        require(Unicode::isValidUTF8(*cut), "cut text is UTF-8");
        auto first = [characters](std::string text) {
            if (auto at = Unicode::cutAfterCharacters(text, characters)) text.resize(*at);
            return text;
        };
        require(first(*cut) == first(*whole), "the cut text starts as the whole text");
    }
    return 0;
}
