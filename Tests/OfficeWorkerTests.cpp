// DOCX and XLSX through the built worker: the dispatcher's byte and entry
// limits around the office readers, and user file names that must never make
// it read another file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Tests/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using nlohmann::json;

json extraction(TestSupport::Worker& worker, const std::string& path, Kind kind,
                const Limits& limits) {
    json response = json::parse(worker.request(TestSupport::extractRequest(path, kind, limits)));
    EXPECT_FALSE(response.contains("error")) << response;
    return response.value("extraction", json());
}

TEST(OfficeWorker, ReadsTheNamedFileWhateverItsName) {
    TestSupport::TempDir dir;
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
        for (const char* decoyName : {"report1", "whatX", "allX", "a", "-"}) {
            dir.write(std::string(decoyName) + ".docx", decoyDocx);
            dir.write(std::string(decoyName) + ".xlsx", decoyXlsx);
        }
        std::string docxPath = dir.write(stem + ".docx", docx);
        std::string xlsxPath = dir.write(stem + ".xlsx", xlsx);
        EXPECT_EQ(extraction(worker, docxPath, Kind::docx, TestSupport::generousLimits()),
                  (json{{"text", "the real one"}}))
            << stem;
        EXPECT_EQ(extraction(worker, xlsxPath, Kind::xlsx, TestSupport::generousLimits()),
                  (json{{"text", "[Real]\nthe real one"}}))
            << stem;
    }
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

TEST(OfficeWorker, AppliesTheFileEntryAndCharacterLimits) {
    TestSupport::TempDir dir;
    const std::string document = OfficePackages::documentXml({"alpha beta", "gamma"});
    std::string docx = dir.write("notes.docx", OfficePackages::docx(document));
    std::string bomb =
        dir.write("bomb.docx", OfficePackages::bomb("word/document.xml", 1ull << 31));
    const int64_t size = static_cast<int64_t>(TestSupport::readFile(docx).size());

    Limits exact = TestSupport::generousLimits();
    exact.officeBytes = size;
    Limits oneShort = exact;
    oneShort.officeBytes = size - 1;
    Limits entry = TestSupport::generousLimits();
    entry.archiveEntryBytes = 4096;
    Limits characters = TestSupport::generousLimits();
    characters.textCharacters = 5;

    TestSupport::Worker worker;
    EXPECT_EQ(extraction(worker, docx, Kind::docx, exact), (json{{"text", "alpha beta\ngamma"}}));
    EXPECT_EQ(extraction(worker, docx, Kind::docx, oneShort),
              (json{{"failure", "limit"}, {"measured", size}}));
    EXPECT_EQ(extraction(worker, docx, Kind::docx, characters), (json{{"text", "alpha"}}));
    json stopped = extraction(worker, bomb, Kind::docx, entry);
    EXPECT_EQ(stopped.value("failure", ""), "limit") << stopped;
    EXPECT_GT(stopped.value("measured", int64_t{0}), 4096) << stopped;
    EXPECT_EQ(stopped.count("text"), 0u);
    // A workbook named as a document is no document: nothing, not a failure.
    std::string book = dir.write("book.docx", OfficePackages::xlsx({{"S", {{"x"}}}}));
    EXPECT_EQ(extraction(worker, book, Kind::docx, TestSupport::generousLimits()), json::object());
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

}  // namespace
