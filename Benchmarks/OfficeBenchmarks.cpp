// Office extraction timings. In-process (Google Benchmark): the two readers, the
// unzip children they start (start, inflate, wait) and the XML parsing alone.
//   office_benchmarks                          run the in-process benchmarks
//   office_benchmarks --write-fixtures DIR     write DIR/bench.docx and DIR/bench.xlsx
//   office_benchmarks --extract docx|xlsx FILE print one file's text (one process per
//                                              file, to compare with other programs)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

constexpr int64_t entryLimit = int64_t{256} << 20;

const char* words[] = {"quarterly", "report", "the", "of",     "Übersicht", "notes", "budget",
                       "meeting",   "with",   "and", "résumé", "draft",     "plan",  "review"};

// Varied words, so the parts compress like real text rather than a repeated line.
std::string sentence(uint64_t seed, int length) {
    std::string s;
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
    for (size_t i = 0; i < 20000; ++i) paragraphs.push_back(sentence(i, 12));
    return OfficePackages::docx(OfficePackages::documentXml(paragraphs));
}

std::string xlsxFixture() {
    std::vector<OfficePackages::Sheet> sheets;
    for (int s = 1; s <= 10; ++s) {
        OfficePackages::Sheet sheet{"Sheet " + std::to_string(s), {}};
        for (size_t r = 0; r < 1000; ++r) {
            std::vector<std::string> row;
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

struct Fixtures {
    TestSupport::TempDir dir;
    std::string docx = dir.write("bench.docx", docxFixture());
    std::string xlsx = dir.write("bench.xlsx", xlsxFixture());
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

std::vector<std::string> xlsxEntries() {
    std::vector<std::string> entries = {"xl/sharedStrings.xml", "xl/workbook.xml"};
    for (int p = 1; p <= 10; ++p)
        entries.push_back("xl/worksheets/sheet" + std::to_string(p) + ".xml");
    return entries;
}

void ExtractDocx(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(OfficeFileExtractor::extractDocx(fixtures().docx, entryLimit));
}

void ExtractXlsx(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(OfficeFileExtractor::extractXlsx(fixtures().xlsx, entryLimit));
}

// The unzip child of extractDocx alone: start, inflate through the pipe, wait.
void UnzipDocxEntry(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            OfficeFileExtractor::unzipEntry("word/document.xml", fixtures().docx, entryLimit));
}

// The twelve unzip children of extractXlsx alone.
void UnzipXlsxEntries(benchmark::State& state) {
    auto entries = xlsxEntries();
    for (auto _ : state)
        for (const auto& e : entries)
            benchmark::DoNotOptimize(
                OfficeFileExtractor::unzipEntry(e, fixtures().xlsx, entryLimit));
}

// The same twelve children all at once, each on its own thread: what running
// them side by side instead of one after another would give.
void UnzipXlsxEntriesSideBySide(benchmark::State& state) {
    auto entries = xlsxEntries();
    for (auto _ : state) {
        std::vector<std::future<std::optional<std::string>>> results;
        for (const auto& e : entries)
            results.push_back(std::async(std::launch::async, [&e] {
                return OfficeFileExtractor::unzipEntry(e, fixtures().xlsx, entryLimit);
            }));
        for (auto& r : results) benchmark::DoNotOptimize(r.get());
    }
}

// What inflating the same twelve entries in-process with zlib would cost instead
// of the children: the stored (deflated) entries, inflated into fresh strings.
void InflateXlsxEntriesInProcess(benchmark::State& state) {
    std::vector<std::pair<std::string, size_t>> deflated;
    for (const auto& e : xlsxEntries()) {
        std::string xml = *OfficeFileExtractor::unzipEntry(e, fixtures().xlsx, entryLimit);
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, xml.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(xml.data());
        z.avail_in = static_cast<uInt>(xml.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        deflated.emplace_back(std::move(out), xml.size());
    }
    for (auto _ : state) {
        for (auto& [bytes, size] : deflated) {
            std::string xml(size, '\0');
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(bytes.data());
            z.avail_in = static_cast<uInt>(bytes.size());
            z.next_out = reinterpret_cast<Bytef*>(xml.data());
            z.avail_out = static_cast<uInt>(xml.size());
            inflate(&z, Z_FINISH);
            inflateEnd(&z);
            benchmark::DoNotOptimize(xml);
        }
    }
}

// One child that inflates nothing: the fixed cost of starting and waiting.
void UnzipMissingEntry(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            OfficeFileExtractor::unzipEntry("none.xml", fixtures().xlsx, entryLimit));
}

void ParseDocx(benchmark::State& state) {
    std::string xml =
        *OfficeFileExtractor::unzipEntry("word/document.xml", fixtures().docx, entryLimit);
    for (auto _ : state) benchmark::DoNotOptimize(OfficeFileExtractor::parseDocxXML(xml));
}

void ParseXlsx(benchmark::State& state) {
    auto table = OfficeFileExtractor::parseSharedStringsXML(
        *OfficeFileExtractor::unzipEntry("xl/sharedStrings.xml", fixtures().xlsx, entryLimit));
    std::vector<std::string> sheets;
    for (int p = 1; p <= 10; ++p)
        sheets.push_back(*OfficeFileExtractor::unzipEntry(
            "xl/worksheets/sheet" + std::to_string(p) + ".xml", fixtures().xlsx, entryLimit));
    for (auto _ : state)
        for (const auto& xml : sheets)
            benchmark::DoNotOptimize(OfficeFileExtractor::parseSheetXML(xml, table));
}

BENCHMARK(ExtractDocx)->Unit(benchmark::kMillisecond);
BENCHMARK(UnzipDocxEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseDocx)->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractXlsx)->Unit(benchmark::kMillisecond);
BENCHMARK(UnzipXlsxEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(UnzipXlsxEntriesSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InflateXlsxEntriesInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseXlsx)->Unit(benchmark::kMillisecond);
BENCHMARK(UnzipMissingEntry)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-fixtures") == 0) {
        TestSupport::writeFile(std::string(argv[2]) + "/bench.docx", docxFixture());
        TestSupport::writeFile(std::string(argv[2]) + "/bench.xlsx", xlsxFixture());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        bool docx = std::strcmp(argv[2], "docx") == 0;
        auto text = docx ? OfficeFileExtractor::extractDocx(argv[3], entryLimit)
                         : OfficeFileExtractor::extractXlsx(argv[3], entryLimit);
        if (text) std::cout << *text << '\n';
        return text ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
