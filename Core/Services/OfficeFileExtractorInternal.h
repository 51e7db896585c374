#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The bytes of entry `entry` of the ZIP archive at `from`, read through unzip
// ("-p" mode); nothing when the archive has no such entry or it is empty.
// Throws LocalTextExtractionCore::LimitExceeded, with the bytes collected so far
// as measured, as soon as the output grows past `limit`, and UnreadablePackage
// when the archive cannot be opened or read or unzip does not finish in time.
// Returns only after the child and everything it started have ended.
std::optional<std::string> unzipEntry(const std::string& entry, const std::string& from,
                                      int64_t limit, const UnzipTool& tool = {});

// Text of the "t" elements, one line per paragraph with text, trimmed; tabs and
// breaks inside a paragraph, before more of its text, as a tab and a line feed;
// nothing when that is empty. Never fails: malformed XML gives what came before
// the error.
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

// A sheet of the workbook part: its tab name and the relationship id of its part.
struct SheetEntry {
    std::string name;
    std::string relationship;
};

SharedStrings parseSharedStringsXML(std::string_view xml);
// Every "sheet" element with a "name", in tab order; possibly none.
std::vector<SheetEntry> parseWorkbookXML(std::string_view xml);
// Relationship id -> the entry it targets, for worksheet relationships of
// "xl/workbook.xml" (targets resolved against "xl/").
std::vector<std::pair<std::string, std::string>> parseWorkbookRelationshipsXML(
    std::string_view xml);
// The kept rows of a worksheet, each its cell values joined by tabs.
std::vector<std::string> parseSheetXML(std::string_view xml, const SharedStrings& sharedStrings);

}  // namespace OfficeFileExtractor
