// Recognition speed against the tools a user would script, prepare latency and
// peak memory. Run through Benchmarks/OCRBenchmark.sh.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Tests/Support/OCRTestImages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using OCRTestImages::Page;

// Ten pages per set. Each set is timed kRepeats times, and the median is reported.
constexpr int kPages = 10;
constexpr int kRepeats = 3;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes its argument by value, so sorting leaves the caller's vector as it was. With three runs,
// element 1 is the middle one.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a command to completion with its output and errors discarded. Because it waits, each
// finished command is counted by getrusage(RUSAGE_CHILDREN).
void run(const std::string& executable, const std::vector<std::string>& arguments) {
    ChildProcess::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.output = ChildProcess::Stream::null;
    options.error = ChildProcess::Stream::null;
    auto child = ChildProcess::spawn(options);
    if (!child) throw std::runtime_error("cannot start " + executable);
    child->wait();
}

// Throws when the response has no result member, so a failed request stops the benchmark instead
// of being scored as empty text.
std::string resultText(const std::string& line) {
    json response = json::parse(line);
    if (!response.contains("result")) throw std::runtime_error("no result: " + line);
    return response["result"]["text"];
}

// CPU seconds (user + system) of a running process, or of the finished children.
double processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in /proc/pid/stat is in parentheses and may itself hold spaces or
    // parentheses. So parsing starts two characters past the last ')', at field 3. The loop reads
    // fields 3 to 15 and sums fields 14 and 15, user and system time in clock ticks, then divides
    // by the ticks per second.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Covers only children that have been waited for. The caller takes a difference around the command
// loop, so only the runs inside it count.
double childrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Share of words that both texts hold, over the words of the larger one.
double agreement(const std::string& a, const std::string& b) {
    // Rejoins b's words with spaces, takes wordRecall of that against a, and scales it by a's word
    // count over the larger count. Example: a has 100 words, b has 120, and recall is 0.9, giving
    // 0.9 * 100 / 120 = 0.75.
    std::vector<std::string> wa = OCRTestImages::words(a), wb = OCRTestImages::words(b);
    std::string joined;
    for (auto& w : wb) joined += w + " ";
    double recall = OCRTestImages::wordRecall(joined, a);
    return recall * static_cast<double>(wa.size()) /
           static_cast<double>(std::max(wa.size(), wb.size()));
}

// Every line, the last one included, gets a line feed.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace

int main() {
    TestSupport::TempDir dir;
    std::vector<std::string> images, truths;
    std::vector<Page> pages;
    for (int i = 0; i < kPages; ++i) {
        Page page{OCRTestImages::sampleLines(34, i), 1224, 1584, 26};
        pages.push_back(page);
        truths.push_back(join(page.lines));
        images.push_back(dir.file("page" + std::to_string(i) + ".png"));
        OCRTestImages::writeImage(images.back(), page);
    }
    const std::string pdf = dir.file("scan.pdf");
    OCRTestImages::writeImagePdf(pdf, pages, 0.5);

    // Images: one warm worker against the command once per image.
    std::vector<double> workerRuns, cliRuns;
    double workerCpu = 0, cliCpu = 0;
    std::vector<std::string> workerTexts(kPages), cliTexts(kPages);
    {
        TestSupport::Worker worker;
        // The prepare request is sent before cpuBefore is read, so its time and CPU stay out of
        // the image figures.
        worker.request(TestSupport::prepareRequest());
        const double cpuBefore = processCpu(worker.pid());
        for (int r = 0; r < kRepeats; ++r) {
            auto start = Clock::now();
            for (int i = 0; i < kPages; ++i)
                workerTexts[i] =
                    resultText(worker.request(TestSupport::recognizeRequest(images[i], {"en-US"})));
            workerRuns.push_back(seconds(Clock::now() - start));
        }
        // The worker's own CPU between the two reads, divided by kRepeats to give one pass over
        // the ten pages.
        workerCpu = (processCpu(worker.pid()) - cpuBefore) / kRepeats;
        worker.finish();
    }
    const double cliCpuBefore = childrenCpu();
    for (int r = 0; r < kRepeats; ++r) {
        auto start = Clock::now();
        for (int i = 0; i < kPages; ++i)
            run("/usr/bin/tesseract", {images[i], dir.file("cli" + std::to_string(i))});
        cliRuns.push_back(seconds(Clock::now() - start));
    }
    cliCpu = (childrenCpu() - cliCpuBefore) / kRepeats;
    double agree = 0, workerRecall = 0, cliRecall = 0;
    for (int i = 0; i < kPages; ++i) {
        cliTexts[i] = TestSupport::readFile(dir.file("cli" + std::to_string(i) + ".txt"));
        // Each term is divided by kPages, so the three sums are means over the pages.
        agree += agreement(workerTexts[i], cliTexts[i]) / kPages;
        workerRecall += OCRTestImages::wordRecall(workerTexts[i], truths[i]) / kPages;
        cliRecall += OCRTestImages::wordRecall(cliTexts[i], truths[i]) / kPages;
    }
    std::printf("images: worker %.2fs, tesseract %.2fs, ratio %.2f\n", median(workerRuns),
                median(cliRuns), median(workerRuns) / median(cliRuns));
    std::printf("images: cpu per run: worker %.2fs, tesseract %.2fs\n", workerCpu, cliCpu);
    std::printf(
        "images: word agreement %.3f; words of the page found: worker %.3f, "
        "tesseract %.3f\n",
        agree, workerRecall, cliRecall);

    // Image-only PDF: the worker against pdftoppm, then the command per page.
    std::vector<double> workerPdf, cliPdf;
    std::string workerPdfText;
    {
        TestSupport::Worker worker;
        worker.request(TestSupport::prepareRequest());
        for (int r = 0; r < kRepeats; ++r) {
            auto start = Clock::now();
            workerPdfText =
                resultText(worker.request(TestSupport::recognizeRequest(pdf, {"en-US"}, kPages)));
            workerPdf.push_back(seconds(Clock::now() - start));
        }
        worker.finish();
    }
    std::string cliPdfText;
    for (int r = 0; r < kRepeats; ++r) {
        auto start = Clock::now();
        // pdftoppm numbers its pages with as many digits as the last page number needs. With 10
        // pages that gives pdfpage-01 to pdfpage-10, which matches the %02d below.
        run("/usr/bin/pdftoppm", {"-r", "144", "-png", pdf, dir.file("pdfpage")});
        cliPdfText.clear();
        for (int i = 1; i <= kPages; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "pdfpage-%02d", i);
            run("/usr/bin/tesseract", {dir.file(std::string(name) + ".png"), dir.file(name)});
            // Text is gathered only on the first repeat; later repeats only time the work.
            if (r == 0) cliPdfText += TestSupport::readFile(dir.file(std::string(name) + ".txt"));
        }
        cliPdf.push_back(seconds(Clock::now() - start));
        // Reuses cliTexts[0] for the PDF text. The image figures that read it are already printed.
        if (r == 0) cliTexts[0] = cliPdfText;
    }
    std::printf("pdf: worker %.2fs, pdftoppm+tesseract %.2fs, ratio %.2f, word agreement %.3f\n",
                median(workerPdf), median(cliPdf), median(workerPdf) / median(cliPdf),
                agreement(workerPdfText, cliTexts[0]));

    // Prepare: a fresh worker's first answer, then a second one.
    std::vector<double> cold, warm;
    for (int r = 0; r < kRepeats; ++r) {
        auto start = Clock::now();
        // Constructed inside the timed span, so cold includes process start as well as the first
        // prepare.
        TestSupport::Worker worker;
        worker.request(TestSupport::prepareRequest());
        cold.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        worker.request(TestSupport::prepareRequest());
        warm.push_back(seconds(Clock::now() - start));
        worker.finish();
    }
    std::printf("prepare: cold %.0f ms (process start included), warm %.3f ms\n",
                median(cold) * 1000, median(warm) * 1000);

    // Peak memory of a worker recognizing one 4096-pixel image.
    const std::string large = dir.file("large.png");
    OCRTestImages::writeImage(large, Page{OCRTestImages::sampleLines(42, 99), 3168, 4096, 56});
    {
        TestSupport::Worker worker;
        auto start = Clock::now();
        std::string text = resultText(worker.request(TestSupport::recognizeRequest(large)));
        // Peak memory is read before finish(), while the worker is still running. This worker gets
        // no prepare request first.
        std::printf("4096-px image: %.2fs, peak resident %ld MB, words found %.3f\n",
                    seconds(Clock::now() - start), peakMegabytes(worker.pid()),
                    OCRTestImages::wordRecall(text, join(OCRTestImages::sampleLines(42, 99))));
        worker.finish();
    }
    return 0;
}
