#include <gtest/gtest.h>

#include <chrono>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorInternal.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using OfficeFileExtractor::extractXlsx;
using OfficeFileExtractor::parseSheetXML;
using OfficePackages::Sheet;
using Rows = std::vector<std::string>;

namespace {

std::string sheetData(const std::string& rows) {
    return R"(<worksheet xmlns="urn:s"><sheetData>)" + rows + "</sheetData></worksheet>";
}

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
    const OfficeFileExtractor::SharedStrings table = {"zero", "one", "two"};
    struct Case {
        const char* name;
        std::string rows;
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
         {"two\tzero\t\t\tx1\t 1\t99999999999999999999\t+-1\t"}},
        {"references are not read: present cells only",
         R"(<row><c r="A1"/><c r="B1"><v>mid</v></c><c r="C1"/></row><row><c r="D2"><v>d</v></c></row>)",
         {"\tmid\t", "d"}},
        {"rows without content are not kept",
         R"(<row/><row><c/><c><v></v></c></row><row><c t="s"><v>7</v></c></row><row><c><v>x</v></c></row>)",
         {"x"}},
        {"values are copied unchanged",
         "<row><c><v>a\tb</v></c><c><v>line\nbreak</v></c><c><v>&lt;&amp;&#x263A;</v></c></row>",
         {"a\tb\tline\nbreak\t<&\u263a"}},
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
    for (const auto& c : cases)
        EXPECT_EQ(parseSheetXML(sheetData(c.rows), table), c.expected) << c.name;
}

TEST(OfficeXlsx, SharedStringsSheetsAndRelationships) {
    EXPECT_EQ(
        OfficeFileExtractor::parseSharedStringsXML(
            R"(<sst xmlns="urn:s"><si><t>plain</t></si><si><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r></si>)"
            R"(<si/><si><t xml:space="preserve"> sp </t></si><t>outside</t><x:si><x:t>x</x:t></x:si></sst>)")
            .toVector(),
        (Rows{"plain", "rich", "", " sp ", "x"}));
    auto sheets = [](std::string_view xml) {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& s : OfficeFileExtractor::parseWorkbookXML(xml))
            out.emplace_back(s.name, s.relationship);
        return out;
    };
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        sheets(
            R"(<workbook><sheets><sheet name="One" sheetId="1" r:id="rId7"/><sheet sheetId="2"/>)"
            R"(<sheet name="Two ] &amp; [x]"/></sheets><sheet name="Three" rel:id="a"/></workbook>)"),
        (Pairs{{"One", "rId7"}, {"Two ] & [x]", ""}, {"Three", "a"}}));
    EXPECT_EQ(
        sheets(
            R"(<x:workbook xmlns:x="urn:s"><x:sheets><x:sheet name="One" r:id="r1"/></x:sheets></x:workbook>)"),
        (Pairs{{"One", "r1"}}));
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
    TestSupport::TempDir dir;
    std::string book = dir.write(
        "book.xlsx",
        OfficePackages::xlsx(
            {{"Budget", {{"Item", "Cost"}, {"Rent", "1200"}, {"", ""}, {"Food", "300.5"}}},
             {"Empty", {{"", ""}}},
             {"Notes [draft]", {{"", "remember", ""}}}}));
    EXPECT_EQ(extractXlsx(book, 1 << 20),
              "[Budget]\nItem\tCost\nRent\t1200\nFood\t300.5\n\n[Notes [draft]]\n\tremember\t");
}

TEST(OfficeXlsx, RowAndSheetCaps) {
    TestSupport::TempDir dir;
    auto rowsOf = [](int n) {
        std::vector<Rows> rows;
        for (int i = 1; i <= n; ++i) rows.push_back({"r" + std::to_string(i)});
        return rows;
    };
    auto lines = [](int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s += "\nr" + std::to_string(i);
        return s;
    };
    std::string cap =
        dir.write("cap.xlsx", OfficePackages::xlsx({{"A", rowsOf(1000)}, {"B", rowsOf(1001)}}));
    EXPECT_EQ(extractXlsx(cap, 1 << 20), "[A]" + lines(1, 1000) + "\n\n[B]" + lines(1, 1000) +
                                             "\n\u2026 (1 more rows truncated)");

    std::vector<Sheet> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back({"S" + std::to_string(i), {{"v" + std::to_string(i)}}});
    std::string expected;
    for (int i = 1; i <= 10; ++i)
        expected += (i > 1 ? "\n\n[S" : "[S") + std::to_string(i) + "]\nv" + std::to_string(i);
    EXPECT_EQ(extractXlsx(dir.write("twelve.xlsx", OfficePackages::xlsx(twelve)), 1 << 20),
              expected);

    // Content only past the tenth position is never reached.
    for (int i = 0; i < 10; ++i) twelve[i].rows = {{""}};
    EXPECT_EQ(extractXlsx(dir.write("late.xlsx", OfficePackages::xlsx(twelve)), 1 << 20),
              std::nullopt);
}

TEST(OfficeXlsx, EntriesAreChosenByPosition) {
    TestSupport::TempDir dir;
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
    for (const auto& c : cases)
        EXPECT_EQ(extractXlsx(dir.write("p.xlsx", OfficePackages::zip(c.entries)), 1 << 20), c.text)
            << c.name;
    EXPECT_THROW(extractXlsx(dir.write("p.xlsx", "not a zip"), 1 << 20),
                 OfficeFileExtractor::UnreadablePackage);
}

// Tabs reordered, parts not numbered 1..n, prefixed parts: each sheet's rows
// under its own name, found through the workbook's relationships.
TEST(OfficeXlsx, SheetsFindTheirPartsThroughRelationships) {
    TestSupport::TempDir dir;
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
    for (const auto& c : cases)
        EXPECT_EQ(extractXlsx(dir.write("r.xlsx", OfficePackages::zip(c.entries)), 1 << 20), c.text)
            << c.name;

    // The cap counts sheets in tab order, whichever parts they name.
    std::vector<OfficePackages::Entry> reordered = {{"xl/workbook.xml", ""}};
    std::string workbook = "<workbook><sheets>";
    std::string relationships = "<Relationships>";
    for (int tab = 12; tab >= 1; --tab) {
        std::string n = std::to_string(tab);
        workbook += "<sheet name=\"T" + n + "\" r:id=\"r" + n + "\"/>";
        relationships +=
            "<Relationship Id=\"r" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        reordered.push_back({"xl/worksheets/sheet" + n + ".xml", worksheet({{"v" + n}})});
    }
    reordered[0].data = workbook + "</sheets></workbook>";
    reordered.push_back({"xl/_rels/workbook.xml.rels", relationships + "</Relationships>"});
    std::string expected;
    for (int tab = 12; tab >= 3; --tab)
        expected +=
            (tab < 12 ? "\n\n[T" : "[T") + std::to_string(tab) + "]\nv" + std::to_string(tab);
    EXPECT_EQ(extractXlsx(dir.write("twelve.xlsx", OfficePackages::zip(reordered)), 1 << 20),
              expected);
}

TEST(OfficeXlsx, AnyEntryOverTheLimitFailsTheWholeWorkbook) {
    TestSupport::TempDir dir;
    const std::string small = worksheet({{"fine"}});
    const std::string large = worksheet({{std::string(5000, 'x')}});
    const std::string workbook =
        R"(<workbook><sheets><sheet name="A"/><sheet name="B"/></sheets></workbook>)";
    const int64_t limit = 1000;
    ASSERT_LE(small.size(), size_t(limit));

    std::vector<OfficePackages::Entry> cases[] = {
        {{"xl/workbook.xml", workbook},
         {"xl/worksheets/sheet1.xml", small},
         {"xl/worksheets/sheet2.xml", large}},
        {{"xl/sharedStrings.xml", "<sst><si><t>" + std::string(2000, 's') + "</t></si></sst>"},
         {"xl/worksheets/sheet1.xml", small}},
        {{"xl/workbook.xml", "<workbook>" + std::string(2000, ' ') + "</workbook>"},
         {"xl/worksheets/sheet1.xml", small}},
    };
    for (const auto& entries : cases) {
        std::string path = dir.write("big.xlsx", OfficePackages::zip(entries));
        EXPECT_THROW(extractXlsx(path, limit), LocalTextExtractionCore::LimitExceeded);
    }
    // The same worksheet at exactly the limit is read.
    std::string exact = worksheet({{std::string(limit - worksheet({{""}}).size(), 'x')}});
    ASSERT_EQ(exact.size(), size_t(limit));
    EXPECT_TRUE(extractXlsx(
        dir.write("exact.xlsx", OfficePackages::zip({{"xl/worksheets/sheet1.xml", exact}})),
        limit));
}

}  // namespace

namespace {

std::string cut(std::string text, int64_t characters) {
    if (auto at = Unicode::cutAfterCharacters(text, characters)) text.resize(*at);
    return text;
}

// Stopping early gives the same first characters as building everything, also
// where a character spans two appends (CR at a row's end, LF of the next) or
// holds many code points.
TEST(OfficeXlsx, TheTextStopsOnlyOnceItsCutIsSettled) {
    TestSupport::TempDir dir;
    std::string book = dir.write(
        "tricky.xlsx",
        OfficePackages::xlsx(
            {{"S\u0301", {{"e\u0301\u0301\u0301", "x\r"}, {"\U0001F469\u200D\U0001F4BB", "a"}}},
             {"Two",
              {{"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", "\u1100\u1161\u11A8"},
               {"line\r"},
               {"end"}}}}));
    const std::string full = *extractXlsx(book, 1 << 20);
    const int64_t characters = Unicode::countCharacters(full);
    for (int64_t n = 0; n <= characters + 1; ++n) {
        auto text = extractXlsx(book, 1 << 20, n);
        ASSERT_TRUE(text) << n;
        EXPECT_EQ(cut(*text, n), cut(full, n)) << n;
    }
    EXPECT_EQ(extractXlsx(book, 1 << 20, -3), extractXlsx(book, 1 << 20, 0));
}

// 1.7 kB: one shared string of 1 MB referenced by 4,000 cells. Its text would be
// 4 GB; no more is built than the cut or an answer line can hold.
TEST(OfficeXlsx, OneSharedStringReferencedByThousandsOfCellsStaysBounded) {
    TestSupport::TempDir dir;
    std::string row;
    for (int i = 0; i < 4000; ++i) row += R"(<c t="s"><v>0</v></c>)";
    std::string book = dir.write(
        "amplify.xlsx",
        OfficePackages::zip(
            {{"xl/sharedStrings.xml",
              "<sst><si><t>" + std::string(1'000'000, 'A') + "</t></si></sst>"},
             {"xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)"},
             {"xl/worksheets/sheet1.xml",
              "<worksheet><sheetData><row>" + row + "</row></sheetData></worksheet>"}}));
    ASSERT_LT(TestSupport::readFile(book).size(), size_t{8000});

    auto start = std::chrono::steady_clock::now();
    auto small = extractXlsx(book, 64 << 20, 100'000);
    ASSERT_TRUE(small);
    EXPECT_EQ(cut(*small, 100'000), "[S]\n" + std::string(99'996, 'A'));
    EXPECT_LE(small->size(), size_t{2'000'000});

    auto large = extractXlsx(book, 64 << 20, 10'000'000);
    ASSERT_TRUE(large);
    EXPECT_GT(large->size(), LocalOCRWorkerWire::maximumMessageBytes);
    EXPECT_LE(large->size(), LocalOCRWorkerWire::maximumMessageBytes + 1'000'010);
    EXPECT_EQ(large->substr(0, 4'000'000),
              "[S]\n" + std::string(1'000'000, 'A') + "\t" + std::string(1'000'000, 'A') + "\t" +
                  std::string(1'000'000, 'A') + "\t" + std::string(999'993, 'A'));

    LocalTextExtractionCore::Limits limits = TestSupport::generousLimits();
    limits.textCharacters = 100'000;
    auto outcome =
        LocalTextExtractionCore::extract(book, LocalTextExtractionCore::Kind::xlsx, limits);
    EXPECT_EQ(outcome.text, "[S]\n" + std::string(99'996, 'A'));
    EXPECT_FALSE(outcome.failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT(TestSupport::peakResidentBytes(), 300LL << 20);
}

}  // namespace
