// Recognition of files in-process: real decoder, PDF reader and recognizer.

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "Core/Platform/FileSystem.h"
#include "Core/Platform/ForkedServer.h"
#include "Core/Platform/ImageDecoder.h"
#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/Process.h"
#include "Core/Services/CostLimits.h"
#include "Core/Services/LocalOCRCoreInternal.h"
#include "Core/Services/LocalOCRCorePreparation.h"
#include "Core/Services/LocalOCRCoreRecognition.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/OCRTestImages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalOCRCore::OCRError;
using LocalOCRCore::Result;
using OCRTestImages::Page;
using TestSupport::TempDir;

const std::vector<std::string> kLines = {"Invoice number 4821", "Quarterly garden report",
                                         "Meeting with the doctor"};

void expectWords(const std::string& text, const std::vector<std::string>& lines) {
    const auto found = OCRTestImages::words(text);
    for (const auto& line : lines)
        for (const auto& word : OCRTestImages::words(line))
            EXPECT_NE(found.end(), std::find(found.begin(), found.end(), word))
                << "missing '" << word << "' in: " << text;
}

OCRError recognitionError(const std::string& path, std::vector<std::string> languages = {},
                          int64_t maxPages = 5) {
    try {
        LocalOCRCore::recognizeText(path, languages, maxPages);
    } catch (const OCRError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << path;
    return OCRError::recognitionFailed("none");
}

struct ImageCase {
    const char* name;
    bool transparent;
    bool sideways;
};

class ImageFormats : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageFormats, RecognizesTheWordsAsOneImagePage) {
    TempDir dir;
    Page page{kLines, 900, 400, 36, GetParam().transparent};
    const std::string path = dir.file(GetParam().name);
    OCRTestImages::writeImage(path, page, GetParam().sideways);

    Result result = LocalOCRCore::recognizeText(path, {}, 0);
    expectWords(result.text, kLines);
    EXPECT_EQ(1, result.totalPages);
    EXPECT_EQ(1, result.processedPages);
    EXPECT_FALSE(result.pageLimitReached);
    EXPECT_FALSE(result.outputTruncated);
    EXPECT_TRUE(result.hasRecognizedText);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageFormats,
                         testing::Values(ImageCase{"screenshot.png", false, false},
                                         ImageCase{"transparent.png", true, false},
                                         ImageCase{"photo.jpg", false, true},
                                         ImageCase{"scan.tif", false, false},
                                         ImageCase{"picture.webp", false, false}),
                         [](const auto& param) {
                             std::string name = param.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST(OCRFiles, EmptyImageGivesEmptyTextWithoutRecognizedFlag) {
    TempDir dir;
    const std::string path = dir.file("blank.png");
    OCRTestImages::writeImage(path, Page{{}, 300, 200});
    Result result = LocalOCRCore::recognizeText(path, {" en-US\n", "  "}, 3);
    EXPECT_EQ(Result({"", 1, 1, false, false, false, {}}), result);
}

TEST(OCRFiles, RefusalsCarryTheResolvedPathOrName) {
    TempDir dir;
    const std::string folder = dir.file("album.pdf");
    ::mkdir(folder.c_str(), 0700);
    const std::string text = dir.write("notes.txt", "just some words\n");
    const std::string broken =
        dir.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "junk");
    const std::string damaged = dir.write("damaged.pdf", "%PDF-1.4\nnot really a document\n");
    const std::string nameless = dir.write("README", "plain text without an extension\n");
    const std::string encrypted = dir.file("locked.pdf");
    TestSupport::writeTextPdf(encrypted, {{{"Secret text"}}});
    OCRTestImages::encryptPdf(encrypted);
    const std::string noPages =
        dir.write("empty.pdf",
                  "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                  "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                  "trailer << /Root 1 0 R >>\n%%EOF\n");
    const std::string fifo = dir.file("pipe.png");
    ::mkfifo(fifo.c_str(), 0600);
    const std::string link = dir.file("link");
    ASSERT_EQ(0, ::symlink(folder.c_str(), link.c_str()));
    const std::string dotted = dir.path() + "/./sub/../missing.png";

    struct Case {
        std::string path;
        OCRError expected;
    };
    const std::vector<Case> cases = {
        {dotted, OCRError::fileNotFound(dir.path() + "/missing.png")},
        {folder, OCRError::directory(folder)},
        {link, OCRError::directory(folder)},
        {text, OCRError::unsupportedFile("notes.txt")},
        {nameless, OCRError::unsupportedFile("README")},
        {fifo, OCRError::unsupportedFile("pipe.png")},
        {broken, OCRError::unreadableImage("broken.png")},
        {damaged, OCRError::unreadablePDF("damaged.pdf")},
        {encrypted, OCRError::unreadablePDF("locked.pdf")},
        {noPages, OCRError::unreadablePDF("empty.pdf")},
    };
    for (const auto& c : cases) {
        OCRError error = recognitionError(c.path);
        EXPECT_EQ(c.expected, error) << c.path << " -> " << error.what();
    }
}

TEST(OCRFiles, SymbolicLinkToAnImageIsRecognized) {
    TempDir dir;
    const std::string image = dir.file("real.png");
    OCRTestImages::writeImage(image, Page{{"Harbour station"}, 700, 200, 40});
    const std::string link = dir.file("shortcut.png");
    ASSERT_EQ(0, ::symlink(image.c_str(), link.c_str()));
    expectWords(LocalOCRCore::recognizeText(link, {"en-US"}, 1).text, {"Harbour station"});
}

TEST(OCRFiles, PdfPagesGetHeadersPlaceholdersAndBudget) {
    TempDir dir;
    const std::string path = dir.file("Report.PDF");
    TestSupport::writeTextPdf(path,
                              {{{"Quarterly garden report", "Second line here"}, 612, 792, 20},
                               {{}, 612, 792, 20},
                               {{"Third page travel"}, 612, 792, 20}});
    Result result = LocalOCRCore::recognizeText(path, {"en-US"}, 2);
    EXPECT_EQ(3, result.totalPages);
    EXPECT_EQ(2, result.processedPages);
    EXPECT_TRUE(result.pageLimitReached);
    EXPECT_TRUE(result.hasRecognizedText);
    EXPECT_EQ(0u, result.text.find("--- Page 1 ---\n")) << result.text;
    EXPECT_TRUE(result.text.ends_with("\n\n--- Page 2 ---\n[No readable text detected]"))
        << result.text;
    expectWords(result.text, {"Quarterly garden report", "Second line here"});

    // The budget's floor is flow alone: blank pages show it.
    const std::string blank = dir.file("blank.pdf");
    TestSupport::writeTextPdf(blank, {{{}, 612, 792, 20}, {{}, 612, 792, 20}});
    Result one = LocalOCRCore::recognizeText(blank, {}, -7);
    EXPECT_EQ(1, one.processedPages);
    EXPECT_TRUE(one.pageLimitReached);
    EXPECT_EQ(std::string::npos, one.text.find("Page 2"));
}

TEST(OCRFiles, ImageOnlyPdfIsRecognizedPageByPage) {
    TempDir dir;
    const std::string path = dir.file("scan.pdf");
    OCRTestImages::writeImagePdf(path, {Page{{"Scanned family letter"}, 1224, 1584, 40},
                                        Page{{"Second scanned picture"}, 1224, 1584, 40}});
    Result result = LocalOCRCore::recognizeText(path, {"en-US", "fr-FR"}, 200);
    EXPECT_EQ(2, result.processedPages);
    EXPECT_FALSE(result.pageLimitReached);
    expectWords(result.text, {"Page 1 Scanned family letter", "Page 2 Second scanned picture"});
}

// A drawing of `width` x `height` pixels at `level` but its first, which is
// darker: a drawing of one colour is known to be blank and is never read.
RasterImage inked(int width, int height, uint8_t level) {
    RasterImage image{width, height, 1, std::vector<uint8_t>(size_t(width) * height, level)};
    image.pixels[0] = static_cast<uint8_t>(level / 2);
    return image;
}

// A document whose pages are given outright: a media box or none, the image its
// drawing gives or none, and the processor time its drawing takes (its clock).
struct FakePdf : PdfDocument {
    struct FakePage {
        std::optional<Size> box;
        std::optional<RasterImage> image;
        std::chrono::nanoseconds cost{0};
        bool whole = true;  // the drawing shows all of the page
    };
    std::vector<FakePage> pages;
    std::map<int, std::string> letters;  // the text layers of pages
    std::set<int> refusing;              // pages the system would not start drawing
    mutable std::vector<int> rendered;
    mutable std::vector<std::chrono::nanoseconds> given;  // the time each drawing was given
    mutable std::chrono::nanoseconds drawn{0};
    mutable bool refused = false;
    mutable bool drewWhole = true;

    int pageCount() const override { return static_cast<int>(pages.size()); }
    std::optional<Size> mediaBox(int index) const override {
        return pages.at(static_cast<size_t>(index)).box;
    }
    std::optional<RasterImage> render(int index, int, int,
                                      std::chrono::nanoseconds most) const override {
        rendered.push_back(index);
        given.push_back(most);
        refused = refusing.contains(index);
        const FakePage& page = pages.at(static_cast<size_t>(index));
        drawn += std::min(page.cost, most);
        drewWhole = page.whole;
        return page.image;
    }
    std::chrono::nanoseconds drawingTime() const override { return drawn; }
    bool drawingRefused() const override { return refused; }
    bool drewWholePage() const override { return drewWhole; }
    std::optional<PageText> text(int index, const std::function<void()>&) const override {
        auto layer = letters.find(index);
        return PageText{layer == letters.end() ? "" : layer->second, true};
    }
};

TEST(OCRFiles, UnrenderablePagesBecomePlaceholders) {
    const PdfDocument::Size letter{612, 792};
    FakePdf pdf;
    pdf.pages = {
        {letter, OCRTestImages::raster(Page{{"Morning river walk"}, 1224, 1584, 40})},
        {std::nullopt, std::nullopt},               // no media box
        {PdfDocument::Size{0, 792}, std::nullopt},  // an empty one
        {letter, std::nullopt},                     // drawing gives nothing
        {letter, RasterImage{}},                    // or an empty image
    };
    Result result = LocalOCRCore::recognizePages(pdf, {}, 5);
    EXPECT_EQ(5, result.processedPages);
    for (int page = 2; page <= 5; ++page)
        EXPECT_NE(std::string::npos, result.text.find("--- Page " + std::to_string(page) +
                                                      " ---\n[Page could not be rendered]"))
            << result.text;
    expectWords(result.text, {"Morning river walk"});
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4, 5}), result.unreadPages);

    // With no page rendered the recognizer is never asked, so languages go unchecked.
    FakePdf none;
    none.pages = {{PdfDocument::Size{0, 792}, std::nullopt}};
    EXPECT_EQ(
        Result({"--- Page 1 ---\n[Page could not be rendered]", 1, 1, false, false, false, {1}}),
        LocalOCRCore::recognizePages(none, {"xx-XX"}, 5));
}

// A page drawn blank although it holds letters (no fonts to draw them with) is
// marked unread, and so is a page drawn only in part (a bound stopped its
// drawing), however it reads; a page the system would not draw is too, and when
// no page could be drawn the recognition fails as one to retry.
TEST(OCRFiles, PagesNotReadWholeAreMarked) {
    const PdfDocument::Size letter{612, 792};
    const RasterImage blank = OCRTestImages::raster(Page{{}, 612, 792, 40});
    const RasterImage words = OCRTestImages::raster(Page{{"Morning river walk"}, 1224, 1584, 40});
    using FakePage = FakePdf::FakePage;
    struct Case {
        const char* what;
        std::vector<FakePage> pages;
        std::map<int, std::string> letters;
        std::set<int> refusing;
        std::vector<int64_t> unread;  // when a result
        bool fails;
    };
    const Case cases[] = {
        {"blank, letters", {{letter, blank}}, {{0, "Harbour station"}}, {}, {1}, false},
        {"blank, no letters", {{letter, blank}}, {}, {}, {}, false},
        {"blank, white space", {{letter, blank}}, {{0, " \n\t"}}, {}, {}, false},
        {"read, letters", {{letter, words}}, {{0, "Morning river walk"}}, {}, {}, false},
        {"drawn in part, read", {{letter, words, {}, false}, {letter, words}}, {}, {}, {1}, false},
        {"drawn in part, blank", {{letter, blank, {}, false}}, {}, {}, {1}, false},
        {"refused, then read",
         {{letter, std::nullopt}, {letter, words}, {letter, blank}},
         {{2, "x"}},
         {0},
         {1, 3},
         false},
        {"every page refused",
         {{letter, std::nullopt}, {letter, std::nullopt}},
         {},
         {0, 1},
         {},
         true},
    };
    for (const Case& c : cases) {
        FakePdf pdf;
        pdf.pages = c.pages;
        pdf.letters = c.letters;
        pdf.refusing = c.refusing;
        if (c.fails) {
            try {
                LocalOCRCore::recognizePages(pdf, {"en-US"}, 5);
                ADD_FAILURE() << c.what;
            } catch (const OCRError& error) {
                EXPECT_EQ(OCRError::recognitionFailed(LocalOCRCore::kRecognitionDidNotComplete),
                          error)
                    << c.what;
            }
            continue;
        }
        const Result result = LocalOCRCore::recognizePages(pdf, {"en-US"}, 5);
        EXPECT_EQ(c.unread, result.unreadPages) << c.what;
        EXPECT_EQ(static_cast<int64_t>(c.pages.size()), result.processedPages) << c.what;
    }
}

// Reads an image of width w as one line of w letters, and counts its reads.
struct LettersEngine : TextRecognizer {
    int reads = 0;
    void load(const RecognitionModels::ModelSet&) override {}
    Reading read(const RasterImage& image, int, Deadline) override {
        ++reads;
        return {{{std::string(static_cast<size_t>(image.width), 'x'), 96}}, 96};
    }
};

TEST(OCRFiles, PagesStopOnceTheTextHoldsTheOutputLimit) {
    // Each page reads as "--- Page N ---\n" (15 characters) and its letters, pages
    // apart by two line feeds: after two pages of 20,000 letters and one of `third`
    // the text holds 40,049 + third characters.
    constexpr int64_t kHeadersAndSeparators = 3 * 15 + 2 * 2;
    constexpr int kFirst = 20'000;
    constexpr int kSettled =
        static_cast<int>(LocalOCRCore::kOutputLimit) - kHeadersAndSeparators - 2 * kFirst;
    struct Case {
        int third;  // letters on page 3
        int64_t maxPages;
        int64_t read;  // pages rendered and read
        bool truncated;
    };
    for (const Case& c : std::vector<Case>{
             {kSettled, 10, 3, true},      // exactly the limit: the next separator is cut
             {kSettled - 1, 10, 4, true},  // one short: page 4 is read, then cut
             {kSettled, 3, 3, false},      // the last page of the budget, nothing cut
             {kSettled + 1, 3, 3, true},
             {kSettled, 4, 3, true},  // settled before the budget stopped it
         }) {
        SCOPED_TRACE(c.third);
        FakePdf pdf;
        for (int page = 0; page < 10; ++page) {
            const int width = page == 2 ? c.third : kFirst;
            pdf.pages.push_back(
                {PdfDocument::Size{612, 792}, inked(width, 1, uint8_t(255 - page))});
        }
        auto& shared = LocalOCRCore::sharedRecognitionState();
        shared = LocalOCRCore::makeRecognitionState();
        auto* engine = new LettersEngine;
        shared.recognizer.reset(engine);
        const Result result = LocalOCRCore::recognizePages(pdf, {"en-US"}, c.maxPages);
        const int reads = engine->reads;
        shared = {};
        EXPECT_EQ(c.read, reads);
        EXPECT_EQ(c.read, static_cast<int64_t>(pdf.rendered.size()));
        EXPECT_EQ(c.read, result.processedPages);
        EXPECT_EQ(10, result.totalPages);
        // The budget stopped it only when reading got that far.
        EXPECT_EQ(c.read == c.maxPages && c.maxPages < 10, result.pageLimitReached);
        EXPECT_EQ(c.truncated, result.outputTruncated);
        EXPECT_EQ(static_cast<size_t>(LocalOCRCore::kOutputLimit), result.text.size());
    }
}

// The pages of `pdf` (up to 10) read by a LettersEngine, and how many reads it made.
std::pair<Result, int> readWithLetters(const FakePdf& pdf) {
    auto& shared = LocalOCRCore::sharedRecognitionState();
    shared = LocalOCRCore::makeRecognitionState();
    auto* engine = new LettersEngine;
    shared.recognizer.reset(engine);
    const Result result = LocalOCRCore::recognizePages(pdf, {"en-US"}, 10);
    const int reads = engine->reads;
    shared = {};
    return {result, reads};
}

// A page of one colour (blank, or a tint without a mark) is known to hold no
// text without reading it; any mark on it gets it read.
TEST(OCRFiles, PagesOfOneColourAreNotRead) {
    const PdfDocument::Size letter{612, 792};
    FakePdf pdf;
    pdf.pages = {
        {letter, RasterImage{3, 2, 1, std::vector<uint8_t>(6, 255)}},   // blank
        {letter, RasterImage{3, 2, 3, std::vector<uint8_t>(18, 200)}},  // a tint in colour
        {letter, inked(4, 2, 255)},                                     // one dark pixel
        {letter, RasterImage{1, 1, 1, {0}}},                            // one pixel
    };
    const auto [result, reads] = readWithLetters(pdf);
    EXPECT_EQ(1, reads);
    EXPECT_EQ(4, result.processedPages);
    EXPECT_TRUE(result.hasRecognizedText);
    EXPECT_EQ(
        "--- Page 1 ---\n[No readable text detected]\n\n--- Page 2 ---\n[No readable text "
        "detected]\n\n--- Page 3 ---\nxxxx\n\n--- Page 4 ---\n[No readable text detected]",
        result.text);
}

TEST(OCRFiles, PagesDrawnAlikeAreReadOnce) {
    // Pages 1, 3 and 5 are one drawing; page 4 is the same size in other pixels.
    auto drawing = [](int width, uint8_t level) { return inked(width, 2, level); };
    const PdfDocument::Size letter{612, 792};
    FakePdf pdf;
    pdf.pages = {{letter, drawing(3, 250)},
                 {letter, drawing(5, 250)},
                 {letter, drawing(3, 250)},
                 {letter, drawing(3, 240)},
                 {letter, drawing(3, 250)}};
    const auto [result, reads] = readWithLetters(pdf);
    EXPECT_EQ(3, reads);
    EXPECT_EQ(5, result.processedPages);
    EXPECT_EQ(
        "--- Page 1 ---\nxxx\n\n--- Page 2 ---\nxxxxx\n\n--- Page 3 ---\nxxx\n\n"
        "--- Page 4 ---\nxxx\n\n--- Page 5 ---\nxxx",
        result.text);
}

// Readers of their own for side-by-side reading, each with an engine made by
// `make`, and the engines to look at afterwards.
template <typename Engine>
struct OwnReaders {
    std::vector<LocalOCRCore::RecognitionState> states;
    std::vector<Engine*> engines;
    explicit OwnReaders(int count) {
        for (int i = 0; i < count; ++i) {
            states.push_back(LocalOCRCore::makeRecognitionState());
            engines.push_back(new Engine);
            states.back().recognizer.reset(engines.back());
        }
    }
    LocalOCRCore::PageReaders readers() {
        return {static_cast<int>(states.size()), [this](int i) -> LocalOCRCore::RecognitionState& {
                    return states.at(static_cast<size_t>(i));
                }};
    }
};

// How many engines read a file's pages, from its size and what the machine has.
TEST(OCRFiles, EnginesFollowThePagesTheFileTheCoresAndTheMemory) {
    using LocalOCRCore::Machine;
    constexpr int64_t kEngine = CostLimits::recognitionEngineBytes;
    constexpr int64_t kSpace = CostLimits::recognitionEngineAddressSpace;
    constexpr int64_t kFile = CostLimits::recognitionEngineKiB * 1024;  // a file for one engine
    constexpr int64_t kLarge = 100 * kFile;
    constexpr int kCap = CostLimits::recognitionEngines;
    struct Case {
        int64_t pages;
        int64_t bytes;
        Machine machine;
        int engines;
    };
    const Case cases[] = {
        {1, kLarge, {8, std::nullopt, std::nullopt}, 1},  // one page: read here
        {0, kLarge, {8, std::nullopt, std::nullopt}, 1},
        {3, kLarge, {8, std::nullopt, std::nullopt}, 3},
        {100, kLarge, {8, std::nullopt, std::nullopt}, kCap},
        {100, kLarge, {2, std::nullopt, std::nullopt}, 2},
        {100, kLarge, {1, std::nullopt, std::nullopt}, 1},
        {100, 2 * kFile - 1, {8, std::nullopt, std::nullopt}, 1},  // a small file of many pages
        {100, 2 * kFile, {8, std::nullopt, std::nullopt}, 2},
        {100, 0, {8, std::nullopt, std::nullopt}, 1},
        {100, kLarge, {8, kEngine - 1, std::nullopt}, 1},  // the first engine is there already
        {100, kLarge, {8, 2 * kEngine, std::nullopt}, 3},
        {100, kLarge, {8, std::nullopt, kSpace - 1}, 1},
        {100, kLarge, {8, 10 * kEngine, kSpace}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.engines, LocalOCRCore::enginesFor(c.pages, c.bytes, c.machine))
            << c.pages << " pages, " << c.bytes << " bytes, " << c.machine.cores << " cores";
}

// Pages read side by side answer as one engine reads them: in page order, with
// the same stop once the text holds the output limit (pages read past it are
// dropped), pages drawn alike read once, blank and undrawn pages as they are.
TEST(OCRFiles, PagesReadSideBySideAnswerAsOneEngineDoes) {
    const PdfDocument::Size letter{612, 792};
    constexpr int kFirst = 20'000;
    constexpr int kSettled = static_cast<int>(LocalOCRCore::kOutputLimit) - (3 * 15 + 2 * 2) -
                             2 * kFirst;  // page 3's letters that fill the output (see above)
    auto wide = [&](std::vector<int> widths) {
        FakePdf pdf;
        for (size_t page = 0; page < widths.size(); ++page)
            pdf.pages.push_back({letter, inked(widths[page], 1, uint8_t(255 - page))});
        return pdf;
    };
    FakePdf mixed;
    mixed.pages = {{letter, inked(3, 2, 250)},
                   {letter, RasterImage{3, 2, 1, std::vector<uint8_t>(6, 255)}},  // blank
                   {letter, inked(3, 2, 250)},                                    // page 1 again
                   {letter, std::nullopt},                                        // refused
                   {std::nullopt, std::nullopt},
                   {letter, inked(7, 2, 240)},
                   {letter, inked(5, 2, 230)}};
    mixed.refusing = {3};
    struct Case {
        const char* what;
        FakePdf pdf;
        int64_t maxPages;
    };
    const std::vector<Case> cases = {
        {"settled on page 3", wide({kFirst, kFirst, kSettled, 9, 8, 7, 6, 5, 4, 3}), 10},
        {"cut on page 4", wide({kFirst, kFirst, kSettled - 1, 9, 8, 7, 6, 5, 4, 3}), 10},
        {"budget of 3", wide({kFirst, kFirst, kSettled + 1, 9, 8}), 3},
        {"mixed", mixed, 10},
        {"mixed, budget of 5", mixed, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePdf one = c.pdf;
        OwnReaders<LettersEngine> single(1);
        const Result alone = LocalOCRCore::recognizePages(
            one, {"en-US"}, c.maxPages, {}, TextRecognizer::Deadline::max(), single.readers());
        for (int engines : {2, 4}) {
            FakePdf many = c.pdf;
            OwnReaders<LettersEngine> side(engines);
            EXPECT_EQ(alone,
                      LocalOCRCore::recognizePages(many, {"en-US"}, c.maxPages, {},
                                                   TextRecognizer::Deadline::max(), side.readers()))
                << engines << " engines";
            int reads = 0;
            for (const LettersEngine* engine : side.engines) reads += engine->reads;
            // Pages past the stop may be read, never more than two an engine.
            EXPECT_GE(reads, single.engines[0]->reads);
            EXPECT_LE(reads, single.engines[0]->reads + 2 * engines);
        }
    }
}

// Reads a picture wider than one pixel until its deadline, and records when
// each reading began and its deadline; one pixel wide, at once.
struct SlowWideEngine : TextRecognizer {
    void load(const RecognitionModels::ModelSet&) override {}
    Reading read(const RasterImage& image, int, Deadline deadline) override {
        if (image.width > 1)
            while (Process::threadTime() < deadline) {
            }
        return {{{"words", 96}}, 96};
    }
};

// The time of a recognition counts the readers' threads: once a page read
// beside spends what was left, no page after it is drawn, as with one engine.
TEST(OCRFiles, PagesReadBesideSpendTheRecognitionsTime) {
    FakePdf pdf;
    for (int page = 0; page < 5; ++page)
        pdf.pages.push_back(
            {PdfDocument::Size{612, 792}, inked(page == 1 ? 2 : 1, 2, uint8_t(100 + page))});
    for (int engines : {1, 3}) {
        SCOPED_TRACE(engines);
        FakePdf copy = pdf;
        OwnReaders<SlowWideEngine> own(engines);
        const auto until = Process::threadTime() + std::chrono::milliseconds(100);
        const Result result =
            LocalOCRCore::recognizePages(copy, {"en-US"}, 10, {}, until, own.readers());
        EXPECT_EQ(2u, copy.rendered.size());
        EXPECT_EQ(
            Result(
                {"--- Page 1 ---\nwords\n\n--- Page 2 ---\nwords", 5, 2, true, false, true, {2}}),
            result);
    }
}

// A drawing child is made only while no other thread but those it allows runs
// (see ForkedServer): its pages refuse to be drawn while a page reader lives.
struct ForkingPdf : FakePdf {
    mutable int refusedBesideReaders = 0;
    std::optional<RasterImage> render(int index, int width, int height,
                                      std::chrono::nanoseconds most) const override {
        if (index == 2 && !ForkedServer::threadsNotAllowedAtFork().empty()) {
            ++refusedBesideReaders;
            refused = true;
            return std::nullopt;
        }
        return FakePdf::render(index, width, height, most);
    }
};

// When the drawing child must be made again while pages are read beside, the
// readers end first, and the page is drawn as with one engine.
TEST(OCRFiles, ADrawingChildIsMadeAgainOnceTheReadersEnd) {
    ForkingPdf pdf;
    for (int page = 0; page < 6; ++page)
        pdf.pages.push_back({PdfDocument::Size{612, 792}, inked(page + 1, 1, uint8_t(200))});
    OwnReaders<LettersEngine> own(3);
    const Result result = LocalOCRCore::recognizePages(
        pdf, {"en-US"}, 10, {}, TextRecognizer::Deadline::max(), own.readers());
    EXPECT_EQ(1, pdf.refusedBesideReaders);
    EXPECT_EQ(6, result.processedPages);
    EXPECT_TRUE(result.unreadPages.empty());
    EXPECT_NE(std::string::npos, result.text.find("--- Page 3 ---\nxxx\n")) << result.text;
}

// Real pages of a scan read by one engine and by three give the same answer,
// byte for byte.
TEST(OCRFiles, AScanReadBySeveralEnginesReadsAsByOne) {
    TempDir dir;
    const std::string path = dir.file("scan.pdf");
    OCRTestImages::writeImagePdf(
        path, {Page{{"Harbour ferry timetable"}, 900, 300, 36},
               Page{{"Winter orchard notes"}, 900, 300, 36}, Page{{}, 900, 300, 36},
               Page{{"Harbour ferry timetable"}, 900, 300, 36},
               Page{{"Copper kettle recipe"}, 900, 300, 36}});
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    const Result one = LocalOCRCore::recognizePages(*document, {"en-US"}, 10, {},
                                                    TextRecognizer::Deadline::max(), {1});
    expectWords(one.text,
                {"Harbour ferry timetable", "Winter orchard notes", "Copper kettle recipe"});
    const Result three = LocalOCRCore::recognizePages(*document, {"en-US"}, 10, {},
                                                      TextRecognizer::Deadline::max(), {3});
    EXPECT_EQ(one, three);
}

// Spends the whole of its deadline on the reads from `spendFrom` on, and records
// the deadlines it is given.
struct SpendingEngine : TextRecognizer {
    int spendFrom = 0;
    std::vector<Deadline> deadlines;
    void load(const RecognitionModels::ModelSet&) override {}
    Reading read(const RasterImage&, int, Deadline deadline) override {
        deadlines.push_back(deadline);
        if (static_cast<int>(deadlines.size()) > spendFrom)
            while (Process::threadTime() < deadline) {
            }
        return {{{"words", 96}}, 96};
    }
};

TEST(OCRFiles, ARecognitionStopsReadingOnceItsTimeIsSpent) {
    FakePdf pdf;
    for (int page = 0; page < 4; ++page)
        pdf.pages.push_back({PdfDocument::Size{612, 792}, inked(1, 2, uint8_t(100 + page))});
    auto& shared = LocalOCRCore::sharedRecognitionState();
    shared = LocalOCRCore::makeRecognitionState();
    auto* engine = new SpendingEngine;
    engine->spendFrom = 1;
    shared.recognizer.reset(engine);
    const auto until = Process::threadTime() + std::chrono::milliseconds(100);
    const Result result = LocalOCRCore::recognizePages(pdf, {"en-US"}, 10, {}, until);
    const std::vector<TextRecognizer::Deadline> deadlines = engine->deadlines;
    shared = {};
    // Page 2 spends what was left: page 3 is neither drawn nor read.
    EXPECT_EQ((std::vector<TextRecognizer::Deadline>{until, until}), deadlines);
    EXPECT_EQ(2u, pdf.rendered.size());
    EXPECT_EQ(2, result.processedPages);
    EXPECT_TRUE(result.pageLimitReached);
    EXPECT_FALSE(result.outputTruncated);
    EXPECT_EQ("--- Page 1 ---\nwords\n\n--- Page 2 ---\nwords", result.text);
    // Page 2's reading was stopped: its words may be only some of them.
    EXPECT_EQ((std::vector<int64_t>{2}), result.unreadPages);
}

// Drawing counts against a recognition's time as it goes, page by page: each
// page is drawn within what is left, and none is drawn once the time is spent.
// The drawing's clock is the document's own here; the next test has a real one.
TEST(OCRFiles, EachPageIsDrawnWithinTheTimeLeft) {
    using std::chrono::milliseconds;
    FakePdf pdf;
    for (int page = 0; page < 6; ++page)
        pdf.pages.push_back({PdfDocument::Size{612, 792},
                             RasterImage{1, 1, 1, std::vector<uint8_t>(1, uint8_t(page))},
                             milliseconds(1000)});
    auto& shared = LocalOCRCore::sharedRecognitionState();
    shared = LocalOCRCore::makeRecognitionState();
    shared.recognizer.reset(new LettersEngine);
    const auto start = Process::threadTime();
    const Result result =
        LocalOCRCore::recognizePages(pdf, {"en-US"}, 10, {}, start + milliseconds(2500));
    const auto ownTime = Process::threadTime() - start;
    shared = {};
    // Pages 1 and 2 take a second each; page 3 is given the half second left.
    ASSERT_LT(ownTime, milliseconds(500)) << "the reading itself is next to free";
    ASSERT_EQ(3u, pdf.given.size());
    EXPECT_GT(pdf.given[0], milliseconds(2000));
    EXPECT_LE(pdf.given[0], milliseconds(2500));
    EXPECT_LE(pdf.given[2], milliseconds(500));
    EXPECT_EQ(3, result.processedPages);
    EXPECT_TRUE(result.pageLimitReached);
}

// The child that draws a document's pages lives for the whole document: its
// processor time counts against the recognition while it draws, so pages slow
// to draw stop the recognition once it is spent, far short of the last page,
// and never more than one page's give-up margin past it.
TEST(OCRFiles, ADrawingChildCountsAgainstTheTimeWhileItDraws) {
    TempDir dir;
    constexpr int kPages = 40;  // about 30 fills each: far past the time given
    auto document =
        PdfDocument::open(dir.write("fills.pdf", ExtractionFixtures::groupFillsPdf(kPages, 2, 5)));
    ASSERT_TRUE(document);
    auto& shared = LocalOCRCore::sharedRecognitionState();
    shared = LocalOCRCore::makeRecognitionState();
    shared.recognizer.reset(new LettersEngine);
    const std::chrono::milliseconds budget(1500);
    const auto start = Process::threadTime();
    const Result result =
        LocalOCRCore::recognizePages(*document, {"en-US"}, kPages, {}, start + budget);
    const auto spent = Process::threadTime() - start + document->drawingTime();
    shared = {};
    EXPECT_TRUE(result.pageLimitReached);
    EXPECT_LT(result.processedPages, kPages);
    EXPECT_GE(spent, budget);
    EXPECT_LE(spent, budget + (PdfDocument::kRenderTimeMost - PdfDocument::kRenderTimePerPage));
}

TEST(OCRFiles, ARecognitionsTimeGrowsWithItsFileAboveAFloor) {
    using namespace std::chrono;
    const nanoseconds floor = LocalOCRCore::kRecognitionTimeFloor;
    const nanoseconds perKiB = LocalOCRCore::kRecognitionTimePerKiB;
    const int64_t floorKiB = LocalOCRCore::kRecognitionFloorKiB;
    struct Case {
        int64_t bytes;
        nanoseconds time;
    };
    for (const Case& c : std::vector<Case>{
             {-1, floor},
             {0, floor},
             {floorKiB * 1024 - 1, floor},
             {floorKiB * 1024 + 1023, floor},
             {(floorKiB + 1) * 1024, floor + perKiB},
             {int64_t{1} << 30, floor + perKiB * ((1 << 20) - floorKiB)},
             {std::numeric_limits<int64_t>::max(),
              floor + (nanoseconds::max() - floor) / perKiB.count() * perKiB.count()},
         })
        EXPECT_EQ(c.time, LocalOCRCore::recognitionTimeFor(c.bytes)) << c.bytes;
}

// Replaces the page's transparency group, which drawing does not need, with
// `entry` padded to the same length, so every offset in the file stays right.
void replacePageGroup(const std::string& path, const std::string& entry) {
    std::string pdf = TestSupport::readFile(path);
    const size_t start = pdf.find("/Group <<");
    ASSERT_NE(std::string::npos, start);
    const size_t end = pdf.find(">>", start) + 2;
    ASSERT_LE(entry.size(), end - start);
    pdf.replace(start, end - start, entry + std::string(end - start - entry.size(), ' '));
    TestSupport::writeFile(path, pdf);
}

// A page whose text runs bottom to top, turned a quarter clockwise by the page's
// own /Rotate entry, so that it reads normally when shown upright.
void writeRotatedPdf(const std::string& path) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 28);
    cairo_translate(cr, 100, 700);
    cairo_rotate(cr, -M_PI / 2);
    cairo_move_to(cr, 0, 0);
    cairo_show_text(cr, "Turned journey schedule");
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    replacePageGroup(path, "/Rotate 90");
}

TEST(OCRFiles, RotatedPageIsRenderedUpright) {
    TempDir dir;
    const std::string path = dir.file("turned.pdf");
    writeRotatedPdf(path);
    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    auto box = document->mediaBox(0);
    ASSERT_TRUE(box);
    EXPECT_EQ(792, box->width);
    EXPECT_EQ(612, box->height);
    expectWords(LocalOCRCore::recognizeText(path, {}, 1).text, {"Turned journey schedule"});
}

TEST(OCRFiles, CropBoxLandsWhereItLiesOnTheMediaBox) {
    TempDir dir;
    const std::string path = dir.file("cropped.pdf");
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, 200, 200, 100, 100);  // y down from the top edge
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    replacePageGroup(path, "/CropBox [ 100 92 512 692 ]");  // 100 to 700 from the top

    auto document = PdfDocument::open(path);
    ASSERT_TRUE(document);
    auto image = document->render(0, 612, 792);
    ASSERT_TRUE(image);
    ASSERT_EQ(612, image->width);
    ASSERT_EQ(792, image->height);
    auto at = [&](int x, int y) { return image->pixels[static_cast<size_t>(y) * 612 + x]; };
    EXPECT_LT(at(250, 250), 64);   // the square, in place
    EXPECT_GT(at(150, 150), 192);  // inside the crop box, blank
    EXPECT_GT(at(50, 50), 192);    // outside the crop box
    EXPECT_GT(at(250, 750), 192);
}

TEST(OCRFiles, UnsupportedLanguagesFailTheFile) {
    TempDir dir;
    const std::string path = dir.file("page.png");
    OCRTestImages::writeImage(path, Page{{"Silver planet"}, 600, 200, 40});
    EXPECT_EQ(OCRError::unsupportedLanguages({"xx", "tlh", "xx"}),
              recognitionError(path, {"en-US", " xx", "tlh", "xx\t"}));
    expectWords(LocalOCRCore::recognizeText(path, {"eng"}, 1).text, {"Silver planet"});
}

std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

// Each file claims a size whose decoding would hold or produce gigabytes; a
// few pixels of data follow. They are refused before any decoding starts.
TEST(OCRFiles, DecompressionBombsAnswerQuicklyAndSmall) {
    TempDir dir;
    struct Bomb {
        std::string name;
        std::function<void(const std::string&)> write;
    };
    const std::vector<Bomb> bombs = {
        {"claimed.png", [](auto& p) { OCRTestImages::writeClaimingPng(p, 100000, 100000); }},
        {"frame.gif",
         [](auto& p) { OCRTestImages::writeClaimingGif(p, 16000, 16000, 16000, 16000); }},
        // The screen is small; the frame grows the canvas it is drawn on.
        {"screen.gif", [](auto& p) { OCRTestImages::writeClaimingGif(p, 100, 100, 16000, 16000); }},
        {"progressive.jpg", [](auto& p) { OCRTestImages::writeClaimingJpeg(p, 16384, 16384); }},
        {"deep.png", [](auto& p) { OCRTestImages::writeClaimingPng(p, 16384, 16384, 6, 16); }},
        {"interlaced.png",
         [](auto& p) { OCRTestImages::writeClaimingPng(p, 16384, 16384, 2, 8, true); }},
        {"strip.tif", [](auto& p) { OCRTestImages::writeClaimingTiff(p, 16384, 16384); }},
        {"lossless.webp", [](auto& p) { OCRTestImages::writeClaimingWebp(p, 16383, 16383); }},
        // Found by fuzzing, byte for byte: a 57x8 screen whose one frame claims
        // 1024x63999 pixels, once took most of a minute and 340 MB to answer.
        {"fuzzed-frame.gif",
         [](auto& p) {
             TestSupport::writeFile(p, fromHex("47494638106139000800f00100000000ffffff21f904000000"
                                               "00002c000000000004fff9100021000000002c00000000"
                                               "1000089c179d003b"));
         }},
        // Likewise, 28 bytes: a 1273x0 screen, a 62464x2048 frame, a mangled version.
        {"fuzzed-version.gif",
         [](auto& p) {
             TestSupport::writeFile(
                 p, fromHex("474946383921f90400000000002c8d00000000f40008000002380008"));
         }},
    };
    for (const Bomb& bomb : bombs) {
        const std::string path = dir.file(bomb.name);
        bomb.write(path);
        EXPECT_EQ(OCRError::unreadableImage(bomb.name), recognitionError(path)) << bomb.name;
    }

    // Within the budget, a large image that streams is decoded and answered.
    const std::string blank = dir.file("blank.png");
    OCRTestImages::writeBlankPng(blank, 16384, 8192);
    EXPECT_EQ(Result({"", 1, 1, false, false, false, {}}),
              LocalOCRCore::recognizeText(blank, {}, 1));

    // A page of 200,000 points square is drawn at the 4096-pixel bound.
    const std::string pdf = dir.file("huge.pdf");
    TestSupport::writeTextPdf(pdf, {{{"Enormous page"}, 200000, 200000, 4000}});
    Result result = LocalOCRCore::recognizeText(pdf, {}, 1);
    EXPECT_EQ(1, result.processedPages);
    if (!TestSupport::kSanitized) {
        EXPECT_LT(TestSupport::peakResidentBytes(), 500LL << 20);
    }
}

// Bytes of `path` up to the first `marker`, then `tail`.
void cutBefore(const std::string& path, const std::string& marker, const std::string& tail) {
    const std::string bytes = TestSupport::readFile(path);
    const size_t at = bytes.find(marker);
    ASSERT_NE(std::string::npos, at) << path;
    TestSupport::writeFile(path, bytes.substr(0, at) + tail);
}

TEST(OCRFiles, DamagedImagesAreUnreadableNotBlank) {
    TempDir dir;
    const Page page{kLines, 900, 400, 36};
    std::vector<std::string> names;
    // (A TIFF cut short loses its directory, written last, and is no TIFF any more.)
    for (const char* name : {"cut.png", "cut.jpg", "cut.gif", "cut.webp"}) {
        const std::string path = dir.file(name);
        OCRTestImages::writeImage(path, page);
        const std::string bytes = TestSupport::readFile(path);
        TestSupport::writeFile(path, bytes.substr(0, bytes.size() * 6 / 10));
        names.push_back(name);
    }
    // Rows for the first lines only.
    OCRTestImages::writeClaimingPng(dir.file("rows.png"), 900, 400);
    OCRTestImages::writeClaimingTiff(dir.file("rows.tif"), 900, 400);
    // Headers without any pixel data.
    OCRTestImages::writeImage(dir.file("nodata.png"), page);
    cutBefore(dir.file("nodata.png"), "IDAT", "");
    {
        std::string png = TestSupport::readFile(dir.file("nodata.png"));
        png.resize(png.size() - 4);  // the length of the cut chunk
        TestSupport::writeFile(dir.file("nodata.png"),
                               png + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    }
    OCRTestImages::writeImage(dir.file("nodata.jpg"), page);
    cutBefore(dir.file("nodata.jpg"), "\xff\xda", "\xff\xd9");
    OCRTestImages::writeImage(dir.file("noframe.gif"), page);
    cutBefore(dir.file("noframe.gif"), ",", ";");
    names.insert(names.end(), {"rows.png", "rows.tif", "nodata.png", "nodata.jpg", "noframe.gif"});

    for (const std::string& name : names) {
        OCRError error = recognitionError(dir.file(name));
        EXPECT_EQ(OCRError::unreadableImage(name), error) << name << " -> " << error.what();
    }
}

// What the path names after it was opened does not reach the decoder.
TEST(OCRFiles, DecodingReadsTheOpenedFileWhateverThePathBecomes) {
    TempDir dir;
    const std::string path = dir.file("page.png");
    const std::string other = dir.file("other.png");
    OCRTestImages::writeImage(other, Page{{"Other words"}, 300, 100, 30});
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"fifo",
         [&] {
             ::unlink(path.c_str());
             ::mkfifo(path.c_str(), 0600);
         }},
        {"removed", [&] { ::unlink(path.c_str()); }},
        {"unreadable", [&] { ::chmod(path.c_str(), 0); }},
        {"other image", [&] { ::rename(other.c_str(), path.c_str()); }},
    };
    for (const auto& [what, change] : changes) {
        ::unlink(path.c_str());
        OCRTestImages::writeImage(path, Page{{"Harbour station"}, 700, 200, 40});
        auto file = FileSystem::ReadFile::open(path);
        ASSERT_TRUE(file) << what;
        change();
        ImageDecoder::Outcome outcome = ImageDecoder::decode(*file);
        auto* decoded = std::get_if<ImageDecoder::Decoded>(&outcome);
        ASSERT_TRUE(decoded) << what;
        EXPECT_EQ(700, decoded->image.width) << what;
        EXPECT_EQ(200, decoded->image.height) << what;
    }
}

// The file changes after its checks by path and before it is opened.
TEST(OCRFiles, ImageChangedAfterItsChecksIsAnsweredWithoutWaiting) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        std::function<OCRError(const std::string&)> expected;
    };
    const std::vector<Case> cases = {
        {"fifo",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkfifo(p.c_str(), 0600);
         },
         [](const std::string&) { return OCRError::unsupportedFile("page.png"); }},
        {"removed", [](const std::string& p) { ::unlink(p.c_str()); },
         [](const std::string& p) { return OCRError::fileNotFound(p); }},
        // Root reads anything: the recognition drops to another user for its file
        // access (this thread's), given back after the case.
        {"unreadable",
         [](const std::string& p) {
             ::chmod(p.c_str(), 0);
             ::setfsuid(65534);
         },
         [](const std::string&) { return OCRError::unsupportedFile("page.png"); }},
    };
    const std::string path = dir.file("page.png");
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        OCRTestImages::writeImage(path, Page{{"Harbour station"}, 700, 200, 40});
        LocalOCRCore::beforeImageOpen = c.change;
        OCRError error = recognitionError(path);
        LocalOCRCore::beforeImageOpen = nullptr;
        // Every file this process opens later (a sanitizer's log among them) is
        // opened as this user again.
        ::setfsuid(::geteuid());
        EXPECT_EQ(c.expected(path), error) << c.what << " -> " << error.what();
    }
}

TEST(OCRFiles, LargeImageIsScaledToTheBound) {
    TempDir dir;
    const std::string path = dir.file("poster.png");
    OCRTestImages::writeImage(path, Page{{"Forest library evening"}, 6000, 1500, 200});
    expectWords(LocalOCRCore::recognizeText(path, {}, 1).text, {"Forest library evening"});
}

TEST(OCRFiles, PageRenderSizeIsBoundedAndCapped) {
    struct Case {
        double width, height;
        int expectedWidth, expectedHeight;
    };
    for (const Case& c : std::vector<Case>{{612, 792, 1224, 1584},
                                           {-612, 792, 1224, 1584},
                                           {100000, 50000, 4096, 2048},
                                           {1, 100000, 1, 4096},
                                           {0.2, 0.2, 1, 1}}) {
        auto size = LocalOCRCore::pageRenderSize(c.width, c.height);
        ASSERT_TRUE(size) << c.width << "x" << c.height;
        EXPECT_EQ(c.expectedWidth, size->width) << c.width << "x" << c.height;
        EXPECT_EQ(c.expectedHeight, size->height) << c.width << "x" << c.height;
    }
    for (double bad : {0.0, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(LocalOCRCore::pageRenderSize(bad, 792)) << bad;
}

TEST(OCRFiles, OutputLimitCountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        bool cut;
        size_t bytes;
    };
    const std::string accented = "e\xCC\x81";  // e + combining acute: one character
    const std::vector<Case> cases = {
        {std::string(50'000, 'a'), false, 50'000},
        {std::string(50'001, 'a'), true, 50'000},
        {[&] {
             std::string s;
             for (int i = 0; i < 50'001; ++i) s += accented;
             return s;
         }(),
         true, 150'000},
    };
    for (Case c : cases) {
        EXPECT_EQ(c.cut, LocalOCRCore::cutToOutputLimit(c.text));
        EXPECT_EQ(c.bytes, c.text.size());
    }
}

}  // namespace
