// The command-line client: one request per run through a real worker child.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Tests/Support/TestSupport.h"

namespace {

struct ClientRun {
    int status;
    std::string out, err;
};

ClientRun runClient(const std::vector<std::string>& args) {
    ChildProcess::Options options;
    options.executable = QUENLY_CLIENT_PATH;
    options.arguments = args;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::pipe;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child);
    ClientRun run;
    // Outputs here are small: read stdout to its end, then stderr.
    char buffer[4096];
    for (ssize_t n; (n = child->readOutput(buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
    for (ssize_t n; (n = ::read(child->error(), buffer, sizeof buffer)) > 0;)
        run.err.append(buffer, n);
    int status = child->wait();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

size_t lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

TEST(Client, RefusesWithOneLineAndAFailingStatus) {
    TestSupport::TempDir dir;
    std::string note = dir.write("note.txt", "hello");
    std::string odd = dir.write("data.bin", "x");
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"extract", dir.file("missing.txt")}, "no such file"},
        {{"recognize", dir.file("missing.png")}, "no such file"},
        {{"extract", note, "--kind", "spreadsheet"}, "unknown kind"},
        {{"extract", odd}, "cannot tell the kind"},
        {{"extract", note, "--worker", "/bin/false"}, "ended without answering"},
        {{"extract", note, "--worker", dir.file("no-worker")}, "ended without answering"},
    };
    for (const auto& [args, message] : cases) {
        ClientRun run = runClient(args);
        EXPECT_NE(run.status, 0) << args[0] << " " << args[1];
        EXPECT_EQ(lines(run.err), 1u) << args[0] << " " << args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(Client, ShowsUsageForUnknownOptions) {
    ClientRun run = runClient({"extract", "/tmp", "--bogus"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
}

TEST(Client, PrintsTheRawResponseWithJson) {
    TestSupport::TempDir dir;
    std::string empty = dir.write("empty.txt", "");
    ClientRun run = runClient({"extract", empty, "--json"});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(lines(run.out), 1u);
    auto response = LocalOCRWorkerWire::decodeResponse(run.out.substr(0, run.out.size() - 1));
    ASSERT_TRUE(response.extraction);
    EXPECT_EQ(*response.extraction, LocalTextExtractionCore::Outcome{});
}

}  // namespace
