// Slide decks read from their archives: slide order from the slide list, notes
// through each slide's relationships, the slide cap, and what a hostile deck
// can and cannot make the reader do.

#include <gtest/gtest.h>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorPptx.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using OfficePackages::textBox;
using OfficeTestSupport::pptxText;
using Lines = std::vector<std::string>;

namespace {

// Wraps shape XML in a slide root whose p and a prefixes are bound to made-up namespace URIs, so
// each case below only has to supply what goes inside spTree.
std::string slide(const std::string& shapes) {
    return "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><p:cSld><p:spTree>" + shapes +
           "</p:spTree></p:cSld></p:sld>";
}

// Each case checks the line vector parseSlideXML returns. In the first case the runs "Ti" and
// "tle" join into "Title", the empty paragraph and the whitespace-only one add no line, <a:br/>
// becomes "\n", &#9; becomes a tab, and the field's text is appended directly after "tab".
TEST(OfficePptx, SlideLines) {
    // name is printed when a case fails, shapes is the spTree content handed to slide(), and
    // expected is the whole result vector.
    struct Case {
        const char* name;
        std::string shapes;
        // In the table case, the first row "a", empty, merged, "d1/d2", empty gives
        // "a\t\t\td1\nd2". The empty and merged cells keep their tab, the trailing empty cell adds
        // none, and paragraphs inside a cell join with "\n". The all-empty second row adds no
        // line, and the third row starts with a tab for its bare <a:tc/>.
        Lines expected;
    } cases[] = {
        {"paragraphs, runs, breaks and fields; empty paragraphs add nothing",
         R"(<p:sp><p:txBody><a:p><a:r><a:t>Ti</a:t></a:r><a:r><a:t>tle</a:t></a:r></a:p>)"
         R"(<a:p/><a:p><a:r><a:t>  </a:t></a:r></a:p><a:p><a:r><a:t>one</a:t></a:r><a:br/>)"
         R"(<a:r><a:t>two&#9;tab</a:t></a:r><a:fld type="datetime1"><a:t>2024-01-01</a:t></a:fld></a:p>)"
         R"(</p:txBody></p:sp>)",
         {"Title", "one\ntwo\ttab2024-01-01"}},
        {"the slide-number placeholder and fields and the notes' slide image are left out",
         R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr></p:sp>)"
         R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="sldNum" idx="3"/></p:nvPr></p:nvSpPr>)"
         R"(<p:txBody><a:p><a:fld type="slidenum"><a:t>7</a:t></a:fld></a:p></p:txBody></p:sp>)"
         R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="body"/></p:nvPr></p:nvSpPr><p:txBody><a:p>)"
         R"(<a:r><a:t>Page </a:t></a:r><a:fld type="slidenum"><a:rPr/><a:t>7</a:t></a:fld>)"
         R"(<a:r><a:t>of notes</a:t></a:r></a:p></p:txBody></p:sp>)",
         {"Page of notes"}},
        {"tables: a row per line, empty and merged cells keep their place, trailing ones none",
         R"(<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblGrid/>)"
         R"(<a:tr><a:tc><a:txBody><a:p><a:r><a:t>a</a:t></a:r></a:p></a:txBody></a:tc>)"
         R"(<a:tc><a:txBody><a:p/></a:txBody></a:tc><a:tc hMerge="1"><a:txBody><a:p/></a:txBody></a:tc>)"
         R"(<a:tc><a:txBody><a:p><a:r><a:t>d1</a:t></a:r></a:p><a:p><a:r><a:t>d2</a:t></a:r></a:p>)"
         R"(</a:txBody></a:tc><a:tc><a:txBody><a:p/></a:txBody></a:tc></a:tr>)"
         R"(<a:tr><a:tc><a:txBody><a:p/></a:txBody></a:tc></a:tr>)"
         R"(<a:tr><a:tc/><a:tc><a:txBody><a:p><a:r><a:t>b</a:t></a:r></a:p></a:txBody></a:tc></a:tr>)"
         R"(</a:tbl></a:graphicData></a:graphic></p:graphicFrame>)" +
             textBox({"after"}),
         {"a\t\t\td1\nd2", "\tb", "after"}},
        {"groups in document order, whatever the prefixes",
         R"(<p:grpSp><x:sp xmlns:x="urn:p"><x:txBody><d:p xmlns:d="urn:a"><d:r><d:t>in group</d:t>)"
         R"(</d:r></d:p></x:txBody></x:sp></p:grpSp>)" +
             textBox({"last"}),
         {"in group", "last"}},
        {"a part cut off keeps what came before the cut",
         textBox({"kept"}) + "<p:sp><p:txBody><a:p><a:r><a:t>lo",
         {"kept"}},
    };
    // The last case feeds XML cut off inside a run. Only the complete text box before the cut must
    // come back, and no exception is expected.
    for (const auto& c : cases)
        EXPECT_EQ(OfficeFileExtractor::parseSlideXML(slide(c.shapes)), c.expected) << c.name;
    // Only sldId entries are returned, in list order and whatever the attribute order. The master
    // id is not among them, and the id="3" entry without an r:id still holds its place as an empty
    // string.
    EXPECT_EQ(
        OfficeFileExtractor::parsePresentationXML(
            R"(<p:presentation xmlns:p="urn:p" xmlns:r="urn:r"><p:sldMasterIdLst>)"
            R"(<p:sldMasterId id="1" r:id="m"/></p:sldMasterIdLst><p:sldIdLst>)"
            R"(<p:sldId id="256" r:id="rId9"/><p:sldId r:id="rId2" id="257"/><p:sldId id="3"/>)"
            R"(</p:sldIdLst></p:presentation>)"),
        (Lines{"rId9", "rId2", ""}));
}

// Parts named in another order than the slide list, notes on some slides, a
// slide whose part is missing and one that the list names twice.
TEST(OfficePptx, SlidesInListOrderWithTheirNotes) {
    // The second vector names list entries by zero-based index into the parts. {1, 2, 3, 0, 1}
    // reads slide2, slide3, missing, slide1, then slide2 again. The slide2 entry's third string is
    // its notes, including a slide-image placeholder that must not show up.
    std::string deck = OfficePackages::pptx(
        {{"slide1.xml", textBox({"First file, third slide"})},
         {"slide2.xml", textBox({"Opening"}),
          R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr></p:sp>)" +
              textBox({"Say hello", "slowly"})},
         {"slide3.xml", textBox({"Middle"})},
         {"missing.xml", textBox({"never read"})}},
        {1, 2, 3, 0, 1});
    // The part of the third slide in the list is taken out of the package.
    std::string renamed = "ppt/slides/missing.xml";
    // "nowhere" has the same length as "missing", so rewriting the archive bytes in place leaves
    // every offset and size field valid. Every occurrence is replaced, so no part is found under
    // the old name.
    for (size_t at = deck.find(renamed); at != std::string::npos; at = deck.find(renamed, at + 1))
        deck.replace(at, renamed.size(), "ppt/slides/nowhere.xml");
    // Section numbers follow list positions. The missing third entry leaves a gap from [Slide 2]
    // to [Slide 4], notes lines follow their slide's text, and sections are separated by a blank
    // line.
    EXPECT_EQ(pptxText(deck, 1 << 20),
              "[Slide 1]\nOpening\nSay hello\nslowly\n\n[Slide 2]\nMiddle\n\n[Slide 4]\n"
              "First file, third slide\n\n[Slide 5]\nOpening\nSay hello\nslowly");
}

// The list names one part again and again: the cap counts list entries, and
// the part is read once.
TEST(OfficePptx, TheSlideCapIsMarked) {
    // The cap under test, taken from the extractor itself so the expectations move with it.
    constexpr size_t cap = OfficeFileExtractor::Caps::slides;
    // Builds the expected text for n sections that all read "same", with "[Slide s]" headers and a
    // blank line between sections.
    auto sections = [](size_t n) {
        std::string text;
        for (size_t s = 1; s <= n; ++s)
            text += (s > 1 ? "\n\n[Slide " : "[Slide ") + std::to_string(s) + "]\nsame";
        return text;
    };
    // Each list entry points at part 0. At cap-1 and cap no marker appears; at cap+2 the text ends
    // with "(2 more slides truncated)" after exactly cap sections.
    for (size_t n : {cap - 1, cap, cap + 1, cap + 2}) {
        std::string deck =
            OfficePackages::pptx({{"slide1.xml", textBox({"same"})}}, std::vector<size_t>(n, 0));
        std::string expected = sections(std::min(n, cap));
        if (n > cap)
            expected += "\n\n\u2026 (" + std::to_string(n - cap) + " more slides truncated)";
        EXPECT_EQ(pptxText(deck, 1 << 20), expected) << n;
    }
}

// Slides that all name one notes page read it once, and slides the list names
// but the package lacks cost nothing: both within a package bound of a little
// more than the parts once.
TEST(OfficePptx, PartsNamedManyTimesOrMissingAreReadOnceOrNotAtAll) {
    // Thirty slides have parts; the 500 list entries after them have relationships but no parts.
    constexpr int slides = 30;
    // The shared notes carry 20,000 characters. Reading them once per slide would inflate about 30
    // × 20,000 bytes, far beyond the budget set below.
    const std::string notes = "<p:notes><p:cSld><p:spTree>" + textBox({std::string(20'000, 'n')}) +
                              "</p:spTree></p:cSld></p:notes>";
    std::string list = "<p:presentation><p:sldIdLst>", targets = "<Relationships>";
    std::vector<OfficePackages::Entry> entries = {{"ppt/notesSlides/n.xml", notes}};
    // s runs from 1 to 530. Every s gets a list entry and a presentation relationship, but only s
    // ≤ 30 gets a slide part and a slide relationships part.
    for (int s = 1; s <= slides + 500; ++s) {
        const std::string id = std::to_string(s);
        list += R"(<p:sldId r:id="r)" + id + R"("/>)";
        targets += R"(<Relationship Id="r)" + id + R"(" Target="slides/s)" + id + R"(.xml"/>)";
        if (s > slides) continue;  // named, never written
        entries.push_back({"ppt/slides/s" + id + ".xml", "<p:sld><p:cSld><p:spTree>" +
                                                             textBox({"slide " + id}) +
                                                             "</p:spTree></p:cSld></p:sld>"});
        entries.push_back({"ppt/slides/_rels/s" + id + ".xml.rels",
                           R"(<Relationships><Relationship Id="n" Type="http://schemas.)"
                           R"(openxmlformats.org/officeDocument/2006/relationships/notesSlide")"
                           R"( Target="../notesSlides/n.xml"/></Relationships>)"});
    }
    entries.push_back({"ppt/presentation.xml", list + "</p:sldIdLst></p:presentation>"});
    entries.push_back({"ppt/_rels/presentation.xml.rels", targets + "</Relationships>"});
    // The summed uncompressed size of all entries is exactly what reading each part once inflates.
    int64_t once = 0;
    for (const auto& e : entries) once += static_cast<int64_t>(e.data.size());

    OfficeFileExtractor::PackageLimits limits;
    // The inflation budget equals that sum, so any second read of the notes part would exceed it.
    // The equality check after extraction shows nothing was inflated twice and the missing parts
    // cost nothing.
    limits.inflatedBytes = once;
    auto package = OfficeFileExtractor::Package::inMemory(OfficePackages::zip(entries), limits);
    auto text = OfficeFileExtractor::extractPptx(package);
    ASSERT_TRUE(text);
    EXPECT_EQ(package.inflatedBytes(), once);
    // Slide 30 still shows the shared notes, so reading the part once does not drop it from later
    // slides.
    EXPECT_NE(text->find("[Slide 30]\nslide 30\n" + std::string(20'000, 'n')), std::string::npos);
    EXPECT_EQ(text->find("[Slide 31]"), std::string::npos);
}

// With a 4000-byte limit, a 5000-character slide or a padded presentation part must throw
// LimitExceeded. Other hostile decks must give a fixed text or none.
TEST(OfficePptx, LimitsAndHostileDecks) {
    const std::string big = textBox({std::string(5000, 'x')});
    // A list of one slide, "a", and where its part lies.
    const OfficePackages::Entry list = {
        "ppt/presentation.xml",
        R"(<p:presentation><p:sldIdLst><p:sldId r:id="a"/></p:sldIdLst></p:presentation>)"};
    // The target begins with "/", so it is resolved from the package root rather than from ppt/.
    const OfficePackages::Entry relationships = {
        "ppt/_rels/presentation.xml.rels",
        R"(<Relationships><Relationship Id="a" Target="/ppt/slides/s.xml"/></Relationships>)"};
    struct Case {
        const char* name;
        std::vector<OfficePackages::Entry> entries;
    } overLimit[] = {
        {"a slide", {list, relationships, {"ppt/slides/s.xml", slide(big)}}},
        {"the presentation part",
         {{"ppt/presentation.xml",
           "<p:presentation>" + std::string(5000, ' ') + "</p:presentation>"}}},
    };
    for (const auto& c : overLimit)
        EXPECT_THROW(pptxText(OfficePackages::zip(c.entries), 4000),
                     LocalTextExtractionCore::LimitExceeded)
            << c.name;

    // 100,000 group tags that are never closed. The reader must still return the text box that
    // came before them.
    std::string nested;
    for (int i = 0; i < 100'000; ++i) nested += "<p:grpSp>";
    // A nullopt text means the extractor found no text, as opposed to a thrown failure.
    struct Answer {
        const char* name;
        std::vector<OfficePackages::Entry> entries;
        std::optional<std::string> text;
    } answers[] = {
        {"groups nested 100,000 deep, never closed",
         {list, relationships, {"ppt/slides/s.xml", slide(textBox({"before"}) + nested)}},
         "[Slide 1]\nbefore"},
        {"no relationships part", {list}, std::nullopt},
        {"a notes relationship to a missing part",
         {list,
          relationships,
          {"ppt/slides/s.xml", slide(textBox({"only"}))},
          {"ppt/slides/_rels/s.xml.rels",
           R"(<Relationships><Relationship Id="n" Type="x/notesSlide" Target="../notesSlides/gone.xml"/>)"
           R"(</Relationships>)"}},
         "[Slide 1]\nonly"},
        {"no slide list", {{"ppt/presentation.xml", "<p:presentation/>"}}, std::nullopt},
    };
    // The limit of 4 << 20 is large enough that no case here is stopped by size.
    for (const auto& c : answers)
        EXPECT_EQ(pptxText(OfficePackages::zip(c.entries), 4 << 20), c.text) << c.name;
    // Bytes that are no ZIP archive throw UnreadablePackage, while readable packages lacking parts
    // give nullopt.
    EXPECT_THROW(pptxText("not a zip", 1 << 20), OfficeFileExtractor::UnreadablePackage);
}

// Stopping once the text is settled gives the same first characters as
// reading every slide.
TEST(OfficePptx, TheTextStopsOnlyOnceItsCutIsSettled) {
    // The list {0, 1, 0} reads slide1, slide2, slide1. The texts hold characters made of several
    // code points and a carriage return, so a character cut can fall inside or between them.
    std::string deck =
        OfficePackages::pptx({{"slide1.xml", textBox({"e\u0301\u0301 1", "2"}), textBox({"n\r"})},
                              {"slide2.xml", textBox({"\U0001F469\u200D\U0001F4BB"})}},
                             {0, 1, 0});
    // The reading with no character budget is the reference that every budgeted run is compared
    // with.
    const std::string full = *pptxText(deck, 1 << 20);
    const int64_t characters = Unicode::countCharacters(full);
    // n goes one past the full count, so budgets at and beyond the end are covered too.
    for (int64_t n = 0; n <= characters + 1; ++n) {
        auto text = pptxText(deck, 1 << 20, n);
        ASSERT_TRUE(text) << n;
        // Trims to the first n characters when cutAfterCharacters gives a position, and otherwise
        // leaves the string whole.
        auto cut = [n](std::string t) {
            if (auto at = Unicode::cutAfterCharacters(t, n)) t.resize(*at);
            return t;
        };
        // A run that stops early may return more than n characters, but its first n must equal
        // those of the full reading.
        EXPECT_EQ(cut(*text), cut(full)) << n;
    }
}

}  // namespace
