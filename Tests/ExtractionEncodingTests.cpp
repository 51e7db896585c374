// Plain text and HTML in the encoding the file declares or shows, and no
// control characters in any text. Fixtures are encoded with the C library's
// iconv, not the converters under test.

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace LocalTextExtractionCore;
using TestSupport::generousLimits;

// `bytes` from one encoding to another by iconv. `incompleteEnd`: the bytes may
// end inside a character, which is left out.
std::string convert(std::string_view bytes, const char* from, const char* to,
                    bool incompleteEnd = false) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(from);
    std::string out(bytes.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* target = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &in, &inLeft, &target, &outLeft);
    const int error = errno;
    iconv_close(cd);
    if (result == static_cast<size_t>(-1) && !(incompleteEnd && error == EINVAL))
        throw std::runtime_error(from);
    out.resize(out.size() - outLeft);
    return out;
}

std::string encode(const std::string& utf8, const char* encoding) {
    return convert(utf8, "UTF-8", encoding);
}

const std::string kRussian =
    "\u0412 \u0442\u043e\u0442 \u0433\u043e\u0434 \u043e\u0441\u0435\u043d\u043d\u044f\u044f "
    "\u043f\u043e\u0433\u043e\u0434\u0430 \u0441\u0442\u043e\u044f\u043b\u0430 \u0434\u043e\u043b"
    "\u0433\u043e \u043d\u0430 \u0434\u0432\u043e\u0440\u0435, \u0437\u0438\u043c\u044b \u0436"
    "\u0434\u0430\u043b\u0430 \u0447\u0435\u0440\u0435\u0437 \u0441\u0430\u0434 \u0438 \u043f"
    "\u0440\u0438\u0440\u043e\u0434\u0430.";
const std::string kJapanese =
    "\u3053\u306e\u6587\u66f8\u306f\u3001\u30d5\u30a1\u30a4\u30eb\u306e\u6587\u5b57\u30b3\u30fc"
    "\u30c9\u3092\u6b63\u3057\u304f\u8aad\u307f\u53d6\u308b\u305f\u3081\u306e\u8a66\u9a13\u3067"
    "\u3059\u3002\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3092\u6b63\u3057\u304f\u8868\u793a\u3057"
    "\u307e\u3059\u3002";
const std::string kGerman = "Gr\u00fc\u00dfe aus M\u00fcnchen";

struct Case {
    std::string name;
    Kind kind;
    std::string bytes;
    std::optional<std::string> expected;
    int64_t textCharacters = 1'000'000;
};

void runCases(const std::vector<Case>& cases) {
    TestSupport::TempDir dir;
    for (const auto& c : cases) {
        Limits limits = generousLimits();
        limits.textCharacters = c.textCharacters;
        std::string path = dir.write(c.kind == Kind::html ? "page.html" : "file.txt", c.bytes);
        EXPECT_EQ(extract(path, c.kind, limits).text, c.expected) << c.name;
    }
}

std::string page(const std::string& head, const std::string& body) {
    return "<html><head>" + head + "</head><body><p>" + body + "</p></body></html>";
}

TEST(ExtractionEncoding, ByteOrderMarks) {
    const std::string text = kGerman + " \u043c\u0438\u0440 \U0001F600";
    runCases({
        {"UTF-16 LE", Kind::plainText, "\xFF\xFE" + encode(text, "UTF-16LE"), text},
        {"UTF-16 BE", Kind::plainText, "\xFE\xFF" + encode(text, "UTF-16BE"), text},
        {"UTF-32 LE", Kind::plainText, std::string("\xFF\xFE\0\0", 4) + encode(text, "UTF-32LE"),
         text},
        {"UTF-32 BE", Kind::plainText, std::string("\0\0\xFE\xFF", 4) + encode(text, "UTF-32BE"),
         text},
        {"UTF-16 LE page", Kind::html, "\xFF\xFE" + encode(page("", text), "UTF-16LE"), text},
        {"UTF-8 mark on valid UTF-8", Kind::plainText, "\xEF\xBB\xBF" + text, text},
        // The character limit counts characters, whatever their width in the file.
        {"UTF-16 cut to the limit", Kind::plainText, "\xFF\xFE" + encode(text, "UTF-16LE"),
         "Gr\u00fc", 3},
    });
}

TEST(ExtractionEncoding, Declarations) {
    runCases({
        {"meta charset", Kind::html, encode(page("<meta charset=\"koi8-r\">", kRussian), "KOI8-R"),
         kRussian},
        {"meta charset unquoted, upper case", Kind::html,
         encode(page("<META CHARSET=KOI8-R>", kRussian), "KOI8-R"), kRussian},
        {"http-equiv", Kind::html,
         encode(page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">",
                     kJapanese),
                "SHIFT_JIS"),
         kJapanese},
        {"XML declaration", Kind::html,
         encode("<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + page("", kRussian), "CP1251"),
         kRussian},
        {"XML declaration on plain text", Kind::plainText,
         encode("<?xml version=\"1.0\" encoding=\"euc-jp\"?><a>" + kJapanese + "</a>", "EUC-JP"),
         "<?xml version=\"1.0\" encoding=\"euc-jp\"?><a>" + kJapanese + "</a>"},
        {"a declaration inside a comment does not count", Kind::html,
         "<!-- <meta charset=koi8-r> --><p>caf\xE9</p>", "caf\u00e9"},
        // A page that says UTF-8 but is not: the bytes win.
        {"wrong UTF-8 declaration", Kind::html, page("<meta charset=utf-8>", "caf\xE9"),
         "caf\u00e9"},
        // An encoding that does not read ASCII as ASCII cannot have been declared in ASCII.
        {"EBCDIC declaration", Kind::html, page("<meta charset=ibm037>", "caf\xE9"), "caf\u00e9"},
        {"unknown label", Kind::html, page("<meta charset=no-such-thing>", "caf\xE9"), "caf\u00e9"},
        {"Latin-1 label reads as windows-1252", Kind::html,
         page("<meta charset=iso-8859-1>", "\x93quoted\x94 \x80 5"), "\u201cquoted\u201d \u20ac 5"},
    });
}

TEST(ExtractionEncoding, UndeclaredTextIsDetectedOnlyWhenThereIsEnough) {
    runCases({
        {"cp1251 prose", Kind::plainText, encode(kRussian, "CP1251"), kRussian},
        {"koi8-r prose", Kind::plainText, encode(kRussian, "KOI8-R"), kRussian},
        {"shift_jis prose", Kind::plainText, encode(kJapanese, "SHIFT_JIS"), kJapanese},
        {"euc-jp page", Kind::html, encode(page("", kJapanese), "EUC-JP"), kJapanese},
        // Too little to go on: windows-1252, which is Latin-1 wherever that gives text.
        {"short Western text", Kind::plainText, encode(kGerman, "CP1252"), kGerman},
        {"windows-1252 punctuation", Kind::plainText, "\x93Hi\x94 \x85 \x80",
         "\u201cHi\u201d \u2026 \u20ac"},
        {"undefined windows-1252 bytes are dropped", Kind::plainText,
         "a\x81"
         "b\x8D"
         "c",
         "abc"},
        // The read budget ends inside a two-byte character; the limit counts characters.
        {"shift_jis cut to the limit", Kind::plainText, "x" + encode(kJapanese, "SHIFT_JIS"),
         "x" + kJapanese.substr(0, 3 * 9), 10},
    });
}

TEST(ExtractionEncoding, ControlCharactersAreNeverText) {
    runCases({
        {"C0 and DEL", Kind::plainText,
         std::string("a\0b\x01"
                     "c\x7F"
                     "d",
                     7),
         "abcd"},
        {"tab and line breaks stay", Kind::plainText, "a\tb\r\nc\vd\fe", "a\tb\r\nc\vd\fe"},
        {"C1 in UTF-8", Kind::plainText, "a\u0080b\u009Fc\u0085d", "abc\u0085d"},
        {"only NUL bytes", Kind::plainText, std::string(100, '\0'), std::nullopt},
        // The limit counts characters of text, after the controls are gone.
        {"limit after removal", Kind::plainText, std::string("\0\0\0abc", 6), "ab", 2},
        {"UTF-16 without its mark keeps no NUL", Kind::plainText, encode("abc\u00e9", "UTF-16LE"),
         "abc\u00e9"},
        {"HTML", Kind::html,
         "<p>a\x01"
         "b\x1F"
         "c</p>",
         "abc"},
    });
}

// The legacy samples above, each as iconv writes it and by the names the
// decoder and iconv know it under.
struct Legacy {
    const char* name;
    const std::string* text;
    const char* converter;  // as the decoder names it
    const char* iconvName;
};
const std::vector<Legacy> kLegacySamples = {
    {"windows-1251", &kRussian, "windows-1251", "CP1251"},
    {"KOI8-R", &kRussian, "koi8-r", "KOI8-R"},
    {"Shift_JIS", &kJapanese, "windows-31j", "SHIFT_JIS"},
    {"EUC-JP", &kJapanese, "euc-jp", "EUC-JP"},
    {"windows-1252", &kGerman, "windows-1252", "CP1252"},
};

// UTF-16 units of `utf8`: one per scalar, two above the basic plane.
size_t utf16Units(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

enum class Measure { units, bytes };

// The sample and a space, repeated in its encoding up to exactly `size` UTF-16
// units of text or bytes of file (ASCII "x" fills what no whole sample fits),
// after the ASCII `prefix`.
std::string repeated(const Legacy& sample, size_t size, Measure measure = Measure::units,
                     const std::string& prefix = "") {
    const std::string piece = *sample.text + " ";
    const std::string encoded = encode(piece, sample.iconvName);
    const size_t pieceSize = measure == Measure::units ? utf16Units(piece) : encoded.size();
    std::string out = prefix;
    size_t written = prefix.size();
    out.reserve(size * 2);
    while (written + pieceSize <= size) {
        out += encoded;
        written += pieceSize;
    }
    out.append(size > written ? size - written : 0, 'x');
    return out;
}

// Equal texts, or where they part: a lost chunk shows as its offset, not as
// megabytes of text.
testing::AssertionResult sameText(const std::optional<std::string>& actual,
                                  const std::string& expected) {
    if (!actual) return testing::AssertionFailure() << "no text";
    if (*actual == expected) return testing::AssertionSuccess();
    auto [a, e] = std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << actual->size() << " bytes where " << expected.size()
           << " were expected; they part at byte " << (a - actual->begin());
}

// What the tests compare with: the whole file decoded by iconv in one call.
std::string decodedByIconv(const std::string& bytes, const Legacy& sample) {
    return convert(bytes, sample.iconvName, "UTF-8");
}

// Either side of the decoder's chunk and of the detector's window, once and
// several times over: the text decodes whole, declared, detected or named.
TEST(ExtractionEncoding, DecodingKeepsEveryChunk) {
    static_assert(TextEncoding::kDetectionWindow == size_t{TextEncoding::kDecodeChunk},
                  "one table of sizes crosses both");
    const size_t chunk = TextEncoding::kDecodeChunk;
    std::vector<size_t> sizes;
    for (size_t multiple : {1, 2, 3})
        sizes.insert(sizes.end(), {multiple * chunk - 1, multiple * chunk, multiple * chunk + 1});
    TestSupport::TempDir dir;
    Limits limits = generousLimits();
    for (const Legacy& sample : kLegacySamples) {
        for (size_t units : sizes) {
            SCOPED_TRACE(std::string(sample.name) + ", " + std::to_string(units) + " units");
            const std::string bytes = repeated(sample, units);
            const std::string expected = decodedByIconv(bytes, sample);
            ASSERT_EQ(utf16Units(expected), units);
            EXPECT_TRUE(sameText(TextEncoding::decode(bytes, sample.converter, false), expected));
            EXPECT_TRUE(sameText(
                extract(dir.write("file.txt", bytes), Kind::plainText, limits).text, expected));
            const std::string head =
                std::string("<html><head><meta charset=\"") + sample.name + "\"></head><body><p>";
            const std::string html = head + bytes + "</p></body></html>";
            EXPECT_TRUE(sameText(extract(dir.write("page.html", html), Kind::html, limits).text,
                                 std::string(Unicode::trimWhiteSpace(expected))));
        }
    }
}

// Text in an encoding the detector must find, after ASCII that fills its window
// once and more: the window starts where the text leaves ASCII.
TEST(ExtractionEncoding, DetectionLooksPastAnASCIIStart) {
    const size_t window = TextEncoding::kDetectionWindow;
    TestSupport::TempDir dir;
    for (const Legacy& sample : {kLegacySamples[0], kLegacySamples[2]}) {
        for (size_t ascii : {window - 1, window, window + 1, 3 * window}) {
            SCOPED_TRACE(std::string(sample.name) + " after " + std::to_string(ascii));
            const std::string bytes =
                repeated(sample, ascii + 4000, Measure::bytes, std::string(ascii, 'a'));
            EXPECT_TRUE(sameText(
                extract(dir.write("file.txt", bytes), Kind::plainText, generousLimits()).text,
                decodedByIconv(bytes, sample)));
        }
    }
}

// The read budget ends inside a character, several chunks into the text: the
// character is left out, never decoded as an error, and everything before it stays.
TEST(ExtractionEncoding, ACutCharacterAfterManyChunksIsLeftOut) {
    const Legacy& japanese = kLegacySamples[2];
    for (size_t units :
         {size_t{TextEncoding::kDecodeChunk}, 3 * size_t{TextEncoding::kDecodeChunk} + 1}) {
        const std::string whole = repeated(japanese, units) + encode(kJapanese, "SHIFT_JIS");
        const std::string cut = whole.substr(0, whole.size() - 1);  // inside the last character
        SCOPED_TRACE(units);
        const std::string expected = convert(cut, "SHIFT_JIS", "UTF-8", /*incompleteEnd=*/true);
        EXPECT_TRUE(
            sameText(TextEncoding::decode(cut, japanese.converter, /*cutShort=*/true), expected));
        EXPECT_TRUE(sameText(TextEncoding::toUTF8(cut, TextEncoding::Declarations::xmlOnly, true),
                             expected));
    }
}

// Real sizes, every sample: 100 kB, 1 MB and 6 MB of text decode whole as a page
// that declares its encoding and as plain text, character for character with
// iconv. Plain text stops at its read budget, and a page at the most text one
// answer line can carry; what they give is the file's text up to there.
TEST(ExtractionEncoding, LegacyFilesDecodeWholeAtRealSizes) {
    TestSupport::TempDir dir;
    Limits limits = generousLimits();
    limits.textCharacters = 100'000'000;
    limits.htmlBytes = 64 << 20;
    for (const Legacy& sample : kLegacySamples) {
        for (size_t size : {100'000, 1'000'000, 6'000'000}) {
            SCOPED_TRACE(std::string(sample.name) + ", " + std::to_string(size) + " bytes");
            const std::string bytes = repeated(sample, size, Measure::bytes);
            const std::string expected = decodedByIconv(bytes, sample);
            auto plain = extract(dir.write("file.txt", bytes), Kind::plainText, limits);
            const auto budget = static_cast<size_t>(plainTextReadBudget(limits));
            if (bytes.size() <= budget) {
                EXPECT_TRUE(sameText(plain.text, expected));
            } else {
                EXPECT_TRUE(sameText(plain.text, convert(std::string_view(bytes).substr(0, budget),
                                                         sample.iconvName, "UTF-8",
                                                         /*incompleteEnd=*/true)));
            }
            const std::string html =
                std::string("<meta charset=\"") + sample.name + "\"><p>" + bytes;
            auto page = extract(dir.write("page.html", html), Kind::html, limits);
            const std::string whole(Unicode::trimWhiteSpace(expected));
            // Text past what one answer line can carry is not built: the page's
            // text up to there comes back, from its first byte.
            if (whole.size() <= LocalOCRWorkerWire::maximumMessageBytes) {
                EXPECT_TRUE(sameText(page.text, whole));
            } else {
                ASSERT_TRUE(page.text);
                EXPECT_GT(page.text->size(), LocalOCRWorkerWire::maximumMessageBytes);
                EXPECT_TRUE(sameText(page.text, whole.substr(0, page.text->size())));
                EXPECT_TRUE(page.truncated);
            }
        }
    }
}

}  // namespace
