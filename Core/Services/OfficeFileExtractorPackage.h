#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Core/Platform/CompoundFile.h"
#include "Core/Platform/ZipArchive.h"
#include "Core/Services/BudgetedText.h"
#include "Core/Services/OfficeFileExtractor.h"

// What every package reader shares, open to the office code and its tests only:
// the open package and its one budget, entry names from relationship targets,
// the relationship parts themselves and the sections of the bounded text.
namespace OfficeFileExtractor {

// What reading one package may cost, all the parts it names together.
struct PackageLimits {
    int64_t entryBytes = INT64_MAX;     // one part, inflated
    int64_t inflatedBytes = INT64_MAX;  // every part read, inflated, together
    std::chrono::nanoseconds processorTime = std::chrono::nanoseconds::max();
};

// The bounds of a package of `fileBytes` bytes under a request's limit for one
// part: the other two grow with the file's size (see CostLimits).
PackageLimits packageLimitsFor(int64_t fileBytes, int64_t entryBytes);

// An open package: its directory read once, its parts read by exact name,
// each within the entry bound and all of them within the package's. A ZIP
// archive, or a compound file whose streams are its parts (named by their
// paths, "WordDocument", "ObjectPool/_1/Workbook").
class Package {
  public:
    // Both throw UnreadablePackage when the bytes are no ZIP archive with
    // entries. `checkpoint` runs between the pieces a part is inflated in and
    // at every checkpoint() of a reader.
    static Package open(const std::string& path, const PackageLimits& limits,
                        LocalTextExtractionCore::Checkpoint checkpoint = {});
    static Package inMemory(std::string bytes, const PackageLimits& limits,
                            LocalTextExtractionCore::Checkpoint checkpoint = {});
    // The same for compound files: UnreadablePackage when the bytes are none
    // or its directory cannot be read.
    static Package openCompound(const std::string& path, const PackageLimits& limits,
                                LocalTextExtractionCore::Checkpoint checkpoint = {});
    static Package compoundInMemory(std::string bytes, const PackageLimits& limits,
                                    LocalTextExtractionCore::Checkpoint checkpoint = {});

    // The bytes of part `name`; nothing when the package has no such part or
    // it is empty. A damaged part gives the bytes read before the damage.
    std::optional<std::string> entry(std::string_view name);
    // The same, or nothing when the bytes are not UTF-8.
    std::optional<std::string> utf8Entry(std::string_view name);
    // Between two parts: throws once the request or the package's time is spent.
    void checkpoint();

    const PackageLimits& limits() const { return limits_; }
    int64_t inflatedBytes() const { return inflated_; }

  private:
    using Container = std::variant<ZipArchive::Archive, CompoundFile::File>;
    Package(Container container, const PackageLimits& limits,
            LocalTextExtractionCore::Checkpoint checkpoint);
    Container container_;
    PackageLimits limits_;
    LocalTextExtractionCore::Checkpoint checkpoint_;
    std::chrono::nanoseconds timeEnds_;  // the thread's processor time when it is spent
    int64_t inflated_ = 0;
};

// The unsigned little-endian number of `width` (at most 4) bytes at `at`, as
// the binary formats store them; bytes past the end count as zero.
uint32_t littleEndian(std::string_view bytes, size_t at, size_t width);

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

// How a list counts its items, in the forms both word processors' formats name.
enum class Numerals : uint8_t { decimal, lowerLetter, upperLetter, lowerRoman, upperRoman };
// `n` in those numerals: letters a..z then aa..zz (the letter repeated, at
// most ten times), roman numbers up to 3999; decimal past them.
std::string numeral(int64_t n, Numerals numerals);

}  // namespace OfficeFileExtractor
