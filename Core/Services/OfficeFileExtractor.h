#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/ZipArchive.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"

// Text of office packages, each read from an open Package. The readers throw
// LocalTextExtractionCore::LimitExceeded when a part or the package as a whole
// inflates past its bound, DeadlineExceeded when the package's processor time
// or the request's deadline is spent, and UnreadablePackage when the package
// cannot be read at all.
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
// each within the entry bound and all of them within the package's.
class Package {
  public:
    // Both throw UnreadablePackage when the bytes are no ZIP archive with
    // entries. `checkpoint` runs between the pieces a part is inflated in and
    // at every checkpoint() of a reader.
    static Package open(const std::string& path, const PackageLimits& limits,
                        LocalTextExtractionCore::Checkpoint checkpoint = {});
    static Package inMemory(std::string bytes, const PackageLimits& limits,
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
    Package(ZipArchive::Archive archive, const PackageLimits& limits,
            LocalTextExtractionCore::Checkpoint checkpoint);
    ZipArchive::Archive archive_;
    PackageLimits limits_;
    LocalTextExtractionCore::Checkpoint checkpoint_;
    std::chrono::nanoseconds timeEnds_;  // the thread's processor time when it is spent
    int64_t inflated_ = 0;
};

// One line per paragraph of "word/document.xml"; nothing when there is no text.
std::optional<std::string> extractDocx(Package& package);

// Up to Caps::sheets sheets of up to Caps::rows rows, tab-separated, under "[name]" headers.
// Building stops once the text certainly holds more than `textCharacters`
// characters, so its first `textCharacters` are those of the whole text.
std::optional<std::string> extractXlsx(Package& package, int64_t textCharacters = INT64_MAX);

// The readers below build their text as extractXlsx does, stop once it is
// settled, and never fail for a part the package names but lacks.

// "[Slide N]" sections in the order of the presentation's slide list, each
// slide's text and tables in document order, then its speaker notes; up to
// Caps::slides slides.
std::optional<std::string> extractPptx(Package& package, int64_t textCharacters = INT64_MAX);

// The text of "content.xml": paragraphs and headings one per line, tables as
// tab-separated rows, each sheet of a spreadsheet under "[name]" and each page
// of a presentation under "[Slide N]".
std::optional<std::string> extractOpenDocument(Package& package,
                                               int64_t textCharacters = INT64_MAX);

// The chapters of the spine through the HTML reader, apart by blank lines; up
// to Caps::chapters of them.
std::optional<std::string> extractEpub(Package& package, int64_t textCharacters = INT64_MAX);

}  // namespace OfficeFileExtractor
