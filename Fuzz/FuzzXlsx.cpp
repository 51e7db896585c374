// The XLSX handlers: shared strings, the workbook's sheet names and one sheet,
// each from its own slice of the input. Every string that comes out is valid
// UTF-8 and a sheet keeps at most 1000 rows.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorInternal.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string shared = input.ConsumeRandomLengthString(size);
    std::string workbook = input.ConsumeRandomLengthString(size);
    std::string sheet = input.ConsumeRemainingBytesAsString();
    // The reader drops parts that are not UTF-8 before parsing them.
    if (!Unicode::isValidUTF8(shared)) shared.clear();
    if (!Unicode::isValidUTF8(workbook)) workbook.clear();
    if (!Unicode::isValidUTF8(sheet)) return 0;

    auto strings = OfficeFileExtractor::parseSharedStringsXML(shared);
    for (const auto& s : strings) require(Unicode::isValidUTF8(s), "shared string is UTF-8");
    for (const auto& name : OfficeFileExtractor::parseWorkbookXML(workbook))
        require(Unicode::isValidUTF8(name), "sheet name is UTF-8");
    auto rows = OfficeFileExtractor::parseSheetXML(sheet, strings);
    require(rows.size() <= 1000, "at most 1000 rows");
    for (const auto& row : rows) require(Unicode::isValidUTF8(row), "row is UTF-8");
    return 0;
}
