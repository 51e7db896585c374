/*
 * Reads an e-book's text in three steps. The container names the package document, preferring a
 * rootfile marked with the package media type. The package's manifest maps ids to links and media
 * types, and its spine orders those ids; parsePackageXML turns the spine into the entry names of
 * HTML chapters. extractEpub decodes each chapter, passes it through the HTML text reader and
 * joins the results, a blank line apart, into one budgeted text.
 */
#include "Core/Services/OfficeFileExtractorEpub.h"

#include <map>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalTextExtractionCoreHTML.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

// E-books: the chapters of the package's spine in order, each through the HTML
// reader.
namespace OfficeFileExtractor {

namespace {

using XmlEvents::localName;

constexpr std::string_view packageType = "application/oebps-package+xml";

// Keeps the first rootfile with a non-empty path, and separately the first of those whose media
// type is packageType; later ones change neither.
class ContainerParser : public XmlEvents::Handler {
  public:
    std::optional<std::string> first, package;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        if (localName(name) != "rootfile") return;
        auto path = attributes.findLocal("full-path");
        if (!path || path->empty()) return;
        if (!first) first = *path;
        if (!package && attributes.findLocal("media-type") == packageType) package = *path;
    }
};

class PackageParser : public XmlEvents::Handler {
  public:
    struct Item {
        std::string href, mediaType;
    };
    // try_emplace keeps the first item when an id is repeated.
    std::map<std::string, Item, std::less<>> manifest;
    std::vector<std::string> spine;

    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        std::string_view local = localName(name);
        if (local == "item") {
            auto id = attributes.find("id");
            auto href = attributes.find("href");
            if (id && href)
                manifest.try_emplace(std::string(*id),
                                     Item{std::string(*href),
                                          std::string(attributes.find("media-type").value_or(""))});
        } else if (local == "itemref") {
            if (auto idref = attributes.find("idref")) spine.emplace_back(*idref);
        }
    }
};

bool isChapterType(std::string_view mediaType) {
    return mediaType == "application/xhtml+xml" || mediaType == "text/html";
}

// A link with a scheme ("http:", "data:") points outside the package.
bool hasScheme(std::string_view href) {
    size_t colon = href.find(':');
    return colon != std::string_view::npos && href.find('/') > colon;
}

}  // namespace

std::optional<std::string> parseContainerXML(std::string_view xml) {
    ContainerParser parser;
    XmlEvents::parse(xml, parser);
    return parser.package ? parser.package : parser.first;
}

std::vector<std::string> parsePackageXML(std::string_view xml, std::string_view folder) {
    PackageParser parser;
    XmlEvents::parse(xml, parser);
    std::vector<std::string> chapters;
    for (const auto& idref : parser.spine) {
        auto item = parser.manifest.find(idref);
        if (item == parser.manifest.end() || !isChapterType(item->second.mediaType)) continue;
        std::string_view href = item->second.href;
        // A fragment or query is no part of the entry: "ch1.xhtml#s2" reads "ch1.xhtml".
        href = href.substr(0, href.find_first_of("#?"));
        if (href.empty() || hasScheme(href)) continue;
        std::string entry = entryOfTarget(href, folder);
        // No entry has an empty name or one with a NUL in it.
        if (entry.empty() || entry.find('\0') != std::string::npos) continue;
        chapters.push_back(std::move(entry));
    }
    return chapters;
}

std::optional<std::string> extractEpub(Package& package, int64_t textCharacters,
                                       int64_t skipped) {
    auto container = package.utf8Entry("META-INF/container.xml");
    if (!container) return std::nullopt;
    auto packagePath = parseContainerXML(*container);
    if (!packagePath) return std::nullopt;
    const std::string packageEntry = entryOfPath(*packagePath, "");
    if (packageEntry.empty()) return std::nullopt;
    auto packageXml = package.utf8Entry(packageEntry);
    if (!packageXml) return std::nullopt;
    const std::vector<std::string> chapters = parsePackageXML(*packageXml, folderOf(packageEntry));
    // The package document is freed before any chapter is read, so the two are not held at once.
    packageXml.reset();

    // Each chapter is cut one character past where the whole text would be, so
    // that the cut of the whole text still sees that text was left out; its size
    // was bounded as an entry already.
    LocalTextExtractionCore::Limits chapterLimits;
    // A limit of 1000 gives chapters 1001; INT64_MAX stays as it is, since adding one would
    // overflow.
    chapterLimits.textCharacters = textCharacters < INT64_MAX ? textCharacters + 1 : textCharacters;
    chapterLimits.htmlBytes = INT64_MAX;
    // A spine that names one chapter many times reads it once.
    std::map<std::string, std::optional<std::string>, std::less<>> read;
    BudgetedText out(textCharacters, skipped);
    const size_t kept = std::min(chapters.size(), Caps::chapters);
    // Reading stops as soon as the budget is full, so later chapters are never opened.
    for (size_t c = 0; c < kept && !out.full(); ++c) {
        package.checkpoint();
        // A chapter met again reuses its stored text, or its stored nothing, and is still appended
        // once more.
        auto known = read.find(chapters[c]);
        if (known == read.end()) {
            std::optional<std::string> text;
            if (auto bytes = package.entry(chapters[c])) {
                std::string decoded = TextEncoding::toUTF8(std::move(*bytes),
                                                           TextEncoding::Declarations::html, false);
                text = LocalTextExtractionCore::text(decoded, chapterLimits, nullptr, skipped);
            }
            known = read.emplace(chapters[c], std::move(text)).first;
        }
        if (known->second) appendAfterBlankLine(out, *known->second);
    }
    // A spine of 1200 chapters reads the first 1000 and marks the other 200 as left out.
    if (chapters.size() > kept)
        appendAfterBlankLine(out, truncationMark(chapters.size() - kept, "chapters"));
    // A book whose chapters gave no text gives nothing, not an empty string.
    if (out.text().empty()) return std::nullopt;
    return out.release();
}

}  // namespace OfficeFileExtractor
