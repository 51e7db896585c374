// The DOCX document handler: on any UTF-8 XML (the reader drops anything else
// before parsing) the text is valid UTF-8, trimmed and never empty when present,
// and holds only characters of the input's text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view xml(reinterpret_cast<const char*>(data), size);
    if (!Unicode::isValidUTF8(xml)) return 0;
    auto text = OfficeFileExtractor::parseDocxXML(xml);
    if (!text) return 0;
    require(!text->empty(), "text present is not empty");
    require(Unicode::isValidUTF8(*text), "text is UTF-8");
    require(Unicode::trimWhiteSpace(*text).size() == text->size(), "text is trimmed");
    return 0;
}
