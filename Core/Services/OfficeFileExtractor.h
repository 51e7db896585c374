#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Core/Services/LocalTextExtractionCoreReaders.h"

// Text of office packages. Both readers throw
// LocalTextExtractionCore::LimitExceeded when an entry is larger than entryLimit,
// and UnreadablePackage when the package cannot be read at all.
namespace OfficeFileExtractor {

// What the package readers keep at most, one table; a cut is marked in the text.
namespace Caps {
inline constexpr size_t sheets = 10;  // sheets of a workbook
inline constexpr size_t rows = 1000;  // rows with content of one sheet or table
// Cell positions of one row: the last column a reference can name ("XFD"), the
// widest sheet office suites make.
inline constexpr size_t columns = 16384;
// Longer number format codes are refused by the applications that write them;
// the XLSX reader keeps the stored value of a cell with one.
inline constexpr size_t formatCodeBytes = 255;
// Slides of a deck or pages of a presentation: more than any talk has, few
// enough that reading each slide's parts stays within seconds.
inline constexpr size_t slides = 500;
inline constexpr size_t chapters = 1000;  // spine entries of an e-book
inline constexpr size_t spaces = 1024;    // spaces one OpenDocument space element adds
}  // namespace Caps

// The file cannot be opened, is no ZIP archive, or unzip is missing, fails or
// does not finish in time. A readable package without the part is no error.
struct UnreadablePackage {};

// One line per paragraph of "word/document.xml"; nothing when there is no text.
std::optional<std::string> extractDocx(const std::string& from, int64_t entryLimit);

// Up to Caps::sheets sheets of up to Caps::rows rows, tab-separated, under "[name]" headers.
// Building stops once the text certainly holds more than `textCharacters`
// characters, so its first `textCharacters` are those of the whole text.
// `skipped` (ODT, EPUB): the first characters the caller leaves out, which lets
// the text grow past one answer line (see BudgetedText).
std::optional<std::string> extractXlsx(const std::string& from, int64_t entryLimit,
                                       int64_t textCharacters = INT64_MAX);

// The readers below build their text as extractXlsx does, stop once it is
// settled, and never fail for a part the package names but lacks.

// "[Slide N]" sections in the order of the presentation's slide list, each
// slide's text and tables in document order, then its speaker notes; up to
// Caps::slides slides.
std::optional<std::string> extractPptx(const std::string& from, int64_t entryLimit,
                                       int64_t textCharacters = INT64_MAX,
                                       const LocalTextExtractionCore::Checkpoint& checkpoint = {});

// The text of "content.xml": paragraphs and headings one per line, tables as
// tab-separated rows, each sheet of a spreadsheet under "[name]" and each page
// of a presentation under "[Slide N]".
std::optional<std::string> extractOpenDocument(const std::string& from, int64_t entryLimit,
                                               int64_t textCharacters = INT64_MAX,
                                               int64_t skipped = 0);

// The chapters of the spine through the HTML reader, apart by blank lines; up
// to Caps::chapters of them.
std::optional<std::string> extractEpub(const std::string& from, int64_t entryLimit,
                                       int64_t textCharacters = INT64_MAX,
                                       const LocalTextExtractionCore::Checkpoint& checkpoint = {},
                                       int64_t skipped = 0);

}  // namespace OfficeFileExtractor
