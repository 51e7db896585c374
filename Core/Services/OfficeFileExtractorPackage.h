#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Services/BudgetedText.h"
#include "Core/Services/OfficeFileExtractor.h"

// What every package reader shares, open to the office code and its tests only:
// entry names from relationship targets, the relationship parts themselves, UTF-8
// entries and the sections of the bounded text.
namespace OfficeFileExtractor {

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

// "… (3 more rows truncated)": the line that stands for what a cap left out.
std::string truncationMark(size_t count, std::string_view what);

}  // namespace OfficeFileExtractor
