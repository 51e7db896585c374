#include "Core/Services/OfficeFileExtractor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>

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
// characters are left out too. Besides the text it notes what other parts add
// to it: each paragraph in a list (its label goes where its text starts) and
// each note reference (its mark goes where it stands, the note's text after the
// paragraph that cites it).
class DocxParser : public XmlEvents::Handler {
  public:
    std::string result;
    std::vector<DocxDocument::ListParagraph> lists;
    std::vector<DocxDocument::NoteReference> notes;
    // In a notes part: where each note's text starts in `result`, by its id.
    std::vector<std::pair<std::string, size_t>> noteStarts;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = XmlEvents::localName(name);
        Element parent = open.empty() ? Element::other : open.back();
        bool inRun = parent == Element::run;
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
            paragraphs.push_back({});
            element = Element::paragraph;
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
        } else if (inRun && local.ends_with("noteReference") &&
                   (local == "footnoteReference" || local == "endnoteReference")) {
            append("");
            bool custom = attributes.findLocal("customMarkFollows") == "1" ||
                          attributes.findLocal("customMarkFollows") == "true";
            notes.push_back({result.size(), local == "endnoteReference",
                             std::string(attributes.findLocal("id").value_or("")), custom,
                             std::string::npos});
        } else if (parent == Element::paragraph) {
            if (local == "pPr") element = Element::paragraphProperties;
        } else if (parent == Element::paragraphProperties && !paragraphs.empty()) {
            if (local == "numPr") {
                element = Element::numbering;
                paragraphs.back().numbered = true;
            } else if (local == "pStyle") {
                paragraphs.back().style = attributes.findLocal("val").value_or("");
            }
        } else if (parent == Element::numbering && !paragraphs.empty()) {
            if (local == "numId" || local == "ilvl") {
                std::string value(attributes.findLocal("val").value_or(""));
                (local == "numId" ? paragraphs.back().numId : paragraphs.back().level) = value;
            }
        } else if (open.size() == 1 && (local == "footnote" || local == "endnote")) {
            noteStarts.emplace_back(attributes.findLocal("id").value_or(""), result.size());
            pendingParagraphBreak = false;
        }
        // softHyphen: an optional break, shown only where a line breaks; nothing.
        open.push_back(element);
    }
    void endElement(std::string_view name) override {
        std::string_view local = XmlEvents::localName(name);
        Element element = open.empty() ? Element::other : open.back();
        if (!open.empty()) open.pop_back();
        if (local == "oMath" || local == "oMathPara") {
            if (mathDepth > 0) --mathDepth;
        } else if (local == "del") {
            if (deletedDepth > 0) --deletedDepth;
        } else if (local == "t") {
            inText = false;
        } else if (element == Element::paragraph && !paragraphs.empty()) {
            Paragraph& paragraph = paragraphs.back();
            if (paragraph.numbered || !paragraph.style.empty())
                lists.push_back({paragraph.textStart, std::move(paragraph.numId),
                                 std::move(paragraph.level), std::move(paragraph.style),
                                 paragraph.numbered});
            paragraphs.pop_back();
            for (size_t k = notesEnded; k < notes.size(); ++k)
                notes[k].paragraphEnd = result.size();
            notesEnded = notes.size();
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
        if (!paragraphs.empty() && paragraphs.back().textStart == std::string::npos)
            paragraphs.back().textStart = result.size();
        result += pendingSeparators;
        pendingSeparators.clear();
        result.append(text);
    }

    struct Paragraph {
        size_t textStart = std::string::npos;
        std::string numId, level, style;
        bool numbered = false;
    };
    enum class Element : uint8_t { run, paragraph, paragraphProperties, numbering, other };
    std::vector<Element> open;
    std::vector<Paragraph> paragraphs;
    size_t notesEnded = 0;
    int mathDepth = 0;
    int deletedDepth = 0;
    bool inText = false;
    bool pendingParagraphBreak = false;
    std::string pendingSeparators;
};

// One level of a list: how its number is counted and shown.
struct ListLevel {
    int64_t start = 1;
    std::string format = "decimal";
    std::string text;
    int restart = -1;  // restarts after a level above it: any (-1), none (0) or up to N
    bool legal = false;
    bool space = true;  // a space after the label; "nothing" leaves it out
};

struct DocxNumbering {
    struct Abstract {
        std::array<ListLevel, 9> levels;
    };
    struct Instance {
        std::string abstract;
        std::map<int, int64_t> startOverrides;
        std::map<int, ListLevel> levelOverrides;
    };
    std::map<std::string, Abstract, std::less<>> abstracts;
    std::map<std::string, Instance, std::less<>> instances;
};

int levelOf(std::optional<std::string_view> text) {
    int level = 0;
    if (!text) return 0;
    std::from_chars(text->data(), text->data() + text->size(), level);
    return std::clamp(level, 0, 8);
}

int64_t numberOf(std::optional<std::string_view> text, int64_t fallback) {
    int64_t value = fallback;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return std::clamp<int64_t>(value, 0, 1'000'000'000);
}

class NumberingParser : public XmlEvents::Handler {
  public:
    DocxNumbering numbering;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = XmlEvents::localName(name);
        auto val = attributes.findLocal("val");
        if (local == "abstractNum") {
            abstract =
                &numbering
                     .abstracts[std::string(attributes.findLocal("abstractNumId").value_or(""))];
            instance = nullptr;
        } else if (local == "num") {
            instance =
                &numbering.instances[std::string(attributes.findLocal("numId").value_or(""))];
            abstract = nullptr;
        } else if (local == "abstractNumId" && instance) {
            instance->abstract = val.value_or("");
        } else if (local == "lvlOverride" && instance) {
            overrideLevel = levelOf(attributes.findLocal("ilvl"));
        } else if (local == "startOverride" && instance) {
            instance->startOverrides[overrideLevel] = numberOf(val, 1);
        } else if (local == "lvl") {
            int ilvl = levelOf(attributes.findLocal("ilvl"));
            level = abstract   ? &abstract->levels[ilvl]
                    : instance ? &instance->levelOverrides[ilvl]
                               : nullptr;
        } else if (!level) {
        } else if (local == "start") {
            level->start = numberOf(val, 1);
        } else if (local == "numFmt") {
            level->format = val.value_or("decimal");
        } else if (local == "lvlText") {
            level->text = val.value_or("");
        } else if (local == "lvlRestart") {
            level->restart = static_cast<int>(numberOf(val, -1));
        } else if (local == "isLgl") {
            level->legal = val != "0" && val != "false";
        } else if (local == "suff") {
            level->space = val != "nothing";
        }
    }
    void endElement(std::string_view name) override {
        std::string_view local = XmlEvents::localName(name);
        if (local == "lvl") level = nullptr;
        if (local == "abstractNum") abstract = nullptr;
        if (local == "num") instance = nullptr;
    }

  private:
    DocxNumbering::Abstract* abstract = nullptr;
    DocxNumbering::Instance* instance = nullptr;
    ListLevel* level = nullptr;
    int overrideLevel = 0;
};

// The numbering a paragraph style gives its paragraphs, by style id.
class StylesNumberingParser : public XmlEvents::Handler {
  public:
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> byStyle;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = XmlEvents::localName(name);
        if (local == "style") {
            style = attributes.findLocal("styleId").value_or("");
        } else if (local == "numId" && !style.empty()) {
            byStyle[style].first = attributes.findLocal("val").value_or("");
        } else if (local == "ilvl" && !style.empty()) {
            byStyle[style].second = attributes.findLocal("val").value_or("");
        }
    }
    void endElement(std::string_view name) override {
        if (XmlEvents::localName(name) == "style") style.clear();
    }

  private:
    std::string style;
};

// A list number as the level's format shows it.
std::string listNumber(int64_t n, std::string_view format) {
    static constexpr std::pair<std::string_view, Numerals> named[] = {
        {"lowerLetter", Numerals::lowerLetter},
        {"upperLetter", Numerals::upperLetter},
        {"lowerRoman", Numerals::lowerRoman},
        {"upperRoman", Numerals::upperRoman}};
    for (auto [name, numerals] : named)
        if (format == name) return numeral(n, numerals);
    if (format == "decimalZero" && n < 10) return "0" + std::to_string(n);
    if (format == "ordinal") {
        int64_t tens = n % 100;
        const char* suffix = tens >= 11 && tens <= 13 ? "th"
                             : n % 10 == 1            ? "st"
                             : n % 10 == 2            ? "nd"
                             : n % 10 == 3            ? "rd"
                                                      : "th";
        return std::to_string(n) + suffix;
    }
    return std::to_string(n);
}

// The labels of a document's lists, counted in document order.
class ListCounter {
  public:
    explicit ListCounter(const DocxNumbering& lists) : numbering(lists) {}

    // The label of the next paragraph of list `numId` at `levelText`, with the
    // space after it; empty for a list without labels.
    std::string next(std::string_view numId, std::string_view levelText) {
        auto instance = numbering.instances.find(numId);
        if (instance == numbering.instances.end()) return {};
        auto abstract = numbering.abstracts.find(instance->second.abstract);
        if (abstract == numbering.abstracts.end()) return {};
        int level = levelOf(levelText);
        auto levelDefinition = [&](int k) -> const ListLevel& {
            auto own = instance->second.levelOverrides.find(k);
            return own != instance->second.levelOverrides.end() ? own->second
                                                                : abstract->second.levels[k];
        };
        Counts& counts = counters[instance->second.abstract];
        auto restart = instance->second.startOverrides.find(level);
        std::string key = std::string(numId) + "/" + std::to_string(level);
        if (restart != instance->second.startOverrides.end() && overridden.insert(key).second) {
            counts.value[level] = restart->second;
            counts.started[level] = true;
        } else if (counts.started[level]) {
            ++counts.value[level];
        } else {
            counts.value[level] = levelDefinition(level).start;
            counts.started[level] = true;
        }
        for (int k = level + 1; k < 9; ++k) {
            int after = levelDefinition(k).restart;
            if (after < 0 || level < after) counts.started[k] = false;
        }
        const ListLevel& shown = levelDefinition(level);
        if (shown.format == "none") return {};
        std::string label;
        if (shown.format == "bullet") {
            // Bullets of symbol fonts are private-use characters: a bullet stands for them.
            bool plain =
                !shown.text.empty() && Unicode::isValidUTF8(shown.text) &&
                !(static_cast<unsigned char>(shown.text[0]) == 0xEF && shown.text.size() >= 3 &&
                  static_cast<unsigned char>(shown.text[1]) >= 0x80 &&
                  static_cast<unsigned char>(shown.text[1]) <= 0xA3);
            label = plain ? shown.text : "\u2022";
        } else {
            std::string_view text = shown.text;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
                    text[i + 1] <= '9') {
                    int k = text[i + 1] - '1';
                    int64_t value = counts.started[k] ? counts.value[k] : levelDefinition(k).start;
                    label += listNumber(value, shown.legal && k != level
                                                   ? std::string_view("decimal")
                                                   : std::string_view(levelDefinition(k).format));
                    ++i;
                } else {
                    label += text[i];
                }
            }
        }
        if (!label.empty() && shown.space) label += ' ';
        return label;
    }

  private:
    struct Counts {
        std::array<int64_t, 9> value{};
        std::array<bool, 9> started{};
    };
    const DocxNumbering& numbering;
    std::map<std::string, Counts, std::less<>> counters;
    std::set<std::string> overridden;
};

}  // namespace

DocxDocument readDocxDocument(std::string_view xml) {
    DocxParser parser;
    // The text is rarely longer than its markup: room for that much up front
    // (untouched room costs nothing) means it is never copied while it grows.
    parser.result.reserve(xml.size());
    XmlEvents::parse(xml, parser);
    return {std::move(parser.result), std::move(parser.lists), std::move(parser.notes)};
}

std::map<std::string, std::string, std::less<>> parseDocxNotesXML(std::string_view xml) {
    DocxParser parser;
    XmlEvents::parse(xml, parser);
    std::map<std::string, std::string, std::less<>> notes;
    const auto& starts = parser.noteStarts;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1].second : parser.result.size();
        std::string_view text =
            std::string_view(parser.result).substr(starts[k].second, end - starts[k].second);
        text = Unicode::trimWhiteSpace(text);
        if (!text.empty()) notes.emplace(starts[k].first, text);
    }
    return notes;
}

std::string docxText(DocxDocument document, const DocxParts& parts) {
    // What goes where in the document's text: at one place a label comes
    // before a note's mark, and that before the text of notes.
    struct Insert {
        size_t at;
        int order;
        std::string text;
    };
    std::vector<Insert> inserts;
    if (!document.lists.empty() && !parts.numbering.empty()) {
        NumberingParser numberingParser;
        XmlEvents::parse(parts.numbering, numberingParser);
        StylesNumberingParser stylesParser;
        XmlEvents::parse(parts.styles, stylesParser);
        ListCounter counter(numberingParser.numbering);
        for (auto& paragraph : document.lists) {
            if (!paragraph.numbered) {
                auto style = stylesParser.byStyle.find(paragraph.style);
                if (style == stylesParser.byStyle.end()) continue;
                if (paragraph.numId.empty()) paragraph.numId = style->second.first;
                if (paragraph.level.empty()) paragraph.level = style->second.second;
            }
            std::string label = counter.next(paragraph.numId, paragraph.level);
            if (!label.empty() && paragraph.textStart != std::string::npos)
                inserts.push_back({paragraph.textStart, 0, std::move(label)});
        }
    }
    int64_t footnotes = 0, endnotes = 0;
    for (const auto& note : document.notes) {
        // Footnotes are counted 1, 2, 3 and endnotes i, ii, iii, as word processors
        // number them unless told otherwise; a custom mark is the text after it,
        // and takes no number.
        if (!note.customMark) {
            int64_t number = note.endnote ? ++endnotes : ++footnotes;
            inserts.push_back(
                {note.at, 1,
                 numeral(number, note.endnote ? Numerals::lowerRoman : Numerals::decimal)});
        }
        const auto& texts = note.endnote ? parts.endnotes : parts.footnotes;
        auto text = texts.find(note.id);
        if (text != texts.end() && note.paragraphEnd != std::string::npos)
            inserts.push_back({note.paragraphEnd, 2, "\n" + text->second});
    }
    std::string& text = document.text;
    if (!inserts.empty()) {
        std::stable_sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) {
            return a.at != b.at ? a.at < b.at : a.order < b.order;
        });
        std::string whole;
        size_t from = 0;
        for (const auto& insert : inserts) {
            whole.append(text, from, insert.at - from);
            whole += insert.text;
            from = insert.at;
        }
        whole.append(text, from);
        text = std::move(whole);
    }
    return std::move(text);
}

namespace {

// Trimmed in place: a document near the entry limit is not held twice.
std::optional<std::string> trimmed(std::string result) {
    std::string_view text = Unicode::trimWhiteSpace(result);
    if (text.empty()) return std::nullopt;
    size_t start = static_cast<size_t>(text.data() - result.data());
    result.resize(start + text.size());
    result.erase(0, start);
    return result;
}

}  // namespace

std::optional<std::string> parseDocxXML(std::string_view xml, const DocxParts& parts) {
    return trimmed(docxText(readDocxDocument(xml), parts));
}

namespace {

// A part of the package other than the document, as UTF-8; empty when missing.
std::string docxPart(Package& package, std::string_view entry) {
    return package.utf8Entry(entry).value_or(std::string());
}

}  // namespace

std::optional<std::string> extractDocx(Package& package) {
    auto bytes = package.utf8Entry("word/document.xml");
    if (!bytes) return std::nullopt;
    DocxDocument document = readDocxDocument(*bytes);
    bytes.reset();
    // The parts that add to the text are read only when the document needs them.
    DocxParts parts;
    if (!document.lists.empty()) {
        parts.numbering = docxPart(package, "word/numbering.xml");
        bool styled = std::any_of(document.lists.begin(), document.lists.end(),
                                  [](const auto& paragraph) { return !paragraph.numbered; });
        if (!parts.numbering.empty() && styled) parts.styles = docxPart(package, "word/styles.xml");
    }
    for (const char* kind : {"footnote", "endnote"}) {
        bool endnote = kind[0] == 'e';
        bool cited = std::any_of(document.notes.begin(), document.notes.end(),
                                 [&](const auto& note) { return note.endnote == endnote; });
        if (!cited) continue;
        std::string xml = docxPart(package, std::string("word/") + kind + "s.xml");
        (endnote ? parts.endnotes : parts.footnotes) = parseDocxNotesXML(xml);
    }
    return trimmed(docxText(std::move(document), parts));
}

}  // namespace OfficeFileExtractor
