#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Text of office packages. Both readers throw
// LocalTextExtractionCore::LimitExceeded when an entry is larger than entryLimit,
// and UnreadablePackage when the package cannot be read at all.
namespace OfficeFileExtractor {

// What the package readers keep at most, one table; a cut is marked in the text.
namespace Caps {
inline constexpr size_t sheets = 10;  // sheets of a workbook
inline constexpr size_t rows = 1000;  // rows with content of one sheet or table
}  // namespace Caps

// The file cannot be opened, is no ZIP archive, or unzip is missing, fails or
// does not finish in time. A readable package without the part is no error.
struct UnreadablePackage {};

// One line per paragraph of "word/document.xml"; nothing when there is no text.
std::optional<std::string> extractDocx(const std::string& from, int64_t entryLimit);

// Up to Caps::sheets sheets of up to Caps::rows rows, tab-separated, under "[name]" headers.
// Building stops once the text certainly holds more than `textCharacters`
// characters, so its first `textCharacters` are those of the whole text.
std::optional<std::string> extractXlsx(const std::string& from, int64_t entryLimit,
                                       int64_t textCharacters = INT64_MAX);

}  // namespace OfficeFileExtractor
