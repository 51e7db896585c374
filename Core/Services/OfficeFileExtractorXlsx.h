#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorNumberFormat.h"

namespace OfficeFileExtractor {

// Up to Caps::sheets sheets of up to Caps::rows rows, tab-separated, under "[name]" headers.
// Building stops once the text certainly holds more than `textCharacters`
// characters, so its first `textCharacters` are those of the whole text.
std::optional<std::string> extractXlsx(Package& package, int64_t textCharacters = INT64_MAX);

// Item k of the shared-string part is entry k, all items in one buffer.
class SharedStrings {
  public:
    SharedStrings() = default;
    SharedStrings(std::initializer_list<std::string_view> items);
    void push_back(std::string_view item);
    size_t size() const { return ends_.size(); }
    std::string_view operator[](size_t k) const;
    std::vector<std::string> toVector() const;

  private:
    std::string text_;
    std::vector<size_t> ends_;
};

// A sheet of the workbook part: its tab name and the relationship id of its part.
struct SheetEntry {
    std::string name;
    std::string relationship;
};

struct Workbook {
    std::vector<SheetEntry> sheets;  // every "sheet" with a "name", in tab order
    bool date1904 = false;           // serial day 0 is 1904-01-01, not 1899-12-31
};

SharedStrings parseSharedStringsXML(std::string_view xml);
Workbook parseWorkbookXML(std::string_view xml);
// Relationship id -> the entry it targets, for worksheet relationships of
// "xl/workbook.xml" (targets resolved against "xl/").
std::vector<std::pair<std::string, std::string>> parseWorkbookRelationshipsXML(
    std::string_view xml);
// The kept rows of a worksheet, each its cell values as shown, placed by their
// column references and joined by tabs.
std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings,
                                       const NumberStyles& styles = {});

}  // namespace OfficeFileExtractor
