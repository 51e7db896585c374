// Dispatch, byte limits, PDF page text and plain text, through the real readers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace LocalTextExtractionCore;
using TestSupport::generousLimits;
using TestSupport::PdfPage;
using TestSupport::TempDir;

Outcome textOnly(std::string text) {
    Outcome o;
    o.text = std::move(text);
    return o;
}

// Text that the character limit cut.
Outcome cutOutcome(std::string text) {
    Outcome o = textOnly(std::move(text));
    o.truncated = true;
    return o;
}

Outcome limitOutcome(int64_t measured, std::optional<std::string> text = std::nullopt) {
    Outcome o;
    o.text = std::move(text);
    o.failure = Failure::limit;
    o.measured = measured;
    return o;
}

Outcome failedOutcome() {
    Outcome o;
    o.failure = Failure::failed;
    return o;
}

std::vector<PdfPage> pagesOf(const std::vector<std::string>& texts) {
    std::vector<PdfPage> pages;
    for (const auto& t : texts)
        pages.push_back(
            PdfPage{t.empty() ? std::vector<std::string>{} : std::vector<std::string>{t}});
    return pages;
}

// --- Dispatch ---------------------------------------------------------------

TEST(ExtractionDispatch, LocationsThatAreNoRegularFileGiveNothing) {
    TempDir dir;
    std::string fifo = dir.file("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string zero = dir.file("zero.txt");
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    std::string dangling = dir.file("dangling.html");
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dangling.c_str()), 0);
    const std::vector<std::string> paths = {
        dir.file("missing.txt"), dir.path(), fifo,           zero, "/dev/zero",
        "/dev/urandom",          dangling,   "relative.txt", ""};
    for (const auto& path : paths)
        for (Kind kind : {Kind::plainText, Kind::html, Kind::pdf, Kind::docx})
            EXPECT_EQ(extract(path, kind, generousLimits()), Outcome{})
                << path << " as " << name(kind);
}

TEST(ExtractionDispatch, ByteLimitIsComparedWithTheFileSizeBeforeReading) {
    TempDir dir;
    std::string pdf = dir.file("a.pdf");
    TestSupport::writeTextPdf(pdf, pagesOf({"Hello"}));
    const int64_t pdfSize = static_cast<int64_t>(TestSupport::readFile(pdf).size());
    std::string html = dir.write("a.html", "<p>Hello</p>");
    std::string docx = dir.write("a.docx", std::string(100, 'x'));
    std::string rtf = dir.write("a.rtf", "{\\rtf1 Hello}");
    std::string eml = dir.write("a.eml", "Subject: Hello\n\n");

    struct Case {
        Kind kind;
        std::string path;
        int64_t size;
        int64_t Limits::*limit;
        Outcome atLimit;
    };
    const std::vector<Case> cases = {
        {Kind::pdf, pdf, pdfSize, &Limits::pdfBytes, textOnly("Hello")},
        {Kind::html, html, 12, &Limits::htmlBytes, textOnly("Hello")},
        // The office readers are not part of this dispatcher: only the size check shows
        // here. Past it, a file of x's is no package and cannot be read.
        {Kind::docx, docx, 100, &Limits::officeBytes, failedOutcome()},
        {Kind::xlsx, docx, 100, &Limits::officeBytes, failedOutcome()},
        {Kind::rtf, rtf, 13, &Limits::officeBytes, textOnly("Hello")},
        {Kind::eml, eml, 16, &Limits::officeBytes, textOnly("Subject: Hello")},
    };
    for (const auto& c : cases) {
        Limits limits = generousLimits();
        limits.*c.limit = c.size;
        EXPECT_EQ(extract(c.path, c.kind, limits), c.atLimit) << name(c.kind);
        limits.*c.limit = c.size - 1;
        EXPECT_EQ(extract(c.path, c.kind, limits), limitOutcome(c.size)) << name(c.kind);
        limits.*c.limit = -1;
        EXPECT_EQ(extract(c.path, c.kind, limits), limitOutcome(c.size)) << name(c.kind);
    }
    // Plain text has no byte limit at all.
    Limits tiny = generousLimits();
    tiny.pdfBytes = tiny.officeBytes = tiny.htmlBytes = 0;
    EXPECT_EQ(extract(html, Kind::plainText, tiny), textOnly("<p>Hello</p>"));
}

TEST(ExtractionDispatch, ReaderErrorsBecomeOutcomesAndDropTheTextSoFar) {
    TempDir dir;
    std::string pdf = dir.file("a.pdf");
    TestSupport::writeTextPdf(pdf, pagesOf({"One", "Two", "Three"}));
    struct Case {
        std::function<void()> raise;
        Outcome expected;
    };
    Outcome timedOut;
    timedOut.failure = Failure::timedOut;
    const std::vector<Case> cases = {
        {[] { throw LimitExceeded{4096}; }, limitOutcome(4096)},
        {[] { throw DeadlineExceeded{}; }, timedOut},
        {[] { throw std::runtime_error("boom"); }, failedOutcome()},
        {[] { throw 7; }, failedOutcome()},
    };
    for (const auto& c : cases) {
        int calls = 0;
        auto checkpoint = [&] {
            if (++calls == 3) c.raise();  // after two pages gave text
        };
        EXPECT_EQ(extract(pdf, Kind::pdf, generousLimits(), checkpoint), c.expected);
    }
}

TEST(ExtractionDispatch, ReadErrorsAfterTheSizeCheckAreFailures) {
    // Reading this regular-looking file fails with an I/O error at offset 0.
    Limits limits = generousLimits();
    EXPECT_EQ(extract("/proc/self/mem", Kind::html, limits), failedOutcome());
    // Its size is 0, so plain text reads nothing at all.
    EXPECT_EQ(extract("/proc/self/mem", Kind::plainText, limits), Outcome{});
}

TEST(ExtractionDispatch, FilesShorterThanTheirSizeGiveWhatTheyHold) {
    // sysfs reports 4096 bytes for a file that holds a few.
    const std::string path = "/sys/devices/system/cpu/online";
    std::string content = TestSupport::readFile(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(extract(path, Kind::plainText, generousLimits()), textOnly(content));
}

// --- Characters, the same for every kind ------------------------------------------

// Two words of five letters, each letter e with a combining acute (two code
// points, one character), in a document of every kind. Each kind counts them
// alike: the limit at the first word's end, at the text's end, and one either
// side of each; a cut always says so, text that fits never does.
TEST(ExtractionCharacters, EveryKindCountsAndMarksItsCutsAlike) {
    std::string word;
    for (int i = 0; i < 5; ++i) word += "e\u0301";
    TempDir dir;
    std::string pdf = dir.file("w.pdf");
    TestSupport::writeTextPdf(pdf, pagesOf({word, word}));
    const std::pair<Kind, std::string> files[] = {
        {Kind::plainText, dir.write("w.txt", word + "\n" + word)},
        {Kind::html, dir.write("w.html", "<p>" + word + "</p><p>" + word + "</p>")},
        {Kind::docx,
         dir.write("w.docx", OfficePackages::docx(OfficePackages::documentXml({word, word})))},
        {Kind::xlsx, dir.write("w.xlsx", OfficePackages::xlsx({{"S", {{word}, {word}}}}))},
        {Kind::pdf, pdf},
    };
    for (const auto& [kind, path] : files) {
        const char* shown = name(kind);
        Outcome whole = extract(path, kind, generousLimits());
        ASSERT_TRUE(whole.text && !whole.truncated) << shown;
        const std::string& all = *whole.text;
        const size_t firstEnd = all.find(word);
        ASSERT_NE(firstEnd, std::string::npos) << shown << ": " << all;
        const std::string first = all.substr(0, firstEnd + word.size());
        const int64_t atFirst = Unicode::countCharacters(first);
        const int64_t total = Unicode::countCharacters(all);
        // One letter fewer, in bytes.
        auto shorter = [&](const std::string& text) { return text.substr(0, text.size() - 3); };
        const std::pair<int64_t, Outcome> cases[] = {
            {atFirst - 1, cutOutcome(shorter(first))},
            {atFirst, cutOutcome(first)},
            {total - 1, cutOutcome(shorter(all))},
            {total, textOnly(all)},
            {total + 1, textOnly(all)},
        };
        for (const auto& [limit, expected] : cases) {
            Limits limits = generousLimits();
            limits.textCharacters = limit;
            EXPECT_EQ(extract(path, kind, limits), expected) << shown << " at " << limit;
        }
    }
}

// --- PDF ----------------------------------------------------------------------

TEST(ExtractionPdf, PagesCharactersAndLimits) {
    TempDir dir;
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("Page" + std::to_string(i));
    std::string tenPages = dir.file("ten.pdf");
    TestSupport::writeTextPdf(tenPages, pagesOf(ten));
    std::string gaps = dir.file("gaps.pdf");
    TestSupport::writeTextPdf(gaps, pagesOf({"a", "", "b", ""}));
    std::string accents = dir.file("accents.pdf");
    TestSupport::writeTextPdf(accents, pagesOf({"caf\u00e9 na\u00efve Stra\u00dfe \u20ac 5"}));
    std::string longFirst = dir.file("long.pdf");
    TestSupport::writeTextPdf(longFirst, pagesOf({"Lorem ipsum dolor", "sit", "amet"}));

    struct Case {
        std::string name, path;
        int64_t pdfPages, textCharacters;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"page limit", tenPages, 3, 1000, limitOutcome(10, "Page1\n\nPage2\n\nPage3")},
        {"all pages", tenPages, 10, 1000,
         textOnly("Page1\n\nPage2\n\nPage3\n\nPage4\n\nPage5\n\n"
                  "Page6\n\nPage7\n\nPage8\n\nPage9\n\nPage10")},
        {"more pages allowed", tenPages, 1'000'000, 1000,
         textOnly("Page1\n\nPage2\n\nPage3\n\nPage4"
                  "\n\nPage5\n\nPage6\n\nPage7\n\n"
                  "Page8\n\nPage9\n\nPage10")},
        {"no pages allowed", tenPages, 0, 1000, limitOutcome(10)},
        {"negative pages", tenPages, -5, 1000, limitOutcome(10)},
        // The character limit is no failure: the text is cut and marked.
        {"first page over the limit", longFirst, 1, 5, cutOutcome("Lorem")},
        {"separator reaches the limit", tenPages, 3, 7, cutOutcome("Page1\n\n")},
        // Text that ends at the limit is cut only when more follows.
        {"limit after page two", tenPages, 10, 12, cutOutcome("Page1\n\nPage2")},
        {"limit after the last page", tenPages, 2, 12, limitOutcome(10, "Page1\n\nPage2")},
        {"limit after the last text", gaps, 10, 4, textOnly("a\n\nb")},
        {"empty pages add no separator", gaps, 10, 1000, textOnly("a\n\nb")},
        {"text beyond ASCII", accents, 10, 1000,
         textOnly("caf\u00e9 na\u00efve Stra\u00dfe \u20ac 5")},
        {"zero characters", tenPages, 10, 0, Outcome{}},
        {"negative characters", tenPages, 10, -1, Outcome{}},
        {"huge characters", gaps, std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int64_t>::max(), textOnly("a\n\nb")},
        {"near 2^62 characters", gaps, 10, int64_t{1} << 62, textOnly("a\n\nb")},
    };
    for (const auto& c : cases) {
        Limits limits = generousLimits();
        limits.pdfPages = c.pdfPages;
        limits.textCharacters = c.textCharacters;
        EXPECT_EQ(extract(c.path, Kind::pdf, limits), c.expected) << c.name;
    }
}

// The page limit counts the pages read of the selection; the empty pages are those
// read that gave no text, and only when asked for.
TEST(ExtractionPdf, PageRangesAndTheirEmptyPages) {
    TempDir dir;
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(i % 3 == 0 ? "" : "Page" + std::to_string(i));
    std::string tenPages = dir.file("ten.pdf");
    TestSupport::writeTextPdf(tenPages, pagesOf(ten));

    auto withEmpty = [](Outcome o, std::vector<int64_t> empty) {
        o.emptyPages = std::move(empty);
        return o;
    };
    struct Case {
        std::string name, pages;
        int64_t pdfPages, textCharacters;
        bool report;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"one range", "4-5", 100, 1000, false, textOnly("Page4\n\nPage5")},
        {"ranges with empty pages", "2-4,8-", 100, 1000, true,
         withEmpty(textOnly("Page2\n\nPage4\n\nPage8\n\nPage10"), {3, 9})},
        {"not asked", "2-4,8-", 100, 1000, false, textOnly("Page2\n\nPage4\n\nPage8\n\nPage10")},
        // pdfPages 4 reads 2, 3, 4 and 8, and leaves 9 and 10 unread; 6 reads them all.
        {"page limit inside the selection", "2-4,8-", 4, 1000, true,
         withEmpty(limitOutcome(10, "Page2\n\nPage4\n\nPage8"), {3})},
        {"page limit one short", "2-4,8-", 5, 1000, true,
         withEmpty(limitOutcome(10, "Page2\n\nPage4\n\nPage8"), {3, 9})},
        {"page limit reaches the end", "2-4,8-", 6, 1000, true,
         withEmpty(textOnly("Page2\n\nPage4\n\nPage8\n\nPage10"), {3, 9})},
        {"only empty pages", "3,6,9", 100, 1000, true, withEmpty(Outcome{}, {3, 6, 9})},
        {"beyond the last page", "11-", 100, 1000, true, withEmpty(Outcome{}, {})},
        {"range past the end", "10-20", 100, 1000, false, textOnly("Page10")},
        // Pages after the character limit stopped the reading are not listed.
        {"character limit", "1-", 100, 12, true, withEmpty(cutOutcome("Page1\n\nPage2"), {3})},
        {"every page", "", 100, 1000, true,
         withEmpty(textOnly("Page1\n\nPage2\n\nPage4\n\nPage5\n\nPage7\n\nPage8\n\nPage10"),
                   {3, 6, 9})},
    };
    for (const auto& c : cases) {
        Limits limits = generousLimits();
        limits.pdfPages = c.pdfPages;
        limits.textCharacters = c.textCharacters;
        PdfPages pages;
        if (!c.pages.empty()) pages.selection = *PageSelection::parse(c.pages);
        pages.reportEmpty = c.report;
        EXPECT_EQ(extract(tenPages, Kind::pdf, limits, {}, pages), c.expected) << c.name;
    }
    // Other kinds read as they always do, with nothing to list.
    PdfPages asked{*PageSelection::parse("2"), true};
    EXPECT_EQ(extract(dir.write("a.txt", "one\ntwo"), Kind::plainText, generousLimits(), {}, asked),
              textOnly("one\ntwo"));
}

TEST(ExtractionPdf, SignatureIsLookedForInTheFirstKilobyte) {
    const std::string before(kPdfSignatureWindow - 5, ' ');
    EXPECT_TRUE(startsAsPdf("%PDF-1.7"));
    EXPECT_TRUE(startsAsPdf(before + "%PDF-1.4 and more"));
    EXPECT_FALSE(startsAsPdf(before + " %PDF-1.4"));
    EXPECT_FALSE(startsAsPdf("%PDF"));
    EXPECT_FALSE(startsAsPdf("%!PS-Adobe"));
}

TEST(ExtractionPdf, DocumentsThatDoNotOpenFailAndEmptyOnesGiveNothing) {
    TempDir dir;
    std::string good = dir.file("good.pdf");
    TestSupport::writeTextPdf(good, pagesOf({"Readable text"}));
    std::string bytes = TestSupport::readFile(good);

    EXPECT_EQ(extract(dir.write("zero.pdf", ExtractionFixtures::pdfWithoutPages()), Kind::pdf,
                      generousLimits()),
              Outcome{});
    EXPECT_EQ(extract(dir.write("locked.pdf", ExtractionFixtures::encryptedPdf()), Kind::pdf,
                      generousLimits()),
              failedOutcome());
    EXPECT_EQ(extract(dir.write("text.pdf", "just some words"), Kind::pdf, generousLimits()),
              failedOutcome());
    EXPECT_EQ(extract(dir.write("empty.pdf", ""), Kind::pdf, generousLimits()), failedOutcome());
    // Damage must not stop the reader; what it recovers is up to the engine.
    for (const auto& damaged : ExtractionFixtures::damagedCopies(bytes)) {
        Outcome o = extract(dir.write("damaged.pdf", damaged), Kind::pdf, generousLimits());
        EXPECT_TRUE(o.failure == Failure::failed || o.failure == std::nullopt);
    }
}

// --- Plain text ---------------------------------------------------------------

TEST(ExtractionPlainText, BudgetCutSequencesAreDroppedNotDecodedAsLatin1) {
    TempDir dir;
    // textCharacters 2 reads 12 bytes: "é" (2 bytes), then ASCII, then a
    // sequence that starts inside the budget and ends after it.
    struct Case {
        std::string sequence;
        size_t asciiBefore;
    };
    const std::vector<Case> cases = {
        {"\xC3\xA9", 9},          // 1 of 2 bytes inside
        {"\xE2\x82\xAC", 9},      // 1 of 3
        {"\xE2\x82\xAC", 8},      // 2 of 3
        {"\xF0\x9F\x98\x80", 9},  // 1 of 4
        {"\xF0\x9F\x98\x80", 7},  // 3 of 4
    };
    for (const auto& c : cases) {
        std::string content = "\xC3\xA9" + std::string(c.asciiBefore, 'a') + c.sequence + "tail";
        Limits limits = generousLimits();
        limits.textCharacters = 2;
        EXPECT_EQ(extract(dir.write("cut.txt", content), Kind::plainText, limits),
                  cutOutcome("\xC3\xA9"
                             "a"))
            << c.sequence.size() << "-byte sequence after " << c.asciiBefore;
    }
}

TEST(ExtractionPlainText, DecodingCuttingAndLimits) {
    TempDir dir;
    constexpr int64_t kHuge = int64_t{1} << 62;
    struct Case {
        std::string name, content;
        int64_t textCharacters;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC", 100, textOnly("caf\xC3\xA9 \xE2\x82\xAC")},
        {"latin-1", "caf\xE9 \xA4", 100, textOnly("caf\xC3\xA9 \xC2\xA4")},
        // Invalid inside the budget, not at its end: no bytes are dropped.
        {"latin-1 at the end of a short file", "ab\xC3", 100, textOnly("ab\xC3\x83")},
        {"byte order mark", "\xEF\xBB\xBFhello", 100, textOnly("hello")},
        {"only a byte order mark", "\xEF\xBB\xBF", 100, Outcome{}},
        {"empty file", "", 100, Outcome{}},
        {"combining accent is one character", "e\xCC\x81x", 1, cutOutcome("e\xCC\x81")},
        {"CR LF is one character", "a\r\nb", 2, cutOutcome("a\r\n")},
        {"exactly the limit", "e\xCC\x81x", 2, textOnly("e\xCC\x81x")},
        {"flags stay whole", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1,
         cutOutcome("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7")},
        {"emoji sequence stays whole",
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7xyzzzzzz", 5,
         cutOutcome(
             "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7xyzz")},
        // Four bytes per character is the read budget, whatever a character needs.
        {"budget bounds long characters",
         "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1,
         cutOutcome("\xF0\x9F\x91\xA9\xE2\x80\x8D")},
        {"zero characters", "hello", 0, cutOutcome("")},
        {"negative counts as zero", "hello", -1, cutOutcome("")},
        {"most negative", "hello", std::numeric_limits<int64_t>::min(), cutOutcome("")},
        {"near 2^62", "hello", kHuge, textOnly("hello")},
        {"largest", "hello", std::numeric_limits<int64_t>::max(), textOnly("hello")},
    };
    for (const auto& c : cases) {
        Limits limits = generousLimits();
        limits.textCharacters = c.textCharacters;
        EXPECT_EQ(extract(dir.write("t.txt", c.content), Kind::plainText, limits), c.expected)
            << c.name;
    }
}

TEST(ExtractionPlainText, ReadsNoMoreThanItsBudget) {
    TempDir dir;
    // 16 bytes of budget hold valid UTF-8; the byte after it is not. Reading
    // past the budget would turn the whole text into Latin-1.
    std::string content = "\xC3\xA9" + std::string(14, 'b') + "\xFF" + std::string(1 << 20, 'c');
    Limits limits = generousLimits();
    limits.textCharacters = 3;
    EXPECT_EQ(extract(dir.write("big.txt", content), Kind::plainText, limits), cutOutcome("\xC3\xA9"
                                                                                          "bb"));
    // A large file is never refused for its size.
    limits.textCharacters = 1000;
    std::string big(8 << 20, 'x');
    EXPECT_EQ(extract(dir.write("big2.txt", big), Kind::plainText, limits),
              cutOutcome(std::string(1000, 'x')));
    // A huge limit on a huge file reads no more than one answer can carry.
    limits.textCharacters = int64_t{1} << 62;
    Outcome outcome = extract(dir.write("big3.txt", "start" + big), Kind::plainText, limits);
    ASSERT_TRUE(outcome.text);
    EXPECT_EQ(outcome.text->size(), LocalOCRWorkerWire::maximumMessageBytes + 4);
    EXPECT_TRUE(outcome.text->starts_with("start"));
    EXPECT_TRUE(outcome.truncated);
    // Gigabytes of NUL bytes: read within the same budget, and never text.
    std::string sparse = dir.write("sparse.txt", "start");
    ASSERT_EQ(::truncate(sparse.c_str(), int64_t{8} << 30), 0);
    // What was left unread is never looked at, so it counts as cut.
    EXPECT_EQ(extract(sparse, Kind::plainText, limits), cutOutcome("start"));
}

// A window of the text (textOffset) gives the characters from the offset on,
// in every kind: windows laid end to end make the whole text, none splits a
// character of several code points, and only a window the text goes on past
// is cut. Past one answer line of text the readers go on for a window.
TEST(ExtractionWindows, WindowsJoinIntoTheWholeTextInEveryKind) {
    TempDir dir;
    // "é" as e and a combining accent: one character of two code points.
    const std::string letter = "e\xCC\x81";
    std::string words;
    for (int i = 0; i < 40; ++i) words += (i ? " " : "") + letter + "x" + std::to_string(i);
    std::string rtfWords = words;
    for (size_t at; (at = rtfWords.find("\xCC\x81")) != std::string::npos;)
        rtfWords.replace(at, 2, "\\u769?");
    const std::string chapter =
        OfficePackages::epub("c.opf", R"(<item id="c" href="c.xhtml" media-type="text/html"/>)",
                             R"(<itemref idref="c"/><itemref idref="c"/>)",
                             {{"c.xhtml", OfficePackages::chapter({words})}});
    struct Case {
        std::string name;
        Kind kind;
        std::string bytes, text;
    } cases[] = {
        {"a.txt", Kind::plainText, words, words},
        {"a.html", Kind::html, "<p>" + words + "</p>", words},
        {"a.rtf", Kind::rtf, "{\\rtf1\\ansi " + rtfWords + "\\par}", words + "\n"},
        {"a.odt", Kind::odt, OfficePackages::openDocument("text", "<text:p>" + words + "</text:p>"),
         words},
        {"a.epub", Kind::epub, chapter, words + "\n\n" + words},
        {"a.eml", Kind::eml, "Subject: " + words + "\n\n" + words,
         "Subject: " + words + "\n\n" + words},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.name, c.bytes);
        const int64_t total = Unicode::countCharacters(c.text);
        for (int64_t window : {int64_t{7}, total - 1, total, total + 1}) {
            Limits limits = generousLimits();
            limits.textCharacters = window;
            std::string joined;
            int64_t offset = 0;
            for (;; offset += window) {
                Outcome outcome = extract(path, c.kind, limits, {}, {}, offset);
                ASSERT_FALSE(outcome.failure) << c.name << " " << window << " " << offset;
                const bool more = offset + window < total;
                EXPECT_EQ(outcome.truncated, more) << c.name << " " << window << " " << offset;
                ASSERT_TRUE(outcome.text) << c.name << " " << window << " " << offset;
                EXPECT_EQ(Unicode::countCharacters(*outcome.text), std::min(window, total - offset))
                    << c.name;
                joined += *outcome.text;
                if (!more) break;
            }
            EXPECT_EQ(joined, c.text) << c.name << " " << window;
            // A window past the end holds nothing.
            Outcome past = extract(path, c.kind, limits, {}, {}, total);
            EXPECT_EQ(past, Outcome{}) << c.name;
        }
    }

    // More text than one line carries: the last window, past the line, is read.
    std::string paragraphs;
    const std::string line(999, 'w');
    while (paragraphs.size() < 6'000'000) paragraphs += "<p>" + line + "</p>";
    for (const auto& [name, kind, bytes] : std::vector<std::tuple<std::string, Kind, std::string>>{
             {"big.html", Kind::html, paragraphs},
             {"big.epub", Kind::epub,
              OfficePackages::epub("c.opf",
                                   R"(<item id="c" href="c.xhtml" media-type="text/html"/>)",
                                   R"(<itemref idref="c"/>)",
                                   {{"c.xhtml", "<html><body>" + paragraphs + "</body></html>"}})},
             {"big.txt", Kind::plainText, std::string(6'000'000, 'w') + "end"}}) {
        Limits limits = generousLimits();
        limits.textCharacters = 1000;
        Outcome last = extract(dir.write(name, bytes), kind, limits, {}, {}, 5'000'000);
        ASSERT_TRUE(last.text) << name;
        EXPECT_EQ(last.text->size(), 1000u) << name;
        EXPECT_TRUE(last.truncated) << name;
        EXPECT_EQ(last.failure, std::nullopt) << name;
    }
}

// The character budget, either side of it and several times over, in the widest
// forms a character takes: four bytes of UTF-8 after a mark, a surrogate pair of
// UTF-16, one unit of UTF-32. The first `limit` characters always come back.
TEST(ExtractionPlainText, TheCharacterBudgetHoldsTheLimitsCharactersInEveryForm) {
    const int64_t limit = 1000;
    Limits limits = generousLimits();
    limits.textCharacters = limit;
    ASSERT_EQ(plainTextReadBudget(limits), 4 * limit + 4);
    struct Form {
        const char* name;
        std::string mark;
        std::string unit;
    } forms[] = {
        {"UTF-8 with its mark", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80"},
        {"UTF-16 LE pairs", "\xFF\xFE", std::string("\x3D\xD8\x00\xDE", 4)},
        {"UTF-32 LE", std::string("\xFF\xFE\0\0", 4), std::string("\x00\xF6\x01\x00", 4)},
    };
    TempDir dir;
    for (const auto& form : forms) {
        for (int64_t count : {limit - 1, limit, limit + 1, 3 * limit}) {
            std::string bytes = form.mark;
            for (int64_t i = 0; i < count; ++i) bytes += form.unit;
            std::string expected;
            for (int64_t i = 0; i < std::min(count, limit); ++i) expected += "\xF0\x9F\x98\x80";
            EXPECT_EQ(extract(dir.write("t.txt", bytes), Kind::plainText, limits),
                      count > limit ? cutOutcome(expected) : textOnly(expected))
                << form.name << ", " << count << " characters";
        }
    }
}

// Past the most bytes one answer can carry, either side of it and of the wider
// read for text that shrinks when decoded: ASCII gives exactly what was read;
// UTF-16 and UTF-32 give as much text as a line holds, never silently less.
TEST(ExtractionPlainText, TheLineBudgetAndItsWiderReadForShrinkingText) {
    Limits limits = generousLimits();
    limits.textCharacters = int64_t{1} << 40;
    const auto most = static_cast<size_t>(kPlainTextMostBytes);
    const auto wider = static_cast<size_t>(kPlainTextMostBytesShrinking);
    TempDir dir;
    std::string pattern;
    for (int line = 0; pattern.size() < 2 * most + 1; ++line)
        pattern += std::to_string(line) + "\n";
    for (size_t size : {most - 1, most, most + 1, 2 * most}) {
        auto outcome =
            extract(dir.write("a.txt", pattern.substr(0, size)), Kind::plainText, limits);
        ASSERT_TRUE(outcome.text) << size;
        EXPECT_TRUE(*outcome.text == pattern.substr(0, std::min(size, most))) << size;
        EXPECT_EQ(outcome.failure, std::nullopt);
    }
    // 6 MB of UTF-16: 3 MB of text, which one answer carries whole.
    std::string utf16 = "\xFF\xFE";
    for (char c : pattern.substr(0, 3'000'000)) utf16 += {c, '\0'};
    auto outcome = extract(dir.write("b.txt", utf16), Kind::plainText, limits);
    EXPECT_TRUE(outcome.text && *outcome.text == pattern.substr(0, 3'000'000));
    // UTF-32 either side of the wider read: what it holds, and no more.
    for (size_t size : {wider - 4, wider, wider + 4}) {
        std::string utf32(std::string("\xFF\xFE\0\0", 4));
        utf32.reserve(size);
        for (size_t i = 0; utf32.size() < size; ++i) utf32 += {pattern[i], '\0', '\0', '\0'};
        outcome = extract(dir.write("c.txt", utf32), Kind::plainText, limits);
        const size_t characters = (std::min(size, wider) - 4) / 4;
        EXPECT_TRUE(outcome.text && *outcome.text == pattern.substr(0, characters)) << size;
    }
}

}  // namespace
