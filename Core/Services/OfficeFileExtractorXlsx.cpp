#include "Core/Services/OfficeFileExtractorXlsx.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

namespace OfficeFileExtractor {

SharedStrings::SharedStrings(std::initializer_list<std::string_view> items) {
    for (auto item : items) push_back(item);
}

void SharedStrings::push_back(std::string_view item) {
    text_.append(item);
    ends_.push_back(text_.size());
}

std::string_view SharedStrings::operator[](size_t k) const {
    size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(begin, ends_[k] - begin);
}

std::vector<std::string> SharedStrings::toVector() const {
    std::vector<std::string> items;
    for (size_t k = 0; k < size(); ++k) items.emplace_back((*this)[k]);
    return items;
}

namespace {

using XmlEvents::localName;

// An optional sign, then one or more ASCII digits, within the 64-bit range.
std::optional<int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const char* first = negative ? digits.data() - 1 : digits.data();
    const char* last = digits.data() + digits.size();
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

// Item k is the text of every "t" inside the k-th "si", rich-text runs included.
class SharedStringsParser : public XmlEvents::Handler {
  public:
    SharedStrings strings;

    void startElement(std::string_view name, const XmlEvents::Attributes&) override {
        std::string_view local = localName(name);
        if (local == "si") {
            inSI = true;
            currentText.clear();
        } else if (local == "t" && inSI) {
            inT = true;
        }
    }
    void endElement(std::string_view name) override {
        std::string_view local = localName(name);
        if (local == "t") {
            inT = false;
        } else if (local == "si") {
            // Items arrive in order, so the next index is always the table's size.
            strings.push_back(currentText);
            currentText.clear();
            inSI = false;
        }
    }
    void characters(std::string_view chunk) override {
        if (inT) currentText.append(chunk);
    }

  private:
    bool inT = false;
    std::string currentText;
    bool inSI = false;
};

class WorkbookParser : public XmlEvents::Handler {
  public:
    Workbook workbook;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        if (local == "workbookPr") {
            auto system = attributes.findLocal("date1904");
            workbook.date1904 = system == "1" || system == "true";
            return;
        }
        if (local != "sheet") return;
        auto sheetName = attributes.find("name");
        if (!sheetName) return;
        workbook.sheets.push_back(
            {std::string(*sheetName), std::string(attributes.findLocal("id").value_or(""))});
    }
};

// The column a cell reference ("C5") names, from 0; nothing for no reference or
// one past the last column.
std::optional<size_t> columnOf(std::optional<std::string_view> reference) {
    if (!reference) return std::nullopt;
    size_t column = 0, letters = 0;
    for (char c : *reference) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        column = column * 26 + static_cast<size_t>(c - 'A' + 1);
        if (++letters > 3 || column > Caps::columns) return std::nullopt;
    }
    if (letters == 0) return std::nullopt;
    return column - 1;
}

// Receives the kept rows of a sheet, value by value, as they are read: the
// non-empty values of a row, each with its column, columns rising.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual void beginRow() = 0;
    virtual void field(size_t column, std::string_view value) = 0;
    virtual bool full() const { return false; }
};

// The tabs that put a value of column `column` in its place after one of
// column `last` (the row's start counts as column 0).
std::string_view tabsBetween(size_t last, size_t column) {
    static const std::string tabs(Caps::columns, '\t');
    return std::string_view(tabs).substr(0, std::min(column - last, tabs.size()));
}

// Rows of cell values as shown, each value in the column its reference names
// (a cell without one follows the one before). The first rows up to the cap go
// to the sink as they are read, the rest are counted.
class SheetParser : public XmlEvents::Handler {
  public:
    SheetParser(const SharedStrings& table, const NumberStyles& styles, RowSink& rowSink)
        : sharedStrings(table), numbers(styles), sink(rowSink) {}

    size_t keptRows = 0;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        if (local == "row") {
            nextColumn = 0;
            rowKept = false;
        } else if (local == "c") {
            currentValue.clear();
            currentType = attributes.findLocal("t").value_or("");
            currentStyle = 0;
            if (auto style = decimalInteger(attributes.findLocal("s").value_or(""));
                style && *style >= 0)
                currentStyle = static_cast<size_t>(*style);
            // A reference that goes back or names no column: the next column.
            currentColumn = std::max(columnOf(attributes.findLocal("r")).value_or(0), nextColumn);
            nextColumn = currentColumn + 1;
            inIS = false;
        } else if (local == "v") {
            inV = true;
        } else if (local == "is") {
            inIS = true;
        } else if (local == "t" && inIS) {
            inISText = true;
        }
    }
    void endElement(std::string_view name) override {
        std::string_view local = localName(name);
        if (local == "v") {
            inV = false;
        } else if (local == "t" && inIS) {
            inISText = false;
        } else if (local == "c") {
            endCell();
        } else if (local == "row") {
            if (rowKept) ++keptRows;
        }
    }
    void characters(std::string_view chunk) override {
        if (inV || inISText) currentValue.append(chunk);
    }

  private:
    // A row is kept from its first non-empty value on.
    void endCell() {
        std::string_view value = cellValue();
        if (value.empty()) return;
        if (!rowKept) {
            rowKept = true;
            if (keptRows >= Caps::rows) return;
            sink.beginRow();
        } else if (keptRows >= Caps::rows) {
            return;
        }
        sink.field(currentColumn, value);
        if (sink.full()) stop();
    }

    std::string_view cellValue() {
        if (currentType == "s") {
            if (auto index = decimalInteger(currentValue)) {
                if (*index >= 0 && static_cast<uint64_t>(*index) < sharedStrings.size())
                    return sharedStrings[static_cast<size_t>(*index)];
                return {};
            }
            return currentValue;
        }
        if (currentType == "b") {
            if (currentValue == "1") return "TRUE";
            if (currentValue == "0") return "FALSE";
            return currentValue;
        }
        // Text, formula text, errors and ISO dates as written; numbers as shown.
        if (!currentType.empty() && currentType != "n") return currentValue;
        if (auto text = numbers.show(currentValue, currentStyle)) {
            shown = std::move(*text);
            return shown;
        }
        return currentValue;
    }

    const SharedStrings& sharedStrings;
    NumberCells numbers;
    RowSink& sink;
    size_t nextColumn = 0;
    size_t currentColumn = 0;
    size_t currentStyle = 0;
    bool rowKept = false;
    std::string currentValue;
    std::string currentType;
    std::string shown;
    bool inV = false;
    bool inIS = false;
    bool inISText = false;
};

class RowList : public RowSink {
  public:
    std::vector<std::string> rows;
    void beginRow() override {
        rows.emplace_back();
        last = 0;
    }
    void field(size_t column, std::string_view value) override {
        rows.back().append(tabsBetween(last, column));
        rows.back().append(value);
        last = column;
    }

  private:
    size_t last = 0;
};

// One sheet's section of the workbook's text: the "[name]" header before its
// first kept row, one line per row.
class Section : public RowSink {
  public:
    Section(BudgetedText& builder, std::string_view sheetName) : out(builder), name(sheetName) {}

    void beginRow() override {
        if (!started) {
            if (!out.text().empty()) out.append("\n\n");
            out.append("[");
            out.append(name);
            out.append("]");
            started = true;
        }
        out.append('\n');
        last = 0;
    }
    void field(size_t column, std::string_view value) override {
        out.append(tabsBetween(last, column));
        out.append(value);
        last = column;
    }
    bool full() const override { return out.full(); }

    void finish(size_t keptRows) {
        if (keptRows > Caps::rows && !out.full())
            out.append("\n" + truncationMark(keptRows - Caps::rows, "rows"));
    }

  private:
    BudgetedText& out;
    std::string_view name;
    bool started = false;
    size_t last = 0;
};

}  // namespace

SharedStrings parseSharedStringsXML(std::string_view xml) {
    SharedStringsParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.strings);
}

Workbook parseWorkbookXML(std::string_view xml) {
    WorkbookParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.workbook);
}

std::vector<std::pair<std::string, std::string>> parseWorkbookRelationshipsXML(
    std::string_view xml) {
    std::vector<std::pair<std::string, std::string>> targets;
    for (auto& relationship : parseRelationshipsXML(xml, "xl/"))
        targets.emplace_back(std::move(relationship.id), std::move(relationship.entry));
    return targets;
}

std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings,
                                       const NumberStyles& styles) {
    RowList list;
    SheetParser parser(sharedStrings, styles, list);
    XmlEvents::parse(xml, parser);
    return std::move(list.rows);
}

std::optional<std::string> extractXlsx(Package& package, int64_t textCharacters) {
    SharedStrings table;
    if (auto xml = package.utf8Entry("xl/sharedStrings.xml")) table = parseSharedStringsXML(*xml);
    Workbook workbook;
    if (auto xml = package.utf8Entry("xl/workbook.xml")) workbook = parseWorkbookXML(*xml);
    std::vector<SheetEntry>& sheets = workbook.sheets;
    if (sheets.empty()) sheets.push_back({"Sheet1", ""});
    size_t sheetsLeftOut = sheets.size() - std::min(sheets.size(), Caps::sheets);
    sheets.resize(sheets.size() - sheetsLeftOut);
    NumberStyles styles;
    if (auto xml = package.utf8Entry("xl/styles.xml")) styles = parseStylesXML(*xml);
    styles.date1904 = workbook.date1904;

    // Sheets find their parts through the workbook's relationships; without
    // them, by position.
    std::map<std::string, std::string, std::less<>> targets;
    bool anyRelationship = std::any_of(sheets.begin(), sheets.end(),
                                       [](const SheetEntry& s) { return !s.relationship.empty(); });
    if (anyRelationship) {
        if (auto xml = package.utf8Entry("xl/_rels/workbook.xml.rels"))
            for (auto& [id, entry] : parseWorkbookRelationshipsXML(*xml))
                targets.emplace(std::move(id), std::move(entry));
    }

    BudgetedText out(textCharacters);
    for (size_t p = 0; p < sheets.size(); ++p) {
        auto target = targets.find(sheets[p].relationship);
        std::string entry = target != targets.end()
                                ? target->second
                                : "xl/worksheets/sheet" + std::to_string(p + 1) + ".xml";
        auto xml = package.entry(entry);
        // Once the text is settled, later sheets are only read for their size, so
        // an entry over the limit fails the workbook whatever the text holds.
        if (!xml || out.full() || !Unicode::isValidUTF8(*xml)) continue;
        Section section(out, sheets[p].name);
        SheetParser parser(table, styles, section);
        XmlEvents::parse(*xml, parser);
        section.finish(parser.keptRows);
    }
    if (sheetsLeftOut > 0 && !out.full()) {
        if (!out.text().empty()) out.append("\n\n");
        out.append(truncationMark(sheetsLeftOut, "sheets"));
    }
    if (out.text().empty()) return std::nullopt;
    return out.release();
}

}  // namespace OfficeFileExtractor
