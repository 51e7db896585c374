#include "Tools/ClientContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Core/Platform/CompoundFile.h"
#include "Core/Platform/UniqueFd.h"
#include "Core/Platform/ZipArchive.h"

namespace ClientContent {

using LocalTextExtractionCore::Kind;

namespace {

// Package entries small enough to read whole.
constexpr const char* kContentTypes = "[Content_Types].xml";
// The media type of an OpenDocument or EPUB package, stored first and unpacked.
constexpr const char* kMimeType = "mimetype";
// Not an entry: the mark is the name of an entry the package holds.
constexpr const char* kEntryNames = nullptr;

// A ZIP package is of a kind when the entry holds the mark: the main part's
// content type (Office Open XML) or, in the entry "mimetype", the package's media
// type (OpenDocument, EPUB); failing those, when it holds the part the worker reads
// (a package that declares only default content types). A kind the worker reads
// is one line here.
struct PackageMark {
    const char* entry;
    const char* mark;
    Kind kind;
};
constexpr PackageMark kPackageMarks[] = {
    {kContentTypes, "wordprocessingml.document.main+xml", Kind::docx},
    {kContentTypes, "ms-word.document.macroEnabled.main+xml", Kind::docx},
    {kContentTypes, "spreadsheetml.sheet.main+xml", Kind::xlsx},
    {kContentTypes, "ms-excel.sheet.macroEnabled.main+xml", Kind::xlsx},
    {kContentTypes, "presentationml.presentation.main+xml", Kind::pptx},
    {kContentTypes, "ms-powerpoint.presentation.macroEnabled.main+xml", Kind::pptx},
    {kMimeType, "application/vnd.oasis.opendocument.text", Kind::odt},
    {kMimeType, "application/vnd.oasis.opendocument.spreadsheet", Kind::ods},
    {kMimeType, "application/vnd.oasis.opendocument.presentation", Kind::odp},
    {kMimeType, "application/epub+zip", Kind::epub},
    {kEntryNames, "word/document.xml", Kind::docx},
    {kEntryNames, "xl/workbook.xml", Kind::xlsx},
    {kEntryNames, "ppt/presentation.xml", Kind::pptx},
};

// A compound file is of a kind when its root holds the stream the kind's
// reader starts from. A kind the worker reads is one line here.
struct CompoundMark {
    const char* stream;
    Kind kind;
};
constexpr CompoundMark kCompoundMarks[] = {
    {"WordDocument", Kind::doc},
    {"Workbook", Kind::xls},
    {"Book", Kind::xls},
    {"PowerPoint Document", Kind::ppt},
};

// Images, which recognize reads: their first bytes.
constexpr std::string_view kImageMagics[] = {
    "\x89PNG", "\xFF\xD8\xFF", "GIF8", std::string_view("II*\0", 4), std::string_view("MM\0*", 4),
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lowered, char c) {
               return std::tolower(static_cast<unsigned char>(c)) == lowered;
           });
}

std::variant<Kind, NoKind> packageKind(const std::string& path) {
    auto archive = ZipArchive::Archive::open(path);
    if (!archive) return NoKind{"a ZIP archive of no kind extract reads"};
    // Each entry read once, up to kMostEntryBytes; a larger one holds no mark.
    std::map<std::string_view, std::string> read;
    auto bytesOf = [&](std::string_view entry) -> const std::string& {
        auto [at, fresh] = read.try_emplace(entry);
        if (!fresh) return at->second;
        ZipArchive::Entry got = archive->read(entry, static_cast<int64_t>(kMostEntryBytes));
        if (auto* bytes = std::get_if<ZipArchive::Bytes>(&got))
            at->second = std::move(bytes->bytes);
        return at->second;
    };
    for (const auto& m : kPackageMarks) {
        const bool marked =
            m.entry ? bytesOf(m.entry).find(m.mark) != std::string::npos
                    : !std::holds_alternative<ZipArchive::Missing>(archive->read(m.mark, 0));
        if (marked) return m.kind;
    }
    return NoKind{"a ZIP archive of no kind extract reads"};
}

std::string readAt(int fd, off_t offset, size_t size) {
    std::string bytes(size, '\0');
    ssize_t n = ::pread(fd, bytes.data(), size, offset);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

uint32_t littleEndian(std::string_view bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// The names at a compound file's root, from its header, allocation table and
// directory alone (the worker reads the streams; the client only tells kinds
// apart, without the worker's libraries). Every chain is followed once at most
// and the directory read up to kMostDirectoryBytes: a looping or huge one ends.
std::optional<std::vector<std::string>> compoundRootNames(const std::string& path) {
    constexpr uint32_t kLastSector = 0xFFFFFFFA;  // higher numbers end chains or mark the table
    constexpr size_t kMostDirectoryBytes = 4 << 20;
    constexpr size_t kEntry = 128;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    const std::string header = readAt(fd.get(), 0, 512);
    const uint32_t shift = littleEndian(header, 0x1E, 2);
    if (header.size() < 512 || (shift != 9 && shift != 12)) return std::nullopt;
    const size_t sector = size_t{1} << shift;
    auto sectorAt = [&](uint32_t n) {
        return readAt(fd.get(), static_cast<off_t>(n + uint64_t{1}) << shift, sector);
    };
    // Where the allocation table lies: the header's first 109 sectors of it,
    // then the chain of sectors that list the rest.
    std::vector<uint32_t> table;
    for (size_t i = 0; i < 109; ++i)
        if (uint32_t n = littleEndian(header, 0x4C + 4 * i, 4); n < kLastSector) table.push_back(n);
    std::set<uint32_t> seen;
    for (uint32_t n = littleEndian(header, 0x44, 4);
         n < kLastSector && seen.insert(n).second && table.size() < kMostDirectoryBytes;) {
        const std::string list = sectorAt(n);
        if (list.size() < sector) break;
        for (size_t i = 0; i + 4 < sector; i += 4)
            if (uint32_t t = littleEndian(list, i, 4); t < kLastSector) table.push_back(t);
        n = littleEndian(list, sector - 4, 4);
    }
    std::map<uint32_t, std::string> tableSectors;
    auto next = [&](uint32_t n) -> uint32_t {
        const size_t perSector = sector / 4, index = n / perSector;
        if (index >= table.size()) return kLastSector;
        auto [at, fresh] = tableSectors.try_emplace(table[index]);
        if (fresh) at->second = sectorAt(table[index]);
        return littleEndian(at->second, (n % perSector) * 4, 4);
    };
    std::string directory;
    seen.clear();
    for (uint32_t n = littleEndian(header, 0x30, 4);
         n < kLastSector && seen.insert(n).second && directory.size() < kMostDirectoryBytes;
         n = next(n)) {
        const std::string part = sectorAt(n);
        if (part.size() < sector) break;
        directory += part;
    }
    if (directory.size() < kEntry) return std::nullopt;
    // The root's children form a tree of siblings below its child.
    std::vector<std::string> names;
    std::vector<uint32_t> pending{littleEndian(directory, 0x4C, 4)};
    seen.clear();
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        if (id >= directory.size() / kEntry || !seen.insert(id).second) continue;
        const std::string_view entry = std::string_view(directory).substr(id * kEntry, kEntry);
        const size_t nameBytes = std::min<size_t>(littleEndian(entry, 0x40, 2), 64);
        std::string name;
        for (size_t i = 0; i + 1 < nameBytes; i += 2) {
            const uint32_t unit = littleEndian(entry, i, 2);
            if (unit == 0) break;
            name += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        const uint32_t type = littleEndian(entry, 0x42, 1);
        if (type == 1 || type == 2) names.push_back(std::move(name));
        pending.push_back(littleEndian(entry, 0x44, 4));
        pending.push_back(littleEndian(entry, 0x48, 4));
    }
    return names;
}

std::variant<Kind, NoKind> compoundKind(const std::string& path) {
    auto names = compoundRootNames(path);
    if (!names) return NoKind{"a damaged compound file"};
    for (const auto& m : kCompoundMarks)
        if (std::find(names->begin(), names->end(), m.stream) != names->end()) return m.kind;
    return NoKind{"a compound file of no kind extract reads"};
}

// The text of the dictionary that starts at or after `from`: "<<" to its own ">>".
std::string_view dictionaryAt(std::string_view text, size_t from) {
    size_t open = text.find("<<", from);
    if (open == std::string_view::npos) return {};
    int depth = 0;
    for (size_t i = open; i + 1 < text.size(); ++i) {
        if (text.compare(i, 2, "<<") == 0) {
            ++depth, ++i;
        } else if (text.compare(i, 2, ">>") == 0) {
            if (--depth == 0) return text.substr(open, i + 2 - open);
            ++i;
        }
    }
    return text.substr(open);
}

// Where an XML document's first element or doctype begins: past its XML
// declaration, processing instructions, comments and the white space between
// them, as XHTML writes them.
std::string_view markupStart(std::string_view text) {
    for (;;) {
        text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n\f")));
        std::string_view end;
        if (startsWith(text, "<?"))
            end = "?>";
        else if (startsWith(text, "<!--"))
            end = "-->";
        else
            return text;
        size_t close = text.find(end);
        if (close == std::string_view::npos) return {};
        text.remove_prefix(close + end.size());
    }
}

}  // namespace

std::variant<Kind, NoKind> kindOf(const std::string& path, const std::string& head) {
    if (startsWith(head, "%PDF-")) return Kind::pdf;
    if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06")) return packageKind(path);
    if (CompoundFile::startsAsCompoundFile(head)) return compoundKind(path);
    for (auto magic : kImageMagics)
        if (startsWith(head, magic))
            return NoKind{"an image: quenly-ocr recognize reads the text in it"};
    std::string_view text = head;
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n\f")));
    if (startsWith(text, "{\\rtf")) return Kind::rtf;
    if (startsWithNoCase(markupStart(text), "<!doctype html") ||
        startsWithNoCase(markupStart(text), "<html"))
        return Kind::html;
    // Text in UTF-16 or UTF-32 holds zero bytes, and says so by its byte order mark.
    bool wide = startsWith(head, "\xFF\xFE") || startsWith(head, "\xFE\xFF") ||
                startsWith(head, std::string_view("\0\0\xFE\xFF", 4));
    if (!wide && head.find('\0') != std::string::npos)
        return NoKind{"binary data of no kind extract reads (give --kind to read it anyway)"};
    return Kind::plainText;
}

bool needsPassword(const std::string& path) {
    constexpr size_t kTail = 4096;         // where startxref and the last trailer sit
    constexpr size_t kDictionary = 65536;  // room for the dictionary at startxref
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (readAt(fd.get(), 0, 1024).find("%PDF-") == std::string::npos) return false;
    const off_t size = st.st_size;
    const off_t tailStart = size > static_cast<off_t>(kTail) ? size - kTail : 0;
    std::string tail = readAt(fd.get(), tailStart, kTail);
    std::vector<std::string> dictionaries;
    // The trailer, or the cross-reference stream's dictionary, where startxref points.
    if (size_t at = tail.rfind("startxref"); at != std::string::npos) {
        long long offset = std::atoll(tail.c_str() + at + 9);
        if (offset > 0 && offset < size) {
            std::string section = readAt(fd.get(), offset, kDictionary);
            size_t start = section.find_first_not_of(" \t\r\n");
            bool table = start != std::string::npos && section.compare(start, 4, "xref") == 0;
            size_t trailer = table ? section.find("trailer") : 0;
            if (trailer != std::string::npos)
                dictionaries.emplace_back(dictionaryAt(section, trailer));
        }
    }
    // The last trailer, for a file whose startxref is wrong.
    if (size_t at = tail.rfind("trailer"); at != std::string::npos)
        dictionaries.emplace_back(dictionaryAt(tail, at));
    return std::any_of(dictionaries.begin(), dictionaries.end(), [](const std::string& d) {
        return d.find("/Encrypt") != std::string::npos;
    });
}

}  // namespace ClientContent
