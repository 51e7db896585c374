/*
 * Checks the XLSX reader from single parts up to whole packages. Worksheet XML becomes tab-joined
 * rows, given a shared-string table and optional styles. The shared-string, workbook, relationship
 * and style parts are read on their own, and formatNumber renders a value under a format code.
 * Whole workbooks built with OfficePackages go through xlsxText with an entry byte limit and an
 * optional character count, each sheet coming out as a "[name]" section followed by a blank line.
 * Later tests cross each row, sheet and column cap, the entry limit and the character cut, and
 * check that tiny packages expanding into huge text stay bounded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "Core/Platform/Unicode.h"
#include "Core/Platform/XmlEvents.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorNumberFormat.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using OfficeFileExtractor::parseSheetXML;
using OfficePackages::Sheet;
using OfficeTestSupport::xlsxText;
using Rows = std::vector<std::string>;

namespace {

// Every part built here declares a default namespace, and the reader still finds sheetData, row
// and c by their local names.
std::string sheetData(const std::string& rows) {
    return R"(<worksheet xmlns="urn:s"><sheetData>)" + rows + "</sheetData></worksheet>";
}

// Each cell is a text cell with no reference, so cells fill columns left to right and values are
// escaped rather than read as numbers.
std::string worksheet(const std::vector<Rows>& rows) {
    std::string xml;
    for (const auto& row : rows) {
        xml += "<row>";
        for (const auto& cell : row)
            xml += "<c t=\"str\"><v>" + OfficePackages::escape(cell) + "</v></c>";
        xml += "</row>";
    }
    return sheetData(xml);
}

TEST(OfficeXlsx, SheetRows) {
    // Index 1 is "one"; any index from 3 up is past the table.
    const OfficeFileExtractor::SharedStrings table = {"zero", "one", "two"};
    // In the index case, "+2" and "-0" read as 2 and 0, while 5 and -1 fall outside the table and
    // show empty. Values that do not read as an index show as written: "x1", " 1", "+-1", and one
    // too large for an integer. The valueless last cell adds no trailing tab.
    struct Case {
        const char* name;
        std::string rows;
        // The expected rows in order, with empty rows left out. In the no-reference case, B1 puts
        // b in column 1 and the unreferenced c takes column 2. A1, going back, takes 3, and E1
        // lands on 4. XFE1, AAAA1 and a bare 1 each take the next column, 5 to 7.
        Rows expected;
    } cases[] = {
        {"shared, plain, inline and formula cells",
         R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><v>2.5</v></c>)"
         R"(<c r="C1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>)"
         R"(<c r="D1"><f>SUM(B1)</f><v>2.5</v></c></row>)",
         {"one\t2.5\tinline\t2.5"}},
        {"shared-string indexes as written",
         R"(<row><c t="s"><v>+2</v></c><c t="s"><v>-0</v></c><c t="s"><v>5</v></c><c t="s"><v>-1</v></c>)"
         R"(<c t="s"><v>x1</v></c><c t="s"><v> 1</v></c><c t="s"><v>99999999999999999999</v></c>)"
         R"(<c t="s"><v>+-1</v></c><c t="s"/></row>)",
         {"two\tzero\t\t\tx1\t 1\t99999999999999999999\t+-1"}},
        {"cells by their references; trailing empty cells add nothing",
         R"(<row><c r="A1"/><c r="B1"><v>mid</v></c><c r="C1"/></row><row><c r="D2"><v>d</v></c></row>)"
         R"(<row><c r="A3"><v>a</v></c><c r="C3"><v>c</v></c><c r="F3" t="s"><v>9</v></c></row>)",
         {"\tmid", "\t\t\td", "a\t\tc"}},
        {"no reference, or one that goes back or past the last column: the next column",
         R"(<row><c r="B1"><v>b</v></c><c><v>c</v></c><c r="A1"><v>d</v></c><c r="E1"><v>e</v></c>)"
         R"(<c r="XFE1"><v>f</v></c><c r="AAAA1"><v>g</v></c><c r="1"><v>h</v></c></row>)",
         {"\tb\tc\td\te\tf\tg\th"}},
        {"two-letter columns and lower case",
         R"(<row><c r="Z7"><v>z</v></c><c r="ab7"><v>ab</v></c></row>)",
         {std::string(25, '\t') + "z\t\tab"}},
        {"rows without content are not kept",
         R"(<row/><row><c/><c><v></v></c></row><row><c t="s"><v>7</v></c></row><row><c><v>x</v></c></row>)",
         {"x"}},
        {"values are copied unchanged",
         "<row><c><v>a\tb</v></c><c><v>line\nbreak</v></c><c><v>&lt;&amp;&#x263A;</v></c></row>",
         {"a\tb\tline\nbreak\t<&\u263a"}},
        {"numbers without a style as General shows them",
         "<row><c><v>1.50</v></c><c><v>-0</v></c><c><v>1E3</v></c><c><v>0.000001</v></c>"
         "<c><v>007</v></c><c><v>0.10299999999999999</v></c><c><v>-12.5</v></c><c><v>0.00001</v></"
         "c>"
         "<c><v>123456789012345</v></c><c><v>1234567890123456</v></c><c><v>nan</v></c></row>",
         {"1.5\t0\t1000\t1E-06\t7\t0.103\t-12.5\t0.00001\t123456789012345\t1.23456789012346E+"
          "15\tnan"}},
        {"a text element outside an inline string is ignored",
         R"(<row><c><t>loose</t><v>v</v></c><c t="inlineStr"><is><t>i</t></is><t>also</t></c></row>)",
         {"v\tialso"}},
        {"elements by their local names, whatever the prefix",
         R"(<x:row><x:c x:t="s"><x:v>1</x:v></x:c><s:c t="inlineStr"><s:is><s:t>in</s:t></s:is></s:c>)"
         R"(</x:row>)",
         {"one\tin"}},
        {"a part cut off keeps the rows before the cut",
         "<row><c><v>kept</v></c></row><row><c><v>lo",
         {"kept"}},
    };
    // In the General case, "nan" stays as written, "007" loses its zeros, and 0.000001 and a
    // 16-digit integer switch to exponents. In the cut-off case, the row still open where the part
    // ends is dropped.
    for (const auto& c : cases)
        EXPECT_EQ(parseSheetXML(sheetData(c.rows), table), c.expected) << c.name;
}

// Items and cells longer than the piece the XML reader hands over at a time,
// their parts ending on either side of each piece boundary: each comes back
// whole, with its multi-byte characters and references intact.
TEST(OfficeXlsx, TextAcrossTheReadersPiecesIsWhole) {
    // The number of bytes the XML reader hands over at a time.
    const size_t piece = XmlEvents::kParsePiece;
    // The text that, escaped between `start` and `end`, makes a part of exactly `size` bytes.
    auto filling = [](const std::string& start, const std::string& end, size_t size) {
        // The item mixes two-, three- and four-byte UTF-8 characters with an ampersand that grows
        // to five bytes when escaped. Either a character or an entity can then straddle a piece
        // boundary.
        const std::string item = "Gr\u00fc\u00dfe \u20ac & \U0001F600 ";
        const size_t escapedItem = OfficePackages::escape(item).size();
        std::string text;
        size_t bytes = start.size() + end.size();
        // Whole items go in while they fit, then single-byte 'x' padding makes the part exactly
        // `size` bytes. `size` must be at least the start plus the end, or the padding count
        // wraps.
        for (; bytes + escapedItem <= size; bytes += escapedItem) text += item;
        text.append(size - bytes, 'x');
        return text;
    };
    const std::string sstStart = R"(<sst xmlns="urn:s"><si><t>first</t></si><si><t>)";
    const std::string sstEnd = "</t></si><si><t>last</t></si></sst>";
    const std::string sheetStart = R"(<worksheet xmlns="urn:s"><sheetData><row><c t="str"><v>)";
    const std::string sheetEnd = "</v></c><c><v>7</v></c></row></sheetData></worksheet>";
    // The part is one byte under, exactly at, or one byte over one, two or three pieces. The long
    // text therefore crosses boundaries at every offset near its end.
    for (size_t multiple : {1, 2, 3}) {
        for (size_t size : {multiple * piece - 1, multiple * piece, multiple * piece + 1}) {
            const std::string shared = filling(sstStart, sstEnd, size);
            const std::string sst = sstStart + OfficePackages::escape(shared) + sstEnd;
            ASSERT_EQ(sst.size(), size);
            EXPECT_EQ(OfficeFileExtractor::parseSharedStringsXML(sst).toVector(),
                      (Rows{"first", shared, "last"}))
                << size;
            const std::string cell = filling(sheetStart, sheetEnd, size);
            const std::string sheet = sheetStart + OfficePackages::escape(cell) + sheetEnd;
            ASSERT_EQ(sheet.size(), size);
            // The numeric cell after the long one still lands in the next column.
            EXPECT_EQ(parseSheetXML(sheet, {}), (Rows{cell + "\t7"})) << size;
        }
    }
}

TEST(OfficeXlsx, SharedStringsSheetsAndRelationships) {
    // An item's rich runs join into one string. An empty item keeps its index as "". Preserved
    // spaces stay. A t directly under sst adds nothing, and a prefixed item still counts.
    EXPECT_EQ(
        OfficeFileExtractor::parseSharedStringsXML(
            R"(<sst xmlns="urn:s"><si><t>plain</t></si><si><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r></si>)"
            R"(<si/><si><t xml:space="preserve"> sp </t></si><t>outside</t><x:si><x:t>x</x:t></x:si></sst>)")
            .toVector(),
        (Rows{"plain", "rich", "", " sp ", "x"}));
    // Reduces the parsed sheets to name and relationship pairs.
    auto sheets = [](std::string_view xml) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& s : OfficeFileExtractor::parseWorkbookXML(xml).sheets)
            out.emplace_back(s.name, s.relationship);
        return out;
    };
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A sheet with no name is left out, one with no r:id keeps an empty relationship, and the
    // escaped name is decoded. A sheet outside the sheets element is still listed, its id taken
    // from rel:id, so only the attribute's local name matters.
    EXPECT_EQ(
        sheets(
            R"(<workbook><sheets><sheet name="One" sheetId="1" r:id="rId7"/><sheet sheetId="2"/>)"
            R"(<sheet name="Two ] &amp; [x]"/></sheets><sheet name="Three" rel:id="a"/></workbook>)"),
        (Pairs{{"One", "rId7"}, {"Two ] & [x]", ""}, {"Three", "a"}}));
    EXPECT_EQ(
        sheets(
            R"(<x:workbook xmlns:x="urn:s"><x:sheets><x:sheet name="One" r:id="r1"/></x:sheets></x:workbook>)"),
        (Pairs{{"One", "r1"}}));
    // Relative targets resolve against xl/, with . and .. removed, and a leading slash counts from
    // the package root. A target climbing above xl/ lands at the root, and %20 is decoded.
    // External targets and entries without an Id are dropped.
    EXPECT_EQ(OfficeFileExtractor::parseWorkbookRelationshipsXML(
                  R"(<Relationships><Relationship Id="a" Target="worksheets/sheet9.xml"/>)"
                  R"(<p:Relationship p:Id="b" p:Target="/xl/data/first.xml"/>)"
                  R"(<Relationship Id="c" Target="./sheets/../worksheets/Tab%20Two.xml"/>)"
                  R"(<Relationship Id="d" Target="../other/x.xml"/>)"
                  R"(<Relationship Id="e" Target="http://example.com/x" TargetMode="External"/>)"
                  R"(<Relationship Target="no-id.xml"/></Relationships>)"),
              (Pairs{{"a", "xl/worksheets/sheet9.xml"},
                     {"b", "xl/data/first.xml"},
                     {"c", "xl/worksheets/Tab Two.xml"},
                     {"d", "other/x.xml"}}));
}

TEST(OfficeXlsx, WorkbooksGiveOneSectionPerSheet) {
    std::string book = OfficePackages::xlsx(
        {{"Budget", {{"Item", "Cost"}, {"Rent", "1200"}, {"", ""}, {"Food", "300.5"}}},
         {"Empty", {{"", ""}}},
         {"Notes [draft]", {{"", "remember", ""}}}});
    // Budget's all-empty row leaves no line and the Empty sheet leaves no section. Notes keeps its
    // leading empty cell as a tab but drops its trailing one. A name with brackets is written as
    // it is.
    EXPECT_EQ(xlsxText(book, 1 << 20),
              "[Budget]\nItem\tCost\nRent\t1200\nFood\t300.5\n\n[Notes [draft]]\n\tremember");
}

// Each cap crossed on both sides: what is left out is marked, never dropped silently.
TEST(OfficeXlsx, RowAndSheetCapsAreMarked) {
    namespace Caps = OfficeFileExtractor::Caps;
    const int rowCap = Caps::rows;
    // Rows r1 to rn, one cell each.
    auto rowsOf = [](int n) {
        std::vector<Rows> rows;
        for (int i = 1; i <= n; ++i) rows.push_back({"r" + std::to_string(i)});
        return rows;
    };
    // The expected lines for rows 1 to `to`, each preceded by a newline.
    auto lines = [](int to) {
        std::string s;
        for (int i = 1; i <= to; ++i) s += "\nr" + std::to_string(i);
        return s;
    };
    // A holds one row under the cap, B exactly the cap and C one over it. D has C's rows plus two
    // empty ones, so its note still counts 1, not 3.
    std::string rows = OfficePackages::xlsx({{"A", rowsOf(rowCap - 1)},
                                             {"B", rowsOf(rowCap)},
                                             {"C", rowsOf(rowCap + 1)},
                                             {"D", [&] {
                                                  auto d = rowsOf(rowCap + 1);
                                                  d.insert(d.end(), {{""}, {"", ""}});
                                                  return d;
                                              }()}});
    // Rows past the cap that hold nothing are not counted.
    EXPECT_EQ(xlsxText(rows, 1 << 22), "[A]" + lines(rowCap - 1) + "\n\n[B]" + lines(rowCap) +
                                           "\n\n[C]" + lines(rowCap) +
                                           "\n\u2026 (1 more rows truncated)\n\n[D]" +
                                           lines(rowCap) + "\n\u2026 (1 more rows truncated)");

    const int sheetCap = Caps::sheets;
    auto sheetsOf = [](int n) {
        std::vector<Sheet> sheets;
        for (int i = 1; i <= n; ++i)
            sheets.push_back({"S" + std::to_string(i), {{"v" + std::to_string(i)}}});
        return sheets;
    };
    // Sections S1 to `to`, each "[Si]\nvi", separated by a blank line.
    auto sections = [](int to) {
        std::string s;
        for (int i = 1; i <= to; ++i)
            s += (i > 1 ? "\n\n[S" : "[S") + std::to_string(i) + "]\nv" + std::to_string(i);
        return s;
    };
    struct Case {
        int sheets;
        std::string expected;
    } cases[] = {
        {sheetCap - 1, sections(sheetCap - 1)},
        {sheetCap, sections(sheetCap)},
        {sheetCap + 1, sections(sheetCap) + "\n\n\u2026 (1 more sheets truncated)"},
        {sheetCap + 2, sections(sheetCap) + "\n\n\u2026 (2 more sheets truncated)"},
    };
    // At the cap no note appears; past it, the note counts every sheet left out.
    for (const auto& c : cases)
        EXPECT_EQ(xlsxText(OfficePackages::xlsx(sheetsOf(c.sheets)), 1 << 20), c.expected)
            << c.sheets;

    // Content only past the cap is never read, but the text says sheets were left out.
    auto late = sheetsOf(sheetCap + 2);
    // The sheets within the cap hold only an empty cell, so they give no section and the text is
    // the note alone.
    for (int i = 0; i < sheetCap; ++i) late[i].rows = {{""}};
    EXPECT_EQ(xlsxText(OfficePackages::xlsx(late), 1 << 20), "\u2026 (2 more sheets truncated)");
}

TEST(OfficeXlsx, EntriesAreChosenByPosition) {
    // Three tabs without relationships, so tab N is matched to worksheets/sheetN.xml by its
    // position.
    const std::string workbook =
        R"(<workbook><sheets><sheet name="First"/><sheet name="Chart"/><sheet name="Third"/></sheets></workbook>)";
    struct Case {
        const char* name;
        std::vector<OfficePackages::Entry> entries;
        std::optional<std::string> text;
    } cases[] = {
        {"a missing position is skipped; the next name keeps its own position",
         {{"xl/workbook.xml", workbook},
          {"xl/worksheets/sheet1.xml", worksheet({{"a"}})},
          {"xl/worksheets/sheet3.xml", worksheet({{"c"}})}},
         "[First]\na\n\n[Third]\nc"},
        {"no workbook part: one sheet named Sheet1",
         {{"xl/worksheets/sheet1.xml", worksheet({{"a"}})},
          {"xl/worksheets/sheet2.xml", worksheet({{"b"}})}},
         "[Sheet1]\na"},
        {"a workbook without sheets: Sheet1",
         {{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", worksheet({{"a"}})}},
         "[Sheet1]\na"},
        {"a worksheet that is not UTF-8 is skipped",
         {{"xl/workbook.xml", workbook},
          {"xl/worksheets/sheet1.xml", worksheet({{"bad \xff"}})},
          {"xl/worksheets/sheet2.xml", worksheet({{"b"}})}},
         "[Chart]\nb"},
        {"no shared-string part: shared cells are empty",
         {{"xl/worksheets/sheet1.xml",
           sheetData(R"(<row><c t="s"><v>0</v></c><c><v>1</v></c></row>)")}},
         "[Sheet1]\n\t1"},
        {"a shared-string part that is not UTF-8 counts as none",
         {{"xl/sharedStrings.xml", "<sst><si><t>\xc0\xaf</t></si></sst>"},
          {"xl/worksheets/sheet1.xml",
           sheetData(R"(<row><c t="s"><v>0</v></c><c><v>1</v></c></row>)")}},
         "[Sheet1]\n\t1"},
        {"no worksheet at all", {{"xl/workbook.xml", workbook}}, std::nullopt},
    };
    // In the non-UTF-8 case sheet1 is skipped, and sheet2 comes out under the second tab's name,
    // Chart. No text at all (nullopt) means no worksheet could be read.
    for (const auto& c : cases)
        EXPECT_EQ(xlsxText(OfficePackages::zip(c.entries), 1 << 20), c.text) << c.name;
    // Bytes that are not an archive throw rather than give no text.
    EXPECT_THROW(xlsxText("not a zip", 1 << 20), OfficeFileExtractor::UnreadablePackage);
}

// Tabs reordered, parts not numbered 1..n, prefixed parts: each sheet's rows
// under its own name, found through the workbook's relationships.
TEST(OfficeXlsx, SheetsFindTheirPartsThroughRelationships) {
    // rId3 points by an absolute target to a part whose name follows no sheet numbering.
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId2" Target="worksheets/sheet2.xml"/>)"
        R"(<Relationship Id="rId3" Target="/xl/worksheets/data7.xml"/></Relationships>)";
    struct Case {
        const char* name;
        std::vector<OfficePackages::Entry> entries;
        std::optional<std::string> text;
    } cases[] = {
        {"tabs in another order than their parts",
         {{"xl/workbook.xml",
           R"(<workbook><sheets><sheet name="Second" r:id="rId2"/><sheet name="First" r:id="rId1"/>)"
           R"(</sheets></workbook>)"},
          {"xl/_rels/workbook.xml.rels", rels},
          {"xl/worksheets/sheet1.xml", worksheet({{"one"}})},
          {"xl/worksheets/sheet2.xml", worksheet({{"two"}})}},
         "[Second]\ntwo\n\n[First]\none"},
        {"parts not numbered 1..n",
         {{"xl/workbook.xml",
           R"(<workbook><sheets><sheet name="A" r:id="rId3"/><sheet name="B" r:id="rId1"/>)"
           R"(</sheets></workbook>)"},
          {"xl/_rels/workbook.xml.rels", rels},
          {"xl/worksheets/data7.xml", worksheet({{"seven"}})},
          {"xl/worksheets/sheet1.xml", worksheet({{"one"}})}},
         "[A]\nseven\n\n[B]\none"},
        {"no relationships part: by position",
         {{"xl/workbook.xml",
           R"(<workbook><sheets><sheet name="Second" r:id="rId2"/><sheet name="First" r:id="rId1"/>)"
           R"(</sheets></workbook>)"},
          {"xl/worksheets/sheet1.xml", worksheet({{"one"}})},
          {"xl/worksheets/sheet2.xml", worksheet({{"two"}})}},
         "[Second]\none\n\n[First]\ntwo"},
        {"an unreadable relationships part: by position",
         {{"xl/workbook.xml",
           R"(<workbook><sheets><sheet name="Only" r:id="rId3"/></sheets></workbook>)"},
          {"xl/_rels/workbook.xml.rels", "<Relationships>\xff</Relationships>"},
          {"xl/worksheets/sheet1.xml", worksheet({{"one"}})}},
         "[Only]\none"},
        {"prefixed parts throughout",
         {{"xl/workbook.xml",
           R"(<s:workbook xmlns:s="urn:s" xmlns:r="urn:r"><s:sheets><s:sheet name="P" r:id="rId2"/>)"
           R"(</s:sheets></s:workbook>)"},
          {"xl/_rels/workbook.xml.rels", rels},
          {"xl/sharedStrings.xml",
           R"(<x:sst xmlns:x="urn:s"><x:si><x:t>shared</x:t></x:si></x:sst>)"},
          {"xl/worksheets/sheet2.xml",
           R"(<x:worksheet xmlns:x="urn:s"><x:sheetData><x:row><x:c x:t="s"><x:v>0</x:v></x:c>)"
           R"(<x:c><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>)"}},
         "[P]\nshared\t2"},
    };
    // In the position cases the r:id values are ignored: Second gets sheet1 and First sheet2.
    // Only, whose rId3 sits in an unreadable part, still takes sheet1.
    for (const auto& c : cases)
        EXPECT_EQ(xlsxText(OfficePackages::zip(c.entries), 1 << 20), c.text) << c.name;

    // The cap counts sheets in tab order, whichever parts they name.
    std::vector<OfficePackages::Entry> reordered = {{"xl/workbook.xml", ""}};
    std::string workbook = "<workbook><sheets>";
    std::string relationships = "<Relationships>";
    // Tabs are listed from T12 down to T1, each with its own relationship and part, so tab order
    // runs opposite to the part numbers.
    for (int tab = 12; tab >= 1; --tab) {
        std::string n = std::to_string(tab);
        workbook += "<sheet name=\"T" + n + "\" r:id=\"r" + n + "\"/>";
        relationships +=
            "<Relationship Id=\"r" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        reordered.push_back({"xl/worksheets/sheet" + n + ".xml", worksheet({{"v" + n}})});
    }
    // The workbook entry is filled in once all twelve tabs are written, keeping its first place in
    // the archive.
    reordered[0].data = workbook + "</sheets></workbook>";
    reordered.push_back({"xl/_rels/workbook.xml.rels", relationships + "</Relationships>"});
    std::string expected;
    // The cap keeps the first ten tabs, T12 to T3, and leaves out T2 and T1.
    for (int tab = 12; tab >= 3; --tab)
        expected +=
            (tab < 12 ? "\n\n[T" : "[T") + std::to_string(tab) + "]\nv" + std::to_string(tab);
    expected += "\n\n\u2026 (2 more sheets truncated)";
    EXPECT_EQ(xlsxText(OfficePackages::zip(reordered), 1 << 20), expected);
}

TEST(OfficeXlsx, AnyEntryOverTheLimitFailsTheWholeWorkbook) {
    const std::string small = worksheet({{"fine"}});
    // A single cell of 5000 'x', far past the 1000-byte limit.
    const std::string large = worksheet({{std::string(5000, 'x')}});
    const std::string workbook =
        R"(<workbook><sheets><sheet name="A"/><sheet name="B"/></sheets></workbook>)";
    const int64_t limit = 1000;
    // The small sheet fits on its own, so each failure below comes from the other entry.
    ASSERT_LE(small.size(), size_t(limit));

    // In each package one entry passes 1000 bytes: a sheet, the shared strings, the workbook or
    // the styles. The whole read throws even when that entry is not a sheet.
    std::vector<OfficePackages::Entry> cases[] = {
        {{"xl/workbook.xml", workbook},
         {"xl/worksheets/sheet1.xml", small},
         {"xl/worksheets/sheet2.xml", large}},
        {{"xl/sharedStrings.xml", "<sst><si><t>" + std::string(2000, 's') + "</t></si></sst>"},
         {"xl/worksheets/sheet1.xml", small}},
        {{"xl/workbook.xml", "<workbook>" + std::string(2000, ' ') + "</workbook>"},
         {"xl/worksheets/sheet1.xml", small}},
        {{"xl/styles.xml", "<styleSheet>" + std::string(2000, ' ') + "</styleSheet>"},
         {"xl/worksheets/sheet1.xml", small}},
    };
    for (const auto& entries : cases) {
        std::string path = OfficePackages::zip(entries);
        EXPECT_THROW(xlsxText(path, limit), LocalTextExtractionCore::LimitExceeded);
    }
    // The same worksheet at exactly the limit is read.
    std::string exact = worksheet({{std::string(limit - worksheet({{""}}).size(), 'x')}});
    // An empty cell's sheet padded with x's, which need no escaping, comes to exactly 1000 bytes.
    ASSERT_EQ(exact.size(), size_t(limit));
    EXPECT_TRUE(xlsxText(OfficePackages::zip({{"xl/worksheets/sheet1.xml", exact}}), limit));
}

}  // namespace

namespace {

// Keeps the first `characters` characters of `text` as Unicode counts them. When no offset comes
// back, the text stays whole.
std::string cut(std::string text, int64_t characters) {
    if (auto at = Unicode::cutAfterCharacters(text, characters)) text.resize(*at);
    return text;
}

// Stopping early gives the same first characters as building everything, also
// where a character spans two appends (CR at a row's end, LF of the next) or
// holds many code points.
TEST(OfficeXlsx, TheTextStopsOnlyOnceItsCutIsSettled) {
    // The sheet name ends in a combining accent, and cells hold stacked accents, a ZWJ sequence,
    // regional-indicator pairs and Hangul jamo. Two cells end in CR, so the line break after them
    // can join that CR into one character.
    std::string book = OfficePackages::xlsx(
        {{"S\u0301", {{"e\u0301\u0301\u0301", "x\r"}, {"\U0001F469\u200D\U0001F4BB", "a"}}},
         {"Two",
          {{"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\u1100\u1161\u11A8"},
           {"line\r"},
           {"end"}}}});
    const std::string full = *xlsxText(book, 1 << 20);
    const int64_t characters = Unicode::countCharacters(full);
    // Every count from 0 to one past the full count, the last giving the whole text.
    for (int64_t n = 0; n <= characters + 1; ++n) {
        // The third argument is the character count; the entry limit stays at 1 MB.
        auto text = xlsxText(book, 1 << 20, n);
        ASSERT_TRUE(text) << n;
        EXPECT_EQ(cut(*text, n), cut(full, n)) << n;
    }
    // A negative count acts as zero.
    EXPECT_EQ(xlsxText(book, 1 << 20, -3), xlsxText(book, 1 << 20, 0));
}

// 1.7 kB: one shared string of 1 MB referenced by 4,000 cells. Its text would be
// 4 GB; no more is built than the cut or an answer line can hold.
TEST(OfficeXlsx, OneSharedStringReferencedByThousandsOfCellsStaysBounded) {
    std::string row;
    for (int i = 0; i < 4000; ++i) row += R"(<c t="s"><v>0</v></c>)";
    std::string book = OfficePackages::zip(
        {{"xl/sharedStrings.xml", "<sst><si><t>" + std::string(1'000'000, 'A') + "</t></si></sst>"},
         {"xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)"},
         {"xl/worksheets/sheet1.xml",
          "<worksheet><sheetData><row>" + row + "</row></sheetData></worksheet>"}});
    // The whole package is under 8000 bytes.
    ASSERT_LT(book.size(), size_t{8000});

    auto start = std::chrono::steady_clock::now();
    // The 64 MB entry limit admits the 1 MB string, and the text is capped at 100,000 characters.
    auto small = xlsxText(book, 64 << 20, 100'000);
    ASSERT_TRUE(small);
    // "[S]\n" takes four characters, leaving 99,996 for the string.
    EXPECT_EQ(cut(*small, 100'000), "[S]\n" + std::string(99'996, 'A'));
    // The built text stays within 2 MB, about two copies of the string, rather than running
    // through all 4,000 cells.
    EXPECT_LE(small->size(), size_t{2'000'000});

    auto large = xlsxText(book, 64 << 20, 10'000'000);
    ASSERT_TRUE(large);
    EXPECT_GT(large->size(), LocalOCRWorkerWire::maximumMessageBytes);
    // With a cap of 10 million characters, the message byte limit stops the text instead, at most
    // 1,000,010 bytes past it, about one string and its tab.
    EXPECT_LE(large->size(), LocalOCRWorkerWire::maximumMessageBytes + 1'000'010);
    // The first 4,000,000 bytes: 4 for the header, three strings of 1,000,000 with a tab after
    // each, and 999,993 of the fourth.
    EXPECT_EQ(large->substr(0, 4'000'000),
              "[S]\n" + std::string(1'000'000, 'A') + "\t" + std::string(1'000'000, 'A') + "\t" +
                  std::string(1'000'000, 'A') + "\t" + std::string(999'993, 'A'));

    LocalTextExtractionCore::Limits limits = TestSupport::generousLimits();
    limits.textCharacters = 100'000;
    TestSupport::TempDir dir;
    // The core extraction cuts at exactly 100,000 characters and reports no failure.
    auto outcome = LocalTextExtractionCore::extract(dir.write("b.xlsx", book),
                                                    LocalTextExtractionCore::Kind::xlsx, limits);
    EXPECT_EQ(outcome.text, "[S]\n" + std::string(99'996, 'A'));
    EXPECT_FALSE(outcome.failure);
    // Time and peak memory for everything since `start`, including both large reads.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT(TestSupport::peakResidentBytes(), 300LL << 20);
}

}  // namespace

namespace {

using OfficeFileExtractor::formatNumber;

// Value × format code → what the cell shows; nothing keeps the stored value.
TEST(OfficeXlsx, NumberFormats) {
    // A shown value of std::nullopt means formatNumber declines the code. 2.675 is held in binary
    // a little below 2.675, yet shows 2.68. Serial 60 is the 1900 system's fictional 29 February.
    // 0.999999999 under hh:mm:ss rounds to a whole day and shows 00:00:00, and 0.0006 of a day,
    // 51.84 seconds, shows 00:00:52.
    struct Case {
        double value;
        std::string code;
        // Every date code, whatever its order or month and day names, gives an ISO date. A serial
        // past 9999-12-31, a negative one, or a fraction of a day under a date-only code gives
        // nothing.
        std::optional<std::string> shown;
    } cases[] = {
        // General: shortest text that reads back, at most 15 significant digits.
        {0.10299999999999999, "General", "0.103"},
        {0.1 + 0.2, "General", "0.3"},
        {1200, "General", "1200"},
        {-2.5, "General", "-2.5"},
        {0, "General", "0"},
        {123456789012345, "General", "123456789012345"},
        {1e15, "General", "1E+15"},
        {1.5e20, "General", "1.5E+20"},
        {0.00001, "General", "0.00001"},
        {0.000001234, "General", "1.234E-06"},
        {12345678901234567890.0, "General", "1.23456789012346E+19"},
        // Fixed decimals, rounded half away from zero on the decimal value.
        {3.14159, "0.00", "3.14"},
        {2.675, "0.00", "2.68"},
        {-2.675, "0.00", "-2.68"},
        {0.5, "0", "1"},
        {-0.001, "0.00", "0.00"},
        {7, "000", "007"},
        {0.5, "#.##", ".5"},
        {1.5, "0.0#", "1.5"},
        {1.25, "0.0#", "1.25"},
        {1, "0.0#", "1.0"},
        // Thousands.
        {1234567.891, "#,##0", "1,234,568"},
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {-999.5, "#,##0", "-1,000"},
        {0, "#,##0.00", "0.00"},
        {123, "#,##0", "123"},
        {1234567, "#,##0,", "1,235"},
        {1234567, "0.0,,\"M\"", "1.2M"},
        // Percentages.
        {0.125, "0%", "13%"},
        {0.12345, "0.00%", "12.35%"},
        {-0.5, "0%", "-50%"},
        // Scientific and engineering.
        {12345, "0.00E+00", "1.23E+04"},
        {0.000123, "0.00E+00", "1.23E-04"},
        {99999, "0.00E+00", "1.00E+05"},
        {0, "0.00E+00", "0.00E+00"},
        {-12345, "0.0E-0", "-1.2E4"},
        {12345, "##0.0E+0", "12.3E+3"},
        {1234567, "##0.0E+0", "1.2E+6"},
        {0.00012, "##0.0E+0", "120.0E-6"},
        // Literals, currency, sections.
        {5, "\"$\"#,##0.00", "$5.00"},
        {-5, "\"$\"#,##0.00", "-$5.00"},
        {12.5, "#,##0.00 [$\u20ac-407]", "12.50 \u20ac"},
        {12.5, "[$\u00a3-809]#,##0.00", "\u00a312.50"},
        {3, "0\\ \"kg\"", "3 kg"},
        {5551234, "000-0000", "555-1234"},
        {1234.5, "#,##0.00;(#,##0.00)", "1,234.50"},
        {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
        {-1234.5, "#,##0.00;[Red]-#,##0.00", "-1,234.50"},
        {0, "0.0;-0.0;\"zero\"", "zero"},
        {0, "0.0;-0.0", "0.0"},
        {-3, "[Red]0;[Blue]0", "3"},
        {1234.5, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
         "$1,234.50"},
        {-1234.5, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
         "$(1,234.50)"},
        {0, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", "$-"},
        {7.5, "\"Total: \"General", "Total: 7.5"},
        // Dates and times in ISO 8601, 1900 system.
        {40801, "mm-dd-yy", "2011-09-15"},
        {40801.640972222, "m/d/yy h:mm", "2011-09-15 15:23"},
        {40801.64, "yyyy-mm-dd hh:mm:ss", "2011-09-15 15:21:36"},
        {0.64, "h:mm", "15:21"},
        {0.64, "h:mm:ss AM/PM", "15:21:36"},
        {1.75, "hh:mm", "18:00"},
        {0.999999999, "hh:mm:ss", "00:00:00"},
        {0.0006, "mm:ss", "00:00:52"},
        {40801, "d-mmm-yy", "2011-09-15"},
        {40801, "mmmm yyyy", "2011-09-15"},
        {40801, "[$-409]dddd, mmmm d, yyyy", "2011-09-15"},
        {40801, "yyyy\"\u5e74\"m\"\u6708\"d\"\u65e5\"", "2011-09-15"},
        {1.5, "[h]:mm:ss", "36:00:00"},
        {1.5, "[mm]:ss", "2160:00"},
        {1, "mm-dd-yy", "1900-01-01"},
        {59, "mm-dd-yy", "1900-02-28"},
        {60, "mm-dd-yy", "1900-02-29"},
        {61, "mm-dd-yy", "1900-03-01"},
        {2958465, "yyyy-mm-dd", "9999-12-31"},
        {2958466, "yyyy-mm-dd", std::nullopt},
        {-1, "yyyy-mm-dd", std::nullopt},
        {0.5, "yyyy-mm-dd", std::nullopt},
        // Formats this reader does not show: the stored value stands.
        {1.5, "# ?/?", std::nullopt},
        {150, "[>100]0;0", std::nullopt},
        {5, "@", std::nullopt},
        {5, "[DBNum1]0", std::nullopt},
        {0, "0;;", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatNumber(c.value, c.code), c.shown) << c.value << " in " << c.code;

    // Format codes up to the cap are read; longer ones keep the stored value.
    namespace Caps = OfficeFileExtractor::Caps;
    // codeOf(n) is exactly n bytes: a 0, a quote, n-3 x's and a closing quote. The shown text is 5
    // followed by those x's.
    auto codeOf = [](size_t bytes) { return "0\"" + std::string(bytes - 3, 'x') + "\""; };
    // One byte under the cap and exactly at it are read; one byte over, the code is declined.
    EXPECT_EQ(formatNumber(5, codeOf(Caps::formatCodeBytes - 1)),
              "5" + std::string(Caps::formatCodeBytes - 4, 'x'));
    EXPECT_EQ(formatNumber(5, codeOf(Caps::formatCodeBytes)),
              "5" + std::string(Caps::formatCodeBytes - 3, 'x'));
    EXPECT_EQ(formatNumber(5, codeOf(Caps::formatCodeBytes + 1)), std::nullopt);

    // The 1904 system: day 0 is 1904-01-01, and there is no fictional leap day.
    EXPECT_EQ(formatNumber(0, "yyyy-mm-dd", true), "1904-01-01");
    EXPECT_EQ(formatNumber(39339.64, "yyyy-mm-dd h:mm", true), "2011-09-15 15:21");
    // Serial 59 in the 1904 system is 1904-02-29, a real leap day.
    EXPECT_EQ(formatNumber(59, "yyyy-mm-dd", true), "1904-02-29");
    EXPECT_EQ(formatNumber(2957003, "yyyy-mm-dd", true), "9999-12-31");
    // The last serial, 2957003, is 9999-12-31, which is 1462 less than the 1900 system's 2958465.
    EXPECT_EQ(formatNumber(2957004, "yyyy-mm-dd", true), std::nullopt);
}

TEST(OfficeXlsx, StylesGiveEachCellItsFormat) {
    auto styles = OfficeFileExtractor::parseStylesXML(
        R"(<styleSheet xmlns="urn:s"><numFmts count="2"><numFmt numFmtId="164" formatCode="0.0%"/>)"
        R"(<numFmt numFmtId="14" formatCode="yyyy/mm/dd"/><numFmt formatCode="lost"/></numFmts>)"
        R"(<cellStyleXfs><xf numFmtId="4"/></cellStyleXfs>)"
        R"(<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/><xf/>)"
        R"(<xf numFmtId="4" applyNumberFormat="1"/></cellXfs>)"
        R"(<dxfs><dxf><numFmt numFmtId="165" formatCode="0.000"/></dxf></dxfs></styleSheet>)");
    // One format id per cellXfs entry, in order, with 0 for an xf that names none; cellStyleXfs
    // adds nothing.
    EXPECT_EQ(styles.cellFormats, (std::vector<uint32_t>{0, 164, 14, 0, 4}));
    // Only numFmts with an id are kept; the one without is dropped, and the dxf's 165 is not taken
    // in.
    EXPECT_EQ(styles.codes, (std::map<uint32_t, std::string>{{14, "yyyy/mm/dd"}, {164, "0.0%"}}));
    EXPECT_EQ(OfficeFileExtractor::formatCode(styles, 164), "0.0%");
    // Id 3 is not in the part and falls back to its built-in code. 165 has neither and gives
    // General.
    EXPECT_EQ(OfficeFileExtractor::formatCode(styles, 3), "#,##0");
    // In the row below, B1's date under the part's own yyyy/mm/dd still shows in ISO form. A t="b"
    // value of 2 shows as 2. Error, t="str" and t="d" cells keep their text even under a percent
    // or date style. "n/a" stays as written, and the non-numeric style index "x" counts as
    // General.
    EXPECT_EQ(OfficeFileExtractor::formatCode(styles, 165), "General");

    // Every kind of cell in one row: style 1 is 0.0%, 2 a date, 4 "#,##0.00";
    // a style index past the table is General.
    EXPECT_EQ(
        parseSheetXML(
            sheetData(
                R"(<row><c r="A1" s="1"><v>0.25</v></c><c r="B1" s="2"><v>40801</v></c>)"
                R"(<c r="C1" s="4"><v>1234.5</v></c><c r="D1" s="9"><v>0.10299999999999999</v></c>)"
                R"(<c r="E1" t="b"><v>1</v></c><c r="F1" t="b"><v>0</v></c><c r="G1" t="b"><v>2</v></c>)"
                R"(<c r="H1" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="I1" t="str" s="1"><v>0.5</v></c>)"
                R"(<c r="J1" t="d" s="2"><v>2011-09-15T00:00:00</v></c><c r="K1" s="1"><v>n/a</v></c>)"
                R"(<c r="L1" t="n" s="4"><v>2</v></c><c r="M1" s="x"><v>3.10</v></c></row>)"),
            {}, styles),
        Rows{"25.0%\t2011-09-15\t1,234.50\t0.103\tTRUE\tFALSE\t2\t#DIV/0!\t0.5\t2011-09-15T00:00:00"
             "\tn/a\t2.00\t3.1"});
}

TEST(OfficeXlsx, WorkbookFormatsThroughThePackage) {
    // One sheet with custom date-time style 1 and built-in format 10 as style 2; only workbookPr
    // differs between calls.
    auto book = [&](const std::string& workbookPr) {
        return OfficePackages::zip(
            {{"xl/workbook.xml",
              "<workbook>" + workbookPr + R"(<sheets><sheet name="Dates"/></sheets></workbook>)"},
             {"xl/styles.xml",
              R"(<styleSheet><numFmts><numFmt numFmtId="170" formatCode="d/m/yyyy\ h:mm"/>)"
              R"(</numFmts><cellXfs><xf/><xf numFmtId="170"/><xf numFmtId="10"/></cellXfs>)"
              R"(</styleSheet>)"},
             {"xl/worksheets/sheet1.xml",
              sheetData(R"(<row r="2"><c r="B2" s="1"><v>39339.640972222</v></c>)"
                        R"(<c r="D2" s="2"><v>0.0525</v></c><c r="E2"/></row>)"
                        R"(<row r="9"><c r="A9" t="b"><v>1</v></c></row>)")}});
    };
    // In the 1900 system, 39339.640972222 gives 2007-09-14 15:23. Empty A2 and C2 leave tabs
    // before and after B2, and E2 adds nothing. Rows 3 to 8 are absent and leave no line. 0.0525
    // under format 10 shows 5.25%.
    EXPECT_EQ(xlsxText(book(""), 1 << 20), "[Dates]\n\t2007-09-14 15:23\t\t5.25%\nTRUE");
    // Set to 1, the same serial falls 1462 days later, on 2011-09-15.
    EXPECT_EQ(xlsxText(book(R"(<workbookPr date1904="1"/>)"), 1 << 20),
              "[Dates]\n\t2011-09-15 15:23\t\t5.25%\nTRUE");
    // "false" keeps the 1900 system.
    EXPECT_EQ(xlsxText(book(R"(<workbookPr date1904="false"/>)"), 1 << 20),
              "[Dates]\n\t2007-09-14 15:23\t\t5.25%\nTRUE");
}

// Cells far apart in a tiny part: the tabs between them count as text, so the
// text stops at the cut or at what an answer line can hold.
TEST(OfficeXlsx, CellsFarApartStayBounded) {
    namespace Caps = OfficeFileExtractor::Caps;
    // XFD is the last column and XFE one past it.
    const std::string last = "XFD", pastLast = "XFE";
    // XFC gives Caps::columns - 2 tabs, so it is the column before the last.
    EXPECT_EQ(parseSheetXML(sheetData("<row><c r=\"XFC1\"><v>x</v></c></row>"), {}),
              Rows{std::string(Caps::columns - 2, '\t') + "x"});
    EXPECT_EQ(parseSheetXML(sheetData("<row><c r=\"" + last + "1\"><v>x</v></c></row>"), {}),
              Rows{std::string(Caps::columns - 1, '\t') + "x"});
    // A reference past the last column goes to the next column, here the first.
    EXPECT_EQ(parseSheetXML(sheetData("<row><c r=\"" + pastLast + "1\"><v>x</v></c></row>"), {}),
              Rows{"x"});

    // Every row repeats the references A1 and XFD1, yet each comes out as its own line: a
    // reference's row number does not place the row.
    std::string rows;
    for (size_t r = 1; r <= Caps::rows; ++r)
        rows += "<row><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>2</v></c></row>";
    std::string book = OfficePackages::zip({{"xl/worksheets/sheet1.xml", sheetData(rows)}});
    // The package is under 4000 bytes yet expands to about Caps::rows times Caps::columns tabs.
    ASSERT_LT(book.size(), size_t{4000});
    const std::string row = "1" + std::string(Caps::columns - 1, '\t') + "2";

    auto small = xlsxText(book, 1 << 20, 100'000);
    ASSERT_TRUE(small);
    // Seven rows are more than the cut needs, so only their first 100,000 characters are compared.
    EXPECT_EQ(cut(*small, 100'000), cut("[Sheet1]\n" + row + "\n" + row + "\n" + row + "\n" + row +
                                            "\n" + row + "\n" + row + "\n" + row,
                                        100'000));
    // The output stops close to the cut instead of building every row.
    EXPECT_LE(small->size(), size_t{200'000});
    auto whole = xlsxText(book, 1 << 20, 100'000'000);
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), LocalOCRWorkerWire::maximumMessageBytes);
    // With a large cap, the message byte limit stops the text within one row and its line break,
    // Caps::columns + 2 bytes.
    EXPECT_LE(whole->size(), LocalOCRWorkerWire::maximumMessageBytes + Caps::columns + 2);
    // 9 is the length of "[Sheet1]\n", followed by two whole rows and their line breaks.
    EXPECT_EQ(whole->substr(0, 9 + 2 * (row.size() + 1)), "[Sheet1]\n" + row + "\n" + row + "\n");
}

}  // namespace

namespace {

// The calendar of the standard library, a second opinion on serial dates.
std::string isoDate(std::chrono::sys_days day) {
    // The standard library's calendar, written as YYYY-MM-DD.
    std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// A full sheet of dated rows, through the package and its archive: every
// row's date, time and percentage as the calendar and the format give them.
TEST(OfficeXlsx, AFullSheetOfDatesAgreesWithTheCalendar) {
    using namespace std::chrono;
    namespace Caps = OfficeFileExtractor::Caps;
    // Serial 0 is 1899-12-30 in the 1900 system, so serials from 61 on match the real calendar. In
    // the 1904 system serial 0 is 1904-01-01.
    const sys_days epoch1900 = year(1899) / December / 30, epoch1904 = year(1904) / January / 1;
    // `step` spreads Caps::rows serials from 61 up toward 9999-12-31.
    const int64_t lastSerial = 2958465, step = lastSerial / Caps::rows;
    std::string rows, expected1900, expected1904;
    for (size_t r = 1; r <= Caps::rows; ++r) {
        int64_t serial = 61 + static_cast<int64_t>(r - 1) * step;
        // Minutes advance by 37 per row and wrap at a day: row 40 gives 1480 % 1440 = 40, shown as
        // 00:40.
        int64_t minutes = static_cast<int64_t>(r * 37 % 1440);
        std::string n = std::to_string(r);
        char time[8], value[32];
        std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(minutes / 60),
                      static_cast<int>(minutes % 60));
        // Whole minutes as a fraction of a day, then a second less than half a
        // second more, which rounds away.
        std::snprintf(value, sizeof value, "%.10f",
                      static_cast<double>(serial) + (minutes * 60 + 0.4) / 86400.0);
        // Column A holds the whole serial under style 1 (format 14), C the fractional serial under
        // style 2, and D the value r.005 under style 3 (format 10). B is empty and shows as a tab.
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"1\"><v>" + std::to_string(serial) +
                "</v></c><c r=\"C" + n + "\" s=\"2\"><v>" + value + "</v></c><c r=\"D" + n +
                "\" s=\"3\"><v>" + std::to_string(r) + ".005</v></c></row>";
        // r.005 as a percentage with two decimals: row 1's 1.005 shows as 100.50%.
        std::string percent = std::to_string(r * 100) + ".50%";
        // Each row's line: the date, the empty cell, the date with its time, then the percentage.
        expected1900 += "\n" + isoDate(epoch1900 + days(serial)) + "\t\t" +
                        isoDate(epoch1900 + days(serial)) + " " + time + "\t" + percent;
        expected1904 += "\n" + isoDate(epoch1904 + days(serial)) + "\t\t" +
                        isoDate(epoch1904 + days(serial)) + " " + time + "\t" + percent;
    }
    for (bool date1904 : {false, true}) {
        std::string book = OfficePackages::zip(
            {{"xl/workbook.xml", std::string("<workbook><workbookPr date1904=\"") +
                                     (date1904 ? "1" : "0") +
                                     "\"/><sheets><sheet name=\"D\"/></sheets></workbook>"},
             {"xl/styles.xml",
              R"(<styleSheet><numFmts><numFmt numFmtId="200" formatCode="yyyy-mm-dd hh:mm"/>)"
              R"(</numFmts><cellXfs><xf/><xf numFmtId="14"/><xf numFmtId="200"/>)"
              R"(<xf numFmtId="10"/></cellXfs></styleSheet>)"},
             {"xl/worksheets/sheet1.xml", sheetData(rows)}});
        // A 4 MB entry limit and 10 million characters, so no cap cuts the sheet and every row is
        // compared.
        EXPECT_EQ(xlsxText(book, 1 << 22, 10'000'000),
                  "[D]" + (date1904 ? expected1904 : expected1900))
            << date1904;
    }
}

}  // namespace
