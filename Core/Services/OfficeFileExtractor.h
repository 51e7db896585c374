#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCoreReaders.h"

// Text of office packages, each read from an open Package
// (OfficeFileExtractorPackage.h). The package readers (this one for DOCX, one
// header for each other kind) throw LocalTextExtractionCore::LimitExceeded when
// a part or the package as a whole inflates past its bound, DeadlineExceeded
// when the package's processor time or the request's deadline is spent, and
// UnreadablePackage when the package cannot be read at all.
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

// The file cannot be opened or is no ZIP archive, or a part it holds cannot be
// read (encrypted, damaged from its start, compressed in a way this build
// cannot inflate). A readable package without the part is no error.
struct UnreadablePackage {};

class Package;

// One line per paragraph of "word/document.xml"; nothing when there is no text.
std::optional<std::string> extractDocx(Package& package);

// Text of the "t" elements, one line per paragraph with text, trimmed; tabs
// (positional ones too) and breaks inside a paragraph, before more of its text,
// as a tab and a line feed; a non-breaking hyphen as "-", a symbol as its
// character where it has one; nothing from deleted runs, and nothing when that
// is empty. Never fails: malformed XML gives what came before the error.
std::optional<std::string> parseDocxXML(std::string_view xml);

}  // namespace OfficeFileExtractor
