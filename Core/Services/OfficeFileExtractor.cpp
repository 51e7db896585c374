#include "Core/Services/OfficeFileExtractor.h"

#include <algorithm>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

namespace OfficeFileExtractor {

namespace {

// The Symbol font's characters that have a plain Unicode counterpart, by their
// code in the font (a symbol run stores them at F000 plus that code): Greek
// letters and the common signs of mathematics. Codes 20 to 7E not listed here
// are the ASCII character of the same code.
struct SymbolCharacter {
    unsigned char code;
    char32_t character;
};
constexpr SymbolCharacter kSymbolFont[] = {
    {0x22, U'\u2200'}, {0x24, U'\u2203'}, {0x27, U'\u220B'}, {0x2A, U'\u2217'}, {0x2D, U'\u2212'},
    {0x40, U'\u2245'}, {0x41, U'\u0391'}, {0x42, U'\u0392'}, {0x43, U'\u03A7'}, {0x44, U'\u0394'},
    {0x45, U'\u0395'}, {0x46, U'\u03A6'}, {0x47, U'\u0393'}, {0x48, U'\u0397'}, {0x49, U'\u0399'},
    {0x4A, U'\u03D1'}, {0x4B, U'\u039A'}, {0x4C, U'\u039B'}, {0x4D, U'\u039C'}, {0x4E, U'\u039D'},
    {0x4F, U'\u039F'}, {0x50, U'\u03A0'}, {0x51, U'\u0398'}, {0x52, U'\u03A1'}, {0x53, U'\u03A3'},
    {0x54, U'\u03A4'}, {0x55, U'\u03A5'}, {0x56, U'\u03C2'}, {0x57, U'\u03A9'}, {0x58, U'\u039E'},
    {0x59, U'\u03A8'}, {0x5A, U'\u0396'}, {0x5C, U'\u2234'}, {0x5E, U'\u22A5'}, {0x60, U'\u203E'},
    {0x61, U'\u03B1'}, {0x62, U'\u03B2'}, {0x63, U'\u03C7'}, {0x64, U'\u03B4'}, {0x65, U'\u03B5'},
    {0x66, U'\u03C6'}, {0x67, U'\u03B3'}, {0x68, U'\u03B7'}, {0x69, U'\u03B9'}, {0x6A, U'\u03D5'},
    {0x6B, U'\u03BA'}, {0x6C, U'\u03BB'}, {0x6D, U'\u03BC'}, {0x6E, U'\u03BD'}, {0x6F, U'\u03BF'},
    {0x70, U'\u03C0'}, {0x71, U'\u03B8'}, {0x72, U'\u03C1'}, {0x73, U'\u03C3'}, {0x74, U'\u03C4'},
    {0x75, U'\u03C5'}, {0x76, U'\u03D6'}, {0x77, U'\u03C9'}, {0x78, U'\u03BE'}, {0x79, U'\u03C8'},
    {0x7A, U'\u03B6'}, {0x7E, U'\u223C'}, {0xA2, U'\u2032'}, {0xA3, U'\u2264'}, {0xA5, U'\u221E'},
    {0xA7, U'\u2663'}, {0xA8, U'\u2666'}, {0xA9, U'\u2665'}, {0xAA, U'\u2660'}, {0xAB, U'\u2194'},
    {0xAC, U'\u2190'}, {0xAD, U'\u2191'}, {0xAE, U'\u2192'}, {0xAF, U'\u2193'}, {0xB0, U'\u00B0'},
    {0xB1, U'\u00B1'}, {0xB2, U'\u2033'}, {0xB3, U'\u2265'}, {0xB4, U'\u00D7'}, {0xB5, U'\u221D'},
    {0xB6, U'\u2202'}, {0xB7, U'\u2022'}, {0xB8, U'\u00F7'}, {0xB9, U'\u2260'}, {0xBA, U'\u2261'},
    {0xBB, U'\u2248'}, {0xBC, U'\u2026'}, {0xC0, U'\u2135'}, {0xC4, U'\u2297'}, {0xC5, U'\u2295'},
    {0xC6, U'\u2205'}, {0xC7, U'\u2229'}, {0xC8, U'\u222A'}, {0xC9, U'\u2283'}, {0xCA, U'\u2287'},
    {0xCB, U'\u2284'}, {0xCC, U'\u2282'}, {0xCD, U'\u2286'}, {0xCE, U'\u2208'}, {0xCF, U'\u2209'},
    {0xD0, U'\u2220'}, {0xD1, U'\u2207'}, {0xD5, U'\u220F'}, {0xD6, U'\u221A'}, {0xD7, U'\u22C5'},
    {0xD8, U'\u00AC'}, {0xD9, U'\u2227'}, {0xDA, U'\u2228'}, {0xDB, U'\u21D4'}, {0xDC, U'\u21D0'},
    {0xDD, U'\u21D1'}, {0xDE, U'\u21D2'}, {0xDF, U'\u21D3'}, {0xE0, U'\u25CA'}, {0xE5, U'\u2211'},
    {0xF2, U'\u222B'},
};

// The character a symbol run shows, as UTF-8: the code itself when it is a
// Unicode character; for a code in the private range a symbol font uses, the
// Symbol font's counterpart; nothing for the pictures of other symbol fonts.
std::string symbolCharacter(std::optional<std::string_view> font,
                            std::optional<std::string_view> hex) {
    if (!hex || hex->empty() || hex->size() > 6) return {};
    char32_t code = 0;
    for (char c : *hex) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) return {};
        code = code * 16 + static_cast<char32_t>(digit);
    }
    if (code >= 0xF000 && code <= 0xF0FF) {
        if (!font || *font != "Symbol") return {};
        code -= 0xF000;
        char32_t mapped = 0;
        for (const auto& symbol : kSymbolFont)
            if (symbol.code == code) mapped = symbol.character;
        if (!mapped && code > 0x20 && code < 0x7F) mapped = code;
        code = mapped;
    }
    if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        (code >= 0xE000 && code <= 0xF8FF))
        return {};
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Collects the text of "t" elements, a line feed between paragraphs with text.
// Tabs and breaks of a run count once more text of the paragraph follows them,
// so paragraphs without text still add nothing and no line ends in them. Runs
// inside a deletion show nothing: their text is "delText", and their tabs and
// characters are left out too.
class DocxParser : public XmlEvents::Handler {
  public:
    std::string result;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = XmlEvents::localName(name);
        bool inRun = !open.empty() && open.back() == Element::run;
        Element element = local == "r" ? Element::run : Element::other;
        if (local == "oMath" || local == "oMathPara") {
            // Equation runs have text elements of their own, which stay out.
            ++mathDepth;
        } else if (local == "del") {
            ++deletedDepth;
        } else if (mathDepth > 0 || deletedDepth > 0) {
        } else if (local == "p") {
            pendingParagraphBreak = true;
            pendingSeparators.clear();
        } else if (local == "t") {
            inText = true;
        } else if (inRun && (local == "tab" || local == "ptab")) {
            pendingSeparators += '\t';
        } else if (inRun && (local == "br" || local == "cr")) {
            pendingSeparators += '\n';
        } else if (inRun && local == "noBreakHyphen") {
            // A search for the word types a hyphen-minus.
            append("-");
        } else if (inRun && local == "sym") {
            std::string character =
                symbolCharacter(attributes.findLocal("font"), attributes.findLocal("char"));
            if (!character.empty()) append(character);
        }
        // softHyphen: an optional break, shown only where a line breaks; nothing.
        open.push_back(element);
    }
    void endElement(std::string_view name) override {
        std::string_view local = XmlEvents::localName(name);
        if (!open.empty()) open.pop_back();
        if (local == "oMath" || local == "oMathPara") {
            if (mathDepth > 0) --mathDepth;
        } else if (local == "del") {
            if (deletedDepth > 0) --deletedDepth;
        } else if (local == "t") {
            inText = false;
        }
    }
    void characters(std::string_view chunk) override {
        if (!inText || mathDepth > 0 || deletedDepth > 0) return;
        append(chunk);
    }

  private:
    void append(std::string_view text) {
        if (pendingParagraphBreak) {
            if (!result.empty()) result += '\n';
            pendingParagraphBreak = false;
        }
        result += pendingSeparators;
        pendingSeparators.clear();
        result.append(text);
    }

    enum class Element : uint8_t { run, other };
    std::vector<Element> open;
    int mathDepth = 0;
    int deletedDepth = 0;
    bool inText = false;
    bool pendingParagraphBreak = false;
    std::string pendingSeparators;
};

}  // namespace

std::optional<std::string> parseDocxXML(std::string_view xml) {
    DocxParser parser;
    // The text is rarely longer than its markup: room for that much up front
    // (untouched room costs nothing) means it is never copied while it grows.
    parser.result.reserve(xml.size());
    XmlEvents::parse(xml, parser);
    // Trimmed in place: a document near the entry limit is not held twice.
    std::string& result = parser.result;
    std::string_view text = Unicode::trimWhiteSpace(result);
    if (text.empty()) return std::nullopt;
    size_t start = static_cast<size_t>(text.data() - result.data());
    result.resize(start + text.size());
    result.erase(0, start);
    return std::move(result);
}

std::optional<std::string> extractDocx(Package& package) {
    auto bytes = package.utf8Entry("word/document.xml");
    if (!bytes) return std::nullopt;
    return parseDocxXML(*bytes);
}

}  // namespace OfficeFileExtractor
