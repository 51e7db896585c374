// The HTML walk: whatever the markup, the text is valid UTF-8, trimmed, never
// empty when present, and holds no more Unicode scalars than the limit allows.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreHTML.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

int64_t scalarCount(std::string_view utf8) {
    int64_t count = 0;
    for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    LocalTextExtractionCore::Limits limits;
    // Small limits often, so the cut is exercised; sometimes none to speak of.
    limits.textCharacters =
        input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(-2, 64) : int64_t{1} << 40;
    limits.htmlBytes = int64_t{1} << 30;
    std::string bytes = input.ConsumeRemainingBytesAsString();
    // As the reader hands it over: decoded to UTF-8 by what the bytes declare or show.
    std::string html =
        TextEncoding::toUTF8(std::move(bytes), TextEncoding::Declarations::html, false);
    auto text = LocalTextExtractionCore::text(html, limits);
    if (!text) return 0;
    require(!text->empty(), "text present is not empty");
    require(Unicode::isValidUTF8(*text), "text is UTF-8");
    require(Unicode::trimWhiteSpace(*text).size() == text->size(), "text is trimmed");
    require(scalarCount(*text) <= std::max<int64_t>(limits.textCharacters, 0),
            "text within the character limit");
    return 0;
}
