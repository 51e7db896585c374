// DOCX and XLSX through the built worker: the dispatcher's byte and entry
// limits around the office readers, and user file names that must never make
// it read another file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using nlohmann::json;

// Sends one extraction request and fails the test if the response carries "error". It returns the
// "extraction" object, or a null json when that key is absent.
json extraction(TestSupport::Worker& worker, const std::string& path, Kind kind,
                const Limits& limits) {
    json response = json::parse(worker.request(TestSupport::extractRequest(path, kind, limits)));
    EXPECT_FALSE(response.contains("error")) << response;
    return response.value("extraction", json());
}

// User file names with wildcard characters, quotes, backslashes, spaces, a leading dash and
// non-ASCII text must open exactly the named file.
TEST(OfficeWorker, ReadsTheNamedFileWhateverItsName) {
    TestSupport::TempDir dir;
    // A directory whose name starts with a dash, so a path built on it looks like a command-line
    // option.
    ASSERT_EQ(::mkdir(dir.file("-folder").c_str(), 0700), 0);
    const std::string docx = OfficePackages::docx(OfficePackages::documentXml({"the real one"}));
    const std::string decoyDocx = OfficePackages::docx(OfficePackages::documentXml({"decoy"}));
    const std::string xlsx = OfficePackages::xlsx({{"Real", {{"the real one"}}}});
    const std::string decoyXlsx = OfficePackages::xlsx({{"Decoy", {{"decoy"}}}});
    // Each name sits beside files that a wildcard or option reading of it would hit.
    const std::vector<std::string> stems = {
        "report[12]",
        "what?",
        "all*",
        "with space",
        "quote\"d 'single'",
        "-folder/-dash",
        "na\u00efve \u65e5\u672c",
        "back\\slash",
    };
    TestSupport::Worker worker;
    for (const auto& stem : stems) {
        // report1, whatX and allX are what report[12], what? and all* would match as wildcards.
        // The decoys hold different text, so reading one would change the result.
        for (const char* decoyName : {"report1", "whatX", "allX", "a", "-"}) {
            dir.write(std::string(decoyName) + ".docx", decoyDocx);
            dir.write(std::string(decoyName) + ".xlsx", decoyXlsx);
        }
        std::string docxPath = dir.write(stem + ".docx", docx);
        std::string xlsxPath = dir.write(stem + ".xlsx", xlsx);
        // Only the real file's text may come back, for both readers.
        EXPECT_EQ(extraction(worker, docxPath, Kind::docx, TestSupport::generousLimits()),
                  (json{{"text", "the real one"}}))
            << stem;
        EXPECT_EQ(extraction(worker, xlsxPath, Kind::xlsx, TestSupport::generousLimits()),
                  (json{{"text", "[Real]\nthe real one"}}))
            << stem;
    }
    // After all requests, finish() must report 0 and the worker's error output must be empty.
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

TEST(OfficeWorker, AppliesTheFileEntryAndCharacterLimits) {
    TestSupport::TempDir dir;
    const std::string document = OfficePackages::documentXml({"alpha beta", "gamma"});
    std::string docx = dir.write("notes.docx", OfficePackages::docx(document));
    // The archive declares that word/document.xml inflates to 2^31 bytes (2,147,483,648).
    std::string bomb =
        dir.write("bomb.docx", OfficePackages::bomb("word/document.xml", 1ull << 31));
    // The size on disk that officeBytes is compared with.
    const int64_t size = static_cast<int64_t>(TestSupport::readFile(docx).size());

    Limits exact = TestSupport::generousLimits();
    // A limit equal to the size passes, and one byte less fails with "limit", reporting the
    // measured size. The file is refused only when it is larger than the limit.
    exact.officeBytes = size;
    Limits oneShort = exact;
    oneShort.officeBytes = size - 1;
    Limits entry = TestSupport::generousLimits();
    entry.archiveEntryBytes = 4096;
    Limits characters = TestSupport::generousLimits();
    // Five characters cut "alpha beta\ngamma" to "alpha" and mark the result truncated.
    characters.textCharacters = 5;

    TestSupport::Worker worker;
    EXPECT_EQ(extraction(worker, docx, Kind::docx, exact), (json{{"text", "alpha beta\ngamma"}}));
    EXPECT_EQ(extraction(worker, docx, Kind::docx, oneShort),
              (json{{"failure", "limit"}, {"measured", size}}));
    EXPECT_EQ(extraction(worker, docx, Kind::docx, characters),
              (json{{"text", "alpha"}, {"truncated", true}}));
    // The entry limit stops the bomb with a measured size above 4096 and no text.
    json stopped = extraction(worker, bomb, Kind::docx, entry);
    EXPECT_EQ(stopped.value("failure", ""), "limit") << stopped;
    EXPECT_GT(stopped.value("measured", int64_t{0}), 4096) << stopped;
    EXPECT_EQ(stopped.count("text"), 0u);
    // A workbook named as a document is no document: nothing, not a failure.
    std::string book = dir.write("book.docx", OfficePackages::xlsx({{"S", {{"x"}}}}));
    // An XLSX package named .docx yields an empty extraction object rather than a failure.
    EXPECT_EQ(extraction(worker, book, Kind::docx, TestSupport::generousLimits()), json::object());
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

// A package that cannot be read at all is a failure, so the parent does not keep
// it as an empty document; a readable package without the part has no text.
TEST(OfficeWorker, UnreadablePackagesFailAndPackagesWithoutThePartHaveNoText) {
    TestSupport::TempDir dir;
    const std::string docx = OfficePackages::docx(OfficePackages::documentXml({"words"}));
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        json outcome;
    } cases[] = {
        {"not a ZIP archive", "just text", Kind::docx, {{"failure", "failed"}}},
        {"not a ZIP archive", "just text", Kind::xlsx, {{"failure", "failed"}}},
        {"an empty file", "", Kind::docx, {{"failure", "failed"}}},
        {"an archive cut short",
         docx.substr(0, docx.size() / 2),
         Kind::docx,
         {{"failure", "failed"}}},
        {"no document part", OfficePackages::zip({{"other.xml", "<x/>"}}), Kind::docx,
         json::object()},
        {"no workbook parts", OfficePackages::zip({{"other.xml", "<x/>"}}), Kind::xlsx,
         json::object()},
    };
    TestSupport::Worker worker;
    for (const auto& c : cases)
        EXPECT_EQ(
            extraction(worker, dir.write("f", c.bytes), c.kind, TestSupport::generousLimits()),
            c.outcome)
            << c.name;
    // Root reads every file, so only others can see a refused read.
    if (::geteuid() != 0) {
        // With mode 0 the open is refused, which must be reported as "failed".
        std::string locked = dir.write("locked.docx", docx);
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(extraction(worker, locked, Kind::docx, TestSupport::generousLimits()),
                  (json{{"failure", "failed"}}));
    }
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

// Each newer package kind by its wire name: its file limit (officeBytes) on
// both sides, the entry limit on a part that inflates past it, the character
// cut, the deadline between slides and chapters, and nothing but a failure
// for a file that is no package.
TEST(OfficeWorker, NewerPackageKindsUnderTheirLimits) {
    TestSupport::TempDir dir;
    const std::string words = "alpha beta";
    // cap entries that all point at part 0, for the deadline check at the end.
    std::vector<size_t> manySlides(OfficeFileExtractor::Caps::slides, 0);
    struct Case {
        Kind kind;
        std::string package;
        std::string text;
        std::string bombPart;
    } cases[] = {
        {Kind::pptx, OfficePackages::pptx({{"s.xml", OfficePackages::textBox({words})}}, {0}),
         "[Slide 1]\n" + words, "ppt/presentation.xml"},
        {Kind::odt, OfficePackages::openDocument("text", "<text:p>" + words + "</text:p>"), words,
         "content.xml"},
        {Kind::ods,
         OfficePackages::openDocument("spreadsheet",
                                      "<table:table table:name=\"S\"><table:table-row>"
                                      "<table:table-cell><text:p>" +
                                          words +
                                          "</text:p></table:table-cell></table:table-row>"
                                          "</table:table>"),
         "[S]\n" + words, "content.xml"},
        {Kind::odp,
         OfficePackages::openDocument("presentation",
                                      "<draw:page><draw:frame><draw:text-box><text:p>" + words +
                                          "</text:p></draw:text-box></draw:frame></draw:page>"),
         "[Slide 1]\n" + words, "content.xml"},
        {Kind::epub,
         OfficePackages::epub(
             "OPS/book.opf", R"(<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>)",
             R"(<itemref idref="c"/>)", {{"OPS/c.xhtml", OfficePackages::chapter({words})}}),
         words, "META-INF/container.xml"},
    };
    TestSupport::Worker worker;
    for (const auto& c : cases) {
        // The wire name must map back to the same kind, and it also serves as the file's
        // extension.
        const char* name = LocalTextExtractionCore::name(c.kind);
        ASSERT_EQ(LocalTextExtractionCore::kindFromName(name), c.kind);
        std::string path = dir.write(std::string("doc.") + name, c.package);
        const auto size = static_cast<int64_t>(c.package.size());
        Limits exact = TestSupport::generousLimits();
        exact.officeBytes = size;
        Limits oneShort = exact;
        oneShort.officeBytes = size - 1;
        Limits characters = TestSupport::generousLimits();
        // All texts here are ASCII, so three characters are the first three bytes. That gives
        // "[Sl" for the slide kinds, "alp" for odt and epub, and "[S]" for ods.
        characters.textCharacters = 3;
        Limits entry = TestSupport::generousLimits();
        entry.archiveEntryBytes = 4096;

        EXPECT_EQ(extraction(worker, path, c.kind, exact), (json{{"text", c.text}})) << name;
        EXPECT_EQ(extraction(worker, path, c.kind, oneShort),
                  (json{{"failure", "limit"}, {"measured", size}}))
            << name;
        EXPECT_EQ(extraction(worker, path, c.kind, characters),
                  (json{{"text", c.text.substr(0, 3)}, {"truncated", true}}))
            << name;
        std::string bomb =
            dir.write(std::string("bomb.") + name, OfficePackages::bomb(c.bombPart, 1ull << 30));
        json stopped = extraction(worker, bomb, c.kind, entry);
        EXPECT_EQ(stopped.value("failure", ""), "limit") << name << stopped;
        // A plain text file given as this kind must fail, not return empty.
        EXPECT_EQ(extraction(worker, dir.write("text", "no package"), c.kind,
                             TestSupport::generousLimits()),
                  (json{{"failure", "failed"}}))
            << name;
    }
    // A deadline already short for the slide cap's worth of slides.
    Limits soon = TestSupport::generousLimits();
    // One millisecond, checked between slides, is too short for the cap's worth of slides, so the
    // answer is "timedOut" with no text.
    soon.seconds = 0.001;
    std::string deck =
        dir.write("many.pptx",
                  OfficePackages::pptx({{"s.xml", OfficePackages::textBox({words})}}, manySlides));
    EXPECT_EQ(extraction(worker, deck, Kind::pptx, soon), (json{{"failure", "timedOut"}}));
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

}  // namespace
