// The binary workbook reader on record streams the tests build: cells of
// every kind as shown, strings split across continuation records, sheets in
// tab order under the XLSX reader's caps, version 5 code pages, and the
// streams it refuses. Then a workbook LibreOffice wrote, through the built
// worker: its text, the request's limits, and the files it cannot read.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorXls.h"
#include "Tests/Support/TestSupport.h"

using OfficeFileExtractor::readWorkbookStream;

namespace {

// Little-endian bytes of `value`, lowest first, keeping only `bytes` of them: le(0x1234, 2) gives
// 0x34 then 0x12. Higher bytes are dropped, so a length too large for its field wraps silently.
std::string le(uint64_t value, size_t bytes) {
    std::string out;
    for (size_t k = 0; k < bytes; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
    return out;
}

// A record as the reader walks the stream: a two-byte type, a two-byte data length, then the data.
// Data longer than 65535 bytes would wrap its length.
std::string record(uint16_t type, const std::string& data) {
    return le(type, 2) + le(data.size(), 2) + data;
}

// A version 8 string of one-byte characters (the first 256 code points), its
// length in `lengthBytes` bytes.
std::string narrow(const std::string& latin1, size_t lengthBytes = 2) {
    // The zero byte between length and characters is the flags byte, which `wide` sets to one.
    return le(latin1.size(), lengthBytes) + '\0' + latin1;
}

// Each UTF-16 code unit as two little-endian bytes, with no length or flags, for characters that
// run on in a later record.
std::string utf16(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += le(unit, 2);
    return out;
}

std::string wide(const std::u16string& text, size_t lengthBytes = 2) {
    return le(text.size(), lengthBytes) + '\x01' + utf16(text);
}

// The six bytes every cell record starts with. Style 15 shows as General both where no styles are
// listed and after the sixteen General styles of `generalStyles`.
std::string at(uint16_t row, uint16_t column, uint16_t style = 15) {
    return le(row, 2) + le(column, 2) + le(style, 2);
}

// After the cell's six bytes, the value's IEEE 754 bits as eight little-endian bytes.
std::string number(uint16_t row, uint16_t column, double value, uint16_t style = 15) {
    return record(0x0203, at(row, column, style) + le(std::bit_cast<uint64_t>(value), 8));
}

// A cell that points into the shared-string table by a four-byte, zero-based index. An index past
// the table leaves the cell empty, as the third case of CellsAsShown shows.
std::string sharedString(uint16_t row, uint16_t column, uint32_t index) {
    return record(0x00FD, at(row, column) + le(index, 4));
}

// `text` must already carry its length, from `narrow` or `wide`, or the bare one-byte length of
// version 5.
std::string label(uint16_t row, uint16_t column, const std::string& text) {
    return record(0x0204, at(row, column) + text);
}

// A formula cell whose cached result is the 8 bytes given, then its (empty) formula.
std::string formula(uint16_t row, uint16_t column, const std::string& result, uint16_t style = 15) {
    // The eight result bytes come after the cell's six; the eight zero bytes after them leave the
    // formula itself empty.
    return record(0x0006, at(row, column, style) + result + le(0, 2) + le(0, 4) + le(0, 2));
}
// Eight result bytes ending in 0xFFFF, with `kind` choosing what the cached result is. The
// expected texts show kind 0 taking its text from the next string record, 1 a boolean, 2 an error
// code and 3 nothing.
std::string special(uint8_t kind, uint8_t value) {
    return le(kind, 1) + '\0' + le(value, 1) + std::string(3, '\0') + "\xFF\xFF";
}

// Both four-byte counts are the item count, and the items must already be encoded by `narrow` or
// `wide`. Everything goes into one record, so the items must fit in one record's length.
std::string sst(const std::vector<std::string>& items) {
    std::string data = le(items.size(), 4) + le(items.size(), 4);
    for (const auto& item : items) data += item;
    return record(0x00FC, data);
}

std::string format(uint16_t id, const std::string& code) {
    // A number format: a two-byte id, then the code as a version 8 string.
    return record(0x041E, le(id, 2) + narrow(code));
}
// A 20-byte cell style whose second field is the format id. Cells name styles by the order the
// style records come in, counting from zero, so after `generalStyles` the first style added is 16.
std::string xf(uint16_t formatId) {
    return record(0x00E0, le(0, 2) + le(formatId, 2) + std::string(16, '\0'));
}
// Sixteen cell styles of General, as writers put them first.
std::string generalStyles() {
    std::string out;
    for (int k = 0; k < 16; ++k) out += xf(0);
    return out;
}

// Version 0x0600 gets 12 zero bytes after the part code and any other version gets 4. Here part 5
// opens the global part, 0x10 a sheet and 0x20 the chart in the sheets test.
std::string bof(uint16_t version, uint16_t part) {
    return record(0x0809,
                  le(version, 2) + le(part, 2) + std::string(version == 0x0600 ? 12 : 4, '\0'));
}
// Every part, global or sheet, ends with this empty record.
const std::string eof = record(0x000A, "");

// A sheet as `workbook` lays it out: its tab name, the raw cell records placed between its own
// begin and end records, and the hidden byte written into its listing.
struct Sheet {
    std::string name;
    std::string cells;
    uint8_t hidden = 0;
    std::optional<uint32_t> listedOffset = {};  // where the listing says it starts, if not there
};

// A workbook stream: the global records, one listing per sheet, then each
// sheet's part. `version` 0x0500 writes names in one-byte characters.
std::string workbook(const std::string& globals, const std::vector<Sheet>& sheets,
                     uint16_t version = 0x0600) {
    // Version 8 names take a one-byte length and a zero flags byte. Version 5 names take a
    // one-byte length followed by the raw bytes in the stream's code page.
    auto name = [&](const std::string& text) {
        return version == 0x0600 ? narrow(text, 1) : le(text.size(), 1) + text;
    };
    // The global part's full size must be known before any listing is written, because each
    // listing holds the absolute offset of its sheet's part. Each listing is a 4-byte header plus
    // 4 offset bytes, the hidden byte, a zero byte and the name.
    size_t globalBytes = bof(version, 5).size() + globals.size() + eof.size();
    for (const auto& sheet : sheets) globalBytes += 4 + 6 + name(sheet.name).size();
    std::string listings, parts;
    for (const auto& sheet : sheets) {
        // By default the offset is the global part's size plus the parts laid down before this
        // one. The first sheet thus starts right after the global end record.
        uint32_t offset = sheet.listedOffset.value_or(globalBytes + parts.size());
        listings += record(0x0085, le(offset, 4) + le(sheet.hidden, 1) + '\0' + name(sheet.name));
        parts += bof(version, 0x10) + sheet.cells + eof;
    }
    // The caller's globals come before the listings, so code page, format and date-system records
    // precede them.
    return bof(version, 5) + globals + listings + eof + parts;
}

// With no character cap the whole text comes back. A null result reads as "<nothing>", which the
// case cut inside the global part expects.
std::string textOf(const std::string& stream, int64_t characters = INT64_MAX) {
    return readWorkbookStream(stream, characters).value_or("<nothing>");
}

TEST(OfficeXls, CellsAsShown) {
    // Index 0 is a one-byte string and index 1 a wide one, so cell (0,0) below shows the wide one.
    // The third case's index 9 lies past this two-item table.
    const std::string strings = sst({narrow("zero"), wide(u"\u65e5\u672c")});
    // In the first case the four-byte numbers keep flags in their two low bits. 42<<2|2 shows as
    // 42, 1234<<2|3 as 12.34, and the upper half of 2.5's bits as 2.5. The record at (1,1) holds
    // two such numbers, for columns 1 and 2, and ends with the last column. The three records
    // after it give true, error 7 shown as #DIV/0!, and false.
    struct Case {
        const char* name;
        // The shared-string table, plus in the format cases the format, style and date-system
        // records.
        std::string globals;
        std::string cells;
        // In the format case, 45366 under built-in format 14 shows as 2024-03-15, and 0.125 under
        // 9 shows as 13%. In the 1904 case, 43904 is 1462 less and gives the same day, and a
        // cached 0.0 gives that system's first day.
        std::string expected;
    } cases[] = {
        {"text, numbers in their four forms, booleans and errors", strings,
         sharedString(0, 0, 1) + label(0, 1, wide(u"Gr\u00fc\u00dfe")) + number(0, 2, 1.5) +
             record(0x027E, at(0, 3) + le(42 << 2 | 2, 4)) +
             record(0x027E, at(0, 4) + le(1234 << 2 | 3, 4)) +
             record(0x027E, at(0, 5) + le(std::bit_cast<uint64_t>(2.5) >> 32, 4)) +
             record(0x00BD, at(1, 1).substr(0, 4) + le(15, 2) + le(7 << 2 | 2, 4) + le(15, 2) +
                                le(-3 * 4 | 2, 4) + le(2, 2)) +
             record(0x0205, at(1, 3) + std::string("\x01\x00", 2)) +
             record(0x0205, at(1, 4) + "\x07\x01") +
             record(0x0205, at(1, 5) + std::string("\x00\x00", 2)),
         "[S]\n\u65e5\u672c\tGr\u00fc\u00dfe\t1.5\t42\t12.34\t2.5\n\t7\t-3\tTRUE\t#DIV/0!\tFALSE"},
        {"formulas give their cached results; text comes in the record after", strings,
         formula(0, 0, le(std::bit_cast<uint64_t>(0.25), 8)) + formula(0, 1, special(0, 0)) +
             record(0x04BC, "shared formula") + record(0x0207, narrow("text result")) +
             formula(0, 2, special(1, 1)) + formula(0, 3, special(2, 0x2A)) +
             formula(0, 4, special(3, 0)) + formula(0, 5, special(0, 0)) + number(0, 6, 9) +
             record(0x0207, narrow("late")) + record(0x0207, narrow("stray")),
         "[S]\n0.25\ttext result\tTRUE\t#N/A\t\t\t9"},
        {"rows and columns by number whatever the order; a later value wins; empty rows go",
         strings,
         number(5, 2, 3) + number(1, 0, 1) + number(5, 0, 2) + label(3, 0, narrow("")) +
             sharedString(7, 1, 9) + number(1, 0, 4),
         "[S]\n4\n2\t\t3"},
        {"number formats from the cell style: own codes, built-in ones, General for text",
         strings + format(164, "0.000") + generalStyles() + xf(164) + xf(14) + xf(9) + xf(49) +
             xf(2),
         number(0, 0, 1.5, 16) + number(0, 1, 45366, 17) + number(0, 2, 0.125, 18) +
             number(0, 3, 0.1, 19) + number(0, 4, 7, 20) + number(0, 5, 7, 99),
         "[S]\n1.500\t2024-03-15\t13%\t0.1\t7.00\t7"},
        {"the 1904 date system", strings + record(0x0022, le(1, 2)) + generalStyles() + xf(14),
         number(0, 0, 43904, 16) + formula(0, 1, le(std::bit_cast<uint64_t>(0.0), 8), 16),
         "[S]\n2024-03-15\t1904-01-01"},
    };
    // In the second case, a text result is taken from the string record after its formula even
    // with an unrelated record between them, but not once another cell has come. "late" and
    // "stray" are dropped, so (0,5) stays empty. In the third case the second value at (1,0)
    // replaces the first, and rows 3 and 7, empty or pointing past the table, leave no line. Style
    // 19 names format 49, text, and shows General, as does style 99, past the table.
    for (const auto& c : cases)
        EXPECT_EQ(textOf(workbook(c.globals, {{"S", c.cells}})), c.expected) << c.name;
}

// The shared-string table runs on in continuation records. Where characters
// go on in the next one, it starts with a flags byte that may switch between
// one and two bytes a character; a string header, formatting runs and
// phonetic data run on without one.
TEST(OfficeXls, SharedStringsRunOnAcrossContinuationRecords) {
    // A rich string: three one-byte characters, a flags byte that announces a two-byte run count
    // of 2, then eight bytes of run data. Its last three bytes go into the next record.
    const std::string rich = le(3, 2) + '\x08' + le(2, 2) + "abc" + le(0, 8);  // two runs
    // A string with phonetic data: a flags byte that announces a four-byte phonetic size of 5, the
    // two characters, then the five phonetic bytes the reader must skip.
    const std::string phonetic = le(2, 2) + '\x04' + le(5, 4) + "de" + "12345";
    std::string data = le(5, 4) + le(5, 4);
    // The header promises five characters with flags zero, but only "Gr" fits before the record
    // ends.
    data += le(5, 2) + '\0' + "Gr";  // "Grüße": two characters here, three wide after
    std::string first = data;
    // The continuation opens with flags 1, so the remaining three characters are read at two bytes
    // each. Then comes all of the rich string except its last three run bytes.
    std::string second = "\x01" + utf16(u"\u00fc\u00dfe") + rich.substr(0, rich.size() - 3);
    // The run bytes continue with no flags byte. The phonetic string follows whole, then only the
    // length of the fourth string's header.
    std::string third = rich.substr(rich.size() - 3) + phonetic + le(4, 2);
    // A header runs on without a continuation flags byte, so this zero is the fourth string's own
    // flags byte.
    std::string fourth = std::string("\x00", 1) + "last";  // the rest of its header first
    // A whole string on its own in a fifth record.
    std::string fifth = narrow("more");
    std::string stream =
        workbook(record(0x00FC, first) + record(0x003C, second) + record(0x003C, third) +
                     record(0x003C, fourth) + record(0x003C, fifth),
                 {{"S", sharedString(0, 0, 0) + sharedString(0, 1, 1) + sharedString(0, 2, 2) +
                            sharedString(0, 3, 3) + sharedString(0, 4, 4)}});
    EXPECT_EQ(textOf(stream), "[S]\nGr\u00fc\u00dfe\tabc\tde\tlast\tmore");
}

TEST(OfficeXls, SheetsInTabOrderUnderTheCaps) {
    // Each sheet from where its listing says, whatever the order of the parts;
    // a chart inside a sheet has cells of its own.
    std::string chart = bof(0x0600, 0x20) + number(0, 1, 99) + eof;
    // The chart inside First holds a 99 that never shows, and its end record does not end First,
    // so the cell after it still lands in First's row 1. The hidden sheet is read. The empty sheet
    // leaves no section and no separator.
    std::string book = workbook("", {{"First", number(0, 0, 1) + chart + number(1, 0, 1)},
                                     {"Second", number(0, 0, 2)},
                                     {"Hidden", number(0, 0, 3), 1},
                                     {"Empty", ""}});
    EXPECT_EQ(textOf(book), "[First]\n1\n1\n\n[Second]\n2\n\n[Hidden]\n3");
    // The begin record of a sheet part. It is searched for to learn where the two parts of
    // `stored` start.
    const std::string sheetStart = bof(0x0600, 0x10);
    const std::string stored = workbook("", {{"B", number(0, 0, 2)}, {"A", number(0, 0, 1)}});
    // The global part's begin record carries 5 rather than 0x10, so no search matches it;
    // searching from first + 1 finds the second sheet part.
    const auto first = static_cast<uint32_t>(stored.find(sheetStart));
    const auto second = static_cast<uint32_t>(stored.find(sheetStart, first + 1));
    // The same stream, its listings pointing at each other's parts.
    std::string swapped =
        workbook("", {{"B", number(0, 0, 2), 0, second}, {"A", number(0, 0, 1), 0, first}});
    // Swapping offsets leaves the layout unchanged. B's listing names the part holding 1 and A's
    // the part holding 2, and each tab reads the part its listing names.
    EXPECT_EQ(textOf(swapped), "[B]\n1\n\n[A]\n2");

    // Listings that point nowhere or into the global part: the parts in their stored order.
    EXPECT_EQ(textOf(workbook("", {{"A", number(0, 0, 1), 0, 3}, {"B", number(0, 0, 2), 0, 0}})),
              "[A]\n1\n\n[B]\n2");

    // Twelve sheets against a cap of ten: S1 to S10 come out, each followed by a blank line, then
    // the note for the two left out.
    std::vector<Sheet> twelve;
    for (int k = 1; k <= 12; ++k) twelve.push_back({"S" + std::to_string(k), number(0, 0, k)});
    std::string expected;
    for (int k = 1; k <= 10; ++k)
        expected += "[S" + std::to_string(k) + "]\n" + std::to_string(k) + "\n\n";
    EXPECT_EQ(textOf(workbook("", twelve)), expected + "\u2026 (2 more sheets truncated)");

    // 1000 rows fill the row cap exactly and 1001 cross it. Row r holds the number r.
    for (uint16_t rows : {1000, 1001}) {
        std::string cells;
        // Rows are written from rows-1 down to 0, yet the text lists them by row number.
        for (uint16_t r = rows; r-- > 0;) cells += number(r, 0, r);  // stored last row first
        std::string text = textOf(workbook("", {{"Rows", cells}, {"Next", number(0, 0, 5)}}));
        EXPECT_TRUE(text.starts_with("[Rows]\n0\n1\n2\n")) << rows;
        EXPECT_EQ(text.ends_with("\n999\n\u2026 (1 more rows truncated)\n\n[Next]\n5"),
                  rows == 1001)
            << rows;
        // At exactly 1000 rows no note appears, and the next sheet follows after one blank line.
        EXPECT_EQ(text.ends_with("\n999\n\n[Next]\n5"), rows == 1000) << rows;
    }
}

TEST(OfficeXls, Version5StreamsReadInTheirCodePage) {
    const std::string cyrillic = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in windows-1251
    struct Case {
        const char* name;
        uint16_t codePage;
        std::string expected;
    } cases[] = {
        {"windows-1251", 1251, "\u041f\u0440\u0438\u0432\u0435\u0442"},
        {"an older writer's number for windows-1252", 0x8001,
         "\u00cf\u00f0\u00e8\u00e2\u00e5\u00f2"},
        {"a code page without a converter: windows-1252", 9999,
         "\u00cf\u00f0\u00e8\u00e2\u00e5\u00f2"},
    };
    for (const auto& c : cases) {
        // The code page record carries the case's number. In version 5 the format code has a
        // one-byte length and no flags byte, and it becomes style 16 after the sixteen General
        // styles.
        std::string globals = record(0x0042, le(c.codePage, 2)) +
                              record(0x041E, le(164, 2) + le(5, 1) + "0.0 x") + generalStyles() +
                              xf(164);
        // The label and the formula's string result below both use a two-byte length and raw
        // bytes. The sheet name uses the same bytes, so name and cell decode through the same code
        // page.
        std::string cells = record(0x0204, at(0, 0) + le(cyrillic.size(), 2) + cyrillic) +
                            number(0, 1, 2, 16) + formula(1, 0, special(0, 0)) +
                            record(0x0207, le(3, 2) + "abc");
        // 0x0500 makes `workbook` write version 5 begin records and one-byte names. The number 2
        // under "0.0 x" shows as "2.0 x".
        EXPECT_EQ(textOf(workbook(globals, {{cyrillic, cells}}, 0x0500)),
                  "[" + c.expected + "]\n" + c.expected + "\t2.0 x\nabc")
            << c.name;
    }
}

TEST(OfficeXls, RefusesEncryptedAndOlderStreamsAndReadsDamagedOnes) {
    // Two rows, holding 1 and 2.
    const std::string cells = number(0, 0, 1) + number(1, 0, 2);
    const std::string book = workbook("", {{"S", cells}});
    struct Refused {
        const char* name;
        std::string stream;
    } refused[] = {
        {"encrypted", workbook(record(0x002F, le(1, 2) + std::string(52, '\0')), {{"S", cells}})},
        {"version 4", record(0x0409, le(0, 2) + le(0x10, 2) + le(0, 2)) + cells + eof},
        {"empty", ""},
        {"no records", "not a workbook at all"},
    };
    // Each of these throws rather than giving empty text.
    for (const auto& r : refused)
        EXPECT_THROW(readWorkbookStream(r.stream), OfficeFileExtractor::UnreadableWorkbook)
            << r.name;

    // Damaged streams give what can be read. Cutting three bytes into the last cell record keeps
    // only row 0. A cut at byte 30, inside the only listing, gives no text. A stream with no
    // listings reads its first part as Sheet1. Six-byte cell records give empty cells without
    // stopping the cell that follows.
    struct Read {
        const char* name;
        std::string stream;
        std::string expected;
    } read[] = {
        {"cut inside the last record", book.substr(0, book.size() - eof.size() - 3), "[S]\n1"},
        {"cut inside the global part", book.substr(0, 30), "<nothing>"},
        {"no sheet listed: the first part, as the first sheet",
         bof(0x0600, 5) + eof + bof(0x0600, 0x10) + cells + eof, "[Sheet1]\n1\n2"},
        {"cell records too short for their values",
         workbook("", {{"S", record(0x0203, at(0, 0)) + record(0x00FD, at(0, 1)) +
                                 record(0x00BD, at(0, 2)) + record(0x0006, at(0, 3)) +
                                 number(0, 4, 5)}}),
         "[S]\n\t\t\t\t5"},
    };
    for (const auto& r : read) EXPECT_EQ(textOf(r.stream), r.expected) << r.name;
}

TEST(OfficeXls, StopsOnceTheTextIsFullAndChecksItsDeadline) {
    std::string cells;
    // 5000 rows in sheet A, each holding its row number.
    for (uint16_t r = 0; r < 5000; ++r) cells += number(r, 0, r);
    const std::string stream = workbook("", {{"A", cells}, {"B", number(0, 0, 1)}});
    const std::string whole = textOf(stream);
    const std::string start = textOf(stream, 20);
    // All the text is ASCII, so characters are bytes. The read stops some way past the cap of 20
    // but short of the whole, and what it gives is a prefix of the whole.
    EXPECT_GT(start.size(), 20u);
    EXPECT_LT(start.size(), whole.size());
    EXPECT_EQ(whole.substr(0, start.size()), start);

    size_t calls = 0;
    // The callback runs at least once per kXlsCheckpointRecords records, so 5000 cell records set
    // the lower bound checked next.
    readWorkbookStream(stream, INT64_MAX, [&] { ++calls; });
    EXPECT_GE(calls, 5000 / OfficeFileExtractor::kXlsCheckpointRecords);
    // A callback that throws ends the read, and its exception reaches the caller unchanged.
    EXPECT_THROW(readWorkbookStream(stream, INT64_MAX,
                                    [] { throw LocalTextExtractionCore::DeadlineExceeded{}; }),
                 LocalTextExtractionCore::DeadlineExceeded);
}

// One long shared string in every cell of a sheet: what the sheet holds and
// what it writes stay within the text's bounds, not the cells' product.
TEST(OfficeXls, OneLongStringInEveryCellStaysBounded) {
    const std::string long_(8000, 'A');  // as long as one record holds
    std::string cells;
    // 64 rows of 256 cells, 16384 in all, each naming string 0. The full text would be about 131
    // million characters, from a stream under 300 kB.
    for (uint16_t row = 0; row < 64; ++row)
        for (uint16_t column = 0; column < 256; ++column) cells += sharedString(row, column, 0);
    const std::string stream = workbook(sst({narrow(long_)}), {{"S", cells}});
    ASSERT_LT(stream.size(), size_t{300'000});
    auto small = readWorkbookStream(stream, 100'000);
    ASSERT_TRUE(small);
    // The expected text is the string repeated with tabs, built only far enough to compare its
    // first 100,000 characters.
    std::string row = long_;
    while (row.size() < 200'000) row += "\t" + long_;
    EXPECT_EQ(small->substr(0, 100'000), ("[S]\n" + row).substr(0, 100'000));
    // The output may pass the character cap by at most two copies of the string.
    EXPECT_LE(small->size(), 100'000 + 2 * long_.size());
    auto large = readWorkbookStream(stream, 10'000'000);
    ASSERT_TRUE(large);
    // With a cap of 10 million characters, the message byte limit bounds the output instead, again
    // within two copies of the string.
    EXPECT_GT(large->size(), LocalOCRWorkerWire::maximumMessageBytes);
    EXPECT_LE(large->size(), LocalOCRWorkerWire::maximumMessageBytes + 2 * long_.size());
}

// Written by LibreOffice from values.fods (make-fixtures.sh).
const std::string kValuesText =
    "[Values]\nItem\tAmount\tShare\tDue\nRent\t1,234.50\t25%\t2024-03-15\n"
    "Gr\u00fc\u00dfe \u20ac \u65e5\u672c\t42\t0.1\t13:45\n1\t2469\t0\t#DIV/0!\n"
    "-7.125\t1.23E+08\t100000\t1E+20\n\t\tfar\nTRUE\t\tline one\nline two\n\n"
    "[Hidden]\nsecret note\n\n[Sheet4]\nRent\t3\nHello fault";

// Only the first occurrence is replaced. If `from` is missing, the test fails with "fixture
// changed" and the bytes come back unchanged.
std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << "fixture changed";
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

TEST(OfficeXlsWorker, ReadsAWorkbookLibreOfficeWroteUnderTheRequestsLimits) {
    using LocalTextExtractionCore::Kind;
    using nlohmann::json;
    TestSupport::TempDir dir;
    const std::string bytes = TestSupport::testData("xls/values.xls");
    const std::string path = dir.write("values.xls", bytes);
    // The file size in bytes, for the byte-limit cases.
    const auto size = static_cast<int64_t>(bytes.size());
    // The same file with its code page record turned into the mark of an
    // encrypted workbook, and with its workbook stream renamed.
    const std::string encrypted =
        dir.write("encrypted.xls", replaced(bytes, std::string("\x42\x00\x02\x00\xb0\x04", 6),
                                            std::string("\x2f\x00\x02\x00\x00\x00", 6)));
    // The stream name is stored two bytes per letter, so the change keeps a zero after each
    // letter. With no stream of the expected name, the file reads as a compound file without a
    // workbook.
    const std::string other = dir.write(
        "other.xls", replaced(bytes, std::string("W\0o\0r\0k", 8), std::string("X\0o\0r\0k", 8)));
    // Plain text with an .xls name, not a compound file.
    const std::string text = dir.write("text.xls", "Item,Amount\nRent,1234.5\n");

    // Starts from the generous limits and lets each case lower one of them.
    auto limits = [](auto change) {
        auto l = TestSupport::generousLimits();
        change(l);
        return l;
    };
    // Each case expects the response's extraction object. The byte-limit case reports the file
    // size. The entry case reports 1001, one past its limit, not the stream's full size. The
    // character case keeps 12 characters and is marked truncated. A file with no workbook stream
    // gives an empty object.
    struct Case {
        const char* name;
        std::string path;
        LocalTextExtractionCore::Limits limits;
        json expected;
    } cases[] = {
        {"the whole file", path, TestSupport::generousLimits(), {{"text", kValuesText}}},
        {"exactly the byte limit",
         path,
         limits([&](auto& l) { l.officeBytes = size; }),
         {{"text", kValuesText}}},
        {"one byte past it",
         path,
         limits([&](auto& l) { l.officeBytes = size - 1; }),
         {{"failure", "limit"}, {"measured", size}}},
        {"a stream past the entry limit",
         path,
         limits([](auto& l) { l.archiveEntryBytes = 1000; }),
         {{"failure", "limit"}, {"measured", 1001}}},
        {"the character limit",
         path,
         limits([](auto& l) { l.textCharacters = 12; }),
         {{"text", "[Values]\nIte"}, {"truncated", true}}},
        {"encrypted", encrypted, TestSupport::generousLimits(), {{"failure", "failed"}}},
        {"a compound file without a workbook", other, TestSupport::generousLimits(),
         json::object()},
        {"no compound file", text, TestSupport::generousLimits(), {{"failure", "failed"}}},
    };
    // One worker process serves all the cases in turn.
    TestSupport::Worker worker;
    for (const auto& c : cases) {
        json response =
            json::parse(worker.request(TestSupport::extractRequest(c.path, Kind::xls, c.limits)));
        // A response with no extraction compares as null.
        EXPECT_EQ(response.value("extraction", json()), c.expected) << c.name;
    }
    // After the last request the worker exits with status 0 and has written nothing to its error
    // output.
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

}  // namespace
