// The XLSX handlers: shared strings, the workbook's sheets and relationships
// (both from one slice) and one sheet, each from its own slice of the input.
// Every string that comes out is valid UTF-8 and a sheet keeps at most 1000 rows.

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
    for (size_t k = 0; k < strings.size(); ++k)
        require(Unicode::isValidUTF8(strings[k]), "shared string is UTF-8");
    for (const auto& sheetEntry : OfficeFileExtractor::parseWorkbookXML(workbook))
        require(
            Unicode::isValidUTF8(sheetEntry.name) && Unicode::isValidUTF8(sheetEntry.relationship),
            "sheet name and relationship are UTF-8");
    for (const auto& [id, target] : OfficeFileExtractor::parseWorkbookRelationshipsXML(workbook))
        require(Unicode::isValidUTF8(id) && Unicode::isValidUTF8(target),
                "relationship id and target are UTF-8");
    auto rows = OfficeFileExtractor::parseSheetXML(sheet, strings);
    require(rows.size() <= 1000, "at most 1000 rows");
    for (const auto& row : rows) require(Unicode::isValidUTF8(row), "row is UTF-8");
    return 0;
}
