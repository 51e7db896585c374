// Office extraction timings. In-process (Google Benchmark): the two readers, the
// package opened and its parts inflated, and the XML parsing alone.
//   office_benchmarks                          run the in-process benchmarks
//   office_benchmarks --write-fixtures DIR     write DIR/bench.docx and DIR/bench.xlsx
//   office_benchmarks --extract docx|xlsx FILE print one file's text (one process per
//                                              file, to compare with other programs)
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

// 256 MiB per entry, set as entryBytes in limits(). The other package limits keep their defaults.
constexpr int64_t entryLimit = int64_t{256} << 20;

const char* words[] = {"quarterly", "report", "the", "of",     "Übersicht", "notes", "budget",
                       "meeting",   "with",   "and", "résumé", "draft",     "plan",  "review"};

// Varied words, so the parts compress like real text rather than a repeated line.
std::string sentence(uint64_t seed, int length) {
    std::string s;
    // Each paragraph or cell gets its own seed, so the same seed gives the same sentence. The high
    // bits, state >> 33, pick the word rather than the low ones.
    uint64_t state = seed * 6364136223846793005u + 1442695040888963407u;
    for (int i = 0; i < length; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        if (i) s += ' ';
        s += words[(state >> 33) % std::size(words)];
    }
    return s;
}

std::string docxFixture() {
    std::vector<std::string> paragraphs;
    // 20,000 paragraphs of twelve words each, with seeds 0 to 19,999.
    for (size_t i = 0; i < 20000; ++i) paragraphs.push_back(sentence(i, 12));
    return OfficePackages::docx(OfficePackages::documentXml(paragraphs));
}

std::string xlsxFixture() {
    std::vector<OfficePackages::Sheet> sheets;
    for (int s = 1; s <= 10; ++s) {
        OfficePackages::Sheet sheet{"Sheet " + std::to_string(s), {}};
        for (size_t r = 0; r < 1000; ++r) {
            std::vector<std::string> row;
            // Even columns hold two-word text and odd columns hold numbers ending in .25. For
            // example, row 0, column 1 of sheet 1 gives 0 + 7 + 1 = 8, so "8.25". Text seeds
            // depend only on row and column, so every sheet repeats the same words.
            for (size_t c = 0; c < 8; ++c) {
                if (c % 2 == 0)
                    row.push_back(sentence(r * 8 + c, 2));
                else
                    row.push_back(std::to_string(r * 31 + c * 7 + static_cast<size_t>(s)) + ".25");
            }
            sheet.rows.push_back(std::move(row));
        }
        sheets.push_back(std::move(sheet));
    }
    return OfficePackages::xlsx(sheets);
}

// Members are built in declaration order, so dir exists before either write uses it.
struct Fixtures {
    TestSupport::TempDir dir;
    std::string docx = dir.write("bench.docx", docxFixture());
    std::string xlsx = dir.write("bench.xlsx", xlsxFixture());
};

Fixtures& fixtures() {
    // A function-local static, so both packages are written once, on the first call, and the
    // folder lasts until exit.
    static Fixtures f;
    return f;
}

std::vector<std::string> xlsxEntries() {
    // Twelve names: the shared strings, the workbook and one entry per sheet. The count of 10 must
    // match the sheets in xlsxFixture.
    std::vector<std::string> entries = {"xl/sharedStrings.xml", "xl/workbook.xml"};
    for (int p = 1; p <= 10; ++p)
        entries.push_back("xl/worksheets/sheet" + std::to_string(p) + ".xml");
    return entries;
}

OfficeFileExtractor::PackageLimits limits() {
    OfficeFileExtractor::PackageLimits limits;
    limits.entryBytes = entryLimit;
    return limits;
}

// Each reader as the worker runs it: the package opened, its parts read.
void ExtractDocx(benchmark::State& state) {
    for (auto _ : state) {
        auto package = OfficeFileExtractor::Package::open(fixtures().docx, limits());
        // DoNotOptimize keeps the result alive, so the compiler cannot drop the extraction. Each
        // iteration opens the package again, as one request would.
        benchmark::DoNotOptimize(OfficeFileExtractor::extractDocx(package));
    }
}

void ExtractXlsx(benchmark::State& state) {
    for (auto _ : state) {
        auto package = OfficeFileExtractor::Package::open(fixtures().xlsx, limits());
        benchmark::DoNotOptimize(OfficeFileExtractor::extractXlsx(package));
    }
}

// Opening alone: the central directory read.
void OpenXlsx(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(OfficeFileExtractor::Package::open(fixtures().xlsx, limits()));
}

// The part of extractDocx alone, inflated.
void InflateDocxEntry(benchmark::State& state) {
    // Opened once, outside the loop, so only the inflation of the entry is timed.
    auto package = OfficeFileExtractor::Package::open(fixtures().docx, limits());
    for (auto _ : state) benchmark::DoNotOptimize(package.entry("word/document.xml"));
}

// The twelve parts of extractXlsx alone, inflated.
void InflateXlsxEntries(benchmark::State& state) {
    auto entries = xlsxEntries();
    auto package = OfficeFileExtractor::Package::open(fixtures().xlsx, limits());
    for (auto _ : state)
        for (const auto& e : entries) benchmark::DoNotOptimize(package.entry(e));
}

// A part the package lacks: the fixed cost of one look-up.
void MissingEntry(benchmark::State& state) {
    auto package = OfficeFileExtractor::Package::open(fixtures().xlsx, limits());
    for (auto _ : state) benchmark::DoNotOptimize(package.entry("none.xml"));
}

void ParseDocx(benchmark::State& state) {
    auto package = OfficeFileExtractor::Package::open(fixtures().docx, limits());
    // Inflated once and copied, so the loop times parsing alone.
    std::string xml = *package.entry("word/document.xml");
    for (auto _ : state) benchmark::DoNotOptimize(OfficeFileExtractor::parseDocxXML(xml));
}

void ParseXlsx(benchmark::State& state) {
    auto package = OfficeFileExtractor::Package::open(fixtures().xlsx, limits());
    // The shared strings are parsed once, before the loop, so only the ten sheet parses are timed,
    // all against the same table.
    auto table = OfficeFileExtractor::parseSharedStringsXML(*package.entry("xl/sharedStrings.xml"));
    std::vector<std::string> sheets;
    for (int p = 1; p <= 10; ++p)
        sheets.push_back(*package.entry("xl/worksheets/sheet" + std::to_string(p) + ".xml"));
    for (auto _ : state)
        for (const auto& xml : sheets)
            benchmark::DoNotOptimize(OfficeFileExtractor::parseSheetXML(xml, table));
}

BENCHMARK(ExtractDocx)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateDocxEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseDocx)->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractXlsx)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenXlsx)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateXlsxEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseXlsx)->Unit(benchmark::kMillisecond);
// Reported in microseconds because one lookup is far below a millisecond.
BENCHMARK(MissingEntry)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Writes straight into the given folder, with no temporary directory, for outside programs to
    // read.
    if (argc == 3 && std::strcmp(argv[1], "--write-fixtures") == 0) {
        TestSupport::writeFile(std::string(argv[2]) + "/bench.docx", docxFixture());
        TestSupport::writeFile(std::string(argv[2]) + "/bench.xlsx", xlsxFixture());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        // Any kind other than "docx" is read as xlsx.
        bool docx = std::strcmp(argv[2], "docx") == 0;
        auto package = OfficeFileExtractor::Package::open(argv[3], limits());
        auto text = docx ? OfficeFileExtractor::extractDocx(package)
                         : OfficeFileExtractor::extractXlsx(package);
        if (text) std::cout << *text << '\n';
        // Exits with 1 when the reader gives no text.
        return text ? 0 : 1;
    }
    // Initialize takes Google Benchmark's own flags out of argv, and the benchmarks run in the
    // order they are registered.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
