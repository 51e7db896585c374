// Faults from outside the worker: its parent dying mid-recognition, its pipes
// closing early, and the file changing between the reader's checks and its read.
// The worker must answer what it can, never hang, and end cleanly otherwise.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/UniqueFd.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/ExtractionFixtures.h"
#include "Tests/Support/OCRTestImages.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

// --- A seam on stat(), the check every extraction makes before it reads -----
// The core library takes stat() from the first object that defines it, and the
// test executable comes before libc, so this definition sees every check the
// readers make. A test arms it for one path; the first check of that path then
// runs the test's change, exactly between check and read.
struct StatHook {
    std::string path;
    std::function<void()> change;
    bool fired = false;
};
StatHook* gStatHook = nullptr;

}  // namespace

extern "C" int stat(const char* path, struct stat* buffer) {
    using Stat = int (*)(const char*, struct stat*);
    static const auto real = reinterpret_cast<Stat>(::dlsym(RTLD_NEXT, "stat"));
    int result = real(path, buffer);
    if (gStatHook && !gStatHook->fired && std::strcmp(gStatHook->path.c_str(), path) == 0) {
        gStatHook->fired = true;
        gStatHook->change();
    }
    return result;
}

namespace {

using LocalTextExtractionCore::Failure;
using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Outcome;
using namespace TestSupport;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Waits for `pid` (a child of ours) to exit, without reaping it. False when it
// is still running after the longest wait: the worker hung.
bool exits(pid_t pid) {
    return eventually([&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    });
}

std::string readAll(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// --- The pipes and the parent ------------------------------------------------

TEST(WorkerFaults, StdoutClosedWhileALargeAnswerIsWrittenEndsTheWorker) {
    TempDir dir;
    // About 3 MB of answer: far more than a pipe holds, so the worker is still
    // writing when the reader goes away.
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string path = dir.write("large.txt", text);
    auto limits = generousLimits();
    limits.textCharacters = 4'000'000;

    ChildProcess worker = spawnWorker();
    ASSERT_EQ(
        Process::writeAll(worker.input(), extractRequest(path, Kind::plainText, limits) + "\n"), 0);
    char first[4096];
    ASSERT_GT(worker.readOutput(first, sizeof first), 0);  // the answer has begun
    worker.closeOutput();
    // A request after the break must not keep it alive either.
    Process::writeAll(worker.input(), prepareRequest() + "\n");
    ASSERT_TRUE(exits(worker.pid())) << "the worker hung on a closed stdout";
    worker.closeInput();
    EXPECT_EQ(readAll(worker.error()), "");
    int status = worker.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkerFaults, StdinClosedInTheMiddleOfALineAnswersOnlyTheWholeLines) {
    TempDir dir;
    std::string path = dir.write("note.txt", "hello");
    std::string whole = extractRequest(path, Kind::plainText, generousLimits());

    ChildProcess worker = spawnWorker();
    ASSERT_EQ(Process::writeAll(worker.input(), whole + "\n" + whole.substr(0, whole.size() / 2)),
              0);
    worker.closeInput();
    ASSERT_TRUE(exits(worker.pid())) << "the worker hung on a cut line";
    std::string out = readAll(worker.output());
    EXPECT_EQ(readAll(worker.error()), "");
    int status = worker.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    auto response = LocalOCRWorkerWire::decodeResponse(out.substr(0, out.size() - 1));
    ASSERT_TRUE(response.extraction.has_value());
    EXPECT_EQ(response.extraction->text, "hello");
}

// The worker is started by a parent of its own (a shell), which is killed while
// the worker recognizes a page. The worker must end as well rather than finish
// the work for nobody or linger as an orphan.
TEST(WorkerFaults, ParentKilledDuringARecognitionEndsTheWorker) {
    TempDir dir;
    std::string image = dir.file("page.png");
    OCRTestImages::Page page;
    page.lines = OCRTestImages::sampleLines(30, 7);
    OCRTestImages::writeImage(image, page);
    std::string in = dir.file("in"), out = dir.file("out");
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);

    // Orphans of the shell become our children, so we can see them end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ChildProcess::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", R"("$0" <"$1" >"$2" & echo $!; wait)", QUENLY_WORKER_PATH, in, out};
    options.output = ChildProcess::Stream::pipe;
    auto parent = ChildProcess::spawn(options);
    ASSERT_TRUE(parent.has_value());
    std::string pidLine;
    char c;
    while (parent->readOutput(&c, 1) == 1 && c != '\n') pidLine += c;
    const pid_t worker = std::stoi(pidLine);

    UniqueFd requests(::open(in.c_str(), O_WRONLY | O_CLOEXEC));
    UniqueFd answers(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(Process::writeAll(requests.get(), recognizeRequest(image, {"en-US"}) + "\n"), 0);
    // Recognition has begun once the worker has loaded its recognition module.
    auto loaded = [&] {
        std::ifstream maps("/proc/" + std::to_string(worker) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("libquenly_ocr") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(eventually(loaded));

    parent->kill();
    parent->wait();
    // Our ends of its pipes stay open: only the parent's death can end it now.
    bool ended = exits(worker);
    if (!ended) ::kill(worker, SIGKILL);
    int status = 0;
    ::waitpid(worker, &status, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(ended) << "the worker outlived its parent";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- The file changed between its checks and its read -------------------------

enum class Change { fifo, removed, unreadable, emptied };

const char* name(Change change) {
    switch (change) {
        case Change::fifo:
            return "Fifo";
        case Change::removed:
            return "Removed";
        case Change::unreadable:
            return "Unreadable";
        case Change::emptied:
            return "Emptied";
    }
    return "";
}

// A document of `kind` whose text is "Hello fault".
void writeDocument(const std::string& path, Kind kind) {
    switch (kind) {
        case Kind::pdf:
            writeTextPdf(path, {PdfPage{{"Hello fault"}}});
            return;
        case Kind::docx:
            writeFile(path, OfficePackages::docx(OfficePackages::documentXml({"Hello fault"})));
            return;
        case Kind::xlsx:
            writeFile(path, OfficePackages::xlsx({{"Sheet1", {{"Hello fault"}}}}));
            return;
        case Kind::html:
            writeFile(path, "<html><body><p>Hello fault</p></body></html>");
            return;
        case Kind::plainText:
            writeFile(path, "Hello fault");
            return;
        case Kind::pptx:
            writeFile(path, OfficePackages::pptx(
                                {{"s.xml", OfficePackages::textBox({"Hello fault"})}}, {0}));
            return;
        case Kind::odt:
        case Kind::ods:
        case Kind::odp:
            // The reader takes any body; a text body serves all three.
            writeFile(path, OfficePackages::openDocument("text", "<text:p>Hello fault</text:p>"));
            return;
        case Kind::epub:
            writeFile(path, OfficePackages::epub(
                                "c.opf", R"(<item id="c" href="c.xhtml" media-type="text/html"/>)",
                                R"(<itemref idref="c"/>)",
                                {{"c.xhtml", OfficePackages::chapter({"Hello fault"})}}));
            return;
        case Kind::rtf:
            writeFile(path, "{\\rtf1\\ansi Hello fault\\par}");
            return;
        case Kind::doc:
        case Kind::xls:
        case Kind::ppt:
            ADD_FAILURE() << "no document of this kind is written here";
            return;
    }
}

void apply(Change change, const std::string& path) {
    switch (change) {
        case Change::fifo:
            ::unlink(path.c_str());
            ::mkfifo(path.c_str(), 0666);
            return;
        case Change::removed:
            ::unlink(path.c_str());
            return;
        case Change::unreadable:
            ::chmod(path.c_str(), 0);
            return;
        case Change::emptied:
            if (::truncate(path.c_str(), 0) != 0) ADD_FAILURE() << "cannot empty " << path;
            return;
    }
}

// Extracts `path` with `change` applied right after its first check. Runs in a
// child process as nobody, since root reads a file whatever its mode says; the
// outcome comes back as JSON. Nothing when the child did not report.
struct Run {
    Outcome outcome;
    bool fired = false;
};

std::optional<Run> extractWithChange(const std::string& path, Kind kind, Change change) {
    int report[2];
    if (::pipe(report) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(report[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
        StatHook hook{path, [&] { apply(change, path); }};
        gStatHook = &hook;
        Outcome outcome = LocalTextExtractionCore::extract(path, kind, generousLimits());
        gStatHook = nullptr;
        std::string json = (hook.fired ? "1" : "0") + LocalOCRWorkerWire::encodeJSON(outcome);
        Process::writeAll(report[1], json);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string json = readAll(report[0]);
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (json.empty()) return std::nullopt;
    return Run{LocalOCRWorkerWire::decodeOutcome(json.substr(1)), json[0] == '1'};
}

class ChangedBetweenCheckAndRead : public ::testing::TestWithParam<std::tuple<Kind, Change>> {};

TEST_P(ChangedBetweenCheckAndRead, AnswersWithoutHanging) {
    auto [kind, change] = GetParam();
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);  // nobody changes the file in there
    std::string path = dir.file(std::string("document.") + LocalTextExtractionCore::name(kind));

    // The same document read unchanged gives its text: the fault below is the
    // only difference.
    writeDocument(path, kind);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    auto plain = LocalTextExtractionCore::extract(path, kind, generousLimits());
    ASSERT_TRUE(plain.text.has_value()) << "the fixture has no text";
    EXPECT_NE(plain.text->find("Hello fault"), std::string::npos);

    auto run = extractWithChange(path, kind, change);
    ASSERT_TRUE(run.has_value()) << "the extraction did not report";
    ASSERT_TRUE(run->fired) << "no check of the path was seen; the seam no longer applies";
    const Outcome& outcome = run->outcome;
    EXPECT_FALSE(outcome.text.has_value());
    EXPECT_FALSE(outcome.measured.has_value());

    // An empty file holds no text, except that it is no valid PDF, package or RTF.
    bool noText = change == Change::emptied && (kind == Kind::html || kind == Kind::plainText);
    if (noText) {
        EXPECT_EQ(outcome, Outcome{});
        return;
    }
    EXPECT_EQ(outcome.failure, Failure::failed);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ChangedBetweenCheckAndRead,
    ::testing::Combine(
        ::testing::Values(Kind::pdf, Kind::docx, Kind::xlsx, Kind::html, Kind::plainText,
                          Kind::pptx, Kind::odt, Kind::ods, Kind::odp, Kind::epub, Kind::rtf),
        ::testing::Values(Change::fifo, Change::removed, Change::unreadable, Change::emptied)),
    [](const auto& param) {
        return std::string(LocalTextExtractionCore::name(std::get<0>(param.param))) +
               name(std::get<1>(param.param));
    });

// A one-page PDF that writes `words` in Helvetica, which it names but does not
// embed: drawing it needs a system font that fontconfig finds.
std::string standardFontPdf(const std::string& words) {
    const std::string content = "BT /F1 36 Tf 60 700 Td (" + words + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R "
        ">> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    return ExtractionFixtures::pdfOf(objects);
}

// With too few descriptors left to open the file or start its drawing, a
// recognition fails as one to retry, never as a success of placeholders; the
// worker then reads the file once it has them again.
TEST(WorkerFaults, TooFewDescriptorsFailTheRecognitionToBeRetried) {
    // The sanitizer's own checks need descriptors (a pipe to probe memory): out
    // of them, it reports valid objects as invalid.
    if (TestSupport::kSanitized) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
    TempDir dir;
    const std::string pdf = dir.write("standard.pdf", standardFontPdf("Harbour station"));
    Worker worker;
    ASSERT_NE(worker.request(prepareRequest()).find("\"prepared\":true"), std::string::npos);
    const auto open = static_cast<rlim_t>(std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(worker.pid()) + "/fd"),
        std::filesystem::directory_iterator{}));
    rlimit before{};
    ASSERT_EQ(0, ::prlimit(worker.pid(), RLIMIT_NOFILE, nullptr, &before));
    auto recognized = [&] {
        return LocalOCRWorkerWire::decodeResponse(worker.request(recognizeRequest(pdf, {"en-US"})));
    };
    for (rlim_t spare : {0, 1, 2, 3, 4}) {
        const rlimit tight{open + spare, before.rlim_max};
        ASSERT_EQ(0, ::prlimit(worker.pid(), RLIMIT_NOFILE, &tight, nullptr));
        const LocalOCRWorkerResponse answer = recognized();
        if (answer.error) {
            EXPECT_EQ(
                LocalOCRCore::OCRError::recognitionFailed(LocalOCRCore::kRecognitionDidNotComplete),
                *answer.error)
                << spare;
        } else {
            ASSERT_TRUE(answer.result.has_value()) << spare;
            EXPECT_EQ("--- Page 1 ---\nHarbour station", answer.result->text) << spare;
        }
    }
    ASSERT_EQ(0, ::prlimit(worker.pid(), RLIMIT_NOFILE, &before, nullptr));
    const LocalOCRWorkerResponse again = recognized();
    ASSERT_TRUE(again.result.has_value());
    EXPECT_EQ("--- Page 1 ---\nHarbour station", again.result->text);
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

// Without a fontconfig configuration the worker still finds the system's fonts
// (once it found none and drew such pages blank), and says nothing on stderr.
TEST(WorkerFaults, MissingFontConfigurationStillDrawsStandardFonts) {
    TempDir dir;
    const std::string pdf = dir.write("standard.pdf", standardFontPdf("Harbour station"));
    ::setenv("FONTCONFIG_FILE", "/nonexistent/fonts.conf", 1);
    Worker worker;
    ::unsetenv("FONTCONFIG_FILE");
    auto response =
        LocalOCRWorkerWire::decodeResponse(worker.request(recognizeRequest(pdf, {"en-US"})));
    ASSERT_TRUE(response.result.has_value());
    EXPECT_NE(response.result->text.find("Harbour station"), std::string::npos)
        << response.result->text;
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

}  // namespace
