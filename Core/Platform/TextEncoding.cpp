#include "Core/Platform/TextEncoding.h"

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>
#include <utility>

#include "Core/Platform/Owned.h"
#include "Core/Platform/Unicode.h"

namespace TextEncoding {
namespace {

// Fewer bytes outside ASCII than this and any guess is noise: a short Western
// note with two accents must stay windows-1252, not become Cyrillic.
constexpr size_t kMinimumNonASCII = 24;

using Converter = Owned<UConverter, ucnv_close>;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Labels that browsers read as a wider encoding than their name: the wider
// one decodes everything the narrow one does, and the extra characters real
// files carry (the euro sign, curly quotes in windows-1252).
const char* superset(const std::string& label) {
    struct Pair {
        const char* label;
        const char* encoding;
    };
    static constexpr Pair kSupersets[] = {
        {"iso-8859-1", "windows-1252"},
        {"iso8859-1", "windows-1252"},
        {"latin1", "windows-1252"},
        {"l1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"ascii", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"iso8859-9", "windows-1254"},
        {"latin5", "windows-1254"},
        {"tis-620", "windows-874"},
        {"iso-8859-11", "windows-874"},
        {"gb2312", "gb18030"},
        {"gbk", "gb18030"},
        {"x-gbk", "gb18030"},
        {"gb_2312-80", "gb18030"},
        {"euc-cn", "gb18030"},
        {"euc-kr", "windows-949"},
        {"ks_c_5601-1987", "windows-949"},
        {"shift_jis", "windows-31j"},
        {"sjis", "windows-31j"},
        {"x-sjis", "windows-31j"},
        {"iso-8859-8-i", "iso-8859-8"},
        {"uhc", "windows-949"},
    };
    for (const auto& pair : kSupersets)
        if (label == pair.label) return pair.encoding;
    return nullptr;
}

// The converter a label names, or nothing. Declarations of UTF-8 or UTF-16 give
// nothing: bytes that were UTF-8 never get here, and a page that names UTF-16
// in ASCII markup is not UTF-16.
std::optional<std::string> encodingOfLabel(std::string_view raw) {
    while (!raw.empty() && isSpace(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
    if (raw.empty() || raw.size() > 40) return std::nullopt;
    std::string label = lowerCase(raw);
    if (label.starts_with("utf") || label.starts_with("unicode") || label.starts_with("ucs"))
        return std::nullopt;
    if (const char* wider = superset(label)) return std::string(wider);
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(label.c_str(), &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // The declaration itself was read as ASCII: an encoding that reads ASCII
    // otherwise (EBCDIC, UTF-7) cannot be what the file is in.
    static constexpr std::string_view kProbe = "<meta charset=\"x\"> azAZ09.,;:!?()'/-\n";
    auto probe = decode(kProbe, label.c_str(), false);
    if (!probe || *probe != kProbe) return std::nullopt;
    return label;
}

// The value of `name`="value", name='value' or name=value in `tag`, names in
// any case; nothing when absent.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
    std::string lowered = lowerCase(tag);
    for (size_t at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + 1)) {
        // A whole attribute name: preceded by space, followed by optional space and '='.
        if (at == 0 ||
            !(isSpace(lowered[at - 1]) || lowered[at - 1] == '/' || lowered[at - 1] == ';' ||
              lowered[at - 1] == '"' || lowered[at - 1] == '\''))
            continue;
        size_t i = at + name.size();
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size()) return std::nullopt;
        char quote = tag[i];
        if (quote == '"' || quote == '\'') {
            size_t end = tag.find(quote, i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return tag.substr(i + 1, end - i - 1);
        }
        size_t end = i;
        while (end < tag.size() && !isSpace(tag[end]) && tag[end] != '>' && tag[end] != ';' &&
               tag[end] != '/')
            ++end;
        return tag.substr(i, end - i);
    }
    return std::nullopt;
}

std::optional<std::string> xmlDeclaration(std::string_view bytes) {
    if (!bytes.starts_with("<?xml")) return std::nullopt;
    size_t end = bytes.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    auto value = attribute(bytes.substr(0, end), "encoding");
    return value ? encodingOfLabel(*value) : std::nullopt;
}

// The charset named in a Content-Type value ("text/html; charset=koi8-r").
std::optional<std::string_view> charsetInContent(std::string_view content) {
    size_t at = lowerCase(content).find("charset");
    if (at == std::string::npos) return std::nullopt;
    size_t i = at + 7;
    while (i < content.size() && isSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') return std::nullopt;
    ++i;
    while (i < content.size() && (isSpace(content[i]) || content[i] == '"' || content[i] == '\''))
        ++i;
    size_t end = i;
    while (end < content.size() && !isSpace(content[end]) && content[end] != ';' &&
           content[end] != '"' && content[end] != '\'')
        ++end;
    if (end == i) return std::nullopt;
    return content.substr(i, end - i);
}

// The charset of the first <meta> that names one, outside comments.
std::optional<std::string> metaCharset(std::string_view window) {
    std::string lowered = lowerCase(window);
    size_t at = 0;
    while (at < lowered.size()) {
        size_t open = lowered.find('<', at);
        if (open == std::string::npos) break;
        if (lowered.compare(open, 4, "<!--") == 0) {
            size_t close = lowered.find("-->", open + 4);
            if (close == std::string::npos) break;
            at = close + 3;
            continue;
        }
        size_t close = lowered.find('>', open);
        if (close == std::string::npos) break;
        at = close + 1;
        if (lowered.compare(open, 5, "<meta") != 0 || open + 5 >= lowered.size() ||
            !(isSpace(lowered[open + 5]) || lowered[open + 5] == '/'))
            continue;
        std::string_view tag = window.substr(open + 5, close - open - 5);
        std::optional<std::string_view> label = attribute(tag, "charset");
        if (!label) {
            auto equiv = attribute(tag, "http-equiv");
            auto content = attribute(tag, "content");
            if (equiv && content && lowerCase(*equiv) == "content-type")
                label = charsetInContent(*content);
        }
        if (label) return encodingOfLabel(*label);
    }
    return std::nullopt;
}

size_t nonASCIICount(std::string_view bytes) {
    return static_cast<size_t>(std::count_if(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

}  // namespace

std::optional<ByteOrderMark> byteOrderMark(std::string_view bytes) {
    // UTF-32 LE first: its mark begins with that of UTF-16 LE.
    if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) return {{"UTF-32LE", 4}};
    if (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) return {{"UTF-32BE", 4}};
    if (bytes.starts_with("\xEF\xBB\xBF")) return {{"UTF-8", 3}};
    if (bytes.starts_with("\xFF\xFE")) return {{"UTF-16LE", 2}};
    if (bytes.starts_with("\xFE\xFF")) return {{"UTF-16BE", 2}};
    return std::nullopt;
}

std::optional<std::string> declaredEncoding(std::string_view bytes, Declarations declarations) {
    if (auto xml = xmlDeclaration(bytes)) return xml;
    if (declarations != Declarations::html) return std::nullopt;
    return metaCharset(bytes.substr(0, std::min(bytes.size(), kDeclarationWindow)));
}

std::optional<std::string> detectedEncoding(std::string_view bytes) {
    // ASCII tells the detector nothing: the window starts where the text
    // first leaves it, however far into the file that is.
    auto firstNonASCII = std::find_if(bytes.begin(), bytes.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    bytes.remove_prefix(static_cast<size_t>(firstNonASCII - bytes.begin()));
    bytes = bytes.substr(0, std::min(bytes.size(), kDetectionWindow));
    if (nonASCIICount(bytes) < kMinimumNonASCII) return std::nullopt;
    Owned<std::remove_pointer_t<uchardet_t>, uchardet_delete> owned(uchardet_new());
    if (!owned) return std::nullopt;
    uchardet_t detector = owned.get();
    std::optional<std::string> found;
    if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
        uchardet_data_end(detector);
        const char* name = uchardet_get_charset(detector);
        // KOI8-U is KOI8-R with the Ukrainian letters where KOI8-R has box
        // drawing, which prose never holds; the detector names only the latter.
        if (name && *name)
            found = encodingOfLabel(std::string_view(name) == "KOI8-R" ? "koi8-u" : name);
    }
    return found;
}

namespace {

// Appends the text of `bytes` through `converter` to `out`; false when the
// converter fails. `flush`: no bytes follow, so an incomplete sequence at the
// end is decoded as an error; otherwise it stays in the converter.
bool convert(UConverter* converter, std::string_view bytes, bool flush, std::string& out) {
    icu::UnicodeString text;
    const char* source = bytes.data();
    const char* sourceEnd = source + bytes.size();
    // About one UTF-16 unit per byte, plus room for a flushed tail; more in
    // further rounds when that was not enough.
    const auto room =
        static_cast<int32_t>(std::min<size_t>(bytes.size() + 16, size_t{kDecodeChunk}));
    UErrorCode status = U_ZERO_ERROR;
    do {
        status = U_ZERO_ERROR;
        // An open buffer keeps the text written so far but reports length 0,
        // so the length is taken before opening it.
        const int32_t written = text.length();
        if (written > INT32_MAX - room) return false;
        UChar* buffer = text.getBuffer(written + room);
        if (!buffer) return false;
        UChar* target = buffer + written;
        UChar* targetEnd = buffer + text.getCapacity();
        ucnv_toUnicode(converter, &target, targetEnd, &source, sourceEnd, nullptr, flush, &status);
        text.releaseBuffer(static_cast<int32_t>(target - buffer));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(status)) return false;
    text.toUTF8String(out);
    return true;
}

}  // namespace

const char* encodingOfCodePage(int64_t codePage) {
    static constexpr std::pair<int, const char*> kCodePages[] = {
        {437, "ibm-437"},       {850, "ibm-850"},          {852, "ibm-852"},
        {866, "ibm-866"},       {874, "windows-874"},      {932, "windows-31j"},
        {936, "gb18030"},       {949, "windows-949"},      {950, "windows-950"},
        {1250, "windows-1250"}, {1251, "windows-1251"},    {1252, "windows-1252"},
        {1253, "windows-1253"}, {1254, "windows-1254"},    {1255, "windows-1255"},
        {1256, "windows-1256"}, {1257, "windows-1257"},    {1258, "windows-1258"},
        {10000, "macintosh"},   {10007, "x-mac-cyrillic"}, {65001, "UTF-8"},
    };
    for (auto [page, name] : kCodePages)
        if (page == codePage) return name;
    return nullptr;
}

std::optional<std::string> decode(std::string_view bytes, const char* encoding, bool cutShort) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(encoding, &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // An incomplete sequence at the end of a cut prefix stays in the converter
    // and is never written.
    std::string out;
    if (!convert(converter.get(), bytes, !cutShort, out)) return std::nullopt;
    return out;
}

std::optional<std::string> decodeLabelled(std::string_view bytes, std::string_view label) {
    while (!label.empty() && isSpace(label.front())) label.remove_prefix(1);
    while (!label.empty() && isSpace(label.back())) label.remove_suffix(1);
    if (label.empty() || label.size() > 40) return std::nullopt;
    std::string lowered = lowerCase(label);
    const char* wider = superset(lowered);
    return decode(bytes, wider ? wider : lowered.c_str(), false);
}

void Decoder::Close::operator()(UConverter* converter) const {
    ucnv_close(converter);
}

std::optional<Decoder> Decoder::open(const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(encoding, &status);
    if (U_FAILURE(status) || !converter) {
        if (converter) ucnv_close(converter);
        return std::nullopt;
    }
    return Decoder(converter);
}

void Decoder::decode(std::string_view bytes, bool last, std::string& to) {
    // The substitution callback never fails; a converter that does anyway
    // starts afresh, its piece lost rather than the decoder stuck.
    if (!convert(converter_.get(), bytes, last, to)) ucnv_reset(converter_.get());
}

std::string toUTF8(std::string input, Declarations declarations, bool cutShort) {
    if (Unicode::isValidUTF8(input)) {
        if (input.starts_with("\xEF\xBB\xBF")) input.erase(0, 3);
        return input;
    }
    std::string_view bytes = input;
    if (auto mark = byteOrderMark(bytes))
        if (auto text = decode(bytes.substr(mark->length), mark->encoding, cutShort)) return *text;
    for (auto encoding : {declaredEncoding(bytes, declarations), detectedEncoding(bytes)})
        if (encoding)
            if (auto text = decode(bytes, encoding->c_str(), cutShort)) return *text;
    return decode(bytes, "windows-1252", cutShort).value_or(Unicode::latin1ToUTF8(bytes));
}

}  // namespace TextEncoding
