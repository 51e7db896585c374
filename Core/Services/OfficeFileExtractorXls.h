#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCoreReaders.h"

// Workbooks of the binary spreadsheet format (versions 5 and 8 of its record
// stream), shown as the XLSX reader shows its workbooks.
namespace OfficeFileExtractor {

// The record stream cannot be read as a workbook: it is encrypted, or it is
// not a version 5 or 8 workbook stream (older versions included).
struct UnreadableWorkbook {};

// Records of one sheet at most, its cell records and every other, and of the
// workbook's global part: more than the sheet's cells can need (a full sheet
// of version 8 is 16,777,216 cells, a few hundred thousand records when its
// cells share records), so only a stream of filler reaches it. A sheet that
// passes it gives the rows read so far.
inline constexpr size_t kXlsMostRecords = size_t{1} << 24;
// The reader calls its checkpoint once per this many records.
inline constexpr size_t kXlsCheckpointRecords = 4096;

// The sheets of a workbook stream in tab order, hidden ones too: one section
// per sheet with content, "[name]" over its rows, each row's cell values as
// shown (numbers through their cell format, dates in ISO 8601, text, the
// cached results of formulas, TRUE/FALSE and error codes), placed in their
// columns and joined by tabs; the same caps of sheets and rows as the XLSX
// reader, marked alike. Nothing when no sheet has content. Building stops once
// the text certainly holds more than `textCharacters` characters. Throws
// UnreadableWorkbook, and what `checkpoint` throws.
std::optional<std::string> readWorkbookStream(
    std::string_view stream, int64_t textCharacters = INT64_MAX,
    const LocalTextExtractionCore::Checkpoint& checkpoint = {});

class Package;

// The workbook stream of a compound file ("Workbook", or "Book" in version 5),
// read as readWorkbookStream reads it, the package's checkpoint between
// records; nothing when the file holds neither stream.
std::optional<std::string> extractXls(Package& package, int64_t textCharacters = INT64_MAX);

}  // namespace OfficeFileExtractor
