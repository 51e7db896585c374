#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCoreReaders.h"

// Text of office packages. The package readers (this one for DOCX, one header
// for each other kind) throw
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

// The unzip program to run and how long to wait for one entry.
struct UnzipTool {
    std::string path;                               // empty: the system's tool
    std::optional<std::chrono::milliseconds> wait;  // nothing: unzipWait(limit)
};

// Makes `path` (a string that lives as long as the process) the program that an
// UnzipTool without a path runs, for the whole process. Only a test build of the
// worker calls it, before its first request.
void replaceSystemUnzip(const char* path);

// The longest wait for one entry of at most `limit` bytes: 3 s, plus 1 s for each
// 32 MiB the limit allows, at most 60 s.
std::chrono::milliseconds unzipWait(int64_t limit);

// unzip's output is read in pieces of this size.
inline constexpr uint64_t kUnzipReadSize = 64 * 1024;
// Room set aside for an entry at first: most entries fit, and a buffer of this
// size is reused by the allocator from one entry to the next. A larger entry
// moves once, to the limit's size.
inline constexpr uint64_t kUnzipFirstRoom = uint64_t{16} << 20;

// The bytes of entry `entry` of the ZIP archive at `from`, read through unzip
// ("-p" mode); nothing when the archive has no such entry or it is empty.
// Throws LocalTextExtractionCore::LimitExceeded, with the bytes collected so far
// as measured, as soon as the output grows past `limit`, and UnreadablePackage
// when the archive cannot be opened or read or unzip does not finish in time.
// Returns only after the child and everything it started have ended.
std::optional<std::string> unzipEntry(const std::string& entry, const std::string& from,
                                      int64_t limit, const UnzipTool& tool = {});

// Text of the "t" elements, one line per paragraph with text, trimmed; tabs
// (positional ones too) and breaks inside a paragraph, before more of its text,
// as a tab and a line feed; a non-breaking hyphen as "-", a symbol as its
// character where it has one; nothing from deleted runs, and nothing when that
// is empty. Never fails: malformed XML gives what came before the error.
std::optional<std::string> parseDocxXML(std::string_view xml);

}  // namespace OfficeFileExtractor
