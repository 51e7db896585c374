// The wire records and nested values: what reads, what fails, and the exact
// shapes that are written.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalOCRWorkerProtocolFit.h"

namespace {

using LocalOCRCore::OCRError;
using LocalOCRCore::Result;
using LocalTextExtractionCore::Failure;
using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using LocalTextExtractionCore::Outcome;
namespace Wire = LocalOCRWorkerWire;

// kId is a hyphenated 36-character id in lowercase; the tests expect id.string() to give it back
// in uppercase, so reading accepts lowercase while the written form is uppercase.
constexpr const char* kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// A complete limits object with all eleven keys, each with a distinct value so that a swapped
// field would show. Later tests insert text at offset 1, just after the brace, and replace the
// first ":1,", so pdfBytes must stay the first key with value 1.
constexpr const char* kLimits =
    R"({"pdfBytes":1,"officeBytes":2,"htmlBytes":3,"imageBytes":4,"pdfPages":5,)"
    R"("archiveEntryBytes":6,"textCharacters":7,"repositoryFileBytes":8,"repositoryFiles":9,)"
    R"("repositoryBytes":10,"seconds":30})";

// Builds one request object with the valid id first, then the given members, and no line feed. A
// comma always follows the id, so fields must be one or more members with no leading comma.
std::string request(const std::string& fields) {
    return std::string(R"({"id":")") + kId + "\"," + fields + "}";
}

// name labels the failing case in the output, line is the exact text handed to decodeRequest, and
// reads says whether decoding must yield a value.
struct RequestCase {
    const char* name;
    std::string line;
    bool reads;
};

// Only whether each line decodes is checked here; the decoded fields are checked in
// ReadsEveryField.
TEST(RequestDecoding, ReadsOrRefusesWholeLines) {
    // The three keys every request needs. Cases append optional keys to it, each with its own
    // leading comma.
    const std::string base = R"("operation":"prepare","languages":[],"maxPages":0)";
    // Optional keys may be null, but the required languages and maxPages may not. Integers take an
    // integral float such as 5.0, but not 1.5 or anything past INT64_MAX. processorSeconds takes
    // fractions and negatives, while textOffset takes negatives but no fractions.
    const RequestCase cases[] = {
        {"minimal prepare", request(base), true},
        {"whitespace and CR around", " \t" + request(base) + " \r", true},
        {"extra keys ignored", request(base + R"(,"x":{"y":[1,2]})"), true},
        {"path null", request(base + R"(,"path":null)"), true},
        {"kind and limits null",
         request(base + R"(,"extractionKind":null,"extractionLimits":null)"), true},
        {"maxPages as integral float",
         request(R"("operation":"prepare","languages":[],"maxPages":5.0)"), true},
        {"maxPages int64 max",
         request(R"("operation":"prepare","languages":[],"maxPages":9223372036854775807)"), true},
        {"empty line", "", false},
        {"whitespace only", "   ", false},
        {"invalid JSON", "{\"id\":", false},
        {"two objects", request(base) + request(base), false},
        {"an array", "[" + request(base) + "]", false},
        {"missing languages", request(R"("operation":"prepare","maxPages":0)"), false},
        {"missing maxPages", request(R"("operation":"prepare","languages":[])"), false},
        {"languages null", request(R"("operation":"prepare","languages":null,"maxPages":0)"),
         false},
        {"maxPages null", request(R"("operation":"prepare","languages":[],"maxPages":null)"),
         false},
        {"maxPages fractional", request(R"("operation":"prepare","languages":[],"maxPages":1.5)"),
         false},
        {"maxPages above int64",
         request(R"("operation":"prepare","languages":[],"maxPages":9223372036854775808)"), false},
        {"maxPages as string", request(R"("operation":"prepare","languages":[],"maxPages":"1")"),
         false},
        {"operation in wrong case", request(R"("operation":"Prepare","languages":[],"maxPages":0)"),
         false},
        {"unknown operation", request(R"("operation":"ocr","languages":[],"maxPages":0)"), false},
        {"language not a string", request(R"("operation":"prepare","languages":[1],"maxPages":0)"),
         false},
        {"malformed id",
         R"({"id":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","operation":"prepare","languages":[],"maxPages":0})",
         false},
        {"id too long",
         R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00","operation":"prepare","languages":[],"maxPages":0})",
         false},
        {"id missing", R"({"operation":"prepare","languages":[],"maxPages":0})", false},
        {"invalid UTF-8 in a string", request(base + ",\"path\":\"/a\xff\""), false},
        {"kind in wrong case", request(base + R"(,"extractionKind":"PDF")"), false},
        {"kind empty", request(base + R"(,"extractionKind":"")"), false},
        {"limits missing seconds",
         request(
             base +
             R"(,"extractionLimits":{"pdfBytes":1,"officeBytes":2,"htmlBytes":3,"imageBytes":4,"pdfPages":5,"archiveEntryBytes":6,"textCharacters":7,"repositoryFileBytes":8,"repositoryFiles":9,"repositoryBytes":10})"),
         false},
        {"limits with a null",
         request(
             base +
             R"(,"extractionLimits":{"pdfBytes":null,"officeBytes":2,"htmlBytes":3,"imageBytes":4,"pdfPages":5,"archiveEntryBytes":6,"textCharacters":7,"repositoryFileBytes":8,"repositoryFiles":9,"repositoryBytes":10,"seconds":1})"),
         false},
        // Text that is no page range still reads: the loop refuses it with an answer.
        {"pages any text", request(base + R"(,"pages":"7-3")"), true},
        {"pages and report null", request(base + R"(,"pages":null,"reportEmptyPages":null)"), true},
        {"pages as a number", request(base + R"(,"pages":3)"), false},
        {"pages as pairs", request(base + R"(,"pages":[[3,7]])"), false},
        {"report as a string", request(base + R"(,"reportEmptyPages":"true")"), false},
        {"report as a number", request(base + R"(,"reportEmptyPages":1)"), false},
        {"offset null", request(base + R"(,"textOffset":null)"), true},
        {"offset negative", request(base + R"(,"textOffset":-5)"), true},
        {"offset as a string", request(base + R"(,"textOffset":"5")"), false},
        {"offset as a fraction", request(base + R"(,"textOffset":1.5)"), false},
        {"offset past 64 bits", request(base + R"(,"textOffset":9223372036854775808)"), false},
        {"time left null", request(base + R"(,"processorSeconds":null)"), true},
        {"time left a fraction", request(base + R"(,"processorSeconds":2.5)"), true},
        {"time left negative", request(base + R"(,"processorSeconds":-1)"), true},
        {"time left as a string", request(base + R"(,"processorSeconds":"2")"), false},
    };
    // The case name goes into the failure message, so a broken case is named rather than only
    // counted.
    for (const auto& c : cases)
        EXPECT_EQ(Wire::decodeRequest(c.line).has_value(), c.reads) << c.name;
}

// Lines the reader once took whole although they hold more than one value, and
// what it reads without building: skipped values, nesting, repeated keys.
TEST(RequestDecoding, ReadsExactlyOneValueWithoutBuildingWhatItSkips) {
    const std::string base = R"("operation":"prepare","languages":[],"maxPages":0)";
    // deep.substr(1, 1022) keeps 511 '[' and 511 ']'. Inside the request object that makes 512
    // levels, which must read. deeper as the value makes 514 levels, which must be refused.
    const std::string deep = std::string(512, '[') + std::string(512, ']');
    const std::string deeper = std::string(513, '[') + std::string(513, ']');
    // For a repeated key, only the last value is checked: a bad id followed by a good one reads,
    // and a good one followed by a bad one fails. A NUL counts as content after the object. A byte
    // order mark is refused before the object but kept inside a string.
    const RequestCase cases[] = {
        {"NUL after the object", request(base) + std::string(1, '\0') + "garbage", false},
        {"NUL alone after the object", request(base) + std::string(1, '\0'), false},
        {"leading byte order mark", "\xEF\xBB\xBF" + request(base), false},
        {"byte order mark inside a string", request(base + ",\"path\":\"/\xEF\xBB\xBF\""), true},
        {"unknown key nested to the bound", request(base + ",\"x\":" + deep.substr(1, 1022)), true},
        {"unknown key nested past the bound", request(base + ",\"x\":" + deeper), false},
        {"unknown keys of every type",
         request(base + R"(,"a":true,"b":null,"c":-1.5e3,"d":"s","e":{"id":5,"f":[{}]})"), true},
        {"a repeated key: the last decides",
         request(R"("id":"bad",)" + base + R"(,"id":")" + kId + "\""), true},
        {"a repeated key: the last breaks", request(base + R"(,"id":"bad")"), false},
        {"repeated limits: the last decides",
         request(base + R"(,"extractionLimits":{},"extractionLimits":)" + kLimits), true},
        {"limits with an unknown nested key",
         request(base + R"(,"extractionLimits":)" +
                 std::string(kLimits).insert(1, R"("x":[[{"pdfBytes":"a"}]],)")),
         true},
        {"limits whose integer is fractional",
         request(base + R"(,"extractionLimits":)" +
                 std::string(kLimits).replace(std::string(kLimits).find(":1,"), 3, ":1.5,")),
         false},
        {"languages holding an array",
         request(R"("operation":"prepare","languages":[["en"]],"maxPages":0)"), false},
        {"path not a string", request(base + R"(,"path":["/a"])"), false},
    };
    // Each case runs through the same whole-line decoder as in the first test.
    for (const auto& c : cases)
        EXPECT_EQ(Wire::decodeRequest(c.line).has_value(), c.reads) << c.name;
}

// Integers are read from the digits written, never through a double.
TEST(RequestDecoding, ReadsIntegersExactlyFromTheirDigits) {
    // literal is the exact text placed as maxPages; value is the int64 it must decode to, or
    // nullopt when decoding must fail.
    struct Case {
        const char* literal;
        std::optional<int64_t> value;
    };
    // Worked numbers: "92233720368547758.07e2" shifts two places to 9223372036854775807,
    // INT64_MAX, and reads. "9.223372036854775808e18" is one past that and is refused.
    // "12345678901234567890e-1" has digits beyond int64, but it scales to 1234567890123456789 and
    // reads. "1.0000000000000000001" would round to 1 through a double, but it is refused as not
    // integral.
    const Case cases[] = {
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"-9223372036854775808.0", INT64_MIN},
        {"-9223372036854775809.0", std::nullopt},
        {"9223372036854775807.0", INT64_MAX},
        {"9223372036854775806e0", 9223372036854775806},
        {"92233720368547758.07e2", INT64_MAX},
        {"9.223372036854775808e18", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"-2.50e1", -25},
        {"0.000e5", 0},
        {"-0.0", 0},
        {"1.0000000000000000001", std::nullopt},
        {"1e-400", std::nullopt},
        {"1e400", std::nullopt},
        {"12345678901234567890e-1", 1234567890123456789},
    };
    // Each literal becomes the maxPages value. The presence of a result must match, and the value
    // is compared only when both sides have one.
    for (const auto& c : cases) {
        auto r = Wire::decodeRequest(request(
            std::string(R"("operation":"prepare","languages":[],"maxPages":)") + c.literal));
        EXPECT_EQ(r.has_value(), c.value.has_value()) << c.literal;
        if (r && c.value) {
            EXPECT_EQ(r->maxPages, *c.value) << c.literal;
        }
    }
}

// Strings keep their spaces (" fr ", "a b"), and a negative maxPages such as -3 is kept as
// written. When the keys are absent, pages and textOffset stay nullopt and reportEmptyPages stays
// false.
TEST(RequestDecoding, ReadsEveryField) {
    auto r = Wire::decodeRequest(request(
        std::string(
            R"("operation":"extractText","path":"/tmp/a b.pdf","languages":["en-US"," fr "],)") +
        R"("maxPages":-3,"extractionKind":"plainText","extractionLimits":)" + kLimits));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id.string(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(r->operation, LocalOCRWorkerRequest::Operation::extractText);
    EXPECT_EQ(r->path, "/tmp/a b.pdf");
    EXPECT_EQ(r->languages, (std::vector<std::string>{"en-US", " fr "}));
    EXPECT_EQ(r->maxPages, -3);
    EXPECT_EQ(r->extractionKind, Kind::plainText);
    ASSERT_TRUE(r->extractionLimits);
    EXPECT_EQ(r->extractionLimits->repositoryBytes, 10);
    EXPECT_EQ(r->extractionLimits->seconds, 30.0);
    EXPECT_EQ(r->pages, std::nullopt);
    EXPECT_FALSE(r->reportEmptyPages);
    EXPECT_EQ(r->textOffset, std::nullopt);

    // Both boolean literals are read as written beside a pages string. The pages text is kept
    // verbatim, not rewritten into ranges.
    for (const char* report : {"true", "false"}) {
        auto withPages = Wire::decodeRequest(request(
            std::string(
                R"("operation":"recognize","languages":[],"maxPages":1,"pages":"3-7,10",)") +
            R"("reportEmptyPages":)" + report));
        ASSERT_TRUE(withPages);
        EXPECT_EQ(withPages->pages, "3-7,10");
        EXPECT_EQ(withPages->reportEmptyPages, std::string(report) == "true");
    }
}

// encode writes exactly one line, ending in its only line feed. The quote and the newline in path
// must therefore be escaped, or find('\n') would hit them first.
TEST(RequestEncoding, RoundTripsThroughTheParentSide) {
    LocalOCRWorkerRequest r;
    r.id = *Uuid::parse(kId);
    r.operation = LocalOCRWorkerRequest::Operation::recognize;
    r.path = "/x/\"quoted\"\n.png";
    r.languages = {"fr-FR"};
    r.maxPages = 7;
    std::string line = Wire::encode(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Unset optional fields are left out of the line entirely rather than written as null.
    EXPECT_EQ(line.find("extraction"), std::string::npos);  // absent, not null
    EXPECT_EQ(line.find("pages"), std::string::npos);
    EXPECT_EQ(line.find("reportEmptyPages"), std::string::npos);
    // decodeRequest takes the line without its line feed, so the last byte is cut off before
    // decoding.
    auto back = Wire::decodeRequest(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, r.path);
    EXPECT_EQ(back->languages, r.languages);
    EXPECT_EQ(back->maxPages, 7);

    EXPECT_EQ(line.find("textOffset"), std::string::npos);
    EXPECT_EQ(line.find("processorSeconds"), std::string::npos);
    EXPECT_EQ(back->processorSeconds, std::nullopt);

    // A textOffset of four billion needs more than 32 bits, so this checks the full 64-bit width.
    // 7.25 is exact in binary, so the double can be compared with ==.
    r.pages = "2,5-";
    r.reportEmptyPages = true;
    r.textOffset = 4'000'000'000;
    r.processorSeconds = 7.25;
    line = Wire::encode(r);
    back = Wire::decodeRequest(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pages, "2,5-");
    EXPECT_TRUE(back->reportEmptyPages);
    EXPECT_EQ(back->textOffset, 4'000'000'000);
    EXPECT_EQ(back->processorSeconds, 7.25);
}

// parse reads comma-separated, strictly ascending, non-overlapping 1-based ranges, where "N-" runs
// to kLastPage and leading zeros are allowed. Spaces, signs, empty items, page 0, repeats such as
// "3,3" and overlaps such as "3-5,4" are all refused.
TEST(PageSelectionText, ReadsAscendingRangesAndRefusesTheRest) {
    using Range = PageSelection::Range;
    // "9223372036854775806" reads as kLast - 1, so kLast is INT64_MAX. Writing that number itself
    // as a page is refused, which keeps it for the open end.
    constexpr int64_t kLast = PageSelection::kLastPage;
    const std::pair<const char*, std::vector<Range>> valid[] = {
        {"1", {{1, 1}}},      {"3-7,10", {{3, 7}, {10, 10}}},
        {"5-", {{5, kLast}}}, {"1-1,2-3,4-", {{1, 1}, {2, 3}, {4, kLast}}},
        {"007", {{7, 7}}},    {"9223372036854775806", {{kLast - 1, kLast - 1}}},
    };
    for (const auto& [text, ranges] : valid) {
        auto selection = PageSelection::parse(text);
        ASSERT_TRUE(selection) << text;
        EXPECT_EQ(selection->ranges, ranges) << text;
        // text() need not give back the input ("007"), but what it writes must parse to an equal
        // selection.
        EXPECT_EQ(PageSelection::parse(selection->text()), selection) << text;
    }
    for (const char* text :
         {"", "0", "0-3", "7-3", "3,3", "3-5,4", "5,3", " 1", "1 ", "1,,2", ",1", "1,", "1-2-3",
          "-3", "a", "1.5", "+2", "9223372036854775807", "99999999999999999999"})
        EXPECT_EQ(PageSelection::parse(text), std::nullopt) << text;
    // ofPages joins consecutive pages into ranges: 2,3,4 become "2-4", 9,10 become "9-10", and the
    // lone 7 stays "7". An empty selection writes the empty string.
    EXPECT_EQ(PageSelection::ofPages({2, 3, 4, 7, 9, 10}).text(), "2-4,7,9-10");
    EXPECT_EQ(PageSelection{}.text(), "");
}

TEST(PageSelectionWalk, GivesTheSelectedPagesOfTheDocumentOnly) {
    // Drains the walk into a vector. A null text means a default-constructed selection, which
    // walks every page from 1 to pageCount. After next() returns empty, pagesLeft must be false.
    auto walked = [](const char* text, int64_t pageCount) {
        const PageSelection selection = text ? *PageSelection::parse(text) : PageSelection{};
        PageWalk walk(selection, pageCount);
        std::vector<int64_t> pages;
        while (auto page = walk.next()) pages.push_back(*page);
        EXPECT_FALSE(walk.pagesLeft());
        return pages;
    };
    EXPECT_EQ(walked(nullptr, 3), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(walked(nullptr, 0), std::vector<int64_t>{});
    // With 7 pages, "2-3,5-" gives 2 and 3, then 5 up to the page count. "2,9-20" over 10 pages
    // stops at 10, and "11-" past the end gives nothing.
    EXPECT_EQ(walked("2-3,5-", 7), (std::vector<int64_t>{2, 3, 5, 6, 7}));
    EXPECT_EQ(walked("2,9-20", 10), (std::vector<int64_t>{2, 9, 10}));
    EXPECT_EQ(walked("11-", 10), std::vector<int64_t>{});
    // Ranges reaching far past the document end at its last page.
    EXPECT_EQ(walked("1-9223372036854775806", 2), (std::vector<int64_t>{1, 2}));

    // pagesLeft says whether next() still has a page. It turns false as soon as the last page, 4,
    // is taken, without another call to next().
    const PageSelection two = *PageSelection::parse("2,4");
    PageWalk walk(two, 4);
    EXPECT_TRUE(walk.pagesLeft());
    EXPECT_EQ(walk.next(), 2);
    EXPECT_TRUE(walk.pagesLeft());
    EXPECT_EQ(walk.next(), 4);
    EXPECT_FALSE(walk.pagesLeft());
}

// The id comes first in uppercase, and prepared is written even when false. Each response below
// sets only one of result, error or extraction, and exactly that key follows.
TEST(ResponseEncoding, WritesTheFourShapesWithExactKeys) {
    LocalOCRWorkerResponse base;
    base.id = *Uuid::parse(kId);
    const std::string id = R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",)";

    LocalOCRWorkerResponse prepared = base;
    prepared.prepared = true;
    EXPECT_EQ(Wire::encode(prepared), id + R"("prepared":true})"
                                           "\n");

    LocalOCRWorkerResponse recognized = base;
    // The positional fields of Result map in order to text, totalPages, processedPages,
    // pageLimitReached, outputTruncated, hasRecognizedText and unreadPages. An empty unreadPages
    // leaves that key out.
    recognized.result = Result{"a\"b\nc", 3, 2, true, false, true, {}};
    EXPECT_EQ(
        Wire::encode(recognized),
        id + R"("prepared":false,"result":{"text":"a\"b\nc","totalPages":3,"processedPages":2,)"
             R"("pageLimitReached":true,"outputTruncated":false,"hasRecognizedText":true}})"
             "\n");
    // Pages not read whole are listed, only when there are some.
    recognized.result->unreadPages = {2, 3};
    EXPECT_EQ(
        Wire::encode(recognized),
        id + R"("prepared":false,"result":{"text":"a\"b\nc","totalPages":3,"processedPages":2,)"
             R"("pageLimitReached":true,"outputTruncated":false,"hasRecognizedText":true,)"
             R"("unreadPages":[2,3]}})"
             "\n");

    LocalOCRWorkerResponse failed = base;
    // An error is written as an object whose one key names the case, with its payload under "_0",
    // here the list of languages.
    failed.error = OCRError::unsupportedLanguages({"xx", "yy"});
    EXPECT_EQ(Wire::encode(failed),
              id + R"("prepared":false,"error":{"unsupportedLanguages":{"_0":["xx","yy"]}}})"
                   "\n");

    LocalOCRWorkerResponse extracted = base;
    extracted.extraction = Outcome{};
    EXPECT_EQ(Wire::encode(extracted), id + R"("prepared":false,"extraction":{}})"
                                            "\n");
}

// The lone byte 0xE9 is not valid UTF-8. encode writes U+FFFD (EF BF BD) in its place instead of
// failing.
TEST(ResponseEncoding, ReplacesBytesThatAreNotUTF8) {
    LocalOCRWorkerResponse r;
    r.error = OCRError::fileNotFound("/tmp/caf\xe9.png");
    std::string line = Wire::encode(r);
    EXPECT_NE(line.find("/tmp/caf\xEF\xBF\xBD.png"), std::string::npos) << line;
}

TEST(ResponseEncoding, RefusesALineOverTheLimit) {
    LocalOCRWorkerResponse r;
    r.result = Result{};
    // overhead is the line without its line feed when the text is empty. Each 'a' adds one byte,
    // so the next line comes to exactly maximumMessageBytes with its line feed, and that must
    // still be accepted.
    const size_t overhead = Wire::encode(r).size() - 1;  // JSON text with empty text
    r.result->text.assign(Wire::maximumMessageBytes - 1 - overhead, 'a');
    std::string line = Wire::encode(r);
    EXPECT_EQ(line.size(), Wire::maximumMessageBytes);
    // One byte more and encode throws recognitionFailed rather than writing an oversized line, so
    // the limit counts the line feed.
    r.result->text.push_back('a');
    try {
        Wire::encode(r);
        FAIL() << "encoded a line over the limit";
    } catch (const OCRError& e) {
        EXPECT_EQ(e, OCRError::recognitionFailed("The local recognition request is too large."));
    }
}

// An answer too large for a line is cut to whole characters and marked, never dropped.
TEST(ResponseEncoding, CutsTextToFitALineAndMarksIt) {
    // A letter with a combining accent is one character of three bytes; a NUL
    // takes six bytes once escaped.
    std::string text;
    // Repeats a 4-byte unit: 'e', a two-byte combining accent and a NUL. Escaped, each unit takes
    // 9 bytes in JSON, so the whole answer is well over the line limit.
    while (text.size() < Wire::maximumMessageBytes + 1000)
        text += std::string("e\xCC\x81", 3) + '\0';

    LocalOCRWorkerResponse extraction;
    extraction.extraction = Outcome{text, std::nullopt, std::nullopt, std::nullopt};
    // whole is the JSON of the uncut outcome alone. measured must be larger, since it counts the
    // entire line, including the id, the wrapping and the line feed.
    const size_t whole = Wire::encodeJSON(*extraction.extraction).size();
    std::string line = Wire::encodeWithinLimit(extraction);
    EXPECT_LE(line.size(), Wire::maximumMessageBytes);
    // Less than 16 bytes may go unused, so the cut is as long as fits rather than coarse. One unit
    // takes 9 escaped bytes.
    EXPECT_GT(line.size(), Wire::maximumMessageBytes - 16);  // the longest cut that fits
    auto read = Wire::decodeResponse(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read.extraction && read.extraction->text);
    const std::string& cut = *read.extraction->text;
    // Whole characters: never a letter without its accent, never inside a sequence.
    EXPECT_TRUE(cut.size() % 4 == 0 || cut.size() % 4 == 3) << cut.size();
    // The cut text must be a prefix of the original, with nothing rewritten or replaced.
    EXPECT_EQ(text.compare(0, cut.size(), cut), 0);
    EXPECT_EQ(read.extraction->failure, Failure::limit);
    EXPECT_GT(read.extraction->measured.value_or(0), static_cast<int64_t>(whole));

    // A page limit already reported stays as it was.
    extraction.extraction = Outcome{text, Failure::limit, 12, std::nullopt};
    read = Wire::decodeResponse(Wire::encodeWithinLimit(extraction));
    EXPECT_EQ(read.extraction->measured, 12);

    // A recognition result has no failure or measured fields, so its cut is marked with
    // outputTruncated instead.
    LocalOCRWorkerResponse recognized;
    recognized.result = Result{};
    recognized.result->text = text;
    line = Wire::encodeWithinLimit(recognized);
    EXPECT_LE(line.size(), Wire::maximumMessageBytes);
    EXPECT_TRUE(Wire::decodeResponse(line).result->outputTruncated);

    // What fits is written as encode writes it.
    recognized.result->text = "short";
    // When the answer fits, encodeWithinLimit must match encode byte for byte, so the cutting path
    // adds nothing.
    EXPECT_EQ(Wire::encodeWithinLimit(recognized), Wire::encode(recognized));
}

// Answers whose line would take either side of the line limit, and several
// times it: what fits is written whole and unmarked; what does not is cut to
// fit, and `measured` is the byte size of the whole line it would have been.
TEST(ResponseEncoding, AnswersEitherSideOfTheLineLimit) {
    const size_t most = Wire::maximumMessageBytes;
    LocalOCRWorkerResponse response;
    response.extraction = Outcome{"", std::nullopt, std::nullopt, std::nullopt};
    // overhead includes the line feed. Since each 'x' adds one byte, a text of lineSize - overhead
    // makes the uncut line exactly lineSize bytes.
    const size_t overhead = Wire::encode(response).size();  // line feed included
    // The sizes sit one below, at and one above the limit, then at two and three times it, the
    // last plus one byte.
    for (size_t lineSize : {most - 1, most, most + 1, 2 * most, 3 * most + 1}) {
        const std::string text(lineSize - overhead, 'x');
        response.extraction = Outcome{text, std::nullopt, std::nullopt, std::nullopt};
        const std::string line = Wire::encodeWithinLimit(response);
        ASSERT_LE(line.size(), most) << lineSize;
        auto read = Wire::decodeResponse(line.substr(0, line.size() - 1));
        ASSERT_TRUE(read.extraction && read.extraction->text) << lineSize;
        // At or under the limit the text is unchanged and no failure is set. Over it, failure is
        // limit, measured equals the full uncut line size, and the cut leaves less than 64 bytes
        // unused.
        if (lineSize <= most) {
            EXPECT_EQ(line.size(), lineSize);
            EXPECT_TRUE(*read.extraction->text == text) << lineSize;
            EXPECT_EQ(read.extraction->failure, std::nullopt) << lineSize;
        } else {
            EXPECT_EQ(read.extraction->failure, Failure::limit) << lineSize;
            EXPECT_EQ(read.extraction->measured, static_cast<int64_t>(lineSize));
            EXPECT_GT(line.size(), most - 64) << lineSize;  // the longest cut that fits
            EXPECT_EQ(text.compare(0, read.extraction->text->size(), *read.extraction->text), 0);
        }
    }
}

// Keys may come in any order, the id may be lowercase, and a null result counts as absent. Unlike
// decodeRequest, which returns an empty optional, decodeResponse throws DecodeError on a line it
// refuses.
TEST(ResponseDecoding, ReadsWhatTheWorkerWrites) {
    auto r = Wire::decodeResponse(
        R"({"prepared":false,"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","error":{"directory":{"_0":"/d"}},"result":null})");
    EXPECT_EQ(r.id.string(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_FALSE(r.result);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, OCRError::directory("/d"));
    EXPECT_THROW(Wire::decodeResponse(R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})"),
                 Wire::DecodeError);
}

TEST(OCRErrorText, DescribesEveryCase) {
    // errorDescription() and what() must give the same text. Languages are joined with ", ", and
    // an empty list leaves nothing after the colon. The apostrophe inside the quoted directory
    // path is written as is.
    const std::pair<OCRError, const char*> cases[] = {
        {OCRError::fileNotFound("/a/b.png"), "file not found: /a/b.png"},
        {OCRError::directory("/a/it's"), "'/a/it's' is a directory, not an image or PDF"},
        {OCRError::unsupportedFile("x.bin"),
         "unsupported OCR file 'x.bin'; provide an image or PDF"},
        {OCRError::unreadableImage("x.png"), "could not decode image 'x.png'"},
        {OCRError::unreadablePDF("x.pdf"), "could not open PDF 'x.pdf'"},
        {OCRError::unsupportedLanguages({"xx"}), "unsupported recognition language(s): xx"},
        {OCRError::unsupportedLanguages({"xx", "yy"}),
         "unsupported recognition language(s): xx, yy"},
        {OCRError::unsupportedLanguages({}), "unsupported recognition language(s): "},
        {OCRError::recognitionFailed(""), "text recognition failed: "},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_STREQ(error.what(), text);
        // Each case must also survive encodeJSON followed by decodeOCRError and compare equal.
        EXPECT_EQ(Wire::decodeOCRError(Wire::encodeJSON(error)), error) << text;
    }
}

TEST(OCRErrorJSON, NeedsExactlyOneCaseKey) {
    // The object must hold exactly one known case key. An empty object, two cases, and only an
    // unknown key all fail with the same message.
    for (const char* json : {"{}", R"({"fileNotFound":{"_0":"a"},"directory":{"_0":"b"}})",
                             R"({"other":{"_0":"a"}})"}) {
        try {
            Wire::decodeOCRError(json);
            FAIL() << json;
        } catch (const Wire::DecodeError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << json;
        }
    }
    // An unknown key beside one known case is ignored. A missing "_0", or a string where the
    // languages list is expected, fails.
    EXPECT_EQ(Wire::decodeOCRError(R"({"recognitionFailed":{"_0":"x"},"extra":1})"),
              OCRError::recognitionFailed("x"));
    EXPECT_THROW(Wire::decodeOCRError(R"({"recognitionFailed":{}})"), Wire::DecodeError);
    EXPECT_THROW(Wire::decodeOCRError(R"({"unsupportedLanguages":{"_0":"xx"}})"),
                 Wire::DecodeError);
}

// All six result keys are needed, and others are ignored. unreadPages may be absent or null, which
// both give an empty list; otherwise it must be an array of integers.
TEST(ResultJSON, NeedsAllSixKeys) {
    const std::string full =
        R"({"text":"t","totalPages":1,"processedPages":1,"pageLimitReached":false,"outputTruncated":false,"hasRecognizedText":true)";
    EXPECT_EQ(Wire::decodeResult(full + R"(,"more":0})"),
              (Result{"t", 1, 1, false, false, true, {}}));
    EXPECT_EQ(Wire::decodeResult(full + R"(,"unreadPages":[1]})"),
              (Result{"t", 1, 1, false, false, true, {1}}));
    EXPECT_EQ(Wire::decodeResult(full + R"(,"unreadPages":null})"),
              (Result{"t", 1, 1, false, false, true, {}}));
    EXPECT_THROW(Wire::decodeResult(full + R"(,"unreadPages":1})"), Wire::DecodeError);
    EXPECT_THROW(Wire::decodeResult(full + R"(,"unreadPages":["1"]})"), Wire::DecodeError);
    EXPECT_THROW(
        Wire::decodeResult(
            R"({"text":"t","totalPages":1,"processedPages":1,"pageLimitReached":false,"outputTruncated":false})"),
        Wire::DecodeError);
    // hasRecognizedText must be a JSON boolean; the number 1 is refused.
    EXPECT_THROW(
        Wire::decodeResult(
            R"({"text":"t","totalPages":1,"processedPages":1,"pageLimitReached":false,"outputTruncated":false,"hasRecognizedText":1})"),
        Wire::DecodeError);
}

// Limits round trip through encodeJSON and decodeLimits unchanged. An extra key is ignored, and
// any of the eleven keys missing throws.
TEST(LimitsJSON, RoundTripsAndNeedsAllElevenKeys) {
    Limits l = Wire::decodeLimits(kLimits);
    EXPECT_EQ(l.textCharacters, 7);
    EXPECT_EQ(Wire::decodeLimits(Wire::encodeJSON(l)), l);
    std::string withExtra = std::string(kLimits);
    withExtra.insert(1, R"("other":true,)");
    EXPECT_EQ(Wire::decodeLimits(withExtra), l);
    EXPECT_THROW(Wire::decodeLimits(R"({"pdfBytes":1})"), Wire::DecodeError);
}

TEST(OutcomeJSON, WritesOnlyPresentFields) {
    // Only present fields are written, in the order text, failure, measured, emptyPages,
    // truncated. truncated appears only when true. An empty emptyPages is written as [], because
    // present and absent differ. Failure names are written as limit, timedOut and failed.
    const std::pair<Outcome, const char*> cases[] = {
        {Outcome{}, "{}"},
        {Outcome{"abc", std::nullopt, std::nullopt, std::nullopt, false}, R"({"text":"abc"})"},
        {Outcome{std::nullopt, Failure::limit, 512, std::nullopt, false},
         R"({"failure":"limit","measured":512})"},
        {Outcome{"p", Failure::limit, 10, std::nullopt, false},
         R"({"text":"p","failure":"limit","measured":10})"},
        {Outcome{std::nullopt, Failure::timedOut, std::nullopt, std::nullopt, false},
         R"({"failure":"timedOut"})"},
        {Outcome{std::nullopt, Failure::failed, std::nullopt, std::nullopt, false},
         R"({"failure":"failed"})"},
        {Outcome{std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{}, false},
         R"({"emptyPages":[]})"},
        {Outcome{"a", Failure::limit, 9, std::vector<int64_t>{2, 5}, false},
         R"({"text":"a","failure":"limit","measured":9,"emptyPages":[2,5]})"},
        // A cut at textCharacters is the one mark that needs no failure.
        {Outcome{"ab", std::nullopt, std::nullopt, std::nullopt, true},
         R"({"text":"ab","truncated":true})"},
        {Outcome{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
         R"({"truncated":true})"},
    };
    // Each outcome must encode to exactly its JSON, and that JSON must decode back to an equal
    // outcome.
    for (const auto& [outcome, json] : cases) {
        EXPECT_EQ(Wire::encodeJSON(outcome), json);
        EXPECT_EQ(Wire::decodeOutcome(json), outcome) << json;
    }
    // An answer of a worker that never cuts reads the same with the key false.
    EXPECT_EQ(Wire::decodeOutcome(R"({"text":"ab","truncated":false})"),
              (Outcome{"ab", std::nullopt, std::nullopt, std::nullopt, false}));
    // Failure names are case-sensitive. emptyPages must be an array of integers, and truncated
    // must be a JSON boolean.
    EXPECT_THROW(Wire::decodeOutcome(R"({"failure":"Limit"})"), Wire::DecodeError);
    EXPECT_THROW(Wire::decodeOutcome(R"({"emptyPages":2})"), Wire::DecodeError);
    EXPECT_THROW(Wire::decodeOutcome(R"({"emptyPages":["2"]})"), Wire::DecodeError);
    EXPECT_THROW(Wire::decodeOutcome(R"({"truncated":1})"), Wire::DecodeError);
}

}  // namespace
