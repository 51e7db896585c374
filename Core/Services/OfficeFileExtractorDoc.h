#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/OfficeFileExtractor.h"

// Word 97-2003 documents: the text of the "WordDocument" stream through its
// piece table, which the table stream ("0Table" or "1Table") holds.
namespace OfficeFileExtractor {

// The body's paragraphs a line each, a table's cells apart by tabs and its
// rows a line each; each note's mark where it is cited (1, 2, 3 for footnotes,
// i, ii, iii for endnotes) and its text on lines after the citing paragraph;
// then the text boxes', and the headers' and footers' lines (each once).
// Field codes are left out, their results kept. Throws UnreadablePackage for
// an encrypted document; nothing when there is no text.
std::optional<std::string> extractDoc(Package& package);

// The same from the two streams; `checkpoint` runs between pieces.
std::optional<std::string> docText(std::string_view wordDocument, std::string_view table,
                                   const LocalTextExtractionCore::Checkpoint& checkpoint = {});

// A document asks for a table stream by a flag of its header: "0Table" or
// "1Table", or nothing when the stream is too short to hold the header.
std::optional<std::string> docTableStreamName(std::string_view wordDocument);

}  // namespace OfficeFileExtractor
