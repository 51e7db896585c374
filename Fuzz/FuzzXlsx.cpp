// The XLSX handlers: shared strings, the workbook's sheets and relationships
// (both from one slice), the styles part and one sheet shown through those
// styles, each from its own slice of the input; and the number formatter on a
// format code and a double taken from the input.
// Every string that comes out is valid UTF-8, a sheet keeps at most its cap of
// rows, a formatted number is bounded, and General reads back as its value.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <string>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorNumberFormat.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

void formatter(FuzzedDataProvider& input) {
    std::string code = input.ConsumeRandomLengthString(300);
    double value = input.ConsumeFloatingPoint<double>();
    if (input.ConsumeBool()) value = std::round(value) / 1000;
    bool date1904 = input.ConsumeBool();
    if (!Unicode::isValidUTF8(code)) return;
    if (auto shown = OfficeFileExtractor::formatNumber(value, code, date1904)) {
        require(Unicode::isValidUTF8(*shown), "formatted number is UTF-8");
        require(!shown->empty() && shown->size() <= 4096, "formatted number is bounded");
    }
    if (!std::isfinite(value)) return;
    std::string general = OfficeFileExtractor::generalNumber(value);
    double back = 0;
    auto [end, error] = std::from_chars(general.data(), general.data() + general.size(), back);
    // Fifteen digits of the largest doubles round past the largest one.
    bool beyond =
        error == std::errc::result_out_of_range && std::fabs(value) > 1.79769313486231e308;
    require((error == std::errc() || beyond) && end == general.data() + general.size(),
            "General reads as a number");
    if (beyond) return;
    // Fifteen significant digits: the same value wherever its shortest form has
    // no more.
    char shortest[64];
    auto written =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    size_t digits = 0;
    for (const char* p = shortest; p < written.ptr && *p != 'e'; ++p)
        digits += *p >= '0' && *p <= '9';
    if (digits <= 15) require(back == value, "General reads back as its value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        formatter(input);
        return 0;
    }
    std::string shared = input.ConsumeRandomLengthString(size);
    std::string workbook = input.ConsumeRandomLengthString(size);
    std::string styles = input.ConsumeRandomLengthString(size);
    std::string sheet = input.ConsumeRemainingBytesAsString();
    // The reader drops parts that are not UTF-8 before parsing them.
    if (!Unicode::isValidUTF8(shared)) shared.clear();
    if (!Unicode::isValidUTF8(workbook)) workbook.clear();
    if (!Unicode::isValidUTF8(styles)) styles.clear();
    if (!Unicode::isValidUTF8(sheet)) return 0;

    auto strings = OfficeFileExtractor::parseSharedStringsXML(shared);
    for (size_t k = 0; k < strings.size(); ++k)
        require(Unicode::isValidUTF8(strings[k]), "shared string is UTF-8");
    auto book = OfficeFileExtractor::parseWorkbookXML(workbook);
    for (const auto& sheetEntry : book.sheets)
        require(
            Unicode::isValidUTF8(sheetEntry.name) && Unicode::isValidUTF8(sheetEntry.relationship),
            "sheet name and relationship are UTF-8");
    for (const auto& [id, target] : OfficeFileExtractor::parseWorkbookRelationshipsXML(workbook))
        require(Unicode::isValidUTF8(id) && Unicode::isValidUTF8(target),
                "relationship id and target are UTF-8");
    auto numberStyles = OfficeFileExtractor::parseStylesXML(styles);
    numberStyles.date1904 = book.date1904;
    for (const auto& [id, code] : numberStyles.codes)
        require(Unicode::isValidUTF8(code), "format code is UTF-8");
    auto rows = OfficeFileExtractor::parseSheetXML(sheet, strings, numberStyles);
    require(rows.size() <= OfficeFileExtractor::Caps::rows, "rows within the cap");
    for (const auto& row : rows) require(Unicode::isValidUTF8(row), "row is UTF-8");
    return 0;
}
