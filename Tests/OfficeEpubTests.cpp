// E-books read from their archives: the spine's order, links resolved inside the
// package only, chapter names read exactly, never as patterns, the
// chapter cap crossed on both sides.

#include <gtest/gtest.h>

#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorEpub.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using OfficePackages::chapter;
using OfficeTestSupport::epubText;
using Entries = std::vector<std::string>;

namespace {

std::string item(const std::string& id, const std::string& href,
                 const std::string& type = "application/xhtml+xml") {
    return "<item id=\"" + id + "\" href=\"" + OfficePackages::escape(href) + "\" media-type=\"" +
           type + "\"/>";
}

std::string itemref(const std::string& id) {
    return "<itemref idref=\"" + id + "\"/>";
}

TEST(OfficeEpub, SpineEntries) {
    const std::string package =
        R"(<package><spine><itemref idref="c"/><itemref idref="a"/><itemref idref="img"/>)"
        R"(<itemref idref="unknown"/><itemref idref="up"/><itemref idref="esc"/>)"
        R"(<itemref idref="frag"/><itemref idref="web"/><itemref idref="root"/><itemref idref="html"/>)"
        R"(<itemref idref="dir"/><itemref idref="nul"/><itemref idref="a"/></spine><manifest>)" +
        item("a", "text/one.xhtml") + item("c", "./text/../three.xhtml") +
        item("img", "cover.jpg", "image/jpeg") + item("up", "../../../../etc/passwd") +
        item("esc", "text/Chapter%20Two%5B1%5D.xhtml") + item("frag", "text/one.xhtml#part2") +
        item("web", "http://example.com/x.xhtml") + item("root", "/top.xhtml") +
        item("html", "old.html", "text/html") + item("dir", "text/") + item("nul", "a%00b.xhtml") +
        "</manifest></package>";
    EXPECT_EQ(OfficeFileExtractor::parsePackageXML(package, "OEBPS/"),
              (Entries{"OEBPS/three.xhtml", "OEBPS/text/one.xhtml", "etc/passwd",
                       "OEBPS/text/Chapter Two[1].xhtml", "OEBPS/text/one.xhtml", "top.xhtml",
                       "OEBPS/old.html", "OEBPS/text", "OEBPS/text/one.xhtml"}));
    EXPECT_EQ(
        OfficeFileExtractor::parseContainerXML(
            R"(<container><rootfiles><rootfile full-path="other.pdf" media-type="application/pdf"/>)"
            R"(<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>)"
            R"(</rootfiles></container>)"),
        "OEBPS/content.opf");
}

// Chapters in spine order, not manifest or file order; names with wildcard
// characters next to the entries they would match as patterns.
TEST(OfficeEpub, ChaptersInSpineOrder) {
    std::string book = OfficePackages::epub(
        "OEBPS/content.opf",
        item("c1", "text/ch[1].xhtml") + item("c2", "text/ch*.xhtml") +
            item("c3", "text/ch%3F.xhtml") + item("gone", "text/missing.xhtml") +
            item("intro", "../intro.xhtml"),
        itemref("intro") + itemref("c3") + itemref("gone") + itemref("c1") + itemref("c2"),
        {{"OEBPS/text/ch1.xhtml", chapter({"decoy one"})},
         {"OEBPS/text/chX.xhtml", chapter({"decoy x"})},
         {"OEBPS/text/ch[1].xhtml", chapter({"Brackets"})},
         {"OEBPS/text/ch*.xhtml", chapter({"Star"})},
         {"OEBPS/text/ch?.xhtml", chapter({"Question", "two lines"})},
         {"intro.xhtml", chapter({"Intro"})}});
    EXPECT_EQ(epubText(book, 1 << 20), "Intro\n\nQuestion\ntwo lines\n\nBrackets\n\nStar");
}

TEST(OfficeEpub, TheChapterCapIsMarked) {
    constexpr size_t cap = OfficeFileExtractor::Caps::chapters;
    for (size_t n : {cap - 1, cap, cap + 1}) {
        std::string spine;
        for (size_t i = 0; i < n; ++i) spine += itemref("c");
        std::string book = OfficePackages::epub("content.opf", item("c", "c.xhtml"), spine,
                                                {{"c.xhtml", chapter({"w"})}});
        std::string expected = "w";
        for (size_t i = 1; i < std::min(n, cap); ++i) expected += "\n\nw";
        if (n > cap) expected += "\n\n\u2026 (1 more chapters truncated)";
        EXPECT_EQ(epubText(book, 1 << 20), expected) << n;
    }
}

TEST(OfficeEpub, LimitsAndBrokenPackages) {
    auto read = [&](const std::string& package, int64_t limit = 1 << 20) {
        return epubText(package, limit);
    };
    const std::string one = item("c", "c.xhtml");
    EXPECT_THROW(read(OfficePackages::epub("content.opf", one, itemref("c"),
                                           {{"c.xhtml", chapter({std::string(5000, 'x')})}}),
                      4000),
                 LocalTextExtractionCore::LimitExceeded);
    // A chapter in a declared legacy encoding, and one whose text is cut.
    EXPECT_EQ(read(OfficePackages::epub(
                  "content.opf", one + item("d", "d.xhtml"), itemref("c") + itemref("d"),
                  {{"c.xhtml",
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html><body><p>caf\xe9"
                    "</p></body></html>"},
                   {"d.xhtml", chapter({"second"})}})),
              "caf\u00e9\n\nsecond");
    EXPECT_EQ(epubText(OfficePackages::epub(
                           "content.opf", one + item("d", "d.xhtml"), itemref("c") + itemref("d"),
                           {{"c.xhtml", chapter({"first"})}, {"d.xhtml", chapter({"second"})}}),
                       1 << 20, 8)
                  .value_or("")
                  .substr(0, 8),
              "first\n\ns");
    struct Case {
        const char* name;
        std::vector<OfficePackages::Entry> entries;
    } nothing[] = {
        {"no container", {{"content.opf", "<package/>"}}},
        {"a container without a root file", {{"META-INF/container.xml", "<container/>"}}},
        {"a missing package document",
         {{"META-INF/container.xml", R"(<container><rootfile full-path="x.opf"/></container>)"}}},
        {"a spine of missing chapters",
         {{"META-INF/container.xml", R"(<container><rootfile full-path="x.opf"/></container>)"},
          {"x.opf", "<package><manifest>" + one + "</manifest><spine>" + itemref("c") +
                        "</spine></package>"}}},
    };
    for (const auto& c : nothing)
        EXPECT_EQ(read(OfficePackages::zip(c.entries)), std::nullopt) << c.name;
    EXPECT_THROW(read("not a zip"), OfficeFileExtractor::UnreadablePackage);
}

// The chapters of one book share the package's bound of bytes inflated: forty
// bzip2 chapters of spaces fail once together they pass it, each within the
// part bound; one chapter the spine names fifty times is read once.
TEST(OfficeEpub, ChaptersShareOnePackageBound) {
    const std::string spaces = chapter({std::string(100'000, ' ') + "x"});
    std::string manifest, spine;
    std::vector<OfficePackages::Entry> chapters;
    for (int c = 0; c < 40; ++c) {
        const std::string id = "c" + std::to_string(c);
        manifest += item(id, id + ".xhtml");
        spine += itemref(id);
        OfficePackages::Entry entry{id + ".xhtml", spaces};
        entry.bzip2 = true;
        chapters.push_back(entry);
    }
    OfficeFileExtractor::PackageLimits limits;
    limits.entryBytes = 1 << 20;
    limits.inflatedBytes = 1'000'000;
    auto many = OfficeFileExtractor::Package::inMemory(
        OfficePackages::epub("content.opf", manifest, spine, chapters), limits);
    try {
        OfficeFileExtractor::extractEpub(many);
        ADD_FAILURE() << "read past the package's bound";
    } catch (const LocalTextExtractionCore::LimitExceeded& e) {
        EXPECT_GT(e.measured, limits.inflatedBytes);
        EXPECT_LE(e.measured, limits.inflatedBytes + int64_t(ZipArchive::kReadPiece));
    }

    std::string again;
    for (int c = 0; c < 50; ++c) again += itemref("c0");
    auto once = OfficeFileExtractor::Package::inMemory(
        OfficePackages::epub("content.opf", manifest, again, chapters), limits);
    auto text = OfficeFileExtractor::extractEpub(once);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 50 * 3 - 2);  // "x", apart by blank lines
    EXPECT_LT(once.inflatedBytes(), int64_t(2 * spaces.size()));
}

}  // namespace
