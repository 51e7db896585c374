// Plain text and HTML in the encoding the file declares or shows, and no
// control characters in any text. Fixtures are encoded with the C library's
// iconv, not the converters under test.

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace LocalTextExtractionCore;
using TestSupport::generousLimits;

std::string encode(const std::string& utf8, const char* encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(encoding);
    std::string out(utf8.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) throw std::runtime_error(encoding);
    out.resize(out.size() - outLeft);
    return out;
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

}  // namespace
