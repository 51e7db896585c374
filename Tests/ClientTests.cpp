// The command-line client, run as a person would: the built binary through a
// shell, with real workers as its children.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/Uuid.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Tests/Support/OfficePackages.h"
#include "Tests/Support/TestSupport.h"
#include "Tools/ClientContent.h"
#include "Tools/ClientInputs.h"
#include "Tools/ClientWorker.h"

namespace {

// The outcome of one shell run: the exit status, or -1 when the shell did not exit normally, and
// everything it wrote to standard output and standard error.
struct ClientRun {
    int status = -1;
    std::string out, err;
};

// Wraps the word in single quotes, inside which bash takes every byte literally except a single
// quote; each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's becomes
// 'it'\''s'. Every path and argument goes through here, so names with spaces or quotes reach the
// client as one word.
std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a bash command line, feeding `input` on stdin.
ClientRun shell(const std::string& command, const std::string& input = "") {
    // All three streams are pipes, so the test supplies the input and sees the two outputs apart.
    ChildProcess::Options options;
    options.executable = "/bin/bash";
    options.arguments = {"-c", command};
    options.input = ChildProcess::Stream::pipe;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::pipe;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child);
    ClientRun run;
    // The input is written on its own thread while this one drains the output; a child that writes
    // a lot before reading all its input would otherwise fill its output pipe while the test
    // blocks writing. Closing the input afterwards gives the child end of file.
    std::thread feed([&] {
        Process::writeAll(child->input(), input);
        child->closeInput();
    });
    char buffer[65536];
    // Standard output is read to end of file first, then standard error, so both strings hold
    // everything the child wrote.
    for (ssize_t n; (n = child->readOutput(buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
    for (ssize_t n; (n = ::read(child->error(), buffer, sizeof buffer)) > 0;)
        run.err.append(buffer, n);
    // The feeding thread is joined before waiting, so it never outlives the child it writes to.
    feed.join();
    int status = child->wait();
    // A shell ended by a signal reports -1, which no expected status matches.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs `prefix quenly-ocr ARGS suffix` through the shell.
ClientRun client(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& suffix = "", const std::string& prefix = "") {
    // The prefix goes before the binary (an environment assignment, a cd ... && or a ulimit), and
    // the suffix after the arguments (a redirection such as > /dev/full).
    std::string command = prefix + " " + shellQuoted(QUENLY_CLIENT_PATH);
    for (const auto& a : args) command += " " + shellQuoted(a);
    return shell(command + " " + suffix, input);
}

// An empty part is found in any text, so an empty expectation passed here checks nothing; the
// tests check emptiness apart where it matters.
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
    // Each case gives the arguments, the exit status, and text that standard output and standard
    // error must contain; an empty string there matches anything. Status 2 marks a usage error.
    const Case cases[] = {
        {{"--help"}, 0, "usage: quenly-ocr extract", ""},
        {{"-h"}, 0, "--max-entry-bytes", ""},
        {{"extract", note, "--help"}, 0, "usage:", ""},
        {{"--version"}, 0, "quenly-ocr 1.", ""},
        {{"--max-characters=5", "extract", note}, 0, "hello\n", "as --max-characters 5 asks"},
        {{"extract", "--max-characters", "5", note, "-q"}, 0, "hello\n", ""},
        {{"extract", "--", dashed}, 0, "dash\n", ""},
        {{}, 2, "", "no operation"},
        {{"convert", note}, 2, "", "unknown operation 'convert'"},
        {{"extract"}, 2, "", "needs a FILE"},
        {{"extract", note, "--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"extract", note, "--max-pages"}, 2, "", "--max-pages needs a value"},
        {{"extract", note, "--max-pages=x"}, 2, "", "whole number"},
        {{"extract", "-", "-"}, 2, "", "standard input (-) can be read once"},
        {{"extract", note, "--kind", "spreadsheet"}, 2, "", "unknown kind"},
        {{"recognize", note, "--kind", "pdf"}, 2, "", "for extract"},
        {{"extract", note, "--json", "-o", dir.path()}, 2, "", "do not go together"},
    };
    for (const auto& c : cases) {
        // Names a case by its first and last argument, or (none) for the run with no arguments.
        std::string label = c.args.empty() ? "(none)" : c.args[0] + " ... " + c.args.back();
        ClientRun run = client(c.args);
        EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
        EXPECT_TRUE(has(run.out, c.out)) << label << ": " << run.out;
        EXPECT_TRUE(has(run.err, c.err)) << label << ": " << run.err;
        // An empty expected error means standard error must be empty, not merely contain the empty
        // string.
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << label;
        }
        // A usage error prints nothing on standard output.
        if (c.status == 2) {
            EXPECT_EQ(run.out, "") << label;
        }
    }
}

TEST(ClientStandardInput, IsSpooledPrivatelyAndRemovedOnEveryExit) {
    TestSupport::TempDir tmp;
    // Points TMPDIR at a fresh folder, so a spool file the client makes lands where the test can
    // look; the folder being empty afterwards shows the file was removed.
    std::string env = "TMPDIR=" + shellQuoted(tmp.path());
    ClientRun run = client({"extract", "--kind=html", "-"}, "<p>from a pipe</p>", "", env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "from a pipe\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    // Killed while reading its input: the file was private, and is gone.
    ChildProcess::Options options;
    // Spawned directly rather than through the shell, so child->pid() is the client's own process
    // and SIGTERM reaches it.
    options.executable = QUENLY_CLIENT_PATH;
    options.arguments = {"extract", "--kind", "plainText", "-"};
    options.input = ChildProcess::Stream::pipe;
    options.environment = std::vector<std::string>{"TMPDIR=" + tmp.path()};
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    // Seven bytes are written and the input is left open, so the client keeps waiting for more and
    // its spool file still exists when the signal comes.
    ASSERT_EQ(::write(child->input(), "partial", 7), 7);
    std::string spooled;
    // Polls until an entry appears in the folder; the last entry seen is taken as the spool file.
    ASSERT_TRUE(TestSupport::eventually([&] {
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            spooled = entry.path();
        return !spooled.empty();
    }));
    struct stat st {};
    ASSERT_EQ(::stat(spooled.c_str(), &st), 0);
    // Only the owner may read and write the spool file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::kill(child->pid(), SIGTERM);
    int status = child->wait();
    // The client must end by the signal rather than exit, and the folder must still be empty.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// Standard input either side of the piece it is spooled in, and answers either
// side of the piece they are read in, once and several times over: the text
// comes back whole.
TEST(ClientStandardInput, TextAcrossTheSpoolAndAnswerPiecesComesBackWhole) {
    // Both piece sizes come from the client's own headers, so the boundaries tested follow any
    // change to them.
    const size_t spool = ClientInputs::kSpoolChunk;
    const size_t answer = ClientWorker::kAnswerChunk;
    // The answer's bytes besides its text, line feed included.
    LocalOCRWorkerResponse response;
    response.id = *Uuid::parse(TestSupport::kRequestId);
    response.extraction =
        LocalTextExtractionCore::Outcome{"", std::nullopt, std::nullopt, std::nullopt};
    // The size of an encoded answer with empty text, so an answer holding answer - overhead bytes
    // of text fills a piece exactly.
    const size_t overhead = LocalOCRWorkerWire::encode(response).size();
    std::vector<size_t> sizes;
    // For one piece and for three, each boundary and one byte either side: two boundaries, three
    // sizes each, twice over, twelve sizes in all.
    for (size_t multiple : {1, 3})
        for (size_t at : {multiple * spool, multiple * answer - overhead})
            sizes.insert(sizes.end(), {at - 1, at, at + 1});
    std::string words;
    // Space-separated words at least four times the larger piece, so every size taken below is a
    // prefix of it.
    for (int i = 0; words.size() < 4 * std::max(spool, answer); ++i)
        words += "word" + std::to_string(i) + ' ';
    for (size_t size : sizes) {
        // Exactly size bytes: size - 1 bytes of words and a final x.
        std::string text = words.substr(0, size - 1) + "x";
        ClientRun run = client({"extract", "--kind=plainText", "-"}, text);
        EXPECT_EQ(run.status, 0) << size << ": " << run.err;
        // EXPECT_TRUE rather than EXPECT_EQ, so a failure prints the size instead of megabytes of
        // text.
        EXPECT_TRUE(run.out == text + "\n") << size << ": " << run.out.size() << " bytes";
    }
}

// A folder of good and bad inputs, as a person's Documents folder might hold.
struct Folder {
    TestSupport::TempDir dir;
    Folder() {
        // The sub folder is made before the files written into it.
        std::filesystem::create_directories(dir.file("docs/sub"));
        dir.write("docs/a.txt", "alpha");
        dir.write("docs/b.html", "<h1>bravo</h1>");
        dir.write("docs/sub/c.docx",
                  OfficePackages::docx("<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                                       "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>"
                                       "charlie</w:t></w:r></w:p></w:body></w:document>"));
        TestSupport::writeTextPdf(dir.file("docs/sub/d.pdf"), {{{"delta"}}});
        // The RTF hex escape \'e9 must come out as é in the text the batch test expects.
        dir.write("docs/sub/e.rtf", "{\\rtf1\\ansi \\'e9cho}");
        // Lies inside the folder read with -r; the batch test expects no word of it on standard
        // error, so a file extract does not read is passed over quietly.
        dir.write("docs/picture.jpg", "not read by extract");
        // Each of the next files has a name claiming a kind its bytes do not have, or no kind at
        // all, so each must be skipped with its reason.
        dir.write("fake.pdf", "<html>not a pdf</html>");
        dir.write("fake.xlsx", "plain words");
        // The literal is split so the hex escape ends before ELF (E and F would continue it), and
        // the length 8 keeps the final NUL byte.
        dir.write("unknown.bin", std::string("\x7F"
                                             "ELF\x02\x01\x01\0",
                                             8));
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
    // The same arguments with one job and with four; identical output and errors show that the
    // order does not depend on how many files are read at once.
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
    // Status 1 because some inputs were skipped, although the good ones are still printed.
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.err, many.err);
    std::string docs = f.dir.file("docs");
    // Each file's text comes under a ==> path <== header with a blank line between files, the
    // folder's files in name order; the skipped operands leave no trace on standard output.
    EXPECT_EQ(one.out, "==> " + docs + "/a.txt <==\nalpha\n\n==> " + docs +
                           "/b.html <==\nbravo\n\n==> " + docs +
                           "/sub/c.docx <==\ncharlie\n\n==> " + docs +
                           "/sub/d.pdf <==\ndelta\n\n==> " + docs + "/sub/e.rtf <==\n\u00e9cho\n");
    for (const char* reason :
         {"fake.pdf: not a PDF", "missing.txt: no such file", "fake.xlsx: not a ZIP package",
          "unknown.bin: binary data of no kind extract reads", "pipe.txt: is a fifo"})
        EXPECT_TRUE(has(one.err, reason)) << reason << "\n" << one.err;
    // The image inside the folder is skipped without a word.
    EXPECT_FALSE(has(one.err, "picture.jpg"));
    // Standard error is a pipe here, not a terminal, so no progress count may appear.
    EXPECT_FALSE(has(one.err, "[1/")) << "progress only on a terminal";

    // A folder operand without -r is refused, and the message tells of -r.
    ClientRun folder = client({"extract", f.dir.file("docs")});
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(has(folder.err, "a directory (-r reads the files in it)")) << folder.err;
}

TEST(ClientBatch, WritesOneTextFilePerInputOrOneJsonLinePerFile) {
    Folder f;
    std::string out = f.dir.file("out");
    // With -q and -o nothing goes to standard output.
    ClientRun run = client({"extract", "-r", f.dir.file("docs"), "-o", out, "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // An output keeps the folder operand's own name (docs) and the path below it, and appends .txt
    // to the whole file name, so a.txt becomes a.txt.txt.
    EXPECT_EQ(TestSupport::readFile(out + "/docs/a.txt.txt"), "alpha\n");
    EXPECT_EQ(TestSupport::readFile(out + "/docs/sub/c.docx.txt"), "charlie\n");
    EXPECT_EQ(TestSupport::readFile(out + "/docs/sub/d.pdf.txt"), "delta\n");

    // Same names from two folders do not overwrite each other.
    std::filesystem::create_directories(f.dir.file("other"));
    f.dir.write("other/a.txt", "another alpha");
    std::string flat = f.dir.file("flat");
    // Two files named a.txt written into one flat folder: the second output takes -2 before .txt
    // instead of replacing the first.
    ClientRun twice = client(
        {"extract", f.dir.file("docs/a.txt"), f.dir.file("other/a.txt"), "--output-dir=" + flat});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(TestSupport::readFile(flat + "/a.txt.txt"), "alpha\n");
    EXPECT_EQ(TestSupport::readFile(flat + "/a.txt-2.txt"), "another alpha\n");

    // With --json each file gets one line of JSON, refused files included; status 1 because
    // fake.pdf is refused.
    ClientRun json =
        client({"extract", "--json", f.dir.file("docs/a.txt"), f.dir.file("fake.pdf")});
    EXPECT_EQ(json.status, 1);
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    // Splits the output at line feeds; every line must parse as a JSON value on its own.
    for (size_t lf; (lf = json.out.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(nlohmann::json::parse(json.out.substr(start, lf - start)));
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_EQ(lines[0]["path"], f.dir.file("docs/a.txt"));
    EXPECT_EQ(lines[0]["response"]["extraction"]["text"], "alpha");
    EXPECT_EQ(lines[0]["response"]["prepared"], false);
    EXPECT_EQ(lines[1]["path"], f.dir.file("fake.pdf"));
    EXPECT_TRUE(has(lines[1]["refused"].get<std::string>(), "not a PDF"));
}

// Every file and link below `root`: its bytes, or where it points.
std::map<std::string, std::string> tree(const std::string& root) {
    // Names are relative to root. A link is recorded as "-> target" and not followed; the iterator
    // does not descend into linked folders by default, so what lies behind a link is not counted
    // twice. Folders themselves are not recorded, only what they hold.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = std::filesystem::relative(entry.path(), root);
        if (entry.is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = TestSupport::readFile(entry.path());
    }
    return files;
}

TEST(ClientOutputs, StayInsideTheFolderAndNeverOverwriteAnInputOrEachOther) {
    struct Case {
        std::string folder;  // where it runs, below the root
        std::vector<std::string> args;
        std::map<std::string, std::string> written;  // below the root
    };
    const std::string root = "@";  // the case's own root folder
    // Example, the third case: run in work/docs with -o .. and the operand ".", the outputs land
    // among the inputs in work/docs. The usual output of notes.txt, notes.txt.txt, is the user's
    // own file, so it goes to notes.txt-2.txt, while the output of notes.txt.txt is
    // notes.txt.txt.txt.
    const Case cases[] = {
        // A folder operand with .. in it writes below the folder it names.
        {"work/docs",
         {"-r", "-o", "OUT", ".."},
         {{"work/docs/OUT/work/docs/notes.txt.txt", "alpha\n"},
          {"work/docs/OUT/work/docs/notes.txt.txt.txt", "beta\n"},
          {"work/docs/OUT/work/docs/sub/c.txt.txt", "charlie\n"},
          {"work/docs/OUT/work/other/docs/notes.txt.txt", "delta\n"}}},
        {"work/docs/sub",
         {"-r", "-o", root + "/out", "../."},
         {{"out/docs/notes.txt.txt", "alpha\n"},
          {"out/docs/notes.txt.txt.txt", "beta\n"},
          {"out/docs/sub/c.txt.txt", "charlie\n"}}},
        // Outputs among the inputs: notes.txt.txt is the user's, notes.txt's goes beside it.
        {"work/docs",
         {"-r", "-o", "..", "."},
         {{"work/docs/notes.txt-2.txt", "alpha\n"},
          {"work/docs/notes.txt.txt.txt", "beta\n"},
          {"work/docs/sub/c.txt.txt", "charlie\n"}}},
        {"work/docs",
         {"-o", ".", "notes.txt", "notes.txt.txt"},
         {{"work/docs/notes.txt-2.txt", "alpha\n"}, {"work/docs/notes.txt.txt.txt", "beta\n"}}},
        // Two folder operands of one name, one absolute; two files of one name.
        {"",
         {"-r", "-o", "flat", root + "/work/docs", "work/other/docs"},
         {{"flat/docs/notes.txt.txt", "alpha\n"},
          {"flat/docs/notes.txt.txt.txt", "beta\n"},
          {"flat/docs/sub/c.txt.txt", "charlie\n"},
          {"flat/docs-2/notes.txt.txt", "delta\n"}}},
        {"",
         {"-o", "flat", "work/docs/notes.txt", "work/other/docs/notes.txt", "work/docs/notes.txt"},
         {{"flat/notes.txt.txt", "alpha\n"},
          {"flat/notes.txt-2.txt", "delta\n"},
          {"flat/notes.txt-3.txt", "alpha\n"}}},
    };
    for (const auto& c : cases) {
        TestSupport::TempDir dir;
        // A fresh tree for each case, so no case sees the outputs of another.
        std::filesystem::create_directories(dir.file("work/docs/sub"));
        std::filesystem::create_directories(dir.file("work/other/docs"));
        dir.write("work/docs/notes.txt", "alpha");
        dir.write("work/docs/notes.txt.txt", "beta");
        dir.write("work/docs/sub/c.txt", "charlie");
        dir.write("work/other/docs/notes.txt", "delta");
        std::vector<std::string> args = {"extract", "-q"};
        for (std::string a : c.args) {
            // rfind from position 0 tests whether the argument starts with @, which is then
            // replaced by the case's absolute root.
            if (a.rfind(root, 0) == 0) a = dir.path() + a.substr(root.size());
            args.push_back(a);
        }
        // The expected tree is everything present before the run plus each listed output;
        // comparing whole trees catches a write anywhere else and any input changed.
        auto expected = tree(dir.path());
        for (const auto& [name, text] : c.written) expected[name] = text;
        std::string label = c.folder + ": " + args.back();
        // Runs from the case's folder, so relative operands and the -o folder resolve from there.
        ClientRun run = client(args, "", "", "cd " + shellQuoted(dir.file(c.folder)) + " &&");
        EXPECT_EQ(run.status, 0) << label << ": " << run.err;
        EXPECT_EQ(tree(dir.path()), expected) << label;
    }
}

TEST(ClientOutputs, AreNeverWrittenThroughALink) {
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.file("docs"));
    std::filesystem::create_directories(dir.file("elsewhere"));
    std::filesystem::create_directories(dir.file("out"));
    dir.write("docs/a.txt", "alpha");
    dir.write("elsewhere/a.txt.txt", "the user's");
    // out/docs links to another folder and out/a.txt.txt to a file in it, each where an output
    // would go.
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("out/docs"));
    std::filesystem::create_symlink(dir.file("elsewhere/a.txt.txt"), dir.file("out/a.txt.txt"));
    // Snapshot taken before either run, to show that neither changes anything, the linked-to file
    // included.
    const auto before = tree(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-r", dir.file("docs")},
         "out/docs/a.txt.txt: " + dir.file("out/docs") + " is a symbolic link"},
        {{dir.file("docs/a.txt")}, "out/a.txt.txt: it is a symbolic link"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"extract", "-o", dir.file("out")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ClientRun run = client(args);
        EXPECT_EQ(run.status, 1) << c.err;
        // dir.file puts the temporary folder before the case's message, whose first path is
        // relative to it, so the whole expected error is "cannot write
        // <folder>/out/docs/a.txt.txt: <folder>/out/docs is a symbolic link".
        EXPECT_TRUE(has(run.err, "cannot write " + dir.file(c.err))) << run.err;
        EXPECT_EQ(tree(dir.path()), before) << c.err;
    }

    // A link in a folder read leads to the very file an output would replace.
    std::filesystem::create_directories(dir.file("linked"));
    std::filesystem::create_directories(dir.file("texts/linked"));
    dir.write("linked/b.txt", "bravo");
    dir.write("texts/linked/b.txt.txt", "the user's");
    // linked/l.txt points at texts/linked/b.txt.txt, so a file read through the link is the very
    // file that b.txt's output would replace.
    std::filesystem::create_symlink(dir.file("texts/linked/b.txt.txt"), dir.file("linked/l.txt"));
    ClientRun run = client({"extract", "-r", "-o", dir.file("texts"), dir.file("linked")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The user's file stays as it was, b.txt's output moves aside to b.txt-2.txt, and l.txt's
    // output holds the linked file's text plus a line feed.
    EXPECT_EQ(TestSupport::readFile(dir.file("texts/linked/b.txt.txt")), "the user's");
    EXPECT_EQ(TestSupport::readFile(dir.file("texts/linked/b.txt-2.txt")), "bravo\n");
    EXPECT_EQ(TestSupport::readFile(dir.file("texts/linked/l.txt.txt")), "the user's\n");
}

// An output is written whole or not at all: one that a file size limit
// (ulimit -f counts KiB) or a worker that stopped answering cut short is
// removed, the output of an earlier run in its place stays as it was, and no
// temporary file is left beside them.
TEST(ClientOutputs, AreWrittenWholeOrNotAtAll) {
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    std::string small = dir.write("small.txt", "short");
    // 20,000 bytes, so its output of 20,001 bytes is over the size limit below.
    std::string large = dir.write("large.txt", std::string(20'000, 'l'));
    std::string book = dir.write("book.txt", std::string(1'500'000, 'b'));  // two windows
    dir.write("out/large.txt.txt", "from before");
    // A worker that answers one request and no more.
    std::string once = dir.write(
        "once.sh", "#!/bin/sh\nhead -n 1 | exec " + shellQuoted(QUENLY_WORKER_PATH) + "\n");
    ASSERT_EQ(::chmod(once.c_str(), 0755), 0);
    // Lists the output folder, so a left-over temporary file shows up as an extra name.
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("out")))
            found.insert(entry.path().filename());
        return found;
    };

    // ulimit -f 8 allows 8 KiB, 8,192 bytes per file: small's 6-byte output fits, large's 20,001
    // bytes does not. The error must name large's output, small's must be written, and large's
    // output from an earlier run must stay.
    ClientRun limited =
        client({"extract", "-o", dir.file("out"), small, large}, "", "", "ulimit -f 8;");
    EXPECT_EQ(limited.status, 1);
    EXPECT_TRUE(has(limited.err, "cannot write " + dir.file("out/large.txt.txt") + ": File too"))
        << limited.err;
    EXPECT_EQ(TestSupport::readFile(dir.file("out/small.txt.txt")), "short\n");
    EXPECT_EQ(TestSupport::readFile(dir.file("out/large.txt.txt")), "from before");
    // Exactly the two earlier names: nothing partial and no temporary file.
    EXPECT_EQ(names(), (std::set<std::string>{"small.txt.txt", "large.txt.txt"}));

    // The book needs two windows, and the worker from once.sh never answers the second request.
    ClientRun broken = client({"extract", "-o", dir.file("out"), "--worker", once, book});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(has(broken.err, "ended without answering")) << broken.err;
    EXPECT_EQ(names(), (std::set<std::string>{"small.txt.txt", "large.txt.txt"}));
    // On standard output the first window is out already; the error says the rest is not.
    ClientRun shown = client({"extract", "--worker", once, book});
    EXPECT_EQ(shown.status, 1);
    // Only the first window reached standard output before the worker stopped answering.
    EXPECT_EQ(shown.out.size(), 1'000'001u);
    EXPECT_TRUE(has(shown.err, "ended without answering")) << shown.err;
}

// A PDF's text comes out page by page as it is read: the client writes the
// first page before the worker is let answer about the next ones.
TEST(ClientStreaming, APdfsFirstPageIsOutBeforeTheRestIsRead) {
    TestSupport::TempDir dir;
    std::string pdf = dir.file("three.pdf");
    TestSupport::writeTextPdf(pdf, {{{"First page words"}}, {{"Second page"}}, {{"Third page"}}});
    // The test creates gate to let the held answers through; the script creates gave-up if it
    // stops waiting.
    const std::string gate = dir.file("gate"), gaveUp = dir.file("gave-up");
    // Passes the first answer through, then holds the rest until the gate opens
    // (and gives up, saying so, if it never does).
    std::string held =
        dir.write("held.sh", "#!/bin/bash\ncoproc W { exec " + shellQuoted(QUENLY_WORKER_PATH) +
                                 "; }\nexec 3<&${W[0]} 4>&${W[1]}\n"
                                 "IFS= read -r line; printf '%s\\n' \"$line\" >&4\n"
                                 "IFS= read -r answer <&3; printf '%s\\n' \"$answer\"\n"
                                 "for i in $(seq 6000); do [ -e " +
                                 shellQuoted(gate) + " ] && break; sleep 0.05; done\n[ -e " +
                                 shellQuoted(gate) + " ] || touch " + shellQuoted(gaveUp) +
                                 "\ncat <&3 & exec cat >&4\n");
    ASSERT_EQ(::chmod(held.c_str(), 0755), 0);
    ChildProcess::Options options;
    options.executable = QUENLY_CLIENT_PATH;
    options.arguments = {"extract", "--worker", held, pdf};
    options.output = ChildProcess::Stream::pipe;
    // Standard error goes to null; only standard output is read.
    options.error = ChildProcess::Stream::null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    std::string out;
    char buffer[4096];
    // Reads until words, the end of the first page's text, has arrived, while the rest is still
    // held back.
    for (ssize_t n; !has(out, "words") && (n = child->readOutput(buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    // Exactly the first page, without the separator before the next: nothing of page two has been
    // let through.
    EXPECT_EQ(out, "First page words");
    // No gave-up file, so the first page arrived while the script was still holding the rest.
    EXPECT_FALSE(std::filesystem::exists(gaveUp));
    // Opens the gate, letting the held answers through.
    dir.write("gate", "");
    for (ssize_t n; (n = child->readOutput(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(child->wait()), 0);
    EXPECT_EQ(out, "First page words\n\nSecond page\n\nThird page\n");
    EXPECT_FALSE(std::filesystem::exists(gaveUp));
}

TEST(ClientKinds, ANameThatSaysNothingAndStandardInputAreReadByTheirBytes) {
    TestSupport::TempDir dir;
    TestSupport::writeTextPdf(dir.file("made.pdf"), {{{"delta"}}});
    // Declares nothing but a default type for xml, so the kind cannot come from the declaration.
    const std::string unknownTypes =
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
    struct Case {
        std::string name, bytes;
        int status;
        std::string out, err;
    };
    // Each case runs twice, as a file whose name mostly tells no kind and through standard input.
    // feed is XML but not HTML, so its markup comes out as text; wide is UTF-16 with a byte order
    // mark, read as hi; blob holds a NUL byte.
    const Case cases[] = {
        {"report", TestSupport::readFile(dir.file("made.pdf")), 0, "delta\n", ""},
        {"letter", OfficePackages::docx(OfficePackages::documentXml({"charlie"})), 0, "charlie\n",
         ""},
        {"budget", OfficePackages::xlsx({{"Costs", {{"hotel", "615"}}}}), 0, "hotel", ""},
        // Only the part the worker reads tells the kind.
        {"bare",
         OfficePackages::zip({{"[Content_Types].xml", unknownTypes},
                              {"word/document.xml", OfficePackages::documentXml({"golf"})}}),
         0, "golf\n", ""},
        {"archive", OfficePackages::zip({{"notes.txt", "words"}}), 1, "",
         "a ZIP archive of no kind extract reads"},
        {"page", "\xEF\xBB\xBF \r\n\t<!DoCtYpE html><p>bravo</p>", 0, "bravo\n", ""},
        {"index", "<HTML><body>echo</body></HTML>", 0, "echo\n", ""},
        {"chapter",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- made by hand -->\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>foxtrot</p></body></html>",
         0, "foxtrot\n", ""},
        {"feed", "<?xml version=\"1.0\"?><rss><title>kilo</title></rss>", 0, "<rss>", ""},
        {"memo", "{\\rtf1\\ansi {\\fonttbl{\\f0 Arial;}}hotel\\par}", 0, "hotel\n", ""},
        {"memo.doc", "{\\rtf1\\ansi india\\par}", 0, "india\n", ""},
        {"notes", "plain <b>words</b>", 0, "plain <b>words</b>\n", ""},
        {"wide", std::string("\xFF\xFEh\0i\0", 6), 0, "hi\n", ""},
        {"photo", "\x89PNG\r\n\x1A\n", 1, "", "an image: quenly-ocr recognize reads"},
        {"blob", std::string("a\0b", 3), 1, "", "binary data of no kind extract reads"},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.bytes);
        for (bool piped : {false, true}) {
            // The piped run gives the same bytes on standard input, named -.
            ClientRun run = piped ? client({"extract", "-"}, c.bytes) : client({"extract", path});
            std::string label = c.name + (piped ? " through -" : "");
            EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
            EXPECT_TRUE(has(run.out, c.out)) << label << ": " << run.out;
            if (c.err.empty()) {
                EXPECT_EQ(run.err, "") << label;
            } else {
                // An error starts with the path, or with "-: " when the bytes came through
                // standard input.
                EXPECT_TRUE(has(run.err, (piped ? "-: " : path + ": ") + c.err))
                    << label << ": " << run.err;
            }
        }
    }

    // A mark read whole at the end of the most of an entry read, and one byte past it:
    // a DOCX without its document (no text), or no kind.
    const std::string mark = "wordprocessingml.document.main+xml";
    // The declaration is exactly size bytes, spaces then the mark, so its last byte sits at the
    // limit or one past it. At kMostEntryBytes the whole mark is read: a DOCX with no document,
    // "no text found", status 0. One byte more and the mark ends beyond what is read: no kind,
    // status 1.
    for (size_t size : {ClientContent::kMostEntryBytes, ClientContent::kMostEntryBytes + 1}) {
        std::string types = std::string(size - mark.size(), ' ') + mark;
        std::string path =
            dir.write("padded", OfficePackages::zip({{"[Content_Types].xml", types}}));
        bool seen = size <= ClientContent::kMostEntryBytes;
        ClientRun run = client({"extract", path});
        EXPECT_EQ(run.status, seen ? 0 : 1) << size;
        EXPECT_TRUE(has(run.err, seen ? "padded: no text found"
                                      : "padded: a ZIP archive of no kind extract reads"))
            << size << ": " << run.err;
    }

    // --kind in any letter case, by a kind's name, a short name or an extension.
    std::string page = dir.write("page.html", "<p>x</p>");
    // Every plain-text name leaves the tags as text; every HTML name strips them, leaving x.
    for (const char* word : {"text", "TXT", "plain", "plaintext", "PlainText", "md"})
        EXPECT_EQ(client({"extract", "--kind", word, page}).out, "<p>x</p>\n") << word;
    for (const char* word : {"html", "HTM", "Html", "xhtml"})
        EXPECT_EQ(client({"extract", "-k", word, page}).out, "x\n") << word;
}

// A PDF whose trailer, or cross-reference stream, names an encryption dictionary
// whose password is not the empty one.
std::string lockedPdf(bool crossReferenceStream) {
    // Catalog, page tree, one page and the encryption dictionary, numbered 1 to 4 by their place
    // in the list.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, '1') + "> /U <" +
            std::string(64, '2') + "> /P -4 >>",
    };
    const std::string id = "<00112233445566778899aabbccddeeff>";
    // Both trailer forms carry these keys: the root, /Encrypt pointing at object 4, and a document
    // ID.
    const std::string keys = "/Root 1 0 R /Encrypt 4 0 R /ID [" + id + id + "]";
    std::string pdf = "%PDF-1.5\n";
    std::vector<size_t> offsets;
    // Each object's byte offset is recorded before it is written; the first is 9, the length of
    // the header line.
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    if (crossReferenceStream) {
        // In the stream form the stream, object 5, lists itself too, giving six rows and /Size 6.
        offsets.push_back(xref);
        // With /W [1 4 2] a row is a type byte, a four-byte offset and a two-byte generation,
        // seven bytes; row 0 is free, five zero bytes then a generation of FF FF.
        std::string rows = std::string(5, '\0') + "\xFF\xFF";  // object 0: free
        for (size_t offset : offsets) {
            rows += '\x01';
            // The offset is written high byte first: offset 9 gives the row 01 00 00 00 09 00 00.
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += static_cast<char>(offset >> shift & 0xFF);
            rows += std::string(2, '\0');
        }
        pdf += "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] " + keys + " /Length " +
               std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    } else {
        // The classic table has a ten-digit, zero-padded offset per line: offset 9 gives
        // 0000000009 00000 n.
        pdf += "xref\n0 5\n0000000000 65535 f \n";
        for (size_t offset : offsets) {
            std::string number = std::to_string(offset);
            pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
        }
        pdf += "trailer\n<< /Size 5 " + keys + " >>\n";
    }
    // startxref points at the table or at the stream, whichever was written.
    return pdf + "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST(ClientKinds, AnEncryptedPdfIsSaidToNeedAPassword) {
    TestSupport::TempDir dir;
    const std::string needs = "needs a password (an encrypted PDF)";
    const std::string damaged = "could not be read as pdf (damaged";
    struct Case {
        std::string name, bytes, err;
    };
    // locked has no extension and must be known by its bytes; damaged names /Encrypt but has no
    // cross-reference or trailer, so it is called damaged rather than locked.
    const Case cases[] = {
        {"locked.pdf", lockedPdf(false), needs},
        {"stream-locked.pdf", lockedPdf(true), needs},
        {"locked", lockedPdf(false), needs},
        {"damaged.pdf", "%PDF-1.4\n1 0 obj\n<< /Encrypt 2 0 R >>\nendobj\n", damaged},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.bytes);
        ClientRun run = client({"extract", path});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_TRUE(has(run.err, path + ": " + c.err)) << c.name << ": " << run.err;
    }
    // recognize gives the same reason for a locked file.
    ClientRun recognized = client({"recognize", dir.file("stream-locked.pdf")});
    EXPECT_EQ(recognized.status, 1);
    EXPECT_TRUE(has(recognized.err, "stream-locked.pdf: " + needs)) << recognized.err;
}

TEST(ClientLimits, DefaultsReadTheWholeTextAndNameTheOptionThatRaisesALimit) {
    // quenly-ocr's kDefaultEntryBytes, and ClientReading's window.
    constexpr uint64_t kDefaultEntryBytes = 64 << 20;
    constexpr size_t kWindow = 1'000'000;
    TestSupport::TempDir dir;
    struct Case {
        std::string file;
        int status;
        std::string err;  // empty: nothing said
    };
    // Exactly one window and one byte over: both come back whole with nothing said.
    const Case cases[] = {
        // Either side of a window: the whole text, nothing said.
        {dir.write("short.txt", std::string(kWindow, 'a')), 0, ""},
        {dir.write("over.txt", std::string(kWindow + 1, 'a')), 0, ""},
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
        // A text file comes back byte for byte, plus one line feed.
        if (c.status == 0) {
            EXPECT_EQ(run.out, TestSupport::readFile(c.file) + "\n") << c.file;
        }
    }
    // A part of exactly the default is unpacked (and, being no XML, not read).
    ClientRun within = client(
        {"extract",
         dir.write("whole.docx", OfficePackages::bomb("word/document.xml", kDefaultEntryBytes))});
    EXPECT_FALSE(has(within.err, "--max-entry-bytes")) << within.err;
}

TEST(ClientLimits, ACutAskedForSucceedsWithANoteAndARefusalFails) {
    TestSupport::TempDir dir;
    std::string pdf = dir.file("three.pdf");
    TestSupport::writeTextPdf(pdf, {{{"one"}}, {{"two"}}, {{"three"}}});
    std::string note = dir.write("note.txt", "some words here");
    std::string html = dir.write("page.html", "<p>" + std::string(200, 'x') + "</p>");
    // Five letters of two code points each: five characters, as the worker counts.
    std::string letters;
    // Each letter is e and a combining accent, one byte and two bytes: 15 bytes in all, and the
    // first four characters are 12 bytes.
    for (int i = 0; i < 5; ++i) letters += "e\u0301";
    std::string accents = dir.write("accents.html", "<p>" + letters + "</p>");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The HTML file is 3 + 200 + 4 = 207 bytes, the size the refusal states.
    const Case cases[] = {
        {{"extract", pdf, "--max-pages", "1"},
         0,
         "one\n",
         "read 1 of 3 pages, as --max-pages 1 asks"},
        {{"extract", pdf, "--max-pages", "3"}, 0, "one\n\ntwo\n\nthree\n", ""},
        {{"extract", note, "--max-characters", "4"},
         0,
         "some\n",
         "stopped at 4 characters, as --max-characters 4 asks"},
        // The file's 15 characters, one either side of the cut.
        {{"extract", note, "--max-characters", "14"},
         0,
         "some words her\n",
         "stopped at 14 characters, as --max-characters 14 asks"},
        {{"extract", note, "--max-characters", "15"}, 0, "some words here\n", ""},
        {{"extract", accents, "--max-characters", "4"},
         0,
         letters.substr(0, 12) + "\n",
         "stopped at 4 characters, as --max-characters 4 asks"},
        {{"extract", note, "--max-characters", "4", "--json"},
         0,
         R"("extraction":{"text":"some","truncated":true})",
         "stopped at 4 characters"},
        {{"extract", html, "--max-bytes", "100"},
         1,
         "",
         "stopped by a limit: the file is 207 bytes, over the limit of 100 (raise it with "
         "--max-bytes N)"},
    };
    for (const auto& c : cases) {
        ClientRun run = client(c.args);
        // Every case has at least four arguments, so the label may use the second to fourth.
        std::string label = c.args[1] + " " + c.args[2] + " " + c.args[3];
        EXPECT_EQ(run.status, c.status) << label << ": " << run.err;
        // The JSON line carries more than the extraction, so only a part of it is checked.
        if (c.args.back() == "--json") {
            EXPECT_TRUE(has(run.out, c.out)) << run.out;
        } else {
            EXPECT_EQ(run.out, c.out) << label;
        }
        EXPECT_TRUE(has(run.err, c.err)) << label << ": " << run.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << label;
        }
    }
    // By default every page is read, and a short text is not cut.
    ClientRun all = client({"extract", pdf});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(has(all.out, "three"));
    // Text that fits is never said to be cut, however many code points it holds.
    for (const char* limit : {"5", "6"}) {
        ClientRun whole = client({"extract", accents, "--max-characters", limit});
        EXPECT_EQ(whole.status, 0) << limit << ": " << whole.err;
        EXPECT_EQ(whole.out, letters + "\n") << limit;
        EXPECT_EQ(whole.err, "") << limit;
    }
}

// Every package kind by its extension; one that is no ZIP archive is refused
// before the worker sees it, and a part over the entry limit is named as such.
TEST(ClientKinds, PackagesAreReadByTheirExtension) {
    TestSupport::TempDir dir;
    const std::string box =
        "<draw:frame><draw:text-box><text:p>w</text:p></draw:text-box></draw:frame>";
    struct Case {
        std::string name, package, text;
    } cases[] = {
        {"a.pptx", OfficePackages::pptx({{"s.xml", OfficePackages::textBox({"w"})}}, {0}),
         "[Slide 1]\nw"},
        {"b.odt", OfficePackages::openDocument("text", "<text:p>w</text:p>"), "w"},
        {"c.ods",
         OfficePackages::openDocument("spreadsheet",
                                      "<table:table table:name=\"S\"><table:table-row><table:table-"
                                      "cell><text:p>w</text:p></table:table-cell></table:table-row>"
                                      "</table:table>"),
         "[S]\nw"},
        {"d.odp",
         OfficePackages::openDocument("presentation", "<draw:page>" + box + "</draw:page>"),
         "[Slide 1]\nw"},
        {"e.epub",
         OfficePackages::epub("c.opf", R"(<item id="c" href="c.xhtml" media-type="text/html"/>)",
                              R"(<itemref idref="c"/>)",
                              {{"c.xhtml", OfficePackages::chapter({"w"})}}),
         "w"},
    };
    for (const auto& c : cases) {
        ClientRun run = client({"extract", dir.write(c.name, c.package)});
        EXPECT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(run.out, c.text + "\n") << c.name;
        // Without its extension the package's own declaration tells the kind.
        std::string bare = c.name.substr(0, c.name.find('.'));
        ClientRun byBytes = client({"extract", dir.write(bare, c.package)});
        EXPECT_EQ(byBytes.status, 0) << bare << byBytes.err;
        EXPECT_EQ(byBytes.out, c.text + "\n") << bare;
        // Words under a package's name are refused, naming what that extension should be.
        ClientRun fake = client({"extract", dir.write("fake-" + c.name, "plain words")});
        std::string extension = c.name.substr(c.name.find('.') + 1);
        EXPECT_TRUE(has(fake.err, "not a ZIP package (a ." + extension + " file is one)"))
            << fake.err;
    }
    // With a 10-byte entry limit the content part is over it, and the error says so.
    ClientRun entry = client({"extract", dir.file("b.odt"), "--max-entry-bytes", "10"});
    EXPECT_TRUE(has(entry.err, "a part of the package unpacks to more than")) << entry.err;
}

// The 97-2003 kinds by extension and by content: a compound file by the
// stream it holds whatever its name, and what applications save under the
// old names (RTF, HTML, text) by what it is.
TEST(ClientKinds, OldOfficeFilesByTheirStreamsBeforeTheirNames) {
    TestSupport::TempDir dir;
    const std::string memo = TestSupport::testData("old-office/memo.doc");
    const std::string deck = TestSupport::testData("old-office/deck.ppt.gz");
    struct Case {
        std::string name, bytes, firstLine;
    } cases[] = {
        {"memo.doc", memo, "Quarterly harbour memo"},
        {"memo", memo, "Quarterly harbour memo"},
        {"memo-named.ppt", memo, "Quarterly harbour memo"},
        {"deck", deck, "[Slide 1]"},
        {"letter.doc", "{\\rtf1\\ansi Saved as doc\\par}", "Saved as doc"},
        {"sheet.xls", "<html><body><p>Saved as xls</p></body></html>", "Saved as xls"},
        {"notes.ppt", "plain words", "plain words"},
    };
    for (const auto& c : cases) {
        ClientRun run = client({"extract", dir.write(c.name, c.bytes)});
        EXPECT_EQ(run.status, 0) << c.name << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.firstLine) << c.name;
    }
    // Four bytes under .doc are no compound file, and the error names what a .doc is.
    ClientRun binary = client({"extract", dir.write("junk.doc", std::string("\0\1\2\3", 4))});
    EXPECT_TRUE(has(binary.err, "not a compound file (a .doc file is one)")) << binary.err;
}

// Text longer than one answer carries is read window after window, whatever
// its script: windows meet between characters (an accent is never parted from
// its letter), quotes that double in an answer are asked for again in smaller
// windows, a book's chapters and a page's paragraphs come back whole, and a cut
// asked for still stops the text where it says.
TEST(ClientLimits, TextBeyondOneAnswerIsReadInWindows) {
    TestSupport::TempDir dir;
    constexpr size_t kWindow = 1'000'000;  // ClientReading's window
    std::string accents;
    // 500,003 groups of 6 bytes (1 + 2 + 3) make 3,000,018 bytes over several windows; a window
    // cut between e and its accent would show as a changed text.
    for (size_t i = 0; i < kWindow / 2 + 3; ++i) accents += "e\u0301\u4e2d";
    std::string chapters, manifest, spine;
    std::vector<OfficePackages::Entry> parts;
    std::string book, page, pageText;
    // Twelve chapters of 400,000 letters and a heading each, over 4.8 MB. In the book the chapters
    // join with a blank line, in the page the paragraphs with a single line feed.
    for (int c = 0; c < 12; ++c) {
        const std::string name = "c" + std::to_string(c) + ".xhtml";
        const std::string words = "chapter " + std::to_string(c) + " " + std::string(400'000, 'b');
        manifest += "<item id=\"" + name + "\" href=\"" + name + "\" media-type=\"text/html\"/>";
        spine += "<itemref idref=\"" + name + "\"/>";
        parts.push_back({name, OfficePackages::chapter({words})});
        book += (c ? "\n\n" : "") + words;
        page += "<p>" + words + "</p>";
        pageText += (c ? "\n" : "") + words;
    }
    struct Case {
        std::string name, bytes, text;
    } cases[] = {
        {"long.txt", std::string(4'500'000, 'a'), std::string(4'500'000, 'a')},
        {"quotes.txt", std::string(4'500'000, '"'), std::string(4'500'000, '"')},
        {"accents.txt", accents, accents},
        {"edge.txt", std::string(kWindow - 1, 'a') + "z", std::string(kWindow - 1, 'a') + "z"},
        {"book.epub", OfficePackages::epub("c.opf", manifest, spine, parts), book},
        {"page.html", page, pageText},
    };
    for (const auto& c : cases) {
        ClientRun run = client({"extract", dir.write(c.name, c.bytes)});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_TRUE(run.out == c.text + "\n") << c.name << ": " << run.out.size();
    }
    // A cut more than four windows in still stops exactly at 4,100,000 characters, and is noted.
    ClientRun cut = client({"extract", dir.file("quotes.txt"), "--max-characters", "4100000"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(cut.out == std::string(4'100'000, '"') + "\n") << cut.out.size();
    EXPECT_TRUE(has(cut.err, "stopped at 4,100,000 characters, as --max-characters 4100000 asks"))
        << cut.err;
}

TEST(ClientErrors, WriteFailuresAndAMissingWorkerAreReported) {
    TestSupport::TempDir dir;
    std::string note = dir.write("note.txt", "hello");
    // Every write to /dev/full fails for lack of space, and the client must say so and exit 1.
    ClientRun full = client({"extract", note}, "", "> /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(has(full.err, "cannot write to standard output: No space left")) << full.err;

    // A worker path that does not exist cannot be started; the error names the file being read.
    ClientRun noWorker = client({"extract", note, "--worker", dir.file("no-worker")});
    EXPECT_EQ(noWorker.status, 1);
    EXPECT_TRUE(has(noWorker.err, "note.txt: the worker could not be started")) << noWorker.err;
    // /bin/false ends at once without answering.
    ClientRun dying = client({"extract", note, "--worker=/bin/false"});
    EXPECT_EQ(dying.status, 1);
    EXPECT_TRUE(has(dying.err, "ended without answering")) << dying.err;

    // A warm-up that fails: its error, for no file.
    std::string failing =
        dir.write("failing.sh",
                  "#!/bin/sh\nread line\necho '{\"id\":\"6F1C1A52-0C3E-4D7A-9B7E-2F4F7E0C0008\","
                  "\"prepared\":false,\"error\":{\"recognitionFailed\":{\"_0\":\"no model\"}}}'\n");
    // The script reads one request and answers with an error; prepare reports it for no file,
    // after "prepare: ".
    ASSERT_EQ(::chmod(failing.c_str(), 0755), 0);
    ClientRun prepare = client({"prepare", "--worker", failing});
    EXPECT_EQ(prepare.status, 1);
    EXPECT_TRUE(has(prepare.err, "prepare: ")) << prepare.err;
    EXPECT_TRUE(has(prepare.err, "no model")) << prepare.err;
}

// Whether process `pid` still runs (a zombie has ended).
bool running(const std::string& pid) {
    // The stat line reads "pid (name) state ...". A missing or unreadable file counts as not
    // running.
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The name may itself hold parentheses, so the last one is searched; the state letter follows
    // it after one space, and Z, a zombie, counts as ended.
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

TEST(ClientErrors, AReaderThatLeavesEndsTheRunQuietlyWithItsWorkers) {
    TestSupport::TempDir dir;
    // Workers that leave their process ids behind, to be looked for afterwards.
    std::string pids = dir.file("pids");
    // Each worker appends its process id, then execs the worker, so the id stays that of the real
    // worker.
    std::string worker =
        dir.write("worker.sh", "#!/bin/sh\necho $$ >> " + shellQuoted(pids) + "\nexec " +
                                   shellQuoted(QUENLY_WORKER_PATH) + "\n");
    ASSERT_EQ(::chmod(worker.c_str(), 0755), 0);
    // Three jobs and six files of 524,288 bytes (1 << 19) keep several workers busy when the
    // reader goes away.
    std::string command = shellQuoted(QUENLY_CLIENT_PATH) + " extract -j3 --worker " + worker;
    for (int i = 0; i < 6; ++i)
        command += " " + shellQuoted(dir.write("big" + std::to_string(i) + ".txt",
                                               std::string(1 << 19, 'x')));
    // The reader closes its input and exits at once; PIPESTATUS[0] is the client's exit status,
    // expected 0 with nothing on standard error.
    ClientRun closed = shell(command + " | (exec 0<&-; true); echo ${PIPESTATUS[0]}");
    EXPECT_EQ(closed.out, "0\n");
    EXPECT_EQ(closed.err, "");

    std::ifstream started(pids);
    int count = 0;
    // Each recorded worker must stop in time; count above zero shows workers did start, so the
    // loop checked something.
    for (std::string pid; started >> pid; ++count) {
        EXPECT_TRUE(TestSupport::eventually([&] { return !running(pid); }))
            << "worker " << pid << " outlived the client";
    }
    EXPECT_GT(count, 0);
}

TEST(ClientLanguages, ListsInstalledModelsAndNamesTheMissingPackage) {
    ClientRun list = client({"--list-languages"});
    EXPECT_EQ(list.status, 0);
    // A listing line is a model, a tab and a tag; osd must not be listed.
    EXPECT_TRUE(has(list.out, "eng\ten-US\n")) << list.out;
    EXPECT_FALSE(has(list.out, "osd"));

    TestSupport::TempDir dir;
    TestSupport::writeTextPdf(dir.file("page.pdf"), {{{"hello"}}});
    ClientRun run = client({"recognize", dir.file("page.pdf"), "--languages", "en-US,xx-YY,tlh"});
    EXPECT_EQ(run.status, 1);
    // Checked only when the client names the unknown tag.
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
        // Advice is given only for a model that is not installed, so installed ones are skipped.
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
        // The tag goes to a model and the model to its package; a tag with no model, such as a
        // path, must give none.
        const std::optional<std::string> model = RecognitionModels::modelFor(c.code);
        EXPECT_EQ(c.package, model ? RecognitionModels::debianPackage(*model) : std::nullopt)
            << c.code;
    }
}

TEST(ClientRecognize, SaysWhereItStoppedAndShowsProgressOnATerminal) {
    TestSupport::TempDir dir;
    std::string pdf = dir.file("pages.pdf");
    TestSupport::writeTextPdf(pdf,
                              {{{"First page"}, 612, 300, 28}, {{"Second page"}, 612, 300, 28}});
    // Two text pages and --max-pages 1: the first is recognized and the note says where it
    // stopped.
    ClientRun run = client({"recognize", pdf, "--max-pages", "1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(has(run.out, "First")) << run.out;
    EXPECT_TRUE(has(run.err, "pages.pdf: recognized 1 of 2 pages, as --max-pages 1 asks"))
        << run.err;

    // On a terminal: a line before and a count per file done; -q keeps it quiet.
    // Progress is flow alone, which a blank page shows as well.
    std::string blank = dir.file("blank.pdf");
    TestSupport::writeTextPdf(blank, {{{}, 612, 300, 28}});
    std::string command =
        shellQuoted(QUENLY_CLIENT_PATH) + " recognize " + shellQuoted(blank) + " >/dev/null";
    // script -qec runs the command on a pseudo-terminal, so the client's standard error is a
    // terminal and shows progress; it comes out on script's output, while the client's own
    // standard output goes to /dev/null.
    ClientRun tty = shell("script -qec " + shellQuoted(command) + " /dev/null");
    EXPECT_TRUE(has(tty.out, "recognizing " + blank + " (up to 10 pages)")) << tty.out;
    EXPECT_TRUE(has(tty.out, "[1/1] " + blank)) << tty.out;
    ClientRun quiet = shell("script -qec " + shellQuoted(command + " -q") + " /dev/null");
    EXPECT_FALSE(has(quiet.out, "[1/1]")) << quiet.out;
}

// A PDF of a text page, a scanned page and another text page: extract reads the
// scanned page by recognition in auto (the default), every page in always, and
// none in never; --pages picks pages for both operations. The text streams: the
// pages before the first recognized one are out already when it is found, and
// from it on each page goes under its header.
TEST(ClientScannedPdf, RecognizesThePagesWithoutTextAndReadsPageRanges) {
    TestSupport::TempDir dir;
    std::string pdf = dir.file("mixed.pdf");
    // The middle page is the scanned one; the expectations below show it alone read by recognition
    // under auto.
    TestSupport::writeTextPdf(pdf, {{{"Opening remarks"}, 612, 300, 20},
                                    {{"Lantern harbour"}, 612, 300, 28, true},
                                    {{"Closing words"}, 612, 300, 20}});
    const std::string scanned = "--- Page 2 ---\nLantern harbour";

    // auto is the default: page 1 is read as text, and from the recognized page on each page comes
    // under its header.
    ClientRun automatic = client({"extract", pdf});
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_EQ(automatic.out,
              "Opening remarks\n\n" + scanned + "\n\n--- Page 3 ---\nClosing words\n");
    EXPECT_EQ(automatic.err, "quenly-ocr: " + pdf + ": recognized page 2, which gave no text\n");

    // --pages 2- leaves out page 1, and -q stops the note.
    ClientRun quiet = client({"extract", "-q", "--pages", "2-", "--ocr=auto", pdf});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, scanned + "\n\n--- Page 3 ---\nClosing words\n");
    EXPECT_EQ(quiet.err, "");

    // never leaves out the scanned page's text and says nothing.
    ClientRun never = client({"extract", "--ocr", "never", pdf});
    EXPECT_EQ(never.out, "Opening remarks\n\nClosing words\n");
    EXPECT_EQ(never.err, "");

    // always recognizes every page picked, here page 3 alone, and notes it.
    ClientRun always = client({"extract", "--ocr", "always", "--pages", "3", pdf});
    EXPECT_EQ(always.out, "--- Page 3 ---\nClosing words\n");
    EXPECT_EQ(always.err, "quenly-ocr: " + pdf + ": recognized page 3\n");

    // A PDF of text only reads as it always did.
    ClientRun text = client({"extract", "--pages", "1,3", pdf, "--ocr", "never"});
    EXPECT_EQ(text.out, "Opening remarks\n\nClosing words\n");

    ClientRun recognized = client({"recognize", "--pages=2", pdf});
    EXPECT_EQ(recognized.status, 0) << recognized.err;
    EXPECT_EQ(recognized.out, scanned + "\n");

    // In JSON the extraction lists page 2 as empty, and the recognized entry carries its text.
    ClientRun json = client({"extract", "--json", "--pages", "2", pdf});
    nlohmann::json line = nlohmann::json::parse(json.out);
    EXPECT_EQ(line["response"]["extraction"], nlohmann::json::parse(R"({"emptyPages":[2]})"));
    EXPECT_EQ(line["recognized"][0]["result"]["text"], scanned);

    struct Usage {
        std::vector<std::string> args;
        std::string err;
    };
    // Each of these is a usage error, status 2.
    const Usage usage[] = {
        {{"extract", pdf, "--pages", "3-1"}, "--pages needs page numbers"},
        {{"extract", pdf, "--pages", "0"}, "--pages needs page numbers"},
        {{"extract", pdf, "--pages", ""}, "--pages needs page numbers"},
        {{"extract", pdf, "--ocr", "sometimes"}, "--ocr takes auto, always or never"},
        {{"recognize", pdf, "--ocr", "always"}, "--ocr is for extract"},
        {{"extract", pdf, "--ocr", "never", "-l", "eng"}, "--languages is for recognize"},
    };
    for (const auto& u : usage) {
        ClientRun run = client(u.args);
        EXPECT_EQ(run.status, 2) << u.err;
        EXPECT_TRUE(has(run.err, u.err)) << run.err;
    }
}

TEST(ClientFootprint, LoadsNoneOfTheWorkersLibraries) {
    // ldd lists the shared libraries the binary loads; libc must be among them, so a failed ldd
    // cannot pass, and none of the worker's libraries may be.
    ClientRun run = shell("ldd " + shellQuoted(QUENLY_CLIENT_PATH));
    ASSERT_TRUE(has(run.out, "libc.so")) << run.out;
    for (const char* library : {"poppler", "icu", "xml2", "expat", "tesseract", "vips", "quenly"})
        EXPECT_FALSE(has(run.out, library)) << library << "\n" << run.out;
}

}  // namespace
