// Plain-text decoding and the character cut. Through the reader (a scratch file):
// the text is valid UTF-8, holds at most the limit's characters, holds exactly
// that many when the decoded file had more, and is the whole file decoded when
// that fits. Directly: the character count and the cut agree with ICU's break
// iterator run over UTF-16, a path that shares none of the fast paths of our own
// walk. Decoding: a sample in a legacy encoding, repeated to a size around the
// decoder's chunks, decodes to what one ICU call over the whole input gives.

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/brkiter.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

// UTF-8 byte offsets of every character end in `utf8`, by ICU over UTF-16.
std::vector<size_t> referenceEnds(const std::string& utf8) {
    static std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) FuzzSupport::fail("no character break iterator");
        return made;
    }();
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    it->setText(text);
    std::vector<size_t> ends;
    int32_t previous = 0;
    size_t bytes = 0;
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        std::string piece;
        text.tempSubStringBetween(previous, end).toUTF8String(piece);
        bytes += piece.size();
        ends.push_back(bytes);
        previous = end;
    }
    return ends;
}

void checkCut(const std::string& text, int64_t limit) {
    auto ends = referenceEnds(text);
    const auto total = static_cast<int64_t>(ends.size());
    require(Unicode::countCharacters(text) == total, "count agrees with ICU");
    if (limit >= 0)
        require(Unicode::countCharacters(text, limit) == std::min(total, limit),
                "stopped count agrees with ICU");
    auto cut = Unicode::cutAfterCharacters(text, limit);
    const int64_t kept = std::max<int64_t>(limit, 0);
    if (total <= kept) {
        require(!cut.has_value(), "no cut when the text fits");
    } else {
        require(cut.has_value(), "a cut when the text is longer");
        size_t expected = kept == 0 ? 0 : ends[static_cast<size_t>(kept - 1)];
        require(*cut == expected, "cut at ICU's boundary");
    }
}

void checkReader(const std::string& bytes, int64_t limit) {
    const std::string path = FuzzSupport::writeScratch(bytes, ".txt");
    LocalTextExtractionCore::Limits limits;
    limits.textCharacters = limit;
    auto outcome =
        LocalTextExtractionCore::extract(path, LocalTextExtractionCore::Kind::plainText, limits);
    require(!outcome.failure.has_value(), "plain text never fails on a readable file");
    if (!outcome.text) return;
    const std::string& text = *outcome.text;
    const int64_t kept = std::max<int64_t>(limit, 0);
    // A zero limit keeps the text present but empty; any other limit keeps some.
    require(!text.empty() || kept == 0, "text present is not empty");
    require(Unicode::isValidUTF8(text), "text is UTF-8");
    require(Unicode::countCharacters(text) <= kept, "text within the character limit");
    // The whole file decoded the way the reader decodes it, controls dropped, for
    // the exact count.
    std::string decoded =
        TextEncoding::toUTF8(bytes, TextEncoding::Declarations::xmlOnly, /*cutShort=*/false);
    Unicode::removeControls(decoded);
    // The reader reads four bytes per allowed character, so only a file within
    // that budget is sure to give the limit's full count, or the whole text.
    if (bytes.size() > static_cast<size_t>(kept) * 4 + 4) return;
    if (Unicode::countCharacters(decoded) > kept)
        require(Unicode::countCharacters(text) == kept, "a cut text holds the limit's characters");
    else
        require(text == decoded, "a text within the limit is the whole file decoded");
}

// Encodings whose converters differ in kind: single-byte, double-byte, with
// shift states (ISO-2022-JP), four-byte sequences (GB 18030), UTF-16.
constexpr const char* kEncodings[] = {
    "windows-1251", "koi8-u", "windows-1252", "windows-31j", "euc-jp",     "gb18030",
    "big5",         "euc-kr", "ISO-2022-JP",  "UTF-16BE",    "iso-8859-7", "windows-874",
};

// `utf8` in `encoding`; characters the encoding lacks are left out.
std::string encodeSkipping(const std::string& utf8, const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding, &status),
                                                                 ucnv_close);
    if (U_FAILURE(status)) FuzzSupport::fail("no converter for a listed encoding");
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr,
                          &status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    std::string out(static_cast<size_t>(text.length()) * 4 + 16, '\0');
    status = U_ZERO_ERROR;
    int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                     text.getBuffer(), text.length(), &status);
    if (U_FAILURE(status)) FuzzSupport::fail("encoding the sample");
    out.resize(static_cast<size_t>(length));
    return out;
}

// `bytes` decoded by one ICU call with room for all of it: no chunks.
std::string decodeInOnePiece(const std::string& bytes, const char* encoding, bool cutShort) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding, &status),
                                                                 ucnv_close);
    if (U_FAILURE(status)) FuzzSupport::fail("no converter for a listed encoding");
    std::vector<UChar> units(bytes.size() * 2 + 16);
    UChar* target = units.data();
    const char* source = bytes.data();
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source,
                   bytes.data() + bytes.size(), nullptr, !cutShort, &status);
    if (U_FAILURE(status)) FuzzSupport::fail("decoding in one piece");
    std::string out;
    icu::UnicodeString(units.data(), static_cast<int32_t>(target - units.data())).toUTF8String(out);
    return out;
}

// A sample taken from the input, in a listed encoding, repeated to a size near a
// multiple of the decode chunk (either side of it) or anywhere up to four chunks.
void checkDecoding(FuzzedDataProvider& input) {
    const char* encoding = input.PickValueInArray(kEncodings);
    const bool cutShort = input.ConsumeBool();
    size_t size;
    if (input.ConsumeBool()) {
        // The chunk counts UTF-16 units: single-byte text meets it at that many
        // bytes, double-byte text at twice as many.
        const size_t unitBytes = input.ConsumeBool() ? 1 : 2;
        const size_t multiple = input.ConsumeIntegralInRange<size_t>(1, 4);
        const int delta = input.ConsumeIntegralInRange<int>(-8, 8);
        const size_t boundary =
            multiple * unitBytes * static_cast<size_t>(TextEncoding::kDecodeChunk);
        size = static_cast<size_t>(static_cast<int64_t>(boundary) + delta);
    } else {
        size = input.ConsumeIntegralInRange<size_t>(
            0, 4 * static_cast<size_t>(TextEncoding::kDecodeChunk));
    }
    std::string sample = input.ConsumeRemainingBytesAsString();
    if (!Unicode::isValidUTF8(sample)) sample = Unicode::latin1ToUTF8(sample);
    std::string unit = encodeSkipping(sample, encoding);
    if (unit.empty())
        unit = encodeSkipping("Gr\u00fc\u00dfe \u043c\u0438\u0440 \u65e5\u672c", encoding);
    if (unit.empty()) return;
    std::string bytes;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size) bytes += unit;
    bytes.resize(size);
    auto decoded = TextEncoding::decode(bytes, encoding, cutShort);
    require(decoded.has_value(), "a listed encoding decodes");
    require(*decoded == decodeInOnePiece(bytes, encoding, cutShort),
            "chunked decoding equals decoding in one piece");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            // Small limits cut; the largest reads the whole of any input.
            const int64_t limit = input.ConsumeBool()
                                      ? input.ConsumeIntegralInRange<int64_t>(-1, 40)
                                      : int64_t{1} << 40;
            checkReader(input.ConsumeRemainingBytesAsString(), limit);
            break;
        }
        case 1: {
            const int64_t limit = input.ConsumeIntegralInRange<int64_t>(-1, 40);
            std::string bytes = input.ConsumeRemainingBytesAsString();
            checkCut(Unicode::isValidUTF8(bytes) ? bytes : Unicode::latin1ToUTF8(bytes), limit);
            break;
        }
        default:
            checkDecoding(input);
            break;
    }
    return 0;
}
