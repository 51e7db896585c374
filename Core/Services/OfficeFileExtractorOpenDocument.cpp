#include "Core/Services/OfficeFileExtractorOpenDocument.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

// OpenDocument text, spreadsheets and presentations: all of their text is in
// "content.xml", whose body says which of the three it is.
namespace OfficeFileExtractor {

namespace {

using XmlEvents::localName;

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A repeat or space count: 1 when absent or malformed, at most `most`.
uint64_t countOf(std::optional<std::string_view> attribute, uint64_t most) {
    if (!attribute || !isDigits(*attribute)) return 1;
    uint64_t value = 0;
    auto [end, error] =
        std::from_chars(attribute->data(), attribute->data() + attribute->size(), value);
    if (error == std::errc::result_out_of_range) return most;
    if (error != std::errc() || value == 0) return 1;
    return std::min(value, most);
}

// "2011-09-15" or "2011-09-15T15:22:05.3" as "2011-09-15" or "2011-09-15 15:22:05";
// seconds only when there are some, their fraction dropped.
std::optional<std::string> isoDateTime(std::string_view value) {
    std::string_view date = value.substr(0, value.find('T'));
    size_t dash = date.find('-', 1);
    if (dash == std::string_view::npos || dash < 4 || date.size() != dash + 6 ||
        !isDigits(date.substr(date.front() == '-' ? 1 : 0, dash - (date.front() == '-'))) ||
        !isDigits(date.substr(dash + 1, 2)) || date[dash + 3] != '-' ||
        !isDigits(date.substr(dash + 4, 2)))
        return std::nullopt;
    std::string out(date);
    if (date.size() == value.size()) return out;
    std::string_view time = value.substr(date.size() + 1);
    time = time.substr(0, time.find_first_of(".Z+-"));
    if (time.size() != 8 || !isDigits(time.substr(0, 2)) || time[2] != ':' ||
        !isDigits(time.substr(3, 2)) || time[5] != ':' || !isDigits(time.substr(6, 2)))
        return std::nullopt;
    out += ' ';
    out += time.substr(0, 5);
    if (time.substr(6) != "00") out += time.substr(5);
    return out;
}

// A duration such as "PT15H22M05S" or "P1DT2H" as hours and minutes
// ("15:22:05", "26:00"); seconds only when there are some, their fraction dropped.
std::optional<std::string> isoTime(std::string_view value) {
    if (!value.starts_with('P')) return std::nullopt;
    value.remove_prefix(1);
    uint64_t days = 0, hours = 0, minutes = 0, seconds = 0;
    bool inTime = false, any = false;
    while (!value.empty()) {
        if (value.front() == 'T' && !inTime) {
            inTime = true;
            value.remove_prefix(1);
            continue;
        }
        size_t digits = 0;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
        if (digits == 0 || digits > 9) return std::nullopt;
        uint64_t number = 0;
        std::from_chars(value.data(), value.data() + digits, number);
        value.remove_prefix(digits);
        if (!value.empty() && value.front() == '.' && inTime) {
            size_t fraction = 1;
            while (fraction < value.size() && value[fraction] >= '0' && value[fraction] <= '9')
                ++fraction;
            value.remove_prefix(fraction);
            if (value.empty() || value.front() != 'S') return std::nullopt;
        }
        if (value.empty()) return std::nullopt;
        char unit = value.front();
        value.remove_prefix(1);
        if (!inTime && unit == 'D') {
            days = number;
        } else if (inTime && unit == 'H') {
            hours = number;
        } else if (inTime && unit == 'M') {
            minutes = number;
        } else if (inTime && unit == 'S') {
            seconds = number;
        } else {
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    uint64_t total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
    auto two = [](uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    std::string out = two(total / 3600) + ":" + two(total / 60 % 60);
    if (total % 60 != 0) out += ":" + two(total % 60);
    return out;
}

// What a cell shows, as its attributes give it where its displayed text would
// depend on the reader's locale; nothing where the displayed text is the value.
std::optional<std::string> typedValue(const XmlEvents::Attributes& attributes) {
    auto type = attributes.findLocal("value-type");
    if (!type) return std::nullopt;
    if (*type == "date") {
        if (auto value = attributes.findLocal("date-value")) return isoDateTime(*value);
    } else if (*type == "time") {
        if (auto value = attributes.findLocal("time-value")) return isoTime(*value);
    } else if (*type == "boolean") {
        auto value = attributes.findLocal("boolean-value");
        if (value == "true" || value == "1") return "TRUE";
        if (value == "false" || value == "0") return "FALSE";
    }
    return std::nullopt;
}

// The stored value of a cell without displayed text.
std::string storedValue(const XmlEvents::Attributes& attributes) {
    if (auto value = attributes.findLocal("string-value")) return std::string(*value);
    if (auto value = attributes.findLocal("value")) return std::string(*value);
    return {};
}

bool isSkipped(std::string_view name, bool inPage) {
    std::string_view local = localName(name);
    // Comments, deleted text kept for change tracking, alternative text,
    // images and embedded objects, index templates; on a page, its number.
    return local == "annotation" || local == "tracked-changes" ||
           (local == "title" && !name.starts_with("text:")) || local == "desc" ||
           local == "image" || local == "binary-data" || local == "object" ||
           local == "object-ole" || local == "forms" || local == "event-listeners" ||
           (local.ends_with("-source") && name.starts_with("text:")) ||
           (inPage && local == "page-number");
}

// One table row as it is read: cells placed by position, repeated cells
// repeated up to the column cap, empty ones written only once a later cell has
// text, so trailing empty cells add nothing whatever their repeat count.
class RowBuilder {
  public:
    void clear() {
        text.clear();
        written = 0;
        next = 0;
    }
    void cell(std::string_view value, uint64_t repeat) {
        for (uint64_t r = 0; r < repeat && !value.empty(); ++r) {
            uint64_t index = next + r;
            // A row longer than an answer line fills the text whatever follows.
            if (index >= Caps::columns || text.size() > LocalOCRWorkerWire::maximumMessageBytes)
                break;
            text.append(static_cast<size_t>(index - written + (written > 0 ? 1 : 0)), '\t');
            text.append(value);
            written = index + 1;
        }
        next = std::min<uint64_t>(next + repeat, Caps::columns);
    }
    bool empty() const { return written == 0; }

    std::string text;

  private:
    uint64_t written = 0;  // cells up to the last one with text
    uint64_t next = 0;     // the position of the next cell
};

// An item's number in an OpenDocument numbering format: "1", "a", "A", "i", "I".
std::string listNumeral(uint64_t n, std::string_view format) {
    Numerals numerals = format == "a"   ? Numerals::lowerLetter
                        : format == "A" ? Numerals::upperLetter
                        : format == "i" ? Numerals::lowerRoman
                        : format == "I" ? Numerals::upperRoman
                                        : Numerals::decimal;
    return numeral(static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX)), numerals);
}

class ContentParser : public XmlEvents::Handler {
  public:
    ContentParser(int64_t textCharacters, int64_t leftOut) : out(textCharacters, leftOut) {}

    BudgetedText out;

    // Takes the list styles and the heading numbering of "styles.xml", which
    // the styles of "content.xml" may name or, under the same name, replace.
    void readStyles(std::string_view xml) {
        readingStyles = true;
        XmlEvents::parse(xml, *this);
        readingStyles = false;
        listStyle = nullptr;
    }

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (skipped > 0) {
            ++skipped;
            return;
        }
        if (readingStyles) {
            readStyle(localName(name), attributes);
            return;
        }
        if (isSkipped(name, pageOpen)) {
            skipped = 1;
            return;
        }
        std::string_view local = localName(name);
        if (local == "p" || local == "h") {
            paragraphs.emplace_back();
            // A heading outside a list is numbered by the document's outline.
            if (local == "h" && lists.empty() && pendingLabel.empty() &&
                attributes.findLocal("is-list-header") != "true")
                pendingLabel = headingLabel(attributes);
            labels.push_back(std::move(pendingLabel));
            pendingLabel.clear();
        } else if (readStyle(local, attributes)) {
        } else if (local == "list" && name.starts_with("text:")) {
            std::string style(attributes.findLocal("style-name").value_or(""));
            if (style.empty() && !lists.empty()) style = lists.back();
            bool goesOn = attributes.findLocal("continue-numbering") == "true" ||
                          attributes.findLocal("continue-list").has_value();
            // A list of its own starts its numbers anew; a list inside an item
            // counts on the level below.
            if (lists.empty() && !goesOn) listCounts[style] = {};
            lists.push_back(std::move(style));
        } else if (local == "list-item" && !lists.empty()) {
            pendingLabel = nextLabel(attributes.findLocal("start-value"));
        } else if (!paragraphs.empty() && local == "s") {
            paragraphs.back().append(countOf(attributes.findLocal("c"), Caps::spaces), ' ');
        } else if (!paragraphs.empty() && local == "tab") {
            paragraphs.back() += '\t';
        } else if (!paragraphs.empty() && local == "line-break") {
            paragraphs.back() += '\n';
        } else if (local == "spreadsheet" || local == "presentation" || local == "drawing") {
            body = local == "spreadsheet" ? Body::sheets : Body::pages;
            bodyDepth = depth + 1;
        } else if (local == "table" && body == Body::sheets && depth == bodyDepth && !cellOpen) {
            if (++sheets > Caps::sheets) {
                skipped = 1;
                return;
            }
            section.emplace(out, std::string(attributes.findLocal("name").value_or("")));
            tableDepth = 1;
            startTable();
        } else if (local == "page" && body == Body::pages && depth == bodyDepth) {
            if (++pages > Caps::slides) {
                skipped = 1;
                return;
            }
            section.emplace(out, "Slide " + std::to_string(pages));
            pageOpen = true;
        } else if (local == "table") {
            if (tableDepth++ == 0) startTable();
        } else if (local == "table-row" && tableDepth == 1) {
            row.clear();
            rowRepeat = countOf(attributes.findLocal("number-rows-repeated"), UINT32_MAX);
        } else if ((local == "table-cell" || local == "covered-table-cell") && tableDepth == 1) {
            cellOpen = true;
            cellRepeat = countOf(attributes.findLocal("number-columns-repeated"), Caps::columns);
            cellText.clear();
            cellShown = typedValue(attributes);
            cellStored = cellShown ? std::string() : storedValue(attributes);
        }
        ++depth;
    }

    void endElement(std::string_view name) override {
        if (skipped > 0) {
            --skipped;
            return;
        }
        --depth;
        if (readingStyles) return;
        std::string_view local = localName(name);
        if (local == "list-style" || local == "outline-style") {
            listStyle = nullptr;
        } else if (local == "list" && name.starts_with("text:") && !lists.empty()) {
            lists.pop_back();
        } else if (local == "list-item") {
            pendingLabel.clear();
        }
        if (local == "p" || local == "h") {
            if (!paragraphs.empty()) endParagraph();
        } else if (local == "table" && tableDepth > 0) {
            if (--tableDepth == 0) endTable();
            // A sheet is its own section; text after it belongs to none.
            if (tableDepth == 0 && body == Body::sheets && depth == bodyDepth) section.reset();
        } else if (local == "table-row" && tableDepth == 1) {
            endRow();
        } else if ((local == "table-cell" || local == "covered-table-cell") && tableDepth == 1) {
            cellOpen = false;
            std::string_view value = cellShown          ? std::string_view(*cellShown)
                                     : cellText.empty() ? std::string_view(cellStored)
                                                        : std::string_view(cellText);
            row.cell(value, cellRepeat);
        } else if (local == "page" && pageOpen && depth == bodyDepth) {
            pageOpen = false;
            section.reset();
        } else if ((local == "spreadsheet" || local == "presentation" || local == "drawing") &&
                   depth + 1 == bodyDepth) {
            if (sheets > Caps::sheets)
                appendAfterBlankLine(out, truncationMark(sheets - Caps::sheets, "sheets"));
            if (pages > Caps::slides)
                appendAfterBlankLine(out, truncationMark(pages - Caps::slides, "slides"));
        }
        if (out.full()) stop();
    }

    void characters(std::string_view chunk) override {
        if (skipped > 0 || readingStyles || paragraphs.empty()) return;
        // White space in a paragraph's markup counts as one space, none at its start.
        std::string& paragraph = paragraphs.back();
        for (char c : chunk) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (!paragraph.empty() && paragraph.back() != ' ' && paragraph.back() != '\n')
                    paragraph += ' ';
            } else {
                paragraph += c;
            }
        }
    }

  private:
    enum class Body : uint8_t { text, sheets, pages };

    // A paragraph inside another one (a note's, a text box's) follows it as a
    // line of its own.
    void endParagraph() {
        std::string line(Unicode::trimWhiteSpace(paragraphs.back()));
        paragraphs.pop_back();
        if (!line.empty() && !labels.empty() && !labels.back().empty())
            line.insert(0, labels.back() + " ");
        if (!labels.empty()) labels.pop_back();
        if (!paragraphs.empty()) {
            if (!line.empty()) inner.push_back(std::move(line));
            return;
        }
        if (!line.empty()) emit(line);
        for (const auto& innerLine : inner) emit(innerLine);
        inner.clear();
    }

    void emit(std::string_view line) {
        if (cellOpen) {
            if (!cellText.empty()) cellText += '\n';
            cellText.append(line);
            return;
        }
        if (!section) section.emplace(out, std::string());
        section->line(line);
    }

    void startTable() {
        keptRows = 0;
        cellOpen = false;
        if (!section) section.emplace(out, std::string());
    }

    void endRow() {
        if (row.empty()) return;
        uint64_t lines = std::min<uint64_t>(rowRepeat, Caps::rows - std::min(keptRows, Caps::rows));
        for (uint64_t r = 0; r < lines && !out.full(); ++r) section->line(row.text);
        keptRows += rowRepeat;
    }

    void endTable() {
        if (keptRows > Caps::rows && !out.full())
            section->line(truncationMark(keptRows - Caps::rows, "rows"));
    }

    std::optional<SectionWriter> section;
    Body body = Body::text;
    int64_t depth = 0;
    int64_t bodyDepth = -1;
    int64_t skipped = 0;  // depth inside a left-out element
    size_t sheets = 0;
    size_t pages = 0;
    bool pageOpen = false;
    std::vector<std::string> paragraphs;
    std::vector<std::string> labels;  // of each open paragraph, empty for most

    // How each level of a list style labels its items.
    struct ListLevelStyle {
        bool bullet = false;
        std::string bulletChar, format, prefix, suffix, pattern;
        uint64_t shown = 1;
        uint64_t start = 1;
    };
    using ListStyle = std::array<ListLevelStyle, 10>;
    struct ListCounts {
        std::array<uint64_t, 10> value{};
        std::array<bool, 10> started{};
    };

    // A list style, a level of one, or the outline style: true when `local` is one.
    bool readStyle(std::string_view local, const XmlEvents::Attributes& attributes) {
        if (local == "list-style") {
            // A style of the same name replaces the one read before it.
            listStyle = &(listStyles[std::string(attributes.findLocal("name").value_or(""))] = {});
        } else if (local == "outline-style") {
            listStyle = &(outline = {});
        } else if (listStyle &&
                   (local == "list-level-style-number" || local == "list-level-style-bullet" ||
                    local == "outline-level-style")) {
            size_t level = std::min<size_t>(countOf(attributes.findLocal("level"), 10), 10) - 1;
            ListLevelStyle& style = (*listStyle)[level];
            style.bullet = local == "list-level-style-bullet";
            style.bulletChar = shownBullet(attributes.findLocal("bullet-char").value_or(""));
            style.format = attributes.findLocal("num-format").value_or("");
            style.prefix = attributes.findLocal("num-prefix").value_or("");
            style.suffix = attributes.findLocal("num-suffix").value_or("");
            // A pattern repeats numbers: a long one would grow every label.
            style.pattern = attributes.findLocal("num-list-format").value_or("");
            if (style.pattern.size() > kLongestPattern) style.pattern.clear();
            style.shown = countOf(attributes.findLocal("display-levels"), 10);
            style.start = countOf(attributes.findLocal("start-value"), UINT32_MAX);
        } else {
            return false;
        }
        return true;
    }

    // A bullet drawn from a symbol font's private characters shows as a bullet.
    static std::string shownBullet(std::string_view bullet) {
        if (bullet.empty()) return "\u2022";
        size_t offset = 0;
        char32_t code = static_cast<unsigned char>(bullet[0]) < 0x80
                            ? static_cast<char32_t>(bullet[0])
                            : Unicode::nextMultiByteScalar(bullet, offset);
        if (code >= 0xE000 && code <= 0xF8FF) return "\u2022";
        return std::string(bullet);
    }

    // The label of the next item of the innermost open list, as its style shows it.
    std::string nextLabel(std::optional<std::string_view> startValue) {
        auto style = listStyles.find(lists.back());
        if (style == listStyles.end()) return {};
        return countedLabel(style->second, listCounts[lists.back()],
                            std::min<size_t>(lists.size(), 10) - 1, startValue);
    }

    // The number of a heading at its outline level, as the outline style shows it.
    std::string headingLabel(const XmlEvents::Attributes& attributes) {
        size_t level = std::min<size_t>(countOf(attributes.findLocal("outline-level"), 10), 10) - 1;
        return countedLabel(outline, outlineCounts, level, attributes.findLocal("start-value"));
    }

    // Counts one more item at `level` and labels it: the level's bullet, or its
    // pattern ("%1%.%2%)") or else prefix, the numbers of the levels it shows
    // joined by dots, and suffix.
    static std::string countedLabel(const ListStyle& style, ListCounts& counts, size_t level,
                                    std::optional<std::string_view> startValue) {
        const ListLevelStyle& own = style[level];
        if (startValue)
            counts.value[level] = countOf(startValue, UINT32_MAX);
        else
            counts.value[level] = counts.started[level] ? counts.value[level] + 1 : own.start;
        counts.started[level] = true;
        for (size_t k = level + 1; k < 10; ++k) counts.started[k] = false;
        if (own.bullet) return own.bulletChar;
        if (own.format.empty()) return {};
        auto number = [&](size_t k) {
            uint64_t value = counts.started[k] ? counts.value[k] : style[k].start;
            return listNumeral(value, style[k].format.empty() ? own.format : style[k].format);
        };
        std::string label;
        if (!own.pattern.empty()) {
            std::string_view pattern = own.pattern;
            while (!pattern.empty()) {
                size_t k = pattern.size() >= 3 && pattern[0] == '%' ? pattern.find('%', 1) : 0;
                if (k == 2 || k == 3) {
                    size_t shown = countOf(pattern.substr(1, k - 1), 10);
                    if (shown <= level + 1) label += number(shown - 1);
                    pattern.remove_prefix(k + 1);
                } else {
                    label += pattern.front();
                    pattern.remove_prefix(1);
                }
            }
        } else {
            label = own.prefix;
            size_t first =
                level + 1 - std::min<size_t>(std::max<uint64_t>(own.shown, 1), level + 1);
            for (size_t k = first; k <= level; ++k) {
                if (k > first) label += '.';
                label += number(k);
            }
            label += own.suffix;
        }
        return std::string(Unicode::trimWhiteSpace(label));
    }

    static constexpr size_t kLongestPattern = 64;
    bool readingStyles = false;
    std::map<std::string, ListStyle, std::less<>> listStyles;
    ListStyle outline;
    ListCounts outlineCounts;
    ListStyle* listStyle = nullptr;  // the list style being read
    std::map<std::string, ListCounts, std::less<>> listCounts;
    std::vector<std::string> lists;  // the style of each open list
    std::string pendingLabel;        // for the first paragraph of the item open
    std::vector<std::string> inner;
    int64_t tableDepth = 0;
    uint64_t keptRows = 0;
    RowBuilder row;
    uint64_t rowRepeat = 1;
    bool cellOpen = false;
    uint64_t cellRepeat = 1;
    std::string cellText;
    std::optional<std::string> cellShown;
    std::string cellStored;
};

}  // namespace

std::optional<std::string> parseOpenDocumentXML(std::string_view xml, int64_t textCharacters,
                                                int64_t skipped, std::string_view styles) {
    ContentParser parser(textCharacters, skipped);
    if (!styles.empty()) parser.readStyles(styles);
    XmlEvents::parse(xml, parser);
    if (parser.out.text().empty()) return std::nullopt;
    return parser.out.release();
}

std::optional<std::string> extractOpenDocument(Package& package, int64_t textCharacters,
                                               int64_t skipped) {
    auto xml = package.utf8Entry("content.xml");
    if (!xml) return std::nullopt;
    auto styles = package.utf8Entry("styles.xml");
    return parseOpenDocumentXML(*xml, textCharacters, skipped, styles.value_or(""));
}

}  // namespace OfficeFileExtractor
