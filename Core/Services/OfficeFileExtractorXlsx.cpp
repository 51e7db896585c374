#include <algorithm>
#include <charconv>
#include <map>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorInternal.h"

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

constexpr size_t maximumSheets = 10;
constexpr size_t maximumRows = 1000;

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
    std::vector<SheetEntry> sheets;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (localName(name) != "sheet") return;
        auto sheetName = attributes.find("name");
        if (!sheetName) return;
        sheets.push_back(
            {std::string(*sheetName), std::string(attributes.findLocal("id").value_or(""))});
    }
};

// "%20" and the like as the bytes they stand for.
std::string percentDecoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A relationship target of the workbook part as an entry name: relative to
// "xl/", or from the package root when it starts with "/"; "." and ".." resolved.
std::string entryOfTarget(std::string_view target) {
    std::string path = percentDecoded(target);
    if (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    else
        path = "xl/" + path;
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string entry;
    for (auto segment : segments) {
        if (!entry.empty()) entry += '/';
        entry += segment;
    }
    return entry;
}

class RelationshipsParser : public XmlEvents::Handler {
  public:
    std::vector<std::pair<std::string, std::string>> targets;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (localName(name) != "Relationship") return;
        auto id = attributes.findLocal("Id");
        auto target = attributes.findLocal("Target");
        if (!id || !target || attributes.findLocal("TargetMode") == "External") return;
        targets.emplace_back(*id, entryOfTarget(*target));
    }
};

// Receives the kept rows of a sheet, field by field, as they are read.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual void beginRow() = 0;
    virtual void field(size_t index, std::string_view value) = 0;
    virtual bool full() const { return false; }
};

// Rows of cell values in document order; cell references are not read. The
// first 1000 kept rows go to the sink as they are read, the rest are counted.
class SheetParser : public XmlEvents::Handler {
  public:
    SheetParser(const SharedStrings& table, RowSink& rowSink)
        : sharedStrings(table), sink(rowSink) {}

    size_t keptRows = 0;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        if (local == "row") {
            fields = 0;
            rowKept = false;
        } else if (local == "c") {
            currentValue.clear();
            currentType = attributes.findLocal("t").value_or("");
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
    // A row is kept from its first non-empty field on; the empty fields before
    // it are written then.
    void endCell() {
        std::string_view value = cellValue();
        size_t index = fields++;
        if (!rowKept) {
            if (value.empty()) return;
            rowKept = true;
            if (keptRows >= maximumRows) return;
            sink.beginRow();
            for (size_t i = 0; i < index; ++i) sink.field(i, {});
        } else if (keptRows >= maximumRows) {
            return;
        }
        sink.field(index, value);
        if (sink.full()) stop();
    }

    std::string_view cellValue() const {
        if (currentType == "s") {
            if (auto index = decimalInteger(currentValue)) {
                if (*index >= 0 && static_cast<uint64_t>(*index) < sharedStrings.size())
                    return sharedStrings[static_cast<size_t>(*index)];
                return {};
            }
        }
        return currentValue;
    }

    const SharedStrings& sharedStrings;
    RowSink& sink;
    size_t fields = 0;
    bool rowKept = false;
    std::string currentValue;
    std::string currentType;
    bool inV = false;
    bool inIS = false;
    bool inISText = false;
};

class RowList : public RowSink {
  public:
    std::vector<std::string> rows;
    void beginRow() override { rows.emplace_back(); }
    void field(size_t index, std::string_view value) override {
        if (index > 0) rows.back() += '\t';
        rows.back().append(value);
    }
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
    }
    void field(size_t index, std::string_view value) override {
        if (index > 0) out.append('\t');
        out.append(value);
    }
    bool full() const override { return out.full(); }

    void finish(size_t keptRows) {
        if (keptRows > maximumRows && !out.full())
            out.append("\n\u2026 (" + std::to_string(keptRows - maximumRows) +
                       " more rows truncated)");
    }

  private:
    BudgetedText& out;
    std::string_view name;
    bool started = false;
};

std::optional<std::string> utf8Entry(const std::string& entry, const std::string& from,
                                     int64_t limit) {
    auto bytes = unzipEntry(entry, from, limit);
    if (!bytes || !Unicode::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

SharedStrings parseSharedStringsXML(std::string_view xml) {
    SharedStringsParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.strings);
}

std::vector<SheetEntry> parseWorkbookXML(std::string_view xml) {
    WorkbookParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.sheets);
}

std::vector<std::pair<std::string, std::string>> parseWorkbookRelationshipsXML(
    std::string_view xml) {
    RelationshipsParser parser;
    XmlEvents::parse(xml, parser);
    return std::move(parser.targets);
}

std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings) {
    RowList list;
    SheetParser parser(sharedStrings, list);
    XmlEvents::parse(xml, parser);
    return std::move(list.rows);
}

std::optional<std::string> extractXlsx(const std::string& from, int64_t entryLimit,
                                       int64_t textCharacters) {
    SharedStrings table;
    if (auto xml = utf8Entry("xl/sharedStrings.xml", from, entryLimit))
        table = parseSharedStringsXML(*xml);
    std::vector<SheetEntry> sheets;
    if (auto xml = utf8Entry("xl/workbook.xml", from, entryLimit)) sheets = parseWorkbookXML(*xml);
    if (sheets.empty()) sheets.push_back({"Sheet1", ""});
    if (sheets.size() > maximumSheets) sheets.resize(maximumSheets);

    // Sheets find their parts through the workbook's relationships; without
    // them, by position.
    std::map<std::string, std::string, std::less<>> targets;
    bool anyRelationship = std::any_of(sheets.begin(), sheets.end(),
                                       [](const SheetEntry& s) { return !s.relationship.empty(); });
    if (anyRelationship) {
        if (auto xml = utf8Entry("xl/_rels/workbook.xml.rels", from, entryLimit))
            for (auto& [id, entry] : parseWorkbookRelationshipsXML(*xml))
                targets.emplace(std::move(id), std::move(entry));
    }

    BudgetedText out(textCharacters);
    for (size_t p = 0; p < sheets.size(); ++p) {
        auto target = targets.find(sheets[p].relationship);
        std::string entry = target != targets.end()
                                ? target->second
                                : "xl/worksheets/sheet" + std::to_string(p + 1) + ".xml";
        auto xml = unzipEntry(entry, from, entryLimit);
        // Once the text is settled, later sheets are only read for their size, so
        // an entry over the limit fails the workbook whatever the text holds.
        if (!xml || out.full() || !Unicode::isValidUTF8(*xml)) continue;
        Section section(out, sheets[p].name);
        SheetParser parser(table, section);
        XmlEvents::parse(*xml, parser);
        section.finish(parser.keptRows);
    }
    if (out.text().empty()) return std::nullopt;
    return out.release();
}

}  // namespace OfficeFileExtractor
