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
#include "Core/Services/OfficeFileExtractorPpt.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalTextExtractionCore::Kind;
using nlohmann::json;
using OfficeFileExtractor::docText;

std::string fixture(const std::string& name) {
    return TestSupport::testData("old-office/" + name);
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

// --- Presentations -------------------------------------------------------------

// One record: its header (version 15 marks a container) and body.
std::string record(uint16_t type, const std::string& body, uint16_t instance = 0,
                   bool container = false) {
    std::string r;
    putLittleEndian(r, 0, (instance << 4) | (container ? 0xF : 0), 2);
    putLittleEndian(r, 2, type, 2);
    putLittleEndian(r, 4, static_cast<uint32_t>(body.size()), 4);
    return r + body;
}
std::string container(uint16_t type, const std::string& children, uint16_t instance = 0) {
    return record(type, children, instance, true);
}
std::string numbers(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values) putLittleEndian(out, out.size(), v, 4);
    return out;
}
std::string chars(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) putLittleEndian(out, out.size(), unit, 2);
    return record(0x0FA0, out);
}
// A shape's text box as drawings hold it, several levels down.
std::string textBox(const std::string& atoms) {
    return container(0xF004, container(0xF00D, atoms));
}

// A presentation stream in the way a presentation program writes it: the
// slide list keeps placeholders' text, the slides refer to it by index; a
// slide names its notes page by id; the last edit's persist directory says
// where each record lies; an older edit's directory fills in the rest.
struct Deck {
    std::string stream, currentUser;
};
Deck deck(const std::vector<std::string>& slides, const std::vector<std::string>& listTexts,
          const std::string& notesPage) {
    Deck d;
    std::string& s = d.stream;
    std::vector<uint32_t> offsets;  // by persist id - 1
    auto place = [&](const std::string& r) {
        offsets.push_back(static_cast<uint32_t>(s.size()));
        s += r;
    };
    // Slides first, then the notes page, then the document.
    for (size_t i = 0; i < slides.size(); ++i) {
        std::string atom =
            numbers({0, 0, 0, 0x80000000, i == 0 ? 0x200u : 0u}) + std::string(4, '\0');
        place(container(0x03EE, record(0x03EF, atom) + container(0x040C, slides[i])));
    }
    place(container(0x03F0, container(0x040C, notesPage)));
    std::string list, notesList;
    for (size_t i = 0; i < slides.size(); ++i) {
        list += record(0x03F3, numbers({static_cast<uint32_t>(i + 1), 0, 0,
                                        static_cast<uint32_t>(0x100 + i), 0}));
        if (i == 0)
            for (const auto& text : listTexts) list += text;
    }
    notesList = record(0x03F3, numbers({static_cast<uint32_t>(slides.size() + 1), 0, 0, 0x200, 0}));
    place(container(0x03E8, container(0x0FF0, list, 0) + container(0x0FF0, notesList, 2)));
    const uint32_t documentRef = static_cast<uint32_t>(offsets.size());
    // The older edit lists every record but the document; the newer one only it.
    auto directory = [&](uint32_t first, uint32_t count) {
        std::string body = numbers({first | (count << 20)});
        for (uint32_t k = 0; k < count; ++k) body += numbers({offsets[first - 1 + k]});
        return record(0x1772, body);
    };
    const uint32_t olderDirectory = static_cast<uint32_t>(s.size());
    s += directory(1, documentRef - 1);
    const uint32_t olderEdit = static_cast<uint32_t>(s.size());
    s += record(0x0FF5, numbers({0, 0, 0, olderDirectory, documentRef, 0, 0}));
    const uint32_t newerDirectory = static_cast<uint32_t>(s.size());
    s += directory(documentRef, 1);
    const uint32_t newerEdit = static_cast<uint32_t>(s.size());
    s += record(0x0FF5, numbers({0, 0, olderEdit, newerDirectory, documentRef, 0, 0}));
    d.currentUser = record(0x0FF6, numbers({20, 0xE391C05F, newerEdit, 0, 0}));
    return d;
}

TEST(OfficePpt, SlidesInListOrderWithTheirListedTextAndNotes) {
    const std::string slideNumber = chars(u"Page *") + record(0x0FD8, numbers({5}));
    Deck d = deck({textBox(record(0x0F9E, numbers({1}))) + textBox(record(0x0F9E, numbers({0}))) +
                       textBox(record(0x0FA8, "Caf\xE9 \xB5")) + textBox(slideNumber),
                   textBox(chars(u"Second\rslide\vbreaks \u0416"))},
                  {chars(u"Title text"), chars(u"Body one\rBody two")},
                  textBox(chars(u"Speaker notes")));
    EXPECT_EQ(OfficeFileExtractor::pptText(d.stream, d.currentUser),
              "[Slide 1]\nBody one\nBody two\nTitle text\nCaf\u00E9 \u00B5\nPage\nSpeaker notes"
              "\n\n[Slide 2]\nSecond\nslide\nbreaks \u0416");
    // Without the current edit the slides come in the stream's order, without notes.
    EXPECT_EQ(OfficeFileExtractor::pptText(d.stream, ""),
              "[Slide 1]\nCaf\u00E9 \u00B5\nPage\n\n[Slide 2]\nSecond\nslide\nbreaks \u0416");
}

TEST(OfficePpt, HostileRecordsAndEditsStayBounded) {
    // An edit that names itself as the older one, and a persist directory
    // pointing into nothing.
    std::string stream = record(0x1772, numbers({1 | (3u << 20), 0xFFFFFF00, 4, 8}));
    const uint32_t edit = static_cast<uint32_t>(stream.size());
    stream += record(0x0FF5, numbers({0, 0, edit, 0, 1, 0, 0}));
    const std::string user = record(0x0FF6, numbers({20, 0xE391C05F, edit, 0, 0}));
    EXPECT_EQ(OfficeFileExtractor::pptText(stream, user), std::nullopt);

    // Containers nested far deeper than drawings go, and lengths past the end.
    std::string deep = chars(u"deep");
    for (int i = 0; i < 10000; ++i) deep = container(0xF004, deep);
    std::string lying = record(0x0FA0, "x");
    putLittleEndian(lying, 4, 0xFFFFFFF0, 4);
    EXPECT_EQ(OfficeFileExtractor::pptText(container(0x03EE, deep + lying), ""), std::nullopt);

    // A slide list naming one slide far more often than the cap: read once,
    // the rest marked.
    Deck d = deck({textBox(chars(u"same"))}, {}, "");
    std::string list;
    for (int i = 0; i < 2000; ++i) list += record(0x03F3, numbers({1, 0, 0, 0x100, 0}));
    const size_t documentAt = d.stream.find(std::string("\x0F\x00\xE8\x03", 4));
    ASSERT_NE(documentAt, std::string::npos);
    std::string bigger =
        d.stream.substr(0, documentAt) + container(0x03E8, container(0x0FF0, list, 0));
    // The edits still point at the old places: rebuild them for the new document.
    const uint32_t directoryAt = static_cast<uint32_t>(bigger.size());
    std::string directory = numbers({1 | (3u << 20), 0, 0, static_cast<uint32_t>(documentAt)});
    putLittleEndian(directory, 4, 0, 4);
    bigger += record(0x1772, directory);
    const uint32_t editAt = static_cast<uint32_t>(bigger.size());
    bigger += record(0x0FF5, numbers({0, 0, 0, directoryAt, 3, 0, 0}));
    auto text = OfficeFileExtractor::pptText(
        bigger, record(0x0FF6, numbers({20, 0xE391C05F, editAt, 0, 0})));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[Slide 500]\nsame"), std::string::npos);
    EXPECT_EQ(text->find("[Slide 501]"), std::string::npos);
    EXPECT_TRUE(text->ends_with("\u2026 (1500 more slides truncated)"))
        << text->substr(text->size() - 80);
}

TEST(OfficePpt, APresentationProgramsFileThroughTheWorker) {
    TestSupport::TempDir dir;
    const std::string bytes = fixture("deck.ppt.gz");
    ASSERT_FALSE(bytes.empty());
    const std::string path = dir.write("deck.ppt", bytes);
    TestSupport::Worker worker;
    EXPECT_EQ(extraction(worker, path, Kind::ppt),
              (json{{"text",
                     "[Slide 1]\nHarbour ferries\nTimetable changes on Monday\n"
                     "Caf\u00E9 prices rise by 5 \u20AC\nRemind the crew about the kiosk.\n\n"
                     "[Slide 2]\nRoutes and fares\n"
                     "Z\u00FCrich, Krak\u00F3w, \u041F\u043E\u0441\u043B\u0435\u0434\u043D"
                     "\u044F\u044F \u043E\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430\n"
                     "Route\nFare\nNorth pier\n4.50\n\n"
                     "[Slide 3]\nQuestions"}}));
    // The current user's token marks the records encrypted.
    std::string encrypted = bytes;
    const std::string token("\x5F\xC0\x91\xE3", 4);
    const size_t at = encrypted.find(std::string("\x14\x00\x00\x00", 4) + token);
    ASSERT_NE(at, std::string::npos);
    encrypted.replace(at + 4, 4, std::string("\xDF\xC4\xD1\xF3", 4));
    EXPECT_EQ(extraction(worker, dir.write("locked.ppt", encrypted), Kind::ppt),
              (json{{"failure", "failed"}}));
    auto limits = TestSupport::generousLimits();
    limits.textCharacters = 20;
    EXPECT_EQ(extraction(worker, path, Kind::ppt, limits),
              (json{{"text", "[Slide 1]\nHarbour fe"}, {"truncated", true}}));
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
