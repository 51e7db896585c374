#include "Core/Services/OfficeFileExtractor.h"

#include <algorithm>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/FileSystem.h"
#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/OfficeFileExtractorInternal.h"

namespace OfficeFileExtractor {

namespace {

// The descriptor under which the child finds the archive we opened for it.
constexpr int archiveFdInChild = 3;
constexpr uint64_t readSize = 64 * 1024;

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

// Collects the text of "w:t" elements, a line feed between paragraphs with text.
class DocxParser : public XmlEvents::Handler {
  public:
    std::string result;

    void startElement(std::string_view name, const XmlEvents::Attributes&) override {
        if (name == "w:p")
            pendingParagraphBreak = true;
        else if (name == "w:t")
            inText = true;
    }
    void endElement(std::string_view name) override {
        if (name == "w:t") inText = false;
    }
    void characters(std::string_view chunk) override {
        if (!inText) return;
        if (pendingParagraphBreak) {
            if (!result.empty()) result += '\n';
            pendingParagraphBreak = false;
        }
        result.append(chunk);
    }

  private:
    bool inText = false;
    bool pendingParagraphBreak = false;
};

}  // namespace

std::optional<std::string> unzipEntry(const std::string& entry, const std::string& from,
                                      int64_t limit, const std::string& tool) {
    // unzip takes an archive name as a wildcard pattern (and may try it with ".zip"
    // appended), so a user's file name never reaches it: we open the file and
    // hand the child that descriptor's path.
    auto archive = FileSystem::ReadFile::open(from);
    if (!archive) return std::nullopt;

    ChildProcess::Options options;
    options.executable = tool;
    options.arguments = {"-p", "/dev/fd/" + std::to_string(archiveFdInChild),
                         literalPattern(entry)};
    options.input = ChildProcess::Stream::null;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::null;
    options.inheritedFds = {{archive->fd(), archiveFdInChild}};
    // Options in the user's UNZIP variables would change what is extracted, and
    // an encrypted entry must never prompt on a terminal.
    options.environment = std::vector<std::string>{};
    options.newSession = true;
    auto child = ChildProcess::spawn(options);
    archive.reset();
    if (!child) return std::nullopt;

    std::string buffer;
    char chunk[readSize];
    for (;;) {
        // Never ask for more than one byte past the limit, so memory stays within it.
        uint64_t room = limit < 0 ? 1 : static_cast<uint64_t>(limit) - buffer.size() + 1;
        ssize_t n = child->readOutput(chunk, static_cast<size_t>(std::min(readSize, room)));
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        if (static_cast<int64_t>(buffer.size()) > limit) {
            child->closeOutput();
            child->kill();
            child->wait();
            throw LocalTextExtractionCore::LimitExceeded{static_cast<int64_t>(buffer.size())};
        }
    }
    child->wait();
    if (buffer.empty()) return std::nullopt;
    return buffer;
}

std::optional<std::string> parseDocxXML(std::string_view xml) {
    DocxParser parser;
    XmlEvents::parse(xml, parser);
    std::string_view text = Unicode::trimWhiteSpace(parser.result);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> extractDocx(const std::string& from, int64_t entryLimit) {
    auto bytes = unzipEntry("word/document.xml", from, entryLimit);
    if (!bytes || !Unicode::isValidUTF8(*bytes)) return std::nullopt;
    return parseDocxXML(*bytes);
}

}  // namespace OfficeFileExtractor
