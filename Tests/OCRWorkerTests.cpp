// Recognition and preparation through the built worker, over its pipes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Tests/Support/OCRTestImages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using nlohmann::json;
using TestSupport::TempDir;

TEST(OCRWorker, RecognizesFilesAndAnswersFailuresWithoutStandardError) {
    TempDir dir;
    const std::string png = dir.file("screen shot.png");
    OCRTestImages::writeImage(png, {{"Weekend travel budget"}, 900, 240, 40, true});
    const std::string pdf = dir.file("notes.pdf");
    TestSupport::writeTextPdf(pdf, {{{"Family history notes"}, 612, 792, 20},
                                    {{"Second page answer"}, 612, 792, 20},
                                    {{"Third page question"}, 612, 792, 20}});
    const std::string bomb = dir.file("bomb.png");
    OCRTestImages::writeClaimingPng(bomb, 100000, 100000);
    const std::string gifBomb = dir.file("frame.gif");
    OCRTestImages::writeClaimingGif(gifBomb, 16000, 16000, 16000, 16000);
    const std::string damaged = dir.write("damaged.pdf", "%PDF-1.7\n1 0 obj <<\n");
    const std::string truncated = dir.file("truncated.pdf");
    TestSupport::writeFile(truncated, TestSupport::readFile(pdf).substr(0, 900));
    const std::string broken = dir.write("broken.jpg", "\xFF\xD8\xFF\xE0 not a real picture");
    const std::string text = dir.write("list.txt", "milk\neggs\n");
    // Cut-off pictures are unreadable; the decoder's warnings must not reach stderr.
    const std::string cutPng = dir.file("cut.png");
    const std::string cutJpeg = dir.file("cut.jpg");
    OCRTestImages::writeImage(cutPng, {{"Cut picture"}, 600, 300, 40});
    OCRTestImages::writeImage(cutJpeg, {{"Cut picture"}, 600, 300, 40});
    for (const std::string& path : {cutPng, cutJpeg}) {
        std::string bytes = TestSupport::readFile(path);
        TestSupport::writeFile(path, bytes.substr(0, bytes.size() * 2 / 3));
    }

    TestSupport::Worker worker;
    EXPECT_EQ(
        json::parse(worker.request(TestSupport::prepareRequest())),
        json::parse(R"({"id":")" + std::string(TestSupport::kRequestId) + R"(","prepared":true})"));

    json image = json::parse(worker.request(TestSupport::recognizeRequest(png, {" en-US "}, 9)));
    ASSERT_TRUE(image.contains("result")) << image;
    EXPECT_NE(std::string::npos, image["result"]["text"].get<std::string>().find("travel"));
    EXPECT_EQ(1, image["result"]["totalPages"]);
    EXPECT_FALSE(image["prepared"].get<bool>());

    json pages =
        json::parse(worker.request(TestSupport::recognizeRequest(pdf, {"eng", "fr-FR"}, 2)));
    ASSERT_TRUE(pages.contains("result")) << pages;
    const std::string pagesText = pages["result"]["text"];
    EXPECT_EQ(0u, pagesText.find("--- Page 1 ---\nFamily history notes")) << pagesText;
    EXPECT_NE(std::string::npos, pagesText.find("\n\n--- Page 2 ---\nSecond page answer"));
    EXPECT_EQ(std::string::npos, pagesText.find("Page 3"));
    EXPECT_EQ(3, pages["result"]["totalPages"]);
    EXPECT_EQ(2, pages["result"]["processedPages"]);
    EXPECT_TRUE(pages["result"]["pageLimitReached"].get<bool>());
    EXPECT_TRUE(pages["result"]["hasRecognizedText"].get<bool>());

    struct Case {
        std::string request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {TestSupport::recognizeRequest(png, {"en-US", "xx", "xx"}),
         R"({"unsupportedLanguages":{"_0":["xx","xx"]}})"},
        {TestSupport::recognizeRequest(bomb), R"({"unreadableImage":{"_0":"bomb.png"}})"},
        {TestSupport::recognizeRequest(gifBomb), R"({"unreadableImage":{"_0":"frame.gif"}})"},
        {TestSupport::recognizeRequest(cutPng), R"({"unreadableImage":{"_0":"cut.png"}})"},
        {TestSupport::recognizeRequest(cutJpeg), R"({"unreadableImage":{"_0":"cut.jpg"}})"},
        {TestSupport::recognizeRequest(damaged), R"({"unreadablePDF":{"_0":"damaged.pdf"}})"},
        {TestSupport::recognizeRequest(broken), R"({"unreadableImage":{"_0":"broken.jpg"}})"},
        {TestSupport::recognizeRequest(text), R"({"unsupportedFile":{"_0":"list.txt"}})"},
        {TestSupport::recognizeRequest(dir.path() + "/gone.png"),
         json({{"fileNotFound", {{"_0", dir.path() + "/gone.png"}}}}).dump()},
    };
    for (const Case& c : cases) {
        json response = json::parse(worker.request(c.request));
        EXPECT_EQ(json::parse(c.error), response["error"]) << c.request;
    }
    // A cut-off PDF is refused or read as far as it goes, never a crash.
    json cut = json::parse(worker.request(TestSupport::recognizeRequest(truncated)));
    EXPECT_TRUE(cut.contains("result") || cut["error"].contains("unreadablePDF")) << cut;

    EXPECT_EQ(0, worker.finish());
    EXPECT_EQ("", worker.errors());
}

// The request line with more keys before its closing brace.
std::string with(std::string request, const std::string& keys) {
    request.insert(request.size() - 1, "," + keys);
    return request;
}

// Page ranges pick the pages of both operations, their headers keep the page
// numbers, and the budget counts the pages of the range; a PDF is known by its
// bytes whatever its name.
TEST(OCRWorker, PageRangesAndPdfsWithoutTheirExtension) {
    TempDir dir;
    const std::string pdf = dir.file("scan");
    TestSupport::writeTextPdf(pdf, {{{"Harbour lights"}, 612, 792, 20},
                                    {{"Orchard gate"}, 612, 792, 20},
                                    {{"Copper kettle"}, 612, 792, 20}});
    const std::string named = dir.file("scan.png");
    TestSupport::writeFile(named, TestSupport::readFile(pdf));
    TestSupport::Worker worker;

    json third = json::parse(
        worker.request(with(TestSupport::recognizeRequest(pdf, {}, 1), R"("pages":"3")")));
    ASSERT_TRUE(third.contains("result")) << third;
    EXPECT_EQ("--- Page 3 ---\nCopper kettle", third["result"]["text"]);
    EXPECT_EQ(3, third["result"]["totalPages"]);
    EXPECT_EQ(1, third["result"]["processedPages"]);
    EXPECT_FALSE(third["result"]["pageLimitReached"].get<bool>());

    // A budget of one page stops short of the range's second page.
    json budget = json::parse(
        worker.request(with(TestSupport::recognizeRequest(named, {}, 1), R"("pages":"2-")")));
    ASSERT_TRUE(budget.contains("result")) << budget;
    EXPECT_EQ("--- Page 2 ---\nOrchard gate", budget["result"]["text"]);
    EXPECT_TRUE(budget["result"]["pageLimitReached"].get<bool>());

    // The time a parent leaves the recognition bounds it as its own budget does:
    // none left, no page read.
    json noTime = json::parse(
        worker.request(with(TestSupport::recognizeRequest(pdf, {}, 3), R"("processorSeconds":0)")));
    ASSERT_TRUE(noTime.contains("result")) << noTime;
    EXPECT_EQ(0, noTime["result"]["processedPages"]);
    EXPECT_TRUE(noTime["result"]["pageLimitReached"].get<bool>());
    json enough = json::parse(worker.request(
        with(TestSupport::recognizeRequest(pdf, {}, 1), R"("processorSeconds":1e6)")));
    EXPECT_EQ("--- Page 1 ---\nHarbour lights", enough["result"]["text"]) << enough;

    json beyond = json::parse(
        worker.request(with(TestSupport::recognizeRequest(pdf, {}, 5), R"("pages":"4-")")));
    EXPECT_EQ(json::parse(R"({"text":"","totalPages":3,"processedPages":0,)"
                          R"("pageLimitReached":false,"outputTruncated":false,)"
                          R"("hasRecognizedText":false})"),
              beyond["result"]);

    const std::string extract = TestSupport::extractRequest(pdf, LocalTextExtractionCore::Kind::pdf,
                                                            TestSupport::generousLimits());
    json ranged =
        json::parse(worker.request(with(extract, R"("pages":"1,3","reportEmptyPages":true)")));
    EXPECT_EQ(json::parse(R"({"text":"Harbour lights\n\nCopper kettle","emptyPages":[]})"),
              ranged["extraction"]);

    // Text that is no page range is refused with an answer, and the worker goes on.
    const json refusal =
        json::parse(R"({"recognitionFailed":{"_0":"The requested pages are no page range."}})");
    for (const char* pages : {"3-1", "0", "2,2", "x"}) {
        const std::string keys = std::string(R"("pages":")") + pages + "\"";
        EXPECT_EQ(
            refusal,
            json::parse(worker.request(with(TestSupport::recognizeRequest(pdf), keys)))["error"])
            << pages;
        EXPECT_EQ(refusal, json::parse(worker.request(with(extract, keys)))["error"]) << pages;
    }
    EXPECT_EQ(0, worker.finish());
    EXPECT_EQ("", worker.errors());
}

// A TIFF of several pages (as scanners and fax software write a document) is
// read page by page as a PDF is: headers, placeholders, ranges and the budget.
TEST(OCRWorker, EveryPageOfAMultiPageTiff) {
    TempDir dir;
    const std::string tiff = dir.file("scan.tif");
    OCRTestImages::writeTiffPages(tiff, {{{"Harbour lights"}, 612, 792, 40},
                                         {{"Orchard gate"}, 612, 792, 40},
                                         {{}, 612, 792, 40},
                                         {{"Copper kettle"}, 612, 792, 40}});
    struct Case {
        const char* pages;  // nullptr: none sent
        int64_t maxPages;
        const char* text;
        int processed;
        bool limitReached;
    };
    const Case cases[] = {
        {nullptr, 5,
         "--- Page 1 ---\nHarbour lights\n\n--- Page 2 ---\nOrchard gate\n\n"
         "--- Page 3 ---\n[No readable text detected]\n\n--- Page 4 ---\nCopper kettle",
         4, false},
        {nullptr, 2, "--- Page 1 ---\nHarbour lights\n\n--- Page 2 ---\nOrchard gate", 2, true},
        {"2,4", 5, "--- Page 2 ---\nOrchard gate\n\n--- Page 4 ---\nCopper kettle", 2, false},
        {"4-", 5, "--- Page 4 ---\nCopper kettle", 1, false},
        {"5-", 5, "", 0, false},
    };
    TestSupport::Worker worker;
    for (const Case& c : cases) {
        std::string request = TestSupport::recognizeRequest(tiff, {"en-US"}, c.maxPages);
        if (c.pages) request = with(request, std::string(R"("pages":")") + c.pages + "\"");
        const json answer = json::parse(worker.request(request));
        ASSERT_TRUE(answer.contains("result")) << answer;
        const json& result = answer["result"];
        EXPECT_EQ(c.text, result["text"]) << (c.pages ? c.pages : "all");
        EXPECT_EQ(4, result["totalPages"]);
        EXPECT_EQ(c.processed, result["processedPages"]);
        EXPECT_EQ(c.limitReached, result["pageLimitReached"].get<bool>());
        EXPECT_EQ(c.processed > 0, result["hasRecognizedText"].get<bool>());
        EXPECT_FALSE(result.contains("unreadPages")) << result;
    }
    EXPECT_EQ(0, worker.finish());
    EXPECT_EQ("", worker.errors());
}

// The text of a one-page recognition, or the response when it has none.
std::string textOf(TestSupport::Worker& worker, const std::string& path,
                   const std::vector<std::string>& languages) {
    const json response =
        json::parse(worker.request(TestSupport::recognizeRequest(path, languages)));
    return response.contains("result") ? response["result"]["text"].get<std::string>()
                                       : response.dump();
}

TEST(OCRWorker, PrepareLoadsOnlyWhatANamedLanguageReadsWith) {
    // A prepared worker that has read one page in a named language (about 80 MiB);
    // the whole-script model read with when no language is sent adds about 230 MiB.
    constexpr long long kPreparedAndOnePage = 150LL << 20;
    TempDir dir;
    const std::string png = dir.file("note.png");
    OCRTestImages::writeImage(png, {{"Weekend travel budget"}, 900, 240, 40});
    TestSupport::Worker worker;
    EXPECT_NE(std::string::npos, worker.request(TestSupport::prepareRequest()).find("true"));
    EXPECT_EQ("Weekend travel budget", textOf(worker, png, {"en-US"}));
    if (!TestSupport::kSanitized) {
        EXPECT_LT(TestSupport::peakResidentBytes(worker.pid()), kPreparedAndOnePage);
    }
    // The models of automatic choice load when a request first needs them.
    EXPECT_EQ("Weekend travel budget", textOf(worker, png, {}));
    EXPECT_EQ(0, worker.finish());
}

// A page held askew by a phone or fed askew, by any angle up to 45 degrees
// either way, and with a quarter or half turn on top, reads as the level page.
TEST(OCRWorker, PagesTurnedByAnyAngleReadAsLevelOnes) {
    // Four lines in the middle of a square picture, so that no word leaves it
    // at any angle.
    OCRTestImages::Page page{{"", "", "", "", ""}, 640, 640, 24};
    const std::vector<std::string> lines = OCRTestImages::sampleLines(4, 29);
    page.lines.insert(page.lines.end(), lines.begin(), lines.end());
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    TempDir dir;
    TestSupport::Worker worker;
    for (double tilt : {-45.0, -20.0, 30.0, 40.0, 120.0, 225.0}) {
        SCOPED_TRACE(tilt);
        page.tilt = tilt;
        const std::string png = dir.file("askew.png");
        OCRTestImages::writeImage(png, page);
        const json answer = json::parse(worker.request(TestSupport::recognizeRequest(png)));
        ASSERT_TRUE(answer.contains("result")) << answer;
        EXPECT_GE(OCRTestImages::wordRecall(answer["result"]["text"], expected), 0.95)
            << answer["result"]["text"];
        EXPECT_FALSE(answer["result"].contains("unreadPages"));
    }
    EXPECT_EQ(0, worker.finish());
}

TEST(OCRWorker, AnswerDoesNotDependOnTheLanguagesOfEarlierRequests) {
    // French read as English: an English reading loses these accents, and must go
    // on losing them after a request that read French beside English.
    TempDir dir;
    const std::string png = dir.file("lettre.png");
    OCRTestImages::writeImage(
        png, {{"Le système doit être à jour", "avant la dernière étape."}, 900, 240, 36});
    TestSupport::Worker fresh;
    const std::string expected = textOf(fresh, png, {"en-US"});
    TestSupport::Worker used;
    textOf(used, png, {"en-US", "fr-FR"});
    EXPECT_EQ(expected, textOf(used, png, {"en-US"}));
    EXPECT_EQ(0, fresh.finish());
    EXPECT_EQ(0, used.finish());
}

}  // namespace
