// The command-line client, run as a person would: the built binary through a
// shell, with real workers as its children.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"

namespace {

struct ClientRun {
    int status = -1;
    std::string out, err;
};

std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a bash command line, feeding `input` on stdin.
ClientRun shell(const std::string& command, const std::string& input = "") {
    ChildProcess::Options options;
    options.executable = "/bin/bash";
    options.arguments = {"-c", command};
    options.input = ChildProcess::Stream::pipe;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::pipe;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child);
    ClientRun run;
    std::thread feed([&] {
        Process::writeAll(child->input(), input);
        child->closeInput();
    });
    char buffer[65536];
    for (ssize_t n; (n = child->readOutput(buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
    for (ssize_t n; (n = ::read(child->error(), buffer, sizeof buffer)) > 0;)
        run.err.append(buffer, n);
    feed.join();
    int status = child->wait();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs `prefix quenly-ocr ARGS suffix` through the shell.
ClientRun client(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& suffix = "", const std::string& prefix = "") {
    std::string command = prefix + " " + shellQuoted(QUENLY_CLIENT_PATH);
    for (const auto& a : args) command += " " + shellQuoted(a);
    return shell(command + " " + suffix, input);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ClientCommandLine, FollowsTheConventionsOfItsNeighbours) {
    TestSupport::TempDir dir;
    std::string note = dir.write("note.txt", "hello world");
    std::string dashed = dir.write("-dashed.txt", "dash");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: quenly-ocr extract", ""},
        {{"-h"}, 0, "--max-entry-bytes", ""},
        {{"extract", note, "--help"}, 0, "usage:", ""},
        {{"--version"}, 0, "quenly-ocr 1.", ""},
        {{"--max-characters=5", "extract", note}, 1, "hello\n", "--max-characters"},
        {{"extract", "--max-characters", "5", note, "-q"}, 1, "hello\n", ""},
        {{"extract", "--", dashed}, 0, "dash\n", ""},
        {{}, 2, "", "no operation"},
        {{"convert", note}, 2, "", "unknown operation 'convert'"},
        {{"extract"}, 2, "", "needs a FILE"},
        {{"extract", note, "--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"extract", note, "--max-pages"}, 2, "", "--max-pages needs a value"},
        {{"extract", note, "--max-pages=x"}, 2, "", "whole number"},
        {{"extract", "-"}, 2, "", "needs --kind"},
        {{"extract", note, "--kind", "spreadsheet"}, 2, "", "unknown kind"},
        {{"recognize", note, "--kind", "pdf"}, 2, "", "for extract"},
        {{"extract", note, "--json", "-o", dir.path()}, 2, "", "do not go together"},
    };
    for (const auto& c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0] + " ... " + c.args.back();
        ClientRun run = client(c.args);
        EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
        EXPECT_TRUE(has(run.out, c.out)) << label << ": " << run.out;
        EXPECT_TRUE(has(run.err, c.err)) << label << ": " << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "") << label;
        }
        if (c.status == 2) {
            EXPECT_EQ(run.out, "") << label;
        }
    }
}

TEST(ClientStandardInput, IsSpooledPrivatelyAndRemovedOnEveryExit) {
    TestSupport::TempDir tmp;
    std::string env = "TMPDIR=" + shellQuoted(tmp.path());
    ClientRun run = client({"extract", "--kind=html", "-"}, "<p>from a pipe</p>", "", env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "from a pipe\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    // Killed while reading its input: the file was private, and is gone.
    ChildProcess::Options options;
    options.executable = QUENLY_CLIENT_PATH;
    options.arguments = {"extract", "--kind", "plainText", "-"};
    options.input = ChildProcess::Stream::pipe;
    options.environment = std::vector<std::string>{"TMPDIR=" + tmp.path()};
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    ASSERT_EQ(::write(child->input(), "partial", 7), 7);
    std::string spooled;
    for (int i = 0; i < 200 && spooled.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            spooled = entry.path();
        if (spooled.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(spooled.empty());
    struct stat st {};
    ASSERT_EQ(::stat(spooled.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::kill(child->pid(), SIGTERM);
    int status = child->wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A folder of good and bad inputs, as a person's Documents folder might hold.
struct Folder {
    TestSupport::TempDir dir;
    Folder() {
        std::filesystem::create_directories(dir.file("docs/sub"));
        dir.write("docs/a.txt", "alpha");
        dir.write("docs/b.html", "<h1>bravo</h1>");
        dir.write("docs/sub/c.docx",
                  OfficePackages::docx("<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                                       "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
                                       "charlie</w:t></w:r></w:p></w:body></w:document>"));
        TestSupport::writeTextPdf(dir.file("docs/sub/d.pdf"), {{{"delta"}}});
        dir.write("docs/picture.jpg", "not read by extract");
        dir.write("fake.pdf", "<html>not a pdf</html>");
        dir.write("fake.xlsx", "plain words");
        dir.write("unknown.bin", "x");
        ::mkfifo(dir.file("pipe.txt").c_str(), 0644);
    }
};

TEST(ClientBatch, ReadsFoldersInOrderAndSaysWhyEachBadFileWasSkipped) {
    Folder f;
    std::vector<std::string> args = {"extract",
                                     f.dir.file("fake.pdf"),
                                     "-r",
                                     f.dir.file("docs"),
                                     f.dir.file("missing.txt"),
                                     f.dir.file("fake.xlsx"),
                                     f.dir.file("unknown.bin"),
                                     f.dir.file("pipe.txt")};
    ClientRun one = client([&] {
        auto a = args;
        a.push_back("-j1");
        return a;
    }());
    ClientRun many = client([&] {
        auto a = args;
        a.push_back("--jobs=4");
        return a;
    }());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    std::string docs = f.dir.file("docs");
    EXPECT_EQ(one.out, "==> " + docs + "/a.txt <==\nalpha\n\n==> " + docs +
                           "/b.html <==\nbravo\n\n==> " + docs +
                           "/sub/c.docx <==\ncharlie\n\n==> " + docs + "/sub/d.pdf <==\ndelta\n");
    for (const char* reason :
         {"fake.pdf: not a PDF", "missing.txt: no such file", "fake.xlsx: not a ZIP package",
          "unknown.bin: cannot tell the kind", "pipe.txt: is a fifo"})
        EXPECT_TRUE(has(one.err, reason)) << reason << "\n" << one.err;
    EXPECT_FALSE(has(one.err, "picture.jpg"));
    EXPECT_FALSE(has(one.err, "[1/")) << "progress only on a terminal";

    ClientRun folder = client({"extract", f.dir.file("docs")});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(has(folder.err, "a directory (-r reads the files in it)")) << folder.err;
}

TEST(ClientBatch, WritesOneTextFilePerInputOrOneJsonLinePerFile) {
    Folder f;
    std::string out = f.dir.file("out");
    ClientRun run = client({"extract", "-r", f.dir.file("docs"), "-o", out, "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(TestSupport::readFile(out + "/docs/a.txt.txt"), "alpha\n");
    EXPECT_EQ(TestSupport::readFile(out + "/docs/sub/c.docx.txt"), "charlie\n");
    EXPECT_EQ(TestSupport::readFile(out + "/docs/sub/d.pdf.txt"), "delta\n");

    // Same names from two folders do not overwrite each other.
    std::filesystem::create_directories(f.dir.file("other"));
    f.dir.write("other/a.txt", "another alpha");
    std::string flat = f.dir.file("flat");
    ClientRun twice = client(
        {"extract", f.dir.file("docs/a.txt"), f.dir.file("other/a.txt"), "--output-dir=" + flat});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(TestSupport::readFile(flat + "/a.txt.txt"), "alpha\n");
    EXPECT_EQ(TestSupport::readFile(flat + "/a.txt-2.txt"), "another alpha\n");

    ClientRun json =
        client({"extract", "--json", f.dir.file("docs/a.txt"), f.dir.file("fake.pdf")});
    EXPECT_EQ(json.status, 1);
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    for (size_t lf; (lf = json.out.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(nlohmann::json::parse(json.out.substr(start, lf - start)));
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_EQ(lines[0]["path"], f.dir.file("docs/a.txt"));
    EXPECT_EQ(lines[0]["response"]["extraction"]["text"], "alpha");
    EXPECT_EQ(lines[0]["response"]["prepared"], false);
    EXPECT_EQ(lines[1]["path"], f.dir.file("fake.pdf"));
    EXPECT_TRUE(has(lines[1]["refused"].get<std::string>(), "not a PDF"));
}

TEST(ClientLimits, DefaultsKeepOneFileSmallAndNameTheOptionThatRaisesThem) {
    // quenly-ocr's kDefaultCharacters and kDefaultEntryBytes.
    constexpr size_t kDefaultCharacters = 1'000'000;
    constexpr uint64_t kDefaultEntryBytes = 64 << 20;
    TestSupport::TempDir dir;
    struct Case {
        std::string file;
        int status;
        std::string err;  // empty: nothing said
    };
    const Case cases[] = {
        // The worker cuts without a mark: a text of the limit itself counts as cut.
        {dir.write("short.txt", std::string(kDefaultCharacters - 1, 'a')), 0, ""},
        {dir.write("over.txt", std::string(kDefaultCharacters + 1, 'a')), 1,
         "stopped at 1,000,000 characters (raise it with --max-characters N)"},
        {dir.write("part.docx", OfficePackages::zip({{"word/document.xml",
                                                      std::string(kDefaultEntryBytes + 1, ' ')}})),
         1, "more than 67,108,864 bytes (raise it with --max-entry-bytes N)"},
    };
    for (const auto& c : cases) {
        ClientRun run = client({"extract", c.file});
        EXPECT_EQ(run.status, c.status) << c.file << run.err;
        if (c.err.empty())
            EXPECT_EQ("", run.err);
        else
            EXPECT_TRUE(has(run.err, c.err)) << run.err;
    }
    // A part of exactly the default is unpacked (and, being no XML, not read).
    ClientRun within = client(
        {"extract",
         dir.write("whole.docx", OfficePackages::bomb("word/document.xml", kDefaultEntryBytes))});
    EXPECT_FALSE(has(within.err, "--max-entry-bytes")) << within.err;
}

TEST(ClientLimits, EachCutIsNamedWithTheOptionThatRaisesIt) {
    TestSupport::TempDir dir;
    std::string pdf = dir.file("three.pdf");
    TestSupport::writeTextPdf(pdf, {{{"one"}}, {{"two"}}, {{"three"}}});
    std::string note = dir.write("note.txt", "some words here");
    std::string html = dir.write("page.html", "<p>" + std::string(200, 'x') + "</p>");
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"extract", pdf, "--max-pages", "1"},
         "one",
         "read 1 of 3 pages (raise it with --max-pages N"},
        {{"extract", note, "--max-characters", "4"},
         "some\n",
         "stopped at 4 characters (raise it with --max-characters N)"},
        {{"extract", html, "--max-bytes", "100"},
         "",
         "over the limit of 100 (raise it with --max-bytes N)"},
    };
    for (const auto& c : cases) {
        ClientRun run = client(c.args);
        EXPECT_EQ(run.status, 1) << c.args[1];
        EXPECT_TRUE(has(run.out, c.out)) << run.out;
        EXPECT_TRUE(has(run.err, c.err)) << run.err;
        EXPECT_TRUE(has(run.err, c.args[1] + ": stopped")) << run.err;
    }
    // By default every page is read, and a short text is not cut.
    ClientRun all = client({"extract", pdf});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(has(all.out, "three"));
}

TEST(ClientLimits, TextBeyondOneAnswerIsCutAndSaidSo) {
    TestSupport::TempDir dir;
    // More characters asked for than one answer carries: plain ASCII, and quotes
    // that double in JSON.
    const std::pair<std::string, std::string> files[] = {
        {"long.txt", std::string(4'500'000, 'a')},
        {"quotes.txt", std::string(4'500'000, '"')},
    };
    for (const auto& [name, bytes] : files) {
        std::string path = dir.write(name, bytes);
        ClientRun run = client({"extract", path, "--max-characters", "4500000"});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_GT(run.out.size(), 500'000u) << name;
        EXPECT_LT(run.out.size(), 4'194'304u) << name;
        EXPECT_TRUE(has(run.err, "one answer of the worker")) << name << ": " << run.err;
    }
}

TEST(ClientErrors, WriteFailuresAndAMissingWorkerAreReported) {
    TestSupport::TempDir dir;
    std::string note = dir.write("note.txt", "hello");
    ClientRun full = client({"extract", note}, "", "> /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(has(full.err, "cannot write to standard output: No space left")) << full.err;

    // The reader is gone before anything is written.
    std::string big = dir.write("big.txt", std::string(1 << 20, 'x'));
    ClientRun closed = shell(shellQuoted(QUENLY_CLIENT_PATH) + " extract " + shellQuoted(big) +
                             " | (exec 0<&-; true); echo ${PIPESTATUS[0]}");
    EXPECT_EQ(closed.out, "1\n");
    EXPECT_TRUE(has(closed.err, "cannot write to standard output: Broken pipe")) << closed.err;

    ClientRun noWorker = client({"extract", note, "--worker", dir.file("no-worker")});
    EXPECT_EQ(noWorker.status, 1);
    EXPECT_TRUE(has(noWorker.err, "note.txt: the worker could not be started")) << noWorker.err;
    ClientRun dying = client({"extract", note, "--worker=/bin/false"});
    EXPECT_EQ(dying.status, 1);
    EXPECT_TRUE(has(dying.err, "ended without answering")) << dying.err;
}

TEST(ClientLanguages, ListsInstalledModelsAndNamesTheMissingPackage) {
    ClientRun list = client({"--list-languages"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(has(list.out, "eng\ten-US\n")) << list.out;
    EXPECT_FALSE(has(list.out, "osd"));

    TestSupport::TempDir dir;
    TestSupport::writeTextPdf(dir.file("page.pdf"), {{{"hello"}}});
    ClientRun run = client({"recognize", dir.file("page.pdf"), "--languages", "en-US,xx-YY,tlh"});
    EXPECT_EQ(run.status, 1);
    if (has(run.err, "unsupported recognition language(s): xx-YY")) {
        EXPECT_TRUE(has(run.err, "--list-languages")) << run.err;
    }
    // Each advice the client gives for a model that is not installed here.
    const std::vector<std::string> installed =
        RecognitionModels::installed().value_or(std::vector<std::string>{});
    for (const auto& [code, model, package] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"it-IT", "ita", "tesseract-ocr-ita"},
             {"zh-HK", "chi_tra", "tesseract-ocr-chi-tra"},
             {"sr-Latn", "srp_latn", "tesseract-ocr-srp-latn"}}) {
        if (std::find(installed.begin(), installed.end(), model) != installed.end()) continue;
        ClientRun advised = client({"recognize", dir.file("page.pdf"), "-l", code});
        EXPECT_EQ(advised.status, 1);
        EXPECT_TRUE(has(advised.err, "install " + package + " for " + code)) << advised.err;
    }
}

TEST(ClientLanguages, AdviceNamesThePackageOfTheModelTheTagNeeds) {
    struct Case {
        const char* code;
        std::optional<std::string> package;
    };
    for (const Case& c : std::vector<Case>{
             {"zh-HK", "tesseract-ocr-chi-tra"},
             {"zh-Hant-HK", "tesseract-ocr-chi-tra"},
             {"zh-MO", "tesseract-ocr-chi-tra"},
             {"zh-CN", "tesseract-ocr-chi-sim"},
             {"zh-Hans-HK", "tesseract-ocr-chi-sim"},
             {"sr-Latn", "tesseract-ocr-srp-latn"},
             {"sr-Latn-RS", "tesseract-ocr-srp-latn"},
             {"sr", "tesseract-ocr-srp"},
             {"uz-Cyrl", "tesseract-ocr-uzb-cyrl"},
             {"nn-NO", "tesseract-ocr-nor"},
             {"fr-CA", "tesseract-ocr-fra"},
             {"ita_old", "tesseract-ocr-ita-old"},
             {"chi_sim_vert", "tesseract-ocr-chi-sim-vert"},
             {"Latin", "tesseract-ocr-script-latn"},
             {"HanT", "tesseract-ocr-script-hant"},
             {"Canadian_Aboriginal", "tesseract-ocr-script-cans"},
             {"osd", std::nullopt},  // recognizes no language
             {"tlh", std::nullopt},
             {"xx-YY", std::nullopt},
             {"../eng", std::nullopt},
         }) {
        const std::optional<std::string> model = RecognitionModels::modelFor(c.code);
        EXPECT_EQ(c.package, model ? RecognitionModels::debianPackage(*model) : std::nullopt)
            << c.code;
    }
}

TEST(ClientRecognize, SaysWhenItStoppedEarlyAndShowsProgressOnATerminal) {
    TestSupport::TempDir dir;
    std::string pdf = dir.file("pages.pdf");
    TestSupport::writeTextPdf(pdf,
                              {{{"First page"}, 612, 300, 28}, {{"Second page"}, 612, 300, 28}});
    ClientRun run = client({"recognize", pdf, "--max-pages", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.out, "First")) << run.out;
    EXPECT_TRUE(has(
        run.err, "pages.pdf: stopped early: recognized 1 of 2 pages (raise it with --max-pages N"))
        << run.err;

    // On a terminal: a line before and a count per file done; -q keeps it quiet.
    std::string command =
        shellQuoted(QUENLY_CLIENT_PATH) + " recognize " + shellQuoted(pdf) + " >/dev/null";
    ClientRun tty = shell("script -qec " + shellQuoted(command) + " /dev/null");
    EXPECT_TRUE(has(tty.out, "recognizing " + pdf + " (up to 10 pages)")) << tty.out;
    EXPECT_TRUE(has(tty.out, "[1/1] " + pdf)) << tty.out;
    ClientRun quiet = shell("script -qec " + shellQuoted(command + " -q") + " /dev/null");
    EXPECT_FALSE(has(quiet.out, "[1/1]")) << quiet.out;
}

TEST(ClientFootprint, LoadsNoneOfTheWorkersLibraries) {
    ClientRun run = shell("ldd " + shellQuoted(QUENLY_CLIENT_PATH));
    ASSERT_TRUE(has(run.out, "libc.so")) << run.out;
    for (const char* library : {"poppler", "icu", "xml2", "expat", "tesseract", "vips", "quenly"})
        EXPECT_FALSE(has(run.out, library)) << library << "\n" << run.out;
}

}  // namespace
