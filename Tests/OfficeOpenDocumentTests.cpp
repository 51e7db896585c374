// OpenDocument text, spreadsheets and presentations: paragraphs as shown,
// cells in their columns with dates, times and booleans as a sheet shows
// them, repeat counts that cannot explode, and the caps crossed on both sides.

#include <gtest/gtest.h>

#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorOpenDocument.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using OfficeFileExtractor::Caps::columns;
using OfficeFileExtractor::Caps::rows;
using OfficeFileExtractor::Caps::sheets;
using OfficeFileExtractor::Caps::slides;
using OfficeFileExtractor::Caps::spaces;

namespace {

// Wraps a body in the content part of the given document type and parses it; the default INT64_MAX
// character limit means no cut in practice, and the "nothing but markup" case shows that a body
// with no text comes back as nullopt.
std::optional<std::string> read(std::string_view type, const std::string& body,
                                int64_t characters = INT64_MAX) {
    return OfficeFileExtractor::parseOpenDocumentXML(
        OfficePackages::openDocumentContent(type, body), characters);
}

// The inner string goes in unescaped, so callers can nest further elements inside the paragraph.
std::string p(const std::string& inner) {
    return "<text:p>" + inner + "</text:p>";
}

// An empty text gives a cell with no paragraph at all, so only its attributes (stored values,
// repeat counts) can contribute anything; attributes must begin with a space.
std::string cell(const std::string& text, const std::string& attributes = "") {
    return "<table:table-cell" + attributes + ">" + (text.empty() ? "" : p(text)) +
           "</table:table-cell>";
}

// The name is inserted raw and reappears as the "[name]" header that each expected spreadsheet
// result starts with.
std::string sheet(const std::string& name, const std::string& rowsXml) {
    return "<table:table table:name=\"" + name + "\"><table:table-column/>" + rowsXml +
           "</table:table>";
}

// As with cells, the attributes string must start with a space.
std::string row(const std::string& cells, const std::string& attributes = "") {
    return "<table:table-row" + attributes + ">" + cells + "</table:table-row>";
}

// A single row element stands for n rows, so n = 3'000'000'000 costs a dozen bytes of input; this
// lets the row cap be crossed without building huge XML.
std::string repeatedRows(uint64_t n, const std::string& cells) {
    return row(cells, " table:number-rows-repeated=\"" + std::to_string(n) + "\"");
}

TEST(OfficeOpenDocument, TextAsShown) {
    struct Case {
        const char* name;
        std::string body;
        // nullopt where the reader is expected to find no text at all.
        std::optional<std::string> expected;
    } cases[] = {
        {"headings, paragraphs, spans, lists; markup white space is one space",
         R"(<text:h text:outline-level="1">Title</text:h><text:p>  a <text:span>b</text:span>)"
         "\n   c</text:p><text:p/><text:list><text:list-item><text:p>item</text:p></text:list-item>"
         "</text:list>",
         "Title\na b c\nitem"},
        {"spaces, tabs and line breaks",
         p("a<text:s/>b<text:s text:c=\"3\"/>c<text:tab/>d"
           "<text:line-break/>\n e"),
         "a b   c\td\ne"},
        {"comments, deleted text, alternative text and images are left out",
         R"(<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p>)"
         R"(</text:deletion></text:changed-region></text:tracked-changes>)" +
             p(R"(see<office:annotation><dc:creator>Ann</dc:creator><text:p>remark</text:p>)"
               R"(</office:annotation> this<draw:frame><svg:title>alt</svg:title><draw:image>)"
               R"(<office:binary-data>QUJD</office:binary-data><text:p>img</text:p></draw:image>)"
               R"(</draw:frame>)"),
         "see this"},
        {"a note's paragraphs follow the paragraph that cites it",
         p(R"(Claim<text:note><text:note-citation>1</text:note-citation><text:note-body>)"
           R"(<text:p>Source</text:p></text:note-body></text:note> stands)") +
             p("next"),
         "Claim1 stands\nSource\nnext"},
        {"a table in text: rows as lines, a cell's paragraphs apart by line feeds",
         p("before") + "<table:table>" +
             row(cell("a") + cell("") + "<table:table-cell>" + p("c1") + p("c2") +
                 "</table:table-cell>") +
             "</table:table>" + p("after"),
         "before\na\t\tc1\nc2\nafter"},
        {"nothing but markup", "<text:sequence-decls/><text:p> </text:p>", std::nullopt},
        {"a paragraph left open ends with the element around it", p("kept") + "<text:p>lo",
         "kept\nlo"},
    };
    // The case name goes with each failure, because all cases share one loop.
    for (const auto& c : cases) EXPECT_EQ(read("text", c.body), c.expected) << c.name;

    // The space cap, crossed.
    for (size_t n : {spaces - 1, spaces, spaces + 1, size_t{4'000'000'000}}) {
        // A text:s with c = n must give exactly min(n, spaces) spaces; 4'000'000'000 is beyond the
        // 32-bit signed range and must still clip to the cap.
        auto text = read("text", p("a<text:s text:c=\"" + std::to_string(n) + "\"/>b"));
        EXPECT_EQ(text, "a" + std::string(std::min(n, spaces), ' ') + "b") << n;
    }
}

TEST(OfficeOpenDocument, CellsAsASheetShowsThem) {
    struct Case {
        const char* name;
        std::string cells;
        std::string expected;
    } cases[] = {
        {"dates, date-times, times and booleans in ISO 8601 and as TRUE/FALSE",
         cell("09/15/11", R"( office:value-type="date" office:date-value="2011-09-15")") +
             cell("9/15/11 3:22 PM",
                  R"( office:value-type="date" office:date-value="2011-09-15T15:22:00")") +
             cell("x", R"( office:value-type="date" office:date-value="2011-09-15T15:22:05.25")") +
             cell("3:22 PM", R"( office:value-type="time" office:time-value="PT15H22M00S")") +
             cell("x", R"( office:value-type="time" office:time-value="PT36H05M07.5S")") +
             cell("x", R"( office:value-type="time" office:time-value="P1DT2H")") +
             cell("WAHR", R"( office:value-type="boolean" office:boolean-value="true")") +
             cell("FALSCH", R"( office:value-type="boolean" office:boolean-value="false")"),
         "2011-09-15\t2011-09-15 15:22\t2011-09-15 15:22:05\t15:22\t36:05:07\t26:00\tTRUE\tFALSE"},
        {"numbers, percentages and currencies as displayed; stored values without text",
         cell("0.10", R"( office:value-type="float" office:value="0.103")") +
             cell("12%", R"( office:value-type="percentage" office:value="0.12")") +
             cell("$1,200.00", R"( office:value-type="currency" office:value="1200")") +
             cell("", R"( office:value-type="float" office:value="7.5")") +
             cell("", R"( office:value-type="string" office:string-value="stored")"),
         "0.10\t12%\t$1,200.00\t7.5\tstored"},
        {"malformed typed values fall back to the displayed text",
         cell("shown", R"( office:value-type="date" office:date-value="15.09.2011")") +
             cell("shown2", R"( office:value-type="time" office:time-value="15:22")") +
             cell("maybe", R"( office:value-type="boolean" office:boolean-value="yes")"),
         "shown\tshown2\tmaybe"},
        {"empty and covered cells keep their place, trailing ones add nothing",
         cell("a") + cell("") + "<table:covered-table-cell/>" +
             cell("", R"( table:number-columns-repeated="2")") + cell("f") +
             cell("", R"( table:number-columns-repeated="1000000000")"),
         "a\t\t\t\t\tf"},
        {"a repeated value is repeated",
         cell("r", R"( table:number-columns-repeated="3")") + cell("s"), "r\tr\tr\ts"},
        {"a repeat count of billions before a value: the value lies past the column cap",
         cell("a") + cell("", R"( table:number-columns-repeated="99999999999999999999")") +
             cell("lost"),
         "a"},
    };
    // Each case is one row of a sheet named S, so every expectation is prefixed by "[S]\n".
    for (const auto& c : cases)
        EXPECT_EQ(read("spreadsheet", sheet("S", row(c.cells))), "[S]\n" + c.expected) << c.name;

    // The column cap, crossed: a value at the last position is kept, one past it not.
    for (size_t before : {columns - 2, columns - 1, columns}) {
        // The row is `before` empty columns, then v, then w. With before = columns - 2 both values
        // fit, with columns - 1 only v sits at the last allowed position, and with columns neither
        // fits.
        std::string cells =
            cell("", " table:number-columns-repeated=\"" + std::to_string(before) + "\"") +
            cell("v") + cell("w");
        // One separator precedes each value, so v's column index equals the number of tabs before
        // it.
        std::string expected = "[S]\n" + std::string(before, '\t');
        if (before < columns) expected += "v";
        if (before + 1 < columns) expected += "\tw";
        // No value falls within the cap, so the sheet has no text and read gives nullopt, which
        // value_or turns into "".
        if (before >= columns) expected = "";
        auto text = read("spreadsheet", sheet("S", row(cells)));
        EXPECT_EQ(text.value_or(""), expected) << before;
    }
    // A value repeated across the whole row stops at the cap.
    auto wide = read("spreadsheet",
                     sheet("S", row(cell("x", " table:number-columns-repeated=\"4000000000\""))));
    ASSERT_TRUE(wide);
    // "[S]\n" is 4 bytes, followed by `columns` copies of "x" and columns - 1 tabs; for example, a
    // cap of 3 would give "[S]\nx\tx\tx", which is 4 + 3 * 2 - 1 = 9 bytes.
    EXPECT_EQ(wide->size(), 4 + columns * 2 - 1);
}

TEST(OfficeOpenDocument, RowAndSheetCaps) {
    // Each value is preceded by a newline, so appending to "[S]" puts every row on its own line
    // under the header.
    auto lines = [](size_t n, const std::string& value) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "\n" + value;
        return s;
    };
    // Rows repeated up to the cap and past it, and billions of empty rows after
    // the last one with text, which add nothing.
    for (size_t n : {rows - 1, rows, rows + 1, size_t{3'000'000'000}}) {
        // n rows of v are followed by a billion rows of 1024 empty cells; those trailing rows must
        // neither print nor be counted in the truncation note.
        auto text =
            read("spreadsheet",
                 sheet("S", repeatedRows(n, cell("v")) +
                                repeatedRows(1'000'000'000,
                                             cell("", " table:number-columns-repeated=\"1024\""))));
        std::string expected = "[S]" + lines(std::min(n, rows), "v");
        // The note counts only the rows with values past the cap, for example n = rows + 1 gives
        // "(1 more rows truncated)".
        if (n > rows) expected += "\n\u2026 (" + std::to_string(n - rows) + " more rows truncated)";
        EXPECT_EQ(text, expected) << n;
    }
    // Rows counted one by one cross it the same way.
    std::string oneByOne;
    // The loop runs from 0 to rows inclusive, so there are rows + 1 separate row elements, one
    // over the cap.
    for (size_t i = 0; i <= rows; ++i) oneByOne += row(cell("r"));
    EXPECT_EQ(read("spreadsheet", sheet("S", oneByOne)),
              "[S]" + lines(rows, "r") + "\n\u2026 (1 more rows truncated)");

    for (size_t n : {sheets - 1, sheets, sheets + 1}) {
        std::string body, expected;
        for (size_t s = 1; s <= n; ++s) {
            std::string name = "T" + std::to_string(s);
            // T2 holds only an empty cell, so it yields no section. The s <= sheets test still
            // counts it toward the cap, which means that at n = sheets + 1 the last sheet is
            // dropped even though only sheets - 1 sections print.
            body += sheet(name, row(cell(name == "T2" ? "" : "v" + std::to_string(s))));
            // Sections are separated by a blank line, and the first one has no leading newlines.
            if (s <= sheets && name != "T2")
                expected += (expected.empty() ? "[" : "\n\n[") + name + "]\nv" + std::to_string(s);
        }
        if (n > sheets) expected += "\n\n\u2026 (1 more sheets truncated)";
        EXPECT_EQ(read("spreadsheet", body), expected) << n;
    }
}

TEST(OfficeOpenDocument, PresentationPages) {
    auto page = [](const std::string& name, const std::string& content) {
        return "<draw:page draw:name=\"" + name + "\">" + content + "</draw:page>";
    };
    auto box = [](const std::string& inner) {
        return "<draw:frame><draw:text-box>" + inner + "</draw:text-box></draw:frame>";
    };
    // Slide one mixes two text-box paragraphs, a table in a frame, and notes with a page thumbnail
    // and a page-number field. The expected text keeps the notes after the slide's content but not
    // the field's "1". The empty page prints nothing, yet it keeps its number, so "End" is Slide
    // 3.
    std::string body =
        page("one", box(p("Title") + p("Point")) + "<draw:frame><table:table>" +
                        row(cell("a") + cell("b")) + "</table:table></draw:frame>" +
                        "<presentation:notes><draw:page-thumbnail/>" +
                        box(p("Speaker note <text:page-number>1</text:page-number>")) +
                        "</presentation:notes>") +
        page("blank", "") + page("three", box(p("End")));
    EXPECT_EQ(read("presentation", body),
              "[Slide 1]\nTitle\nPoint\na\tb\nSpeaker note\n\n[Slide 3]\nEnd");

    // The slide cap is crossed the same way as the sheet cap; every page holds one "x" and each
    // page past the cap is counted in the note.
    for (size_t n : {slides - 1, slides, slides + 1}) {
        std::string pages, expected;
        for (size_t s = 1; s <= n; ++s) {
            pages += page("p", box(p("x")));
            if (s <= slides)
                expected += (s > 1 ? "\n\n[Slide " : "[Slide ") + std::to_string(s) + "]\nx";
        }
        if (n > slides) expected += "\n\n\u2026 (1 more slides truncated)";
        EXPECT_EQ(read("presentation", pages), expected) << n;
    }
}

TEST(OfficeOpenDocument, PackagesThroughUnzip) {
    // The default limit is 1 << 20 bytes; the large-package check below lowers it to 4000.
    auto extract = [&](const std::string& package, int64_t limit = 1 << 20) {
        return OfficeTestSupport::openDocumentText(package, limit);
    };
    EXPECT_EQ(extract(OfficePackages::openDocument("text", p("Hello") + p("world"))),
              "Hello\nworld");
    EXPECT_EQ(extract(OfficePackages::openDocument("spreadsheet",
                                                   sheet("Q1", row(cell("1") + cell("2"))))),
              "[Q1]\n1\t2");
    // A zip holding only a mimetype entry, and a content part with a stray 0xFF byte, both give
    // nullopt instead of throwing.
    EXPECT_EQ(extract(OfficePackages::zip({{"mimetype", "x"}})), std::nullopt);
    EXPECT_EQ(extract(OfficePackages::zip({{"content.xml", "<office:document-content>\xff"}})),
              std::nullopt);
    const std::string large = OfficePackages::openDocument("text", p(std::string(5000, 'x')));
    // Content holding a 5000-character paragraph under a 4000 limit must throw LimitExceeded,
    // while bytes that are not a zip throw UnreadablePackage.
    EXPECT_THROW(extract(large, 4000), LocalTextExtractionCore::LimitExceeded);
    EXPECT_THROW(extract("not a zip"), OfficeFileExtractor::UnreadablePackage);
}

// Real sizes: megabytes of paragraphs, every line kept up to what an answer
// carries, and the same first characters when a character limit cuts.
TEST(OfficeOpenDocument, LargeDocumentsLoseNoLineBeforeTheCut) {
    // Builds 400,000 paragraphs "paragraph 0", "paragraph 1", and so on, together with their
    // expected newline-joined text.
    std::string body, expected;
    for (int i = 0; i < 400'000; ++i) {
        std::string line = "paragraph " + std::to_string(i);
        body += p(line);
        expected += (i > 0 ? "\n" : "") + line;
    }
    constexpr uint64_t most = LocalOCRWorkerWire::maximumMessageBytes;
    // Guards the test's premise that the full text is larger than one wire message may carry.
    ASSERT_GT(expected.size(), most);
    auto whole = read("text", body);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), most);
    // The unlimited read may stop early, but what it returns must be an exact prefix, so no line
    // before the stopping point is lost or changed.
    EXPECT_EQ(*whole, expected.substr(0, whole->size()));
    for (int64_t characters : {int64_t{100'000}, int64_t{1'000'000}}) {
        auto cut = read("text", body, characters);
        ASSERT_TRUE(cut);
        // A cut may return more than the requested number of characters, so only the first
        // `characters` are compared.
        ASSERT_GE(cut->size(), size_t(characters));
        EXPECT_EQ(cut->substr(0, characters), expected.substr(0, characters)) << characters;
    }
}

// List labels as the list's style shows them: numbers in the level's format
// with its prefix and suffix and the levels it displays, bullets, a list of
// its own starting anew, one that continues, an item's own start value.
TEST(OfficeOpenDocument, ListLabelsAsTheirStyleShowsThem) {
    // L1 numbers level 1 as "1." and level 2 as "(a)", and level 3 shows three levels as "1.b.i.".
    // L2 is a "-" bullet. L3 uses capital roman numerals starting at 4, with no suffix.
    const std::string styles =
        "<office:automatic-styles><text:list-style style:name=\"L1\">"
        "<text:list-level-style-number text:level=\"1\" style:num-suffix=\".\" "
        "style:num-format=\"1\"/>"
        "<text:list-level-style-number text:level=\"2\" style:num-prefix=\"(\" "
        "style:num-suffix=\")\" style:num-format=\"a\"/>"
        "<text:list-level-style-number text:level=\"3\" style:num-suffix=\".\" "
        "style:num-format=\"i\" text:display-levels=\"3\"/></text:list-style>"
        "<text:list-style style:name=\"L2\"><text:list-level-style-bullet text:level=\"1\" "
        "text:bullet-char=\"-\"/></text:list-style>"
        "<text:list-style style:name=\"L3\"><text:list-level-style-number text:level=\"1\" "
        "style:num-format=\"I\" text:start-value=\"4\"/></text:list-style>"
        "</office:automatic-styles>";
    auto list = [](const std::string& attributes, const std::string& items) {
        return "<text:list " + attributes + ">" + items + "</text:list>";
    };
    auto item = [](const std::string& inner) {
        return "<text:list-item>" + inner + "</text:list-item>";
    };
    struct Case {
        const char* name;
        std::string body;
        std::string text;
    } cases[] = {
        {"numbers, letters and the levels displayed",
         list("text:style-name=\"L1\"",
              item(p("one") + list("", item(p("a")) + item(p("b") + list("", item(p("deep")))))) +
                  item(p("two") + p("second paragraph"))),
         "1. one\n(a) a\n(b) b\n1.b.i. deep\n2. two\nsecond paragraph"},
        {"bullets, a start value, roman numbers",
         list("text:style-name=\"L2\"", item(p("x")) + item(p("y"))) +
             list("text:style-name=\"L3\"", item(p("IV")) +
                                                "<text:list-item text:start-value=\"9\">" +
                                                p("IX") + "</text:list-item>"),
         "- x\n- y\nIV IV\nIX IX"},
        {"a new list starts anew, a continued one goes on",
         list("text:style-name=\"L1\"", item(p("a")) + item(p("b"))) +
             list("text:style-name=\"L1\"", item(p("c"))) +
             list("text:style-name=\"L1\" text:continue-numbering=\"true\"", item(p("d"))),
         "1. a\n2. b\n1. c\n2. d"},
        {"a style not known, a header, an empty item",
         list("text:style-name=\"Other\"", item(p("plain"))) +
             list("text:style-name=\"L1\"", "<text:list-header>" + p("head") +
                                                "</text:list-header>" + item(p("")) +
                                                item(p("second"))),
         "plain\nhead\n2. second"},
    };
    for (const auto& c : cases) {
        // The styles must sit in the same content document, because this call passes only the XML.
        std::string xml = "<office:document-content>" + styles + "<office:body><office:text>" +
                          c.body + "</office:text></office:body></office:document-content>";
        EXPECT_EQ(OfficeFileExtractor::parseOpenDocumentXML(xml), c.text) << c.name;
    }
}

// The styles part names list styles that content may use or replace, and
// numbers headings by their outline level; a symbol font's bullet shows as a
// bullet and a level's own pattern wins over prefix and suffix.
TEST(OfficeOpenDocument, ListStylesAndHeadingNumbersOfTheStylesPart) {
    // Level 2's num-list-format "%1%.%2%)" overrides prefix and suffix, giving "1.a)". The master
    // page's header text must not appear in the output.
    const std::string stylesPart =
        "<office:document-styles><office:styles>"
        "<text:outline-style style:name=\"Outline\">"
        "<text:outline-level-style text:level=\"1\" style:num-format=\"1\" "
        "style:num-suffix=\" \"/>"
        "<text:outline-level-style text:level=\"2\" style:num-format=\"a\" "
        "loext:num-list-format=\"%1%.%2%)\"/></text:outline-style>"
        "<text:list-style style:name=\"Numbering 123\"><text:list-level-style-number "
        "text:level=\"1\" style:num-suffix=\".\" style:num-format=\"1\"/></text:list-style>"
        "<text:list-style style:name=\"Replaced\"><text:list-level-style-number "
        "text:level=\"1\" style:num-format=\"I\"/></text:list-style>"
        "</office:styles><office:master-styles><style:master-page><style:header>"
        "<text:p>running head</text:p></style:header></style:master-page>"
        "</office:master-styles></office:document-styles>";
    // The content's automatic style "Replaced" overrides the styles part's roman one with a
    // symbol-font bullet. A heading marked as a list header is unnumbered and does not advance the
    // count, so "Next" is 2 and "Again" restarts at level 2 as 2.a.
    const std::string content =
        "<office:document-content><office:automatic-styles>"
        "<text:list-style style:name=\"Replaced\"><text:list-level-style-bullet "
        "text:level=\"1\" text:bullet-char=\"\xEF\x82\x95\"/></text:list-style>"
        "</office:automatic-styles><office:body><office:text>"
        "<text:h text:outline-level=\"1\">Intro</text:h>"
        "<text:h text:outline-level=\"2\">Scope</text:h>"
        "<text:h text:outline-level=\"2\">Terms</text:h>"
        "<text:list text:style-name=\"Numbering 123\"><text:list-item><text:p>named</text:p>"
        "</text:list-item></text:list>"
        "<text:list text:style-name=\"Replaced\"><text:list-item><text:p>symbol</text:p>"
        "</text:list-item></text:list>"
        "<text:h text:outline-level=\"1\" text:is-list-header=\"true\">Unnumbered</text:h>"
        "<text:h text:outline-level=\"1\">Next</text:h>"
        "<text:h text:outline-level=\"2\">Again</text:h>"
        "</office:text></office:body></office:document-content>";
    // The styles part is passed as the fourth argument, after an unlimited character count.
    EXPECT_EQ(OfficeFileExtractor::parseOpenDocumentXML(content, INT64_MAX, -1, stylesPart),
              "1 Intro\n1.a) Scope\n1.b) Terms\n1. named\n\u2022 symbol\nUnnumbered\n"
              "2 Next\n2.a) Again");
}

// Deep nesting, paragraphs in one another, and a table in a table: answered,
// bounded, with the text before them; text nested past the parser's depth cap
// is kept, and so is what follows it.
TEST(OfficeOpenDocument, HostileContent) {
    std::string deep;
    for (int i = 0; i < 200'000; ++i) deep += "<text:section>";
    // 200,000 sections are opened and never closed, and the paragraph inside them must still come
    // through.
    EXPECT_EQ(read("text", p("first") + deep + p("inside")), "first\ninside");
    std::string spans, spansClosed;
    for (int i = 0; i < 100'000; ++i) spans += "<text:span>";
    for (int i = 0; i < 100'000; ++i) spansClosed += "</text:span>";
    // 100,000 nested spans inside one paragraph collapse to its plain text, and the next paragraph
    // still follows.
    EXPECT_EQ(read("text", p("a" + spans + "nested" + spansClosed + "b") + p("after")),
              "anestedb\nafter");
    std::string nestedParagraphs = p("top");
    // Each of the 100,000 repeats opens a paragraph holding a frame and text box without closing
    // it; the expected result keeps only "top", so none of the nested x's come out.
    for (int i = 0; i < 100'000; ++i) nestedParagraphs += "<text:p>x<draw:frame><draw:text-box>";
    EXPECT_EQ(read("text", nestedParagraphs), "top");
    // The inner table's cells come out on separate lines inside the outer cell, giving
    // "a\tin1\nin2\tc".
    EXPECT_EQ(read("spreadsheet", sheet("S", row(cell("a") + "<table:table-cell><table:table>" +
                                                 row(cell("in1") + cell("in2")) +
                                                 "</table:table></table:table-cell>" + cell("c")))),
              "[S]\na\tin1\nin2\tc");
}

}  // namespace
