#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// What one section of a number format may repeat: digit places of its integer
// part, of its decimals and of its exponent (more than any spreadsheet shows),
// and percent signs, each a hundredfold; one exponent and one General. A
// section that asks for more keeps the stored value, so a number shows at most
// the code's own text and a few times its value's digits.
inline constexpr size_t formatPlaces = 30;
inline constexpr size_t formatPercents = 3;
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

// What a document part holds: its text, each paragraph in a list or of a
// style that may put it in one (where its text starts in `text`, npos when it
// has none; its list id and level as written), each note reference (where its
// mark goes, which note, and where the paragraph that cites it ends).
struct DocxDocument {
    struct ListParagraph {
        size_t textStart;
        std::string numId, level, style;
        bool numbered;  // its own properties name the list; else its style may
    };
    struct NoteReference {
        size_t at;
        bool endnote;
        std::string id;
        bool customMark;  // the run after it holds its mark
        size_t paragraphEnd;
    };
    std::string text;
    std::vector<ListParagraph> lists;
    std::vector<NoteReference> notes;
};

// The parts that add to a document's text: "word/numbering.xml" and
// "word/styles.xml" as written, the notes' texts by id.
struct DocxParts {
    std::string numbering, styles;
    std::map<std::string, std::string, std::less<>> footnotes, endnotes;
};

// Text of the "t" elements, one line per paragraph with text; tabs (positional
// ones too) and breaks inside a paragraph, before more of its text, as a tab
// and a line feed; a non-breaking hyphen as "-", a symbol as its character
// where it has one; nothing from deleted runs.
DocxDocument readDocxDocument(std::string_view xml);
// The text of each note of a footnotes or endnotes part, trimmed, by its id.
std::map<std::string, std::string, std::less<>> parseDocxNotesXML(std::string_view xml);
// The document's text with what the parts add: each list paragraph's label as
// its list shows it ("1. ", "a) ", "2.1. ", "\u2022 "), each note's mark (1, 2, 3
// for footnotes, i, ii, iii for endnotes) where it is cited and its text on
// lines after the citing paragraph.
std::string docxText(DocxDocument document, const DocxParts& parts);
// docxText of the part, trimmed; nothing when that is empty. Never fails:
// damaged markup costs only what it breaks.
std::optional<std::string> parseDocxXML(std::string_view xml, const DocxParts& parts = {});

}  // namespace OfficeFileExtractor
