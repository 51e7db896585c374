// Word and PowerPoint 97-2003 files: files a word processor and a presentation
// program wrote, read through the built worker; the readers on streams built
// here for what those files do not show (fields, overlapping pieces, hostile
// sizes); the compound-file container under them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Core/Platform/CompoundFile.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractorDoc.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalTextExtractionCore::Kind;
using nlohmann::json;
using OfficeFileExtractor::docText;

std::string fixture(const std::string& name) {
    return TestSupport::readFile(std::string(QUENLY_TEST_DATA) + "/old-office/" + name);
}

json extraction(TestSupport::Worker& worker, const std::string& path, Kind kind,
                const LocalTextExtractionCore::Limits& limits = TestSupport::generousLimits()) {
    json response = json::parse(worker.request(TestSupport::extractRequest(path, kind, limits)));
    EXPECT_FALSE(response.contains("error")) << response;
    return response.value("extraction", json());
}

void putLittleEndian(std::string& bytes, size_t at, uint32_t value, size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width, '\0');
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A piece of text as a document stores it: 8-bit, or UTF-16 (given as UTF-16 units).
struct Piece {
    std::u16string text;
    bool compressed = true;
};

// The two streams of a document whose characters are `pieces` in order, the
// first `mainLength` of them its body and the next `footnoteLength` its
// footnotes; `footnoteRefs` and `footnoteTexts` the positions the notes' two
// tables list.
struct DocStreams {
    std::string wordDocument, table;
};
DocStreams docStreams(const std::vector<Piece>& pieces, uint32_t mainLength,
                      uint32_t footnoteLength = 0, std::vector<uint32_t> footnoteRefs = {},
                      std::vector<uint32_t> footnoteTexts = {}) {
    DocStreams s;
    std::string& w = s.wordDocument;
    putLittleEndian(w, 0, 0xA5EC, 2);
    putLittleEndian(w, 2, 0xC1, 2);
    putLittleEndian(w, 0x20, 0, 2);   // no 16-bit values
    putLittleEndian(w, 0x22, 11, 2);  // 11 32-bit values, the story lengths among them
    putLittleEndian(w, 0x24 + 3 * 4, mainLength, 4);
    putLittleEndian(w, 0x24 + 4 * 4, footnoteLength, 4);
    const size_t pairsAt = 0x24 + 11 * 4;
    putLittleEndian(w, pairsAt, 48, 2);
    w.resize(0x400, '\0');
    // The pieces' characters, then the piece table in the table stream.
    std::vector<uint32_t> starts{0}, places;
    for (const auto& piece : pieces) {
        const size_t at = w.size();
        for (char16_t unit : piece.text) {
            if (piece.compressed)
                w += static_cast<char>(unit);
            else
                putLittleEndian(w, w.size(), unit, 2);
        }
        places.push_back(piece.compressed ? static_cast<uint32_t>(at * 2) | 0x40000000
                                          : static_cast<uint32_t>(at));
        starts.push_back(starts.back() + static_cast<uint32_t>(piece.text.size()));
    }
    std::string plc;
    for (uint32_t cp : starts) putLittleEndian(plc, plc.size(), cp, 4);
    for (uint32_t place : places) {
        putLittleEndian(plc, plc.size(), 0, 2);
        putLittleEndian(plc, plc.size(), place, 4);
        putLittleEndian(plc, plc.size(), 0, 2);
    }
    auto table = [&](size_t index, const std::string& bytes) {
        putLittleEndian(w, pairsAt + 2 + index * 8, static_cast<uint32_t>(s.table.size()), 4);
        putLittleEndian(w, pairsAt + 6 + index * 8, static_cast<uint32_t>(bytes.size()), 4);
        s.table += bytes;
    };
    std::string clx = "\x02";
    putLittleEndian(clx, 1, static_cast<uint32_t>(plc.size()), 4);
    table(33, clx + plc);
    std::string refs, texts;
    for (uint32_t cp : footnoteRefs) putLittleEndian(refs, refs.size(), cp, 4);
    for (size_t i = 0; i + 1 < footnoteRefs.size(); ++i) putLittleEndian(refs, refs.size(), 1, 2);
    for (uint32_t cp : footnoteTexts) putLittleEndian(texts, texts.size(), cp, 4);
    if (!refs.empty()) table(2, refs);
    if (!texts.empty()) table(3, texts);
    return s;
}

std::optional<std::string> textOf(const DocStreams& s) {
    return docText(s.wordDocument, s.table);
}

// What the characters of the body turn into: each case one body of 8-bit or
// UTF-16 pieces.
TEST(OfficeDoc, TheBodysCharactersAsAReaderSeesThem) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"paragraphs, a line break and a page break end lines",
         {{u"One\rTwo\vThree\fFour\r"}},
         "One\nTwo\nThree\nFour"},
        {"8-bit pieces in Windows-1252, UTF-16 pieces with surrogate pairs, in order",
         {{u"Caf\u00E9 \x80 \x93q\x94 "}, {u"\u0416 \U0001F600 ", false}, {u"end\r"}},
         "Caf\u00E9 \u20AC \u201Cq\u201D \u0416 \U0001F600 end"},
        {"a field's code is dropped and its result kept, nested fields too",
         {{u"See \x13 HYPERLINK \"http://x\" \x14the page\x15 and \x13 IF \x13 PAGE \x14"
           u"1\x15 = 1 \"a\" \"b\" \x14"
           u"a\x15.\r"}},
         "See the page and a."},
        {"a field without a result leaves nothing, an unmatched end is dropped",
         {{u"x\x13 PAGE \x15y\x15z\r"}},
         "xyz"},
        {"cells apart by tabs, a row a line",
         {{u"Route\x07"
           u"Fare\x07\x07North\x07"
           u"4.50\x07\x07"
           u"After\r"}},
         "Route\tFare\nNorth\t4.50\nAfter"},
        {"a non-breaking hyphen is a hyphen, optional hyphens and anchors are nothing",
         {{u"co\x1Eop re\x1F"
           u"ad \x01\x08pic\r"}},
         "co-op read pic"},
        {"empty paragraphs between texts keep one blank line, none at the ends",
         {{u"\r\rA\r\r\r\rB\r\r"}},
         "A\n\nB"},
    };
    for (const auto& c : cases) {
        uint32_t length = 0;
        for (const auto& p : c.pieces) length += static_cast<uint32_t>(p.text.size());
        EXPECT_EQ(textOf(docStreams(c.pieces, length)), c.text) << c.what;
    }
}

// A footnote's mark stands where it is cited and its text follows the citing
// paragraph; a custom mark is kept as written.
TEST(OfficeDoc, FootnotesFollowTheParagraphThatCitesThem) {
    // Body: "Ferries\x02 run.\rCustom*.\rLast\r" (26 characters); notes: two texts.
    const std::u16string body = u"Ferries\x02 run.\rCustom*.\rLast\r";
    const std::u16string notes = u"\x02 Summer only.\r* Winter too.\r";
    DocStreams s = docStreams({{body}, {notes}}, static_cast<uint32_t>(body.size()),
                              static_cast<uint32_t>(notes.size()), {7, 20, 28}, {0, 15, 29});
    EXPECT_EQ(textOf(s), "Ferries1 run.\nSummer only.\nCustom*.\n* Winter too.\nLast");
}

// What a hostile document asks for costs no more than its streams hold.
TEST(OfficeDoc, HostilePieceTablesStayWithinTheStream) {
    // A piece table that names one stretch of text a thousand times, and
    // pieces beyond the stream: characters never outnumber the stream's bytes.
    DocStreams s = docStreams({{std::u16string(100, u'a')}}, 100);
    std::string plc;
    const int count = 1000;
    for (int i = 0; i <= count; ++i) putLittleEndian(plc, plc.size(), i * 100, 4);
    for (int i = 0; i < count; ++i) {
        putLittleEndian(plc, plc.size(), 0, 2);
        putLittleEndian(plc, plc.size(), i % 2 ? 0x7FFFFFF0 : (0x400 * 2) | 0x40000000, 4);
        putLittleEndian(plc, plc.size(), 0, 2);
    }
    std::string clx = "\x02";
    putLittleEndian(clx, 1, static_cast<uint32_t>(plc.size()), 4);
    s.table = clx + plc;
    putLittleEndian(s.wordDocument, 0x24 + 11 * 4 + 6 + 33 * 8,
                    static_cast<uint32_t>(s.table.size()), 4);
    putLittleEndian(s.wordDocument, 0x24 + 3 * 4, 100000, 4);
    auto text = textOf(s);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), s.wordDocument.size());
    EXPECT_EQ(text->substr(0, 100), std::string(100, 'a'));

    // Lengths and table places past the streams' ends, and a header cut short.
    DocStreams lying = docStreams({{u"kept\r"}}, 5);
    putLittleEndian(lying.wordDocument, 0x24 + 4 * 4, 0xFFFFFFFF, 4);
    putLittleEndian(lying.wordDocument, 0x24 + 11 * 4 + 2 + 2 * 8, 0xFFFFFF00, 4);
    putLittleEndian(lying.wordDocument, 0x24 + 11 * 4 + 6 + 3 * 8, 0xFFFFFFFF, 4);
    EXPECT_EQ(textOf(lying), "kept");
    EXPECT_EQ(docText(lying.wordDocument.substr(0, 0x30), lying.table), std::nullopt);
}

TEST(OfficeDoc, AnEncryptedDocumentCannotBeRead) {
    DocStreams s = docStreams({{u"secret\r"}}, 7);
    putLittleEndian(s.wordDocument, 0x0A, 0x0100, 2);
    EXPECT_THROW(textOf(s), OfficeFileExtractor::UnreadablePackage);
}

// The file a word processor wrote, through the worker: body, notes after
// their paragraphs, a table, a hyperlink field's text, then the header and
// footer; the same file marked encrypted fails; a stream past the entry
// limit is a limit.
TEST(OfficeDoc, AWordProcessorsFileThroughTheWorker) {
    TestSupport::TempDir dir;
    const std::string memo = fixture("memo.doc");
    const std::string path = dir.write("memo.doc", memo);
    TestSupport::Worker worker;
    EXPECT_EQ(extraction(worker, path, Kind::doc),
              (json{{"text",
                     "Quarterly harbour memo\n"
                     "The ferry timetable changes on Monday.1 Passengers should check the board.\n"
                     "Summer schedule only.\n"
                     "Caf\u00E9 prices rise by 5 \u20AC from June; Z\u00FCrich and Krak\u00F3w "
                     "routes stay.\n"
                     "See the timetable page for details.i\n"
                     "Printed copies at the kiosk.\n"
                     "Route\tFare\n"
                     "North pier\t4.50\n"
                     "\u041F\u043E\u0441\u043B\u0435\u0434\u043D\u044F\u044F \u0441\u0442\u0440"
                     "\u043E\u043A\u0430: \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC too.\n"
                     "\n"
                     "Harbour report header\n"
                     "Page footer text 1"}}));

    // The stream's header sits at the start of a sector: its flag marks it encrypted.
    std::string encrypted = memo;
    size_t header = 512;
    while (header + 12 < encrypted.size() && encrypted.compare(header, 2, "\xEC\xA5") != 0)
        header += 512;
    ASSERT_LT(header + 12, encrypted.size());
    encrypted[header + 0x0B] = static_cast<char>(encrypted[header + 0x0B] | 0x01);
    EXPECT_EQ(extraction(worker, dir.write("locked.doc", encrypted), Kind::doc),
              (json{{"failure", "failed"}}));

    auto limits = TestSupport::generousLimits();
    limits.archiveEntryBytes = 1000;
    json limited = extraction(worker, path, Kind::doc, limits);
    EXPECT_EQ(limited.value("failure", ""), "limit") << limited;

    // Not a compound file, a compound file cut short, and one without the stream.
    EXPECT_EQ(extraction(worker, dir.write("text.doc", "just text"), Kind::doc),
              (json{{"failure", "failed"}}));
    EXPECT_EQ(extraction(worker, dir.write("cut.doc", memo.substr(0, 3000)), Kind::doc),
              (json{{"failure", "failed"}}));
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

// The container: streams by path, bounded reads, damaged and foreign bytes.
TEST(CompoundFileContainer, StreamsByPathWithinALimit) {
    const std::string memo = fixture("memo.doc");
    auto file = CompoundFile::File::fromBytes(memo);
    ASSERT_TRUE(file);
    const auto names = file->names();
    EXPECT_NE(std::find(names.begin(), names.end(), "WordDocument"), names.end());
    EXPECT_TRUE(file->has("WordDocument"));
    EXPECT_FALSE(file->has("WordDocument/inside"));
    EXPECT_TRUE(std::holds_alternative<CompoundFile::Missing>(file->read("Nothing", 100)));
    auto whole = file->read("WordDocument", INT64_MAX);
    ASSERT_TRUE(std::holds_alternative<CompoundFile::Bytes>(whole));
    const auto size = static_cast<int64_t>(std::get<CompoundFile::Bytes>(whole).bytes.size());
    EXPECT_TRUE(std::holds_alternative<CompoundFile::Bytes>(file->read("WordDocument", size)));
    auto over = file->read("WordDocument", size - 1);
    ASSERT_TRUE(std::holds_alternative<CompoundFile::TooLarge>(over));
    EXPECT_EQ(std::get<CompoundFile::TooLarge>(over).measured, size);

    EXPECT_FALSE(CompoundFile::File::fromBytes("not a compound file"));
    EXPECT_FALSE(CompoundFile::File::fromBytes(memo.substr(0, 600)));
    EXPECT_FALSE(CompoundFile::File::open("/nonexistent/file.doc"));
}

}  // namespace
