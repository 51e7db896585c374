#include <gtest/gtest.h>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorInternal.h"
#include "Tests/OfficePackages.h"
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
        {"prefixed elements are other elements", R"(<x:row><x:c><x:v>1</x:v></x:c></x:row>)", {}},
        {"a part cut off keeps the rows before the cut",
         "<row><c><v>kept</v></c></row><row><c><v>lo",
         {"kept"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSheetXML(sheetData(c.rows), table), c.expected) << c.name;
}

TEST(OfficeXlsx, SharedStringsAndSheetNames) {
    EXPECT_EQ(
        OfficeFileExtractor::parseSharedStringsXML(
            R"(<sst xmlns="urn:s"><si><t>plain</t></si><si><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r></si>)"
            R"(<si/><si><t xml:space="preserve"> sp </t></si><t>outside</t></sst>)"),
        (Rows{"plain", "rich", "", " sp "}));
    EXPECT_EQ(OfficeFileExtractor::parseWorkbookXML(
                  R"(<workbook><sheets><sheet name="One" sheetId="1"/><sheet sheetId="2"/>)"
                  R"(<sheet name="Two ] &amp; [x]"/></sheets><sheet name="Three"/></workbook>)"),
              (Rows{"One", "Two ] & [x]", "Three"}));
    EXPECT_EQ(
        OfficeFileExtractor::parseWorkbookXML(
            R"(<x:workbook xmlns:x="urn:s"><x:sheets><x:sheet name="One"/></x:sheets></x:workbook>)"),
        Rows{});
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
    EXPECT_EQ(extractXlsx(dir.write("p.xlsx", "not a zip"), 1 << 20), std::nullopt);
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
