#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "Core/Platform/ZipArchive.h"
#include "Core/Services/CostLimits.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/OfficeTestSupport.h"
#include "Tests/Support/TestSupport.h"

using LocalTextExtractionCore::DeadlineExceeded;
using LocalTextExtractionCore::LimitExceeded;
using OfficeFileExtractor::Package;
using OfficeFileExtractor::PackageLimits;
using OfficeFileExtractor::UnreadablePackage;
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

// Entry `name` of the archive `bytes`, each entry under `limit`.
std::optional<std::string> entryOf(const std::string& bytes, const std::string& name,
                                   int64_t limit) {
    return OfficeTestSupport::inMemory(bytes, limit).entry(name);
}

// Every method the library inflates, stored included, gives the entry byte for
// byte up to its limit and stops one piece past it at most; line ends and
// binary bytes come back as stored.
TEST(OfficeZipEntry, ReturnsWholeEntriesUpToTheLimitAndFailsPastIt) {
    const std::string big = randomBytes(3 << 20);  // many pieces, incompressible
    OfficePackages::Entry bzip2Big{"big.bz2", big};
    bzip2Big.bzip2 = true;
    OfficePackages::Entry bzip2Small{"small.bz2", "0123456789"};
    bzip2Small.bzip2 = true;
    const std::string archive = OfficePackages::zip({{"small.txt", "0123456789"},
                                                     {"stored.txt", "stored bytes", false},
                                                     {"crlf.txt", "a\r\nb\r\n"},
                                                     {"big.bin", big},
                                                     {"empty.txt", ""},
                                                     bzip2Small,
                                                     bzip2Big});

    EXPECT_EQ(entryOf(archive, "small.txt", 10), "0123456789");
    EXPECT_EQ(entryOf(archive, "small.bz2", 10), "0123456789");
    EXPECT_EQ(entryOf(archive, "stored.txt", 100), "stored bytes");
    EXPECT_EQ(entryOf(archive, "crlf.txt", 100), "a\r\nb\r\n");
    for (const char* name : {"big.bin", "big.bz2"}) {
        EXPECT_TRUE(entryOf(archive, name, int64_t(big.size())) == big) << name;
        EXPECT_TRUE(entryOf(archive, name, INT64_MAX) == big) << name;
    }

    struct Case {
        const char* entry;
        int64_t limit;
    } over[] = {{"small.txt", 9},    {"small.txt", 0},    {"small.txt", -5},
                {"small.bz2", 9},    {"stored.txt", 3},   {"big.bin", int64_t(big.size()) - 1},
                {"big.bin", 100000}, {"big.bz2", 100000}, {"big.bz2", int64_t(big.size()) - 1}};
    for (auto c : over) {
        int64_t measured = measuredLimit([&] { entryOf(archive, c.entry, c.limit); });
        EXPECT_GT(measured, std::max<int64_t>(c.limit, 0)) << c.entry << " " << c.limit;
        EXPECT_LE(measured, std::max<int64_t>(c.limit, 0) + int64_t(ZipArchive::kReadPiece))
            << c.entry << " " << c.limit;
    }

    // Nothing to read is never a limit failure.
    EXPECT_EQ(entryOf(archive, "empty.txt", 0), std::nullopt);
    EXPECT_EQ(entryOf(archive, "missing.txt", 0), std::nullopt);
    EXPECT_EQ(entryOf(archive, std::string("small.txt\0x", 11), 100), std::nullopt);
}

// Entries either side of the piece an entry is inflated in and of the room
// first set aside, once and several times over: each comes back byte for byte
// at a limit of its size, and one byte less fails.
TEST(OfficeZipEntry, EntriesAcrossTheReadPiecesAndTheFirstRoomComeBackWhole) {
    const size_t read = ZipArchive::kReadPiece;
    const size_t room = ZipArchive::kFirstRoom;
    const std::vector<size_t> sizes = {read - 1, read, read + 1, 3 * read + 1,
                                       room - 1, room, room + 1, 2 * room + 1};
    // Numbered lines: every byte's place shows, and the archive stays small.
    std::string pattern;
    for (int line = 0; pattern.size() < sizes.back(); ++line)
        pattern += "line " + std::to_string(line) + "\n";
    std::vector<OfficePackages::Entry> entries;
    for (size_t size : sizes) entries.push_back({std::to_string(size), pattern.substr(0, size)});
    const std::string archive = OfficePackages::zip(entries);
    for (size_t size : sizes) {
        const auto limit = static_cast<int64_t>(size);
        auto entry = entryOf(archive, std::to_string(size), limit);
        ASSERT_TRUE(entry) << size;
        EXPECT_TRUE(*entry == pattern.substr(0, size)) << size;
        EXPECT_GT(measuredLimit([&] { entryOf(archive, std::to_string(size), limit - 1); }),
                  limit - 1)
            << size;
    }
}

// An entry that inflates to more than its headers declare is held to the
// limit all the same, and one that declares more than it holds is what it holds.
TEST(OfficeZipEntry, DeclaredSizesAreNotTrusted) {
    const std::string data = randomBytes(1 << 20);
    for (bool bzip2 : {false, true}) {
        OfficePackages::Entry under{"under", data};
        under.declaredBytes = 10;
        under.bzip2 = bzip2;
        OfficePackages::Entry over{"over", "short"};
        over.declaredBytes = 1 << 30;
        over.bzip2 = bzip2;
        const std::string archive = OfficePackages::zip({under, over});
        try {
            auto entry = entryOf(archive, "under", 100'000);
            ASSERT_TRUE(entry) << bzip2;
            EXPECT_LE(entry->size(), size_t{100'000}) << bzip2;
        } catch (const LimitExceeded& e) {
            EXPECT_LE(e.measured, 100'000 + int64_t(ZipArchive::kReadPiece)) << bzip2;
        }
        EXPECT_EQ(entryOf(archive, "over", 100), "short") << bzip2;
    }
}

TEST(OfficeZipEntry, UnreadableArchivesFailAndMissingEntriesAreAbsent) {
    TestSupport::TempDir dir;
    const std::string good = OfficePackages::zip({{"x.txt", "x"}});
    // An encrypted entry is unreadable without a password, and nothing waits for one.
    const std::string encrypted = OfficePackages::zip({{"x.txt", "secret", true, -1, true}});
    // No stream of a compression method at all: method 12 over deflated bytes.
    OfficePackages::Entry garbled{"x.txt", std::string(4096, 'x')};
    garbled.bzip2 = true;
    std::string broken = OfficePackages::zip({garbled});
    const size_t stream = broken.find("BZh");
    ASSERT_NE(stream, std::string::npos);
    broken.replace(stream, 4, "XXXX");

    OfficeTestSupport::StderrCapture stderrCapture;
    struct Case {
        const char* name;
        std::string bytes;
    } unreadable[] = {
        {"not a ZIP archive", "just some text, no archive at all\n"},
        {"empty file", ""},
        {"archive cut short", good.substr(0, 20)},
        {"no entries", good.substr(good.find("PK\x05\x06"))},
        {"encrypted entry", encrypted},
        {"a stream damaged from its start", broken},
    };
    for (const auto& c : unreadable) {
        EXPECT_THROW(entryOf(c.bytes, "x.txt", 100), UnreadablePackage) << c.name;
        std::string path = dir.write("a.zip", c.bytes);
        EXPECT_THROW(Package::open(path, {}).entry("x.txt"), UnreadablePackage) << c.name;
    }
    ::mkdir(dir.file("folder.zip").c_str(), 0700);
    for (const char* path : {"missing.zip", "folder.zip"})
        EXPECT_THROW(Package::open(dir.file(path), {}), UnreadablePackage) << path;
    // A readable archive without the entry is no failure.
    EXPECT_EQ(entryOf(good, "y.txt", 100), std::nullopt);
    EXPECT_EQ(stderrCapture.text(), "");
    EXPECT_TRUE(childrenOf(getpid()).empty());
}

TEST(OfficeZipEntry, EntryNamesAreExactNotPatterns) {
    const std::string archive = OfficePackages::zip({{"a1.txt", "decoy"},
                                                     {"a[1].txt", "brackets"},
                                                     {"ab.txt", "decoy"},
                                                     {"a*.txt", "star"},
                                                     {"a?.txt", "question"},
                                                     {"Case.txt", "upper"}});
    EXPECT_EQ(entryOf(archive, "a[1].txt", 100), "brackets");
    EXPECT_EQ(entryOf(archive, "a*.txt", 100), "star");
    EXPECT_EQ(entryOf(archive, "a?.txt", 100), "question");
    EXPECT_EQ(entryOf(archive, "a[2].txt", 100), std::nullopt);
    EXPECT_EQ(entryOf(archive, "case.txt", 100), std::nullopt);
}

TEST(OfficeZipEntry, AnEntryInflatingToGigabytesStopsJustPastTheLimit) {
    const std::string docx = OfficePackages::bomb("word/document.xml", uint64_t{3} << 30);
    ASSERT_LT(docx.size(), size_t{8} << 20);
    constexpr int64_t limit = 4 << 20;
    int64_t measured = measuredLimit([&] { OfficeTestSupport::docxText(docx, limit); });
    EXPECT_GT(measured, limit);
    EXPECT_LE(measured, limit + int64_t(ZipArchive::kReadPiece));
    EXPECT_LT(TestSupport::peakResidentBytes(), 1LL << 30);
    EXPECT_TRUE(childrenOf(getpid()).empty());
}

// One package's parts share one bound of bytes inflated: a part that takes
// the package past it fails with the package's total, a part within what is
// left reads whole, and a part read twice counts twice.
TEST(OfficeZipEntry, PartsShareThePackagesBytes) {
    const std::string part(1000, 'p');
    const std::string archive = OfficePackages::zip({{"a", part}, {"b", part}, {"c", part}});
    PackageLimits limits;
    limits.entryBytes = 1500;
    limits.inflatedBytes = 2500;
    Package package = Package::inMemory(archive, limits);
    EXPECT_EQ(package.entry("a"), part);
    EXPECT_EQ(package.entry("missing"), std::nullopt);
    EXPECT_EQ(package.inflatedBytes(), 1000);
    EXPECT_EQ(package.entry("b"), part);
    EXPECT_EQ(measuredLimit([&] { package.entry("c"); }), 2501);

    // The part's own bound still measures the part alone.
    limits.inflatedBytes = 1'000'000;
    Package roomy = Package::inMemory(archive, limits);
    roomy.entry("a");
    limits.entryBytes = 999;
    Package tight = Package::inMemory(archive, limits);
    EXPECT_EQ(measuredLimit([&] { tight.entry("a"); }), 1000);
}

// A package whose processor time is spent reads no further part, and the
// request's checkpoint runs while a part is inflated, not only between parts.
TEST(OfficeZipEntry, ThePackagesTimeAndTheRequestsCheckpointStopReading) {
    const std::string archive = OfficePackages::zip({{"a", randomBytes(1 << 20)}});
    PackageLimits spent;
    spent.processorTime = std::chrono::nanoseconds(0);
    Package late = Package::inMemory(archive, spent);
    EXPECT_THROW(late.entry("a"), DeadlineExceeded);
    EXPECT_THROW(late.checkpoint(), DeadlineExceeded);

    int calls = 0;
    Package counted = Package::inMemory(archive, {}, [&] { ++calls; });
    ASSERT_TRUE(counted.entry("a"));
    EXPECT_GE(calls, int((1 << 20) / ZipArchive::kReadPiece));
    Package stopped = Package::inMemory(archive, {}, [&] {
        if (++calls > 3) throw DeadlineExceeded{};
    });
    calls = 0;
    EXPECT_THROW(stopped.entry("a"), DeadlineExceeded);
}

// The package's bounds grow with its file from one table, as recognition's do.
TEST(OfficeZipEntry, ThePackagesBoundsGrowWithItsFileAboveAFloor) {
    using std::chrono::nanoseconds;
    const int64_t floorBytes = CostLimits::packageInflatedFloor;
    const int64_t perKiB = CostLimits::packageInflatedPerKiB;
    const nanoseconds floorTime = CostLimits::packageTimeFloor;
    const nanoseconds timePerKiB = CostLimits::packageTimePerKiB;
    const int64_t floorKiB = floorBytes / perKiB;
    struct Case {
        int64_t fileBytes;
        int64_t inflated;
    } cases[] = {
        {-1, floorBytes},
        {0, floorBytes},
        {floorKiB * 1024 + 1023, floorBytes},
        {(floorKiB + 1) * 1024, floorBytes + perKiB},
        {INT64_MAX, INT64_MAX / perKiB * perKiB},
    };
    for (const auto& c : cases) {
        PackageLimits limits = OfficeFileExtractor::packageLimitsFor(c.fileBytes, 77);
        EXPECT_EQ(limits.entryBytes, 77);
        EXPECT_EQ(limits.inflatedBytes, c.inflated) << c.fileBytes;
    }
    EXPECT_EQ(OfficeFileExtractor::packageLimitsFor(0, 1).processorTime, floorTime);
    const int64_t timeFloorKiB = floorTime / timePerKiB;
    EXPECT_EQ(OfficeFileExtractor::packageLimitsFor((timeFloorKiB + 2) * 1024, 1).processorTime,
              timePerKiB * (timeFloorKiB + 2));
}

// The file named is the file read, whatever characters its path holds.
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
    PackageLimits limits;
    limits.entryBytes = 1 << 20;
    for (const char* name : names) {
        std::string base = dir.file(name);
        std::string text = std::string("text of ") + name;
        Package docx = Package::open(base + ".docx", limits);
        EXPECT_EQ(OfficeFileExtractor::extractDocx(docx), text) << name;
        Package xlsx = Package::open(base + ".xlsx", limits);
        EXPECT_EQ(OfficeFileExtractor::extractXlsx(xlsx), "[S]\n" + text + "\t1") << name;
    }
}

}  // namespace
