/*
 * Turns relationship targets and part paths into entry names, reads the parts of a ZIP archive or
 * compound file under one shared budget, and formats sections, numerals and truncation marks for
 * the bounded text. A Package is made by one of four factories, each throwing UnreadablePackage
 * when its container cannot be opened. Every entry() first runs checkpoint(), then adds the bytes
 * it inflated to the package's total, so each later read gets less room. RelationshipsParser is
 * fed XML events by parseRelationshipsXML and resolves each target against the source part's
 * folder. SectionWriter writes its header only when its first line arrives, so a section with no
 * lines leaves nothing behind.
 */
#include "Core/Services/OfficeFileExtractorPackage.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "Core/Platform/Process.h"
#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/CostLimits.h"

// What every package reader shares: entry names from relationship targets, the
// relationship parts themselves, the open package and its one budget, and the
// bounded text.
namespace OfficeFileExtractor {

namespace {

// Matches elements by local name, so any namespace prefix is accepted; an element without Id or
// Target, or with TargetMode "External", gives no relationship.
class RelationshipsParser : public XmlEvents::Handler {
  public:
    explicit RelationshipsParser(std::string_view folder) : base(folder) {}

    std::vector<Relationship> relationships;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (XmlEvents::localName(name) != "Relationship") return;
        auto id = attributes.findLocal("Id");
        auto target = attributes.findLocal("Target");
        if (!id || !target || attributes.findLocal("TargetMode") == "External") return;
        relationships.push_back({std::string(*id),
                                 std::string(attributes.findLocal("Type").value_or("")),
                                 entryOfTarget(*target, base)});
    }

  private:
    // Only a view: the folder given to the constructor must outlive the parser, which
    // parseRelationshipsXML keeps only for the length of one parse.
    std::string_view base;
};

}  // namespace

// A '%' is decoded only when two hex digits follow it, in either case; anything else is copied as
// it stands. For example "a%2Fb" gives "a/b", and "%zz" stays "%zz".
std::string percentDecoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Example: folder "ppt/slides/" and path "../media/a.png" join to "ppt/slides/../media/a.png"; the
// ".." removes "slides", which gives "ppt/media/a.png". A ".." at the root is dropped, so "/../x"
// gives "x".
std::string entryOfPath(std::string_view path, std::string_view folder) {
    std::string whole;
    if (!path.empty() && path.front() == '/') {
        whole = path.substr(1);
    } else {
        whole = folder;
        whole += path;
    }
    std::vector<std::string_view> segments;
    std::string_view rest = whole;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        // With no slash left, the last segment is taken and rest is emptied, which ends the loop.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string entry;
    for (auto segment : segments) {
        if (!entry.empty()) entry += '/';
        entry += segment;
    }
    return entry;
}

std::string entryOfTarget(std::string_view target, std::string_view folder) {
    // Decoding comes before resolution, so an escaped "%2F" splits segments like a plain "/".
    return entryOfPath(percentDecoded(target), folder);
}

// "word/document.xml" gives "word/"; "a.xml" gives "".
std::string folderOf(std::string_view entry) {
    size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(entry.substr(0, slash + 1));
}

std::string relationshipsEntryOf(std::string_view entry) {
    size_t slash = entry.rfind('/');
    // For an entry at the root, name is 0, so "a.xml" gives "_rels/a.xml.rels".
    size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(entry.substr(0, name)) + "_rels/" + std::string(entry.substr(name)) +
           ".rels";
}

std::vector<Relationship> parseRelationshipsXML(std::string_view xml, std::string_view folder) {
    RelationshipsParser parser(folder);
    XmlEvents::parse(xml, parser);
    return std::move(parser.relationships);
}

// The part bound comes from the request; the total inflated bytes and the processor time come from
// CostLimits, scaled by the file's size.
PackageLimits packageLimitsFor(int64_t fileBytes, int64_t entryBytes) {
    return {entryBytes, CostLimits::packageInflatedBytesFor(fileBytes),
            CostLimits::packageTimeFor(fileBytes)};
}

Package::Package(Container container, const PackageLimits& limits,
                 LocalTextExtractionCore::Checkpoint checkpoint)
    : container_(std::move(container)), limits_(limits), checkpoint_(std::move(checkpoint)) {
    const auto now = Process::threadTime();
    // Saturating addition: a limit larger than the room left below nanoseconds::max makes the
    // deadline max rather than overflowing. The default limit, which is max itself, always takes
    // this branch.
    timeEnds_ = limits.processorTime > std::chrono::nanoseconds::max() - now
                    ? std::chrono::nanoseconds::max()
                    : now + limits.processorTime;
}

Package Package::open(const std::string& path, const PackageLimits& limits,
                      LocalTextExtractionCore::Checkpoint checkpoint) {
    auto archive = ZipArchive::Archive::open(path);
    if (!archive) throw UnreadablePackage{};
    return Package(std::move(*archive), limits, std::move(checkpoint));
}

Package Package::inMemory(std::string bytes, const PackageLimits& limits,
                          LocalTextExtractionCore::Checkpoint checkpoint) {
    auto archive = ZipArchive::Archive::fromBytes(std::move(bytes));
    if (!archive) throw UnreadablePackage{};
    return Package(std::move(*archive), limits, std::move(checkpoint));
}

Package Package::openCompound(const std::string& path, const PackageLimits& limits,
                              LocalTextExtractionCore::Checkpoint checkpoint) {
    auto file = CompoundFile::File::open(path);
    if (!file) throw UnreadablePackage{};
    return Package(std::move(*file), limits, std::move(checkpoint));
}

Package Package::compoundInMemory(std::string bytes, const PackageLimits& limits,
                                  LocalTextExtractionCore::Checkpoint checkpoint) {
    auto file = CompoundFile::File::fromBytes(std::move(bytes));
    if (!file) throw UnreadablePackage{};
    return Package(std::move(*file), limits, std::move(checkpoint));
}

void Package::checkpoint() {
    // The caller's callback runs first and may throw on its own, before the package's own deadline
    // is checked.
    if (checkpoint_) checkpoint_();
    if (Process::threadTime() >= timeEnds_) throw LocalTextExtractionCore::DeadlineExceeded{};
}

std::optional<std::string> Package::entry(std::string_view name) {
    checkpoint();
    // The part may take what the package has left, when that is less than
    // its own bound; which bound it broke decides what the failure measures.
    const int64_t left = std::max<int64_t>(limits_.inflatedBytes - inflated_, 0);
    const bool packageBinds = left < limits_.entryBytes;
    const int64_t limit = packageBinds ? left : limits_.entryBytes;
    auto betweenPieces = [this](uint64_t) { checkpoint(); };
    // Both containers answer alike: bytes, none, too many, or unreadable.
    auto answer = [&](auto& result) -> std::optional<std::string> {
        using Result = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<Result, ZipArchive::Bytes> ||
                      std::is_same_v<Result, CompoundFile::Bytes>) {
            // Bytes are counted even for an empty part, though that adds nothing; an empty part
            // then reads as absent.
            inflated_ += static_cast<int64_t>(result.bytes.size());
            if (result.bytes.empty()) return std::nullopt;
            return std::move(result.bytes);
        } else if constexpr (std::is_same_v<Result, ZipArchive::Missing> ||
                             std::is_same_v<Result, CompoundFile::Missing>) {
            return std::nullopt;
        } else if constexpr (std::is_same_v<Result, ZipArchive::TooLarge> ||
                             std::is_same_v<Result, CompoundFile::TooLarge>) {
            // The measured size is added to the total before throwing, so inflatedBytes() includes
            // the failed read. The exception reports the running total when the package bound
            // applied, and the part's own size otherwise.
            inflated_ += result.measured;
            throw LocalTextExtractionCore::LimitExceeded{packageBinds ? inflated_
                                                                      : result.measured};
        } else {
            throw UnreadablePackage{};
        }
    };
    // The ZIP case is tried first; otherwise the variant must hold a compound file, and std::get
    // reads it as one.
    if (auto* archive = std::get_if<ZipArchive::Archive>(&container_)) {
        auto read = archive->read(name, limit, betweenPieces);
        return std::visit(answer, read);
    }
    auto read = std::get<CompoundFile::File>(container_).read(name, limit, betweenPieces);
    return std::visit(answer, read);
}

std::optional<std::string> Package::utf8Entry(std::string_view name) {
    auto bytes = entry(name);
    // The bytes are already charged to the budget even when they are rejected here.
    if (!bytes || !Unicode::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

void SectionWriter::line(std::string_view text) {
    // Example: out holds "A" and header is "Slide 2". The first line "x" gives "A\n\n[Slide
    // 2]\nx", while a headerless section would give "A\nx".
    if (!started_) {
        started_ = true;
        if (!out.text().empty()) out.append(header.empty() ? "\n" : "\n\n");
        if (!header.empty()) {
            out.append("[");
            out.append(header);
            out.append("]\n");
        }
    } else {
        out.append('\n');
    }
    out.append(text);
}

void appendAfterBlankLine(BudgetedText& out, std::string_view text) {
    // Fullness is checked only before appending; BudgetedText itself bounds what append adds.
    if (out.full()) return;
    if (!out.text().empty()) out.append("\n\n");
    out.append(text);
}

std::string numeral(int64_t n, Numerals numerals) {
    bool upper = numerals == Numerals::upperLetter || numerals == Numerals::upperRoman;
    // Example: 28 is letter (27 % 26) = 'b', repeated 27 / 26 + 1 = 2 times, giving "bb". Past 260
    // the repeat count stays at ten. Zero or negative n falls through to decimal.
    if ((numerals == Numerals::lowerLetter || numerals == Numerals::upperLetter) && n > 0) {
        char letter = static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26);
        return std::string(static_cast<size_t>(std::min<int64_t>((n - 1) / 26 + 1, 10)), letter);
    }
    if ((numerals == Numerals::lowerRoman || numerals == Numerals::upperRoman) && n > 0 &&
        n < 4000) {
        static constexpr std::pair<int, const char*> romans[] = {
            {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
            {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
        std::string out;
        // Greedy subtraction down the table: 1994 takes m, cm, xc, iv and gives "mcmxciv". Upper
        // case is applied afterwards by shifting each lowercase letter.
        for (auto [value, text] : romans)
            for (; n >= value; n -= value) out += text;
        if (upper)
            for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return std::to_string(n);
}

std::string truncationMark(size_t count, std::string_view what) {
    return "\u2026 (" + std::to_string(count) + " more " + std::string(what) + " truncated)";
}

}  // namespace OfficeFileExtractor
