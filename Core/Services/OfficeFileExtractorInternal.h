#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Services/BudgetedText.h"
#include "Core/Services/OfficeFileExtractor.h"

// The pieces behind extractDocx and extractXlsx, open to the office code and its
// tests only.
namespace OfficeFileExtractor {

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

// The same bytes as unzipEntry, or nothing when they are not UTF-8.
std::optional<std::string> utf8Entry(const std::string& entry, const std::string& from,
                                     int64_t limit);

// "%20" and the like as the bytes they stand for.
std::string percentDecoded(std::string_view text);

// A path inside the package as an entry name: relative to `folder` (empty or
// ending in "/"), or from the package root when it starts with "/"; "." and ".."
// resolved, never above the root, empty segments dropped.
std::string entryOfPath(std::string_view path, std::string_view folder);
// The same for a relationship target or link, percent escapes decoded first.
std::string entryOfTarget(std::string_view target, std::string_view folder);
// The folder of an entry, with its "/"; empty at the root.
std::string folderOf(std::string_view entry);
// "ppt/slides/slide1.xml" -> "ppt/slides/_rels/slide1.xml.rels".
std::string relationshipsEntryOf(std::string_view entry);

// One internal relationship of a part; `entry` already resolved.
struct Relationship {
    std::string id;
    std::string type;
    std::string entry;
};
// The internal relationships of a ".rels" part whose source lies in `folder`.
std::vector<Relationship> parseRelationshipsXML(std::string_view xml, std::string_view folder);

// One section of the text: "[header]" on its own line before its first line
// (no header line when `header` is empty), a blank line before a headed
// section that follows other text, a line feed otherwise.
class SectionWriter {
  public:
    SectionWriter(BudgetedText& builder, std::string sectionHeader)
        : out(builder), header(std::move(sectionHeader)) {}
    void line(std::string_view text);
    bool started() const { return started_; }

  private:
    BudgetedText& out;
    std::string header;
    bool started_ = false;
};

// `text` after a blank line, or first; nothing once the text is full.
void appendAfterBlankLine(BudgetedText& out, std::string_view text);

// Text of the "t" elements, one line per paragraph with text, trimmed; tabs
// (positional ones too) and breaks inside a paragraph, before more of its text,
// as a tab and a line feed; a non-breaking hyphen as "-", a symbol as its
// character where it has one; nothing from deleted runs, and nothing when that
// is empty. Never fails: malformed XML gives what came before the error.
std::optional<std::string> parseDocxXML(std::string_view xml);

// Item k of the shared-string part is entry k, all items in one buffer.
class SharedStrings {
  public:
    SharedStrings() = default;
    SharedStrings(std::initializer_list<std::string_view> items);
    void push_back(std::string_view item);
    size_t size() const { return ends_.size(); }
    std::string_view operator[](size_t k) const;
    std::vector<std::string> toVector() const;

  private:
    std::string text_;
    std::vector<size_t> ends_;
};

// What a workbook's text holds at most, from the one table of caps. Each cut is
// marked in the text with truncationMark, so none passes silently.
struct WorkbookCaps {
    static constexpr size_t sheets = Caps::sheets;
    static constexpr size_t rowsPerSheet = Caps::rows;
    static constexpr size_t columns = Caps::columns;
    static constexpr size_t formatCodeBytes = Caps::formatCodeBytes;
};

// "… (3 more rows truncated)": the line that stands for what a cap left out.
std::string truncationMark(size_t count, std::string_view what);

// A sheet of the workbook part: its tab name and the relationship id of its part.
struct SheetEntry {
    std::string name;
    std::string relationship;
};

struct Workbook {
    std::vector<SheetEntry> sheets;  // every "sheet" with a "name", in tab order
    bool date1904 = false;           // serial day 0 is 1904-01-01, not 1899-12-31
};

// The number formats of a workbook: each cell style's format id (by the style
// index a cell's "s" names), the workbook's own format codes, its date system.
struct NumberStyles {
    std::vector<uint32_t> cellFormats;
    std::map<uint32_t, std::string> codes;
    bool date1904 = false;
};

// The cell styles ("cellXfs") and format codes ("numFmts") of a styles part.
NumberStyles parseStylesXML(std::string_view xml);
// The code of format `id`: the workbook's own, a built-in one, or "General".
std::string_view formatCode(const NumberStyles& styles, uint32_t id);
// What a cell in format `code` shows for `value`, with US-English separators;
// dates and times in ISO 8601 ("2011-09-15 15:22"). Nothing where this reader
// does not show the format (fractions, conditions, text), or where it hides the
// value: the stored value stands then.
std::optional<std::string> formatNumber(double value, std::string_view code, bool date1904 = false);
// A number in the General format: the shortest decimal that reads back as the
// value, at most 15 significant digits, "1.5E+20" style outside 1E-5..1E+15.
std::string generalNumber(double value);

// Number cells shown by their style, each format code read once.
class NumberCells {
  public:
    explicit NumberCells(const NumberStyles& styles);
    ~NumberCells();
    // What a number cell of style index `style` storing `stored` shows; nothing
    // when the stored text is no number or the format is not shown.
    std::optional<std::string> show(std::string_view stored, size_t style);

  private:
    struct Formats;
    const NumberStyles& styles;
    std::unique_ptr<Formats> formats;
};

SharedStrings parseSharedStringsXML(std::string_view xml);
Workbook parseWorkbookXML(std::string_view xml);
// Relationship id -> the entry it targets, for worksheet relationships of
// "xl/workbook.xml" (targets resolved against "xl/").
std::vector<std::pair<std::string, std::string>> parseWorkbookRelationshipsXML(
    std::string_view xml);
// The kept rows of a worksheet, each its cell values as shown, placed by their
// column references and joined by tabs.
std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings,
                                       const NumberStyles& styles = {});

// The relationship ids of the presentation's slide list, in its order.
std::vector<std::string> parsePresentationXML(std::string_view xml);
// The lines of a slide or notes page (see extractPptx).
std::vector<std::string> parseSlideXML(std::string_view xml);

// What extractOpenDocument gives for this "content.xml".
std::optional<std::string> parseOpenDocumentXML(std::string_view xml,
                                                int64_t textCharacters = INT64_MAX,
                                                int64_t skipped = 0);

// The package document's path as "META-INF/container.xml" gives it.
std::optional<std::string> parseContainerXML(std::string_view xml);
// The entries of the spine's (X)HTML chapters, in spine order; their links
// resolved against `folder`, the package document's.
std::vector<std::string> parsePackageXML(std::string_view xml, std::string_view folder);

}  // namespace OfficeFileExtractor
