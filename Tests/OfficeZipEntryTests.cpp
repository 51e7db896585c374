#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>

#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using LocalTextExtractionCore::LimitExceeded;
using OfficeFileExtractor::unzipEntry;
using OfficeTestSupport::childrenOf;

namespace {

std::string randomBytes(size_t n) {
    std::mt19937 random(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    return s;
}

// The measured value of the LimitExceeded that `f` throws, or -1.
template <typename F>
int64_t measuredLimit(F&& f) {
    try {
        f();
    } catch (const LimitExceeded& e) {
        return e.measured;
    }
    return -1;
}

TEST(OfficeZipEntry, ReturnsWholeEntriesUpToTheLimitAndFailsPastIt) {
    TestSupport::TempDir dir;
    const std::string big = randomBytes(3 << 20);  // many pipe reads, incompressible
    std::string archive =
        dir.write("a.zip", OfficePackages::zip({{"small.txt", "0123456789"},
                                                {"stored.txt", "stored bytes", false},
                                                {"big.bin", big},
                                                {"empty.txt", ""}}));

    EXPECT_EQ(unzipEntry("small.txt", archive, 10), "0123456789");
    EXPECT_EQ(unzipEntry("stored.txt", archive, 100), "stored bytes");
    EXPECT_EQ(unzipEntry("big.bin", archive, int64_t(big.size())), big);
    EXPECT_EQ(unzipEntry("big.bin", archive, INT64_MAX), big);

    struct Case {
        const char* entry;
        int64_t limit;
    } over[] = {{"small.txt", 9},
                {"small.txt", 0},
                {"small.txt", -5},
                {"big.bin", int64_t(big.size()) - 1},
                {"big.bin", 100000}};
    for (auto c : over) {
        int64_t measured = measuredLimit([&] { unzipEntry(c.entry, archive, c.limit); });
        EXPECT_GT(measured, std::max<int64_t>(c.limit, 0)) << c.entry << " " << c.limit;
    }

    // Nothing to read is never a limit failure.
    EXPECT_EQ(unzipEntry("empty.txt", archive, 0), std::nullopt);
    EXPECT_EQ(unzipEntry("missing.txt", archive, 0), std::nullopt);
    EXPECT_TRUE(childrenOf(getpid()).empty());
}

// Entries either side of the piece unzip's output is read in and of the room
// first set aside, once and several times over: each comes back byte for byte
// at a limit of its size, and one byte less fails.
TEST(OfficeZipEntry, EntriesAcrossTheReadPiecesAndTheFirstRoomComeBackWhole) {
    const size_t read = OfficeFileExtractor::kUnzipReadSize;
    const size_t room = OfficeFileExtractor::kUnzipFirstRoom;
    const std::vector<size_t> sizes = {read - 1, read, read + 1, 3 * read + 1,
                                       room - 1, room, room + 1, 2 * room + 1};
    // Numbered lines: every byte's place shows, and the archive stays small.
    std::string pattern;
    for (int line = 0; pattern.size() < sizes.back(); ++line)
        pattern += "line " + std::to_string(line) + "\n";
    std::vector<OfficePackages::Entry> entries;
    for (size_t size : sizes) entries.push_back({std::to_string(size), pattern.substr(0, size)});
    TestSupport::TempDir dir;
    const std::string archive = dir.write("pieces.zip", OfficePackages::zip(entries));
    for (size_t size : sizes) {
        const auto limit = static_cast<int64_t>(size);
        auto entry = unzipEntry(std::to_string(size), archive, limit);
        ASSERT_TRUE(entry) << size;
        EXPECT_TRUE(*entry == pattern.substr(0, size)) << size;
        EXPECT_GT(measuredLimit([&] { unzipEntry(std::to_string(size), archive, limit - 1); }),
                  limit - 1)
            << size;
    }
}

TEST(OfficeZipEntry, UnreadableArchivesFailAndMissingEntriesAreAbsent) {
    TestSupport::TempDir dir;
    std::string good = dir.write("good.zip", OfficePackages::zip({{"x.txt", "x"}}));
    std::string notZip = dir.write("plain.zip", "just some text, no archive at all\n");
    std::string truncated =
        dir.write("cut.zip", OfficePackages::zip({{"x.txt", "x"}}).substr(0, 20));
    // An encrypted entry is unreadable without a password, and no prompt may wait for one.
    std::string encrypted =
        dir.write("enc.zip", OfficePackages::zip({{"x.txt", "secret", true, -1, true}}));
    std::string empty = dir.write("empty.zip", "");
    ::mkdir(dir.file("folder.zip").c_str(), 0700);

    OfficeTestSupport::StderrCapture stderrCapture;
    struct Case {
        const char* name;
        std::string archive;
        OfficeFileExtractor::UnzipTool tool;
    } unreadable[] = {
        {"missing archive", dir.file("missing.zip"), {}},
        {"not a ZIP archive", notZip, {}},
        {"empty file", empty, {}},
        {"archive cut short", truncated, {}},
        {"encrypted entry", encrypted, {}},
        {"a folder", dir.file("folder.zip"), {}},
        {"no unzip", good, {"/nonexistent/unzip", {}}},
        {"unzip fails", good, {"/usr/bin/false", {}}},
    };
    for (const auto& c : unreadable)
        EXPECT_THROW(unzipEntry("x.txt", c.archive, 100, c.tool),
                     OfficeFileExtractor::UnreadablePackage)
            << c.name;
    // A readable archive without the entry is no failure.
    EXPECT_EQ(unzipEntry("y.txt", good, 100), std::nullopt);
    EXPECT_EQ(stderrCapture.text(), "");
    EXPECT_TRUE(childrenOf(getpid()).empty());
}

// A stand-in for unzip, written by the test: a shell script.
std::string stubTool(TestSupport::TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Killed processes die a moment after the signal: allow them a second.
bool processGone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::string stat = TestSupport::readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z")
            return true;
        ::usleep(10'000);
    }
    return false;
}

// unzip that never ends, or ends but leaves a process holding its output: the
// wait is bounded and everything it started is killed.
TEST(OfficeZipEntry, AStuckUnzipIsKilledWithEverythingItStarted) {
    TestSupport::TempDir dir;
    std::string archive = dir.write("a.zip", OfficePackages::zip({{"x.txt", "x"}}));
    const std::string pids = dir.file("pids");
    const auto wait = std::chrono::milliseconds(300);
    struct Case {
        const char* name;
        std::string body;
        bool fails;
    } cases[] = {
        {"never writes, never ends", "echo $$ >>" + pids + "; exec sleep 1000", true},
        {"writes, then never ends", "echo $$ >>" + pids + "; printf part; exec sleep 1000", true},
        {"its child holds the pipe",
         "sleep 1000 & echo $! >>" + pids + "; (sleep 1000; :) & echo $! >>" + pids +
             "; printf whole; exit 0",
         false},
    };
    for (const auto& c : cases) {
        std::string tool = stubTool(dir, "unzip", c.body);
        auto start = std::chrono::steady_clock::now();
        if (c.fails) {
            EXPECT_THROW(unzipEntry("x.txt", archive, 100, {tool, wait}),
                         OfficeFileExtractor::UnreadablePackage)
                << c.name;
        } else {
            EXPECT_EQ(unzipEntry("x.txt", archive, 100, {tool, wait}), "whole") << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_TRUE(childrenOf(getpid()).empty()) << c.name;
    }
    std::istringstream started(TestSupport::readFile(pids));
    int count = 0;
    for (pid_t pid; started >> pid; ++count) EXPECT_TRUE(processGone(pid)) << pid;
    EXPECT_EQ(count, 4);
}

TEST(OfficeZipEntry, TheWaitGrowsWithTheLimitWithinACap) {
    using std::chrono::seconds;
    EXPECT_EQ(OfficeFileExtractor::unzipWait(0), seconds(3));
    EXPECT_EQ(OfficeFileExtractor::unzipWait(-1), seconds(3));
    EXPECT_EQ(OfficeFileExtractor::unzipWait(int64_t{64} << 20), seconds(5));
    EXPECT_EQ(OfficeFileExtractor::unzipWait(INT64_MAX), seconds(60));
}

TEST(OfficeZipEntry, EntryNamesAreLiteralNotPatterns) {
    TestSupport::TempDir dir;
    std::string archive = dir.write("a.zip", OfficePackages::zip({{"a1.txt", "decoy"},
                                                                  {"a[1].txt", "brackets"},
                                                                  {"ab.txt", "decoy"},
                                                                  {"a*.txt", "star"},
                                                                  {"a?.txt", "question"}}));
    EXPECT_EQ(unzipEntry("a[1].txt", archive, 100), "brackets");
    EXPECT_EQ(unzipEntry("a*.txt", archive, 100), "star");
    EXPECT_EQ(unzipEntry("a?.txt", archive, 100), "question");
    EXPECT_EQ(unzipEntry("a[2].txt", archive, 100), std::nullopt);
}

TEST(OfficeZipEntry, TheUsersUnzipSettingsDoNotApply) {
    TestSupport::TempDir dir;
    std::string archive = dir.write("a.zip", OfficePackages::zip({{"crlf.txt", "a\r\nb\r\n"}}));
    // Forced text conversion would turn the line ends into bare line feeds.
    ::setenv("UNZIP", "-aa", 1);
    auto bytes = unzipEntry("crlf.txt", archive, 100);
    ::unsetenv("UNZIP");
    EXPECT_EQ(bytes, "a\r\nb\r\n");
}

TEST(OfficeZipEntry, AnEntryInflatingToGigabytesStopsJustPastTheLimit) {
    TestSupport::TempDir dir;
    constexpr uint64_t inflated = uint64_t{3} << 30;
    std::string docx = dir.write("bomb.docx", OfficePackages::bomb("word/document.xml", inflated));
    ASSERT_LT(TestSupport::readFile(docx).size(), size_t{8} << 20);

    constexpr int64_t limit = 4 << 20;
    auto start = std::chrono::steady_clock::now();
    int64_t measured = measuredLimit([&] { OfficeFileExtractor::extractDocx(docx, limit); });
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_GT(measured, limit);
    EXPECT_LE(measured, limit + (64 << 10));
    // Inflating all of it would take many seconds and gigabytes.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_LT(TestSupport::peakResidentBytes(), 1LL << 30);
    EXPECT_TRUE(childrenOf(getpid()).empty());
}

// The file named is the file read, whatever characters its path holds, and a
// name that would match another file as a pattern never reads that file.
TEST(OfficeZipEntry, UserFileNamesAreReadExactlyAsNamed) {
    TestSupport::TempDir dir;
    ::mkdir(dir.file("-p").c_str(), 0700);
    ::mkdir(dir.file("Überblick [alt]").c_str(), 0700);
    const char* names[] = {
        "plain",
        "with space",
        "report[12]",
        "report[a-z]",
        "a*",
        "what?",
        "quote\"d",
        "it's",
        "-p/-x",
        "-p/--help",
        "Überblick [alt]/naïve résumé",
        "日本語の文書",
        "back\\slash",
        "semi;colon $(x) `y`",
        "-d",
    };
    // Each decoy is what one of the names would match as a pattern.
    const char* decoys[] = {"report1", "reporta", "ab", "whatX"};

    for (const char* decoy : decoys) {
        dir.write(std::string(decoy) + ".docx",
                  OfficePackages::docx(OfficePackages::documentXml({"decoy"})));
        dir.write(std::string(decoy) + ".xlsx", OfficePackages::xlsx({{"Decoy", {{"decoy"}}}}));
    }
    for (const char* name : names) {
        std::string base = dir.file(name);
        std::string text = std::string("text of ") + name;
        TestSupport::writeFile(base + ".docx",
                               OfficePackages::docx(OfficePackages::documentXml({text})));
        TestSupport::writeFile(base + ".xlsx", OfficePackages::xlsx({{"S", {{text, "1"}}}}));
    }
    for (const char* name : names) {
        std::string base = dir.file(name);
        std::string text = std::string("text of ") + name;
        EXPECT_EQ(OfficeFileExtractor::extractDocx(base + ".docx", 1 << 20), text) << name;
        EXPECT_EQ(OfficeFileExtractor::extractXlsx(base + ".xlsx", 1 << 20), "[S]\n" + text + "\t1")
            << name;
    }
}

}  // namespace
