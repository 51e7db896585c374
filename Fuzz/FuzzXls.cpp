// The binary workbook reader on any record stream: it answers or refuses the
// stream as no workbook, never anything else; its text is valid UTF-8; and the
// text under a character limit starts as the text without one, so stopping
// early never changes what is kept.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorXls.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

std::optional<std::string> read(std::string_view stream, int64_t limit, bool& refused) {
    try {
        return OfficeFileExtractor::readWorkbookStream(stream, limit);
    } catch (const OfficeFileExtractor::UnreadableWorkbook&) {
        refused = true;
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int64_t limit = input.ConsumeIntegralInRange<int64_t>(0, 200);
    const std::string stream = input.ConsumeRemainingBytesAsString();

    bool refused = false;
    auto whole = read(stream, INT64_MAX, refused);
    bool refusedLimited = false;
    auto limited = read(stream, limit, refusedLimited);
    require(refused == refusedLimited, "a limit does not change whether the stream is read");
    if (!whole) {
        require(!limited, "no text without a limit, none with one");
        return 0;
    }
    require(Unicode::isValidUTF8(*whole), "text is UTF-8");
    require(limited.has_value(), "text without a limit, some with one");
    std::string expected = *whole;
    if (auto cut = Unicode::cutAfterCharacters(expected, limit)) expected.resize(*cut);
    std::string got = *limited;
    if (auto cut = Unicode::cutAfterCharacters(got, limit)) got.resize(*cut);
    require(got == expected, "the limited text starts as the whole text");
    return 0;
}
