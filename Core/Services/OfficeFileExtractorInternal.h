#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pieces behind extractDocx and extractXlsx, open to the office code and its
// tests only.
namespace OfficeFileExtractor {

inline constexpr const char* unzipTool = "/usr/bin/unzip";

// The bytes of entry `entry` of the ZIP archive at `from`, read through `tool`
// ("-p" mode); nothing when the archive or the entry can't be read or the entry
// is empty. Throws LocalTextExtractionCore::LimitExceeded, with the bytes
// collected so far as measured, as soon as the output grows past `limit`. Returns
// only after the child has exited.
std::optional<std::string> unzipEntry(const std::string& entry, const std::string& from,
                                      int64_t limit, const std::string& tool = unzipTool);

// Text of the "w:t" elements, one line per paragraph with text, trimmed; nothing
// when that is empty. Never fails: malformed XML gives what came before the error.
std::optional<std::string> parseDocxXML(std::string_view xml);

// Item k of the shared-string part is entry k.
using SharedStrings = std::vector<std::string>;

SharedStrings parseSharedStringsXML(std::string_view xml);
// The "name" of every "sheet" element, in order; possibly none.
std::vector<std::string> parseWorkbookXML(std::string_view xml);
// The kept rows of a worksheet, each its cell values joined by tabs.
std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings);

// "xl/sharedStrings.xml" of the package; empty when absent or not UTF-8.
SharedStrings extractSharedStrings(const std::string& from, int64_t limit);
// Sheet names of "xl/workbook.xml"; the one name "Sheet1" when it gives none.
std::vector<std::string> extractSheetNames(const std::string& from, int64_t limit);

}  // namespace OfficeFileExtractor
