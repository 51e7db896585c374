#include <algorithm>
#include <charconv>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorInternal.h"

namespace OfficeFileExtractor {

namespace {

constexpr size_t maximumSheets = 10;
constexpr size_t maximumRows = 1000;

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
        if (name == "si") {
            inSI = true;
            currentText.clear();
        } else if (name == "t" && inSI) {
            inT = true;
        }
    }
    void endElement(std::string_view name) override {
        if (name == "t") {
            inT = false;
        } else if (name == "si") {
            // Items arrive in order, so the next index is always the table's size.
            strings.push_back(std::move(currentText));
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
    std::vector<std::string> sheetNames;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (name != "sheet") return;
        if (auto sheetName = attributes.find("name")) sheetNames.emplace_back(*sheetName);
    }
};

// Rows of cell values in document order; cell references are not read.
class SheetParser : public XmlEvents::Handler {
  public:
    explicit SheetParser(const SharedStrings& table) : sharedStrings(table) {}

    std::vector<std::string> rows;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (name == "row") {
            currentRow.clear();
        } else if (name == "c") {
            currentValue.clear();
            currentType = attributes.find("t").value_or("");
            inIS = false;
        } else if (name == "v") {
            inV = true;
        } else if (name == "is") {
            inIS = true;
        } else if (name == "t" && inIS) {
            inISText = true;
        }
    }
    void endElement(std::string_view name) override {
        if (name == "v") {
            inV = false;
        } else if (name == "t" && inIS) {
            inISText = false;
        } else if (name == "c") {
            currentRow.push_back(cellValue());
        } else if (name == "row") {
            if (std::any_of(currentRow.begin(), currentRow.end(),
                            [](const std::string& v) { return !v.empty(); }))
                rows.push_back(joinedRow());
        }
    }
    void characters(std::string_view chunk) override {
        if (inV || inISText) currentValue.append(chunk);
    }

  private:
    std::string cellValue() const {
        if (currentType == "s") {
            if (auto index = decimalInteger(currentValue)) {
                if (*index >= 0 && static_cast<uint64_t>(*index) < sharedStrings.size())
                    return sharedStrings[static_cast<size_t>(*index)];
                return {};
            }
        }
        return currentValue;
    }
    std::string joinedRow() const {
        std::string line;
        for (size_t i = 0; i < currentRow.size(); ++i) {
            if (i) line += '\t';
            line += currentRow[i];
        }
        return line;
    }

    const SharedStrings& sharedStrings;
    std::vector<std::string> currentRow;
    std::string currentValue;
    std::string currentType;
    bool inV = false;
    bool inIS = false;
    bool inISText = false;
};

std::optional<std::string> utf8Entry(const std::string& entry, const std::string& from,
                                     int64_t limit) {
    auto bytes = unzipEntry(entry, from, limit);
    if (!bytes || !Unicode::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

std::string section(const std::string& name, const std::vector<std::string>& rows) {
    std::string text = "[" + name + "]";
    size_t kept = std::min(rows.size(), maximumRows);
    for (size_t i = 0; i < kept; ++i) {
        text += '\n';
        text += rows[i];
    }
    if (rows.size() > maximumRows)
        text += "\n\u2026 (" + std::to_string(rows.size() - maximumRows) + " more rows truncated)";
    return text;
}

}  // namespace

SharedStrings parseSharedStringsXML(std::string_view xml) {
    SharedStringsParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.strings);
}

std::vector<std::string> parseWorkbookXML(std::string_view xml) {
    WorkbookParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.sheetNames);
}

std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings) {
    SheetParser parser(sharedStrings);
    XmlEvents::parse(xml, parser);
    return std::move(parser.rows);
}

SharedStrings extractSharedStrings(const std::string& from, int64_t limit) {
    auto xml = utf8Entry("xl/sharedStrings.xml", from, limit);
    if (!xml) return {};
    return parseSharedStringsXML(*xml);
}

std::vector<std::string> extractSheetNames(const std::string& from, int64_t limit) {
    std::vector<std::string> names;
    if (auto xml = utf8Entry("xl/workbook.xml", from, limit)) names = parseWorkbookXML(*xml);
    if (names.empty()) names.push_back("Sheet1");
    return names;
}

std::optional<std::string> extractXlsx(const std::string& from, int64_t entryLimit) {
    SharedStrings table = extractSharedStrings(from, entryLimit);
    std::vector<std::string> names = extractSheetNames(from, entryLimit);

    std::string text;
    size_t sheets = std::min(names.size(), maximumSheets);
    for (size_t p = 1; p <= sheets; ++p) {
        // The position alone names the entry; the workbook's relationships are not read.
        auto xml = utf8Entry("xl/worksheets/sheet" + std::to_string(p) + ".xml", from, entryLimit);
        if (!xml) continue;
        std::vector<std::string> rows = parseSheetXML(*xml, table);
        if (rows.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += section(names[p - 1], rows);
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace OfficeFileExtractor
