#include "Core/Services/OfficeFileExtractorPackage.h"

#include <algorithm>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"

// What every package reader shares: entry names from relationship targets, the
// relationship parts themselves, UTF-8 entries and the bounded text.
namespace OfficeFileExtractor {

namespace {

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
    std::string_view base;
};

}  // namespace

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
    return entryOfPath(percentDecoded(target), folder);
}

std::string folderOf(std::string_view entry) {
    size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string()
                                           : std::string(entry.substr(0, slash + 1));
}

std::string relationshipsEntryOf(std::string_view entry) {
    size_t slash = entry.rfind('/');
    size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(entry.substr(0, name)) + "_rels/" + std::string(entry.substr(name)) +
           ".rels";
}

std::vector<Relationship> parseRelationshipsXML(std::string_view xml, std::string_view folder) {
    RelationshipsParser parser(folder);
    XmlEvents::parse(xml, parser);
    return std::move(parser.relationships);
}

std::optional<std::string> utf8Entry(const std::string& entry, const std::string& from,
                                     int64_t limit) {
    auto bytes = unzipEntry(entry, from, limit);
    if (!bytes || !Unicode::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

void SectionWriter::line(std::string_view text) {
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
    if (out.full()) return;
    if (!out.text().empty()) out.append("\n\n");
    out.append(text);
}

std::string truncationMark(size_t count, std::string_view what) {
    return "\u2026 (" + std::to_string(count) + " more " + std::string(what) + " truncated)";
}

}  // namespace OfficeFileExtractor
