#include "Core/Services/OfficeFileExtractor.h"

#include <sys/wait.h>

#include <algorithm>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/FileSystem.h"
#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractorInternal.h"

namespace OfficeFileExtractor {

namespace {

// What an UnzipTool without a path runs; a test build of the worker names a
// stand-in before its first request.
const char* systemUnzip = "/usr/bin/unzip";

// The descriptor under which the child finds the archive we opened for it.
constexpr int archiveFdInChild = 3;
constexpr uint64_t readSize = 64 * 1024;
// Room set aside for an entry at first: most entries fit, and a buffer of this
// size is reused by the allocator from one entry to the next.
constexpr uint64_t firstRoom = uint64_t{16} << 20;

// unzip's exit statuses: 0 success, 11 no entry of that name. Anything else (1
// warnings, 9 no ZIP archive, 2 and 3 damaged archive, 51 cut short, 81 and 82
// encrypted, ...) with nothing written means the archive could not be read.
constexpr int unzipNoSuchEntry = 11;

// unzip reads entry names as wildcard patterns; a backslash makes each special
// character literal.
std::string literalPattern(std::string_view name) {
    std::string pattern;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Collects the text of "t" elements, a line feed between paragraphs with text.
// Tabs and breaks of a run count once more text of the paragraph follows them,
// so paragraphs without text still add nothing and no line ends in them.
class DocxParser : public XmlEvents::Handler {
  public:
    std::string result;

    void startElement(std::string_view name, const XmlEvents::Attributes&) override {
        std::string_view local = XmlEvents::localName(name);
        bool inRun = !open.empty() && open.back() == Element::run;
        Element element = local == "r" ? Element::run : Element::other;
        if (local == "oMath" || local == "oMathPara") {
            // Equation runs have text elements of their own, which stay out.
            ++mathDepth;
        } else if (mathDepth > 0) {
        } else if (local == "p") {
            pendingParagraphBreak = true;
            pendingSeparators.clear();
        } else if (local == "t") {
            inText = true;
        } else if (inRun && local == "tab") {
            pendingSeparators += '\t';
        } else if (inRun && (local == "br" || local == "cr")) {
            pendingSeparators += '\n';
        }
        open.push_back(element);
    }
    void endElement(std::string_view name) override {
        std::string_view local = XmlEvents::localName(name);
        if (!open.empty()) open.pop_back();
        if (local == "oMath" || local == "oMathPara") {
            if (mathDepth > 0) --mathDepth;
        } else if (local == "t") {
            inText = false;
        }
    }
    void characters(std::string_view chunk) override {
        if (!inText || mathDepth > 0) return;
        if (pendingParagraphBreak) {
            if (!result.empty()) result += '\n';
            pendingParagraphBreak = false;
        }
        result += pendingSeparators;
        pendingSeparators.clear();
        result.append(chunk);
    }

  private:
    enum class Element : uint8_t { run, other };
    std::vector<Element> open;
    int mathDepth = 0;
    bool inText = false;
    bool pendingParagraphBreak = false;
    std::string pendingSeparators;
};

}  // namespace

std::chrono::milliseconds unzipWait(int64_t limit) {
    // unzip inflates well over 100 MB/s on a slow machine, so 32 MiB a second
    // leaves a wide margin; the 3 s cover start-up and a cold disk. Nothing a
    // real archive needs comes near it, and a stuck child is given up quickly.
    constexpr int64_t bytesPerSecond = int64_t{32} << 20;
    int64_t seconds = 3 + std::clamp<int64_t>(limit, 0, int64_t{1} << 40) / bytesPerSecond;
    return std::chrono::seconds(std::min<int64_t>(seconds, 60));
}

void replaceSystemUnzip(const char* path) {
    systemUnzip = path;
}

std::optional<std::string> unzipEntry(const std::string& entry, const std::string& from,
                                      int64_t limit, const UnzipTool& tool) {
    // unzip takes an archive name as a wildcard pattern (and may try it with ".zip"
    // appended), so a user's file name never reaches it: we open the file and
    // hand the child that descriptor's path.
    auto archive = FileSystem::ReadFile::open(from);
    if (!archive) throw UnreadablePackage{};

    ChildProcess::Options options;
    options.executable = tool.path.empty() ? systemUnzip : tool.path;
    options.arguments = {"-p", "/dev/fd/" + std::to_string(archiveFdInChild),
                         literalPattern(entry)};
    options.input = ChildProcess::Stream::null;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::null;
    options.inheritedFds = {{archive->fd(), archiveFdInChild}};
    // Options in the user's UNZIP variables would change what is extracted, and
    // an encrypted entry must never prompt on a terminal.
    options.environment = std::vector<std::string>{};
    // Its own session and process group: whatever it starts ends with it.
    options.newSession = true;
    auto child = ChildProcess::spawn(options);
    archive.reset();
    if (!child) throw UnreadablePackage{};
    const auto deadline = ChildProcess::Clock::now() + tool.wait.value_or(unzipWait(limit));

    // One buffer, never larger than the limit plus the one byte that proves it
    // was passed. An entry that outgrows the first room moves once, straight to
    // that size: room not yet written costs no memory, and no doubling ever
    // holds two large buffers or one of twice the limit.
    const uint64_t most = limit < 0 ? 1 : static_cast<uint64_t>(limit) + 1;
    std::string buffer;
    buffer.reserve(static_cast<size_t>(std::min(most, firstRoom)));
    char chunk[readSize];
    for (;;) {
        // Never ask for more than one byte past the limit, so memory stays within it.
        uint64_t room = most - buffer.size();
        auto read =
            child->readOutput(chunk, static_cast<size_t>(std::min(readSize, room)), deadline);
        if (read.status == ChildProcess::ReadStatus::end) break;
        if (read.status != ChildProcess::ReadStatus::data) {
            // Stuck, or the pipe failed: the entry is not known to be whole.
            child->kill();
            child->wait();
            throw UnreadablePackage{};
        }
        if (buffer.size() + read.bytes > buffer.capacity())
            buffer.reserve(static_cast<size_t>(most));
        buffer.append(chunk, read.bytes);
        if (limit < 0 || buffer.size() > static_cast<uint64_t>(limit)) {
            child->closeOutput();
            child->kill();
            child->wait();
            throw LocalTextExtractionCore::LimitExceeded{static_cast<int64_t>(buffer.size())};
        }
    }
    auto status = child->waitUntil(deadline);
    if (!status) {
        child->kill();
        child->wait();
        throw UnreadablePackage{};
    }
    int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    if (code == unzipNoSuchEntry) return std::nullopt;
    // A damaged entry keeps what unzip wrote of it before it stopped; nothing
    // written is an empty entry only when unzip says it all went well.
    if (!buffer.empty()) return buffer;
    if (code != 0) throw UnreadablePackage{};
    return std::nullopt;
}

std::optional<std::string> parseDocxXML(std::string_view xml) {
    DocxParser parser;
    // The text is rarely longer than its markup: room for that much up front
    // (untouched room costs nothing) means it is never copied while it grows.
    parser.result.reserve(xml.size());
    XmlEvents::parse(xml, parser);
    // Trimmed in place: a document near the entry limit is not held twice.
    std::string& result = parser.result;
    std::string_view text = Unicode::trimWhiteSpace(result);
    if (text.empty()) return std::nullopt;
    size_t start = static_cast<size_t>(text.data() - result.data());
    result.resize(start + text.size());
    result.erase(0, start);
    return std::move(result);
}

std::optional<std::string> extractDocx(const std::string& from, int64_t entryLimit) {
    auto bytes = unzipEntry("word/document.xml", from, entryLimit);
    if (!bytes || !Unicode::isValidUTF8(*bytes)) return std::nullopt;
    return parseDocxXML(*bytes);
}

}  // namespace OfficeFileExtractor
