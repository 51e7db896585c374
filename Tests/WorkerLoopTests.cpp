// The worker binary over pipes: framing, refusals, ordering, limits and every
// way it ends (always status 0, never a byte on stderr).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/Platform/StandardStreams.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Tests/Support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using LocalTextExtractionCore::Kind;
using TestSupport::Worker;
namespace Wire = LocalOCRWorkerWire;

constexpr const char* kIdA = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kIdB = "00000000-0000-4000-8000-00000000000b";
constexpr const char* kIdC = "00000000-0000-4000-8000-00000000000c";

// A request that the loop answers at once, without touching a file.
std::string refusal(const char* id) {
    return std::string(R"({"id":")") + id +
           R"(","operation":"recognize","path":"relative.png","languages":[],"maxPages":1})";
}

std::string idOf(const std::string& line) {
    return Wire::decodeResponse(line).id.string();
}

// The keys of a response line, in the order written.
std::vector<std::string> keysOf(const std::string& line) {
    std::vector<std::string> keys;
    int depth = 0;
    bool inString = false, escaped = false, isKey = true;
    std::string current;
    for (char c : line) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                if (depth == 1 && isKey) keys.push_back(current);
            } else {
                current += c;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
            isKey = true;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ':') {
            isKey = false;
        } else if (c == ',') {
            isKey = true;
        }
    }
    return keys;
}

void expectQuietExit(Worker& worker) {
    EXPECT_EQ(worker.finish(), 0);
    EXPECT_EQ(worker.errors(), "");
}

TEST(WorkerFraming, AnswersThreeRequestsFromOneWriteInOrder) {
    Worker worker;
    worker.send(refusal(kIdA) + "\n" + refusal(kIdB) + "\n" + refusal(kIdC) + "\n");
    for (const char* id : {kIdA, kIdB, kIdC}) {
        auto line = worker.readLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(idOf(*line), Uuid::parse(id)->string());
    }
    expectQuietExit(worker);
}

TEST(WorkerFraming, AnswersARequestArrivingInSmallPieces) {
    Worker worker;
    std::string line = refusal(kIdA) + "\n";
    for (char c : line) {
        worker.send(std::string_view(&c, 1));
        if (c == '"') std::this_thread::sleep_for(1ms);  // let reads split the line
    }
    auto response = worker.readLine();
    ASSERT_TRUE(response);
    EXPECT_EQ(idOf(*response), Uuid::parse(kIdA)->string());
    expectQuietExit(worker);
}

TEST(WorkerFraming, NeverAnswersALastLineWithoutLineFeed) {
    Worker worker;
    worker.send(refusal(kIdA) + "\n" + refusal(kIdB));
    EXPECT_TRUE(worker.readLine());
    expectQuietExit(worker);
    EXPECT_EQ(std::count(worker.output().begin(), worker.output().end(), '\n'), 1);
}

TEST(WorkerFraming, AnEmptyLineEndsTheWorkerThoughValidLinesFollow) {
    Worker worker;
    worker.send(refusal(kIdA) + "\n\n" + refusal(kIdB) + "\n");
    expectQuietExit(worker);
    EXPECT_EQ(std::count(worker.output().begin(), worker.output().end(), '\n'), 1);
    EXPECT_NE(worker.output().find("0000000A"), std::string::npos);
}

TEST(WorkerFraming, TakesALineOfExactlyTheLimitAndEndsOneBytePastIt) {
    // A request padded with an ignored key to 4,194,304 bytes with its line feed.
    std::string head =
        std::string(R"({"id":")") + kIdA +
        R"(","operation":"recognize","path":"relative","languages":[],"maxPages":1,"pad":")";
    std::string line =
        head + std::string(Wire::maximumMessageBytes - head.size() - 3, 'p') + "\"}\n";
    ASSERT_EQ(line.size(), Wire::maximumMessageBytes);
    {
        Worker worker;
        worker.send(line);
        auto response = worker.readLine();
        ASSERT_TRUE(response);
        EXPECT_EQ(idOf(*response), Uuid::parse(kIdA)->string());
        // Still serving afterwards.
        EXPECT_EQ(idOf(worker.request(refusal(kIdB))), Uuid::parse(kIdB)->string());
        expectQuietExit(worker);
    }
    {
        Worker worker;
        worker.send(std::string(Wire::maximumMessageBytes + 1, ' ') + "\n" + refusal(kIdB) + "\n");
        expectQuietExit(worker);
        EXPECT_EQ(worker.output(), "");
    }
}

// Lines either side of the piece the worker reads its input in, once and several
// times over, all in one write: every line is answered, in order, so no line
// feed or byte at a piece boundary is lost or seen twice.
TEST(WorkerFraming, AnswersLinesAcrossItsInputPieces) {
    const size_t chunk = StandardStreams::kInputChunk;
    const std::string head =
        std::string(R"({"id":")") + kIdA +
        R"(","operation":"recognize","path":"relative","languages":[],"maxPages":1,"pad":")";
    std::vector<size_t> sizes;
    for (size_t multiple : {1, 2, 3})
        sizes.insert(sizes.end(), {multiple * chunk - 1, multiple * chunk, multiple * chunk + 1});
    std::string input;
    for (size_t size : sizes) {
        std::string line = head + std::string(size - head.size() - 3, 'p') + "\"}\n";
        ASSERT_EQ(line.size(), size);
        input += line;
    }
    input += refusal(kIdB) + "\n";
    Worker worker;
    worker.send(input);
    for (size_t size : sizes) {
        auto line = worker.readLine();
        ASSERT_TRUE(line) << size;
        EXPECT_EQ(idOf(*line), Uuid::parse(kIdA)->string()) << size;
    }
    auto last = worker.readLine();
    ASSERT_TRUE(last);
    EXPECT_EQ(idOf(*last), Uuid::parse(kIdB)->string());
    expectQuietExit(worker);
}

struct BadLine {
    const char* name;
    std::string line;
};

TEST(WorkerFraming, EndsQuietlyOnEveryUnreadableLine) {
    const std::string id = std::string(R"("id":")") + kIdA + "\"";
    const BadLine cases[] = {
        {"invalid JSON", "{\"id\":"},
        {"empty line", ""},
        {"missing languages", "{" + id + R"(,"operation":"prepare","maxPages":0})"},
        {"missing maxPages", "{" + id + R"(,"operation":"prepare","languages":[]})"},
        {"operation in wrong case",
         "{" + id + R"(,"operation":"Recognize","languages":[],"maxPages":0})"},
        {"malformed id",
         R"({"id":"not-a-uuid","operation":"prepare","languages":[],"maxPages":0})"},
        {"integer outside int64",
         "{" + id + R"(,"operation":"prepare","languages":[],"maxPages":9223372036854775808})"},
        {"invalid UTF-8 in a string",
         "{" + id + ",\"operation\":\"prepare\",\"languages\":[\"e\xc3\"],\"maxPages\":0}"},
        {"null where required",
         "{" + id + R"(,"operation":"prepare","languages":null,"maxPages":0})"},
        {"limits missing a key",
         "{" + id +
             R"(,"operation":"extractText","path":"/x","languages":[],"maxPages":0,"extractionKind":"pdf","extractionLimits":{"pdfBytes":1}})"},
        {"a NUL byte after the object",
         "{" + id + R"(,"operation":"prepare","languages":[],"maxPages":0})" +
             std::string(1, '\0')},
        // Found by fuzzing: the reader once stopped at the NUL and answered.
        {"a NUL byte and more after the object",
         "{" + id + R"(,"operation":"prepare","languages":[],"maxPages":0})" +
             std::string(1, '\0') + R"(%xtractio{"s":30}})"},
        // Found by fuzzing: once read through a double and accepted as INT64_MIN.
        {"integer just below int64",
         "{" + id + R"(,"operation":"prepare","languages":[],"maxPages":-9223372036854775809})"},
        {"a leading byte order mark",
         "\xEF\xBB\xBF{" + id + R"(,"operation":"prepare","languages":[],"maxPages":0})"},
        {"nested past the bound under an unknown key",
         "{" + id + R"(,"operation":"prepare","languages":[],"maxPages":0,"x":)" +
             std::string(2'000'000, '[') + std::string(2'000'000, ']') + "}"},
    };
    for (const auto& c : cases) {
        Worker worker;
        worker.send(refusal(kIdB) + "\n" + c.line + "\n" + refusal(kIdC) + "\n");
        EXPECT_EQ(worker.finish(), 0) << c.name;
        EXPECT_EQ(worker.errors(), "") << c.name;
        // Only the request before the bad line is answered.
        EXPECT_EQ(std::count(worker.output().begin(), worker.output().end(), '\n'), 1) << c.name;
        EXPECT_EQ(worker.output().find("0000000C"), std::string::npos) << c.name;
    }
}

// Answers that would pass the line limit are cut to fit and marked; the worker
// answers the requests behind them.
TEST(WorkerRequests, CutsAnAnswerLargerThanALineAndGoesOn) {
    TestSupport::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        // The escaped size of the text read: `measured` is the size of the line
        // that text would have made.
        int64_t escapedText;
    };
    const auto readBudget = LocalTextExtractionCore::kPlainTextMostBytes;
    const Case cases[] = {
        // Reading stops at the most one line can carry: `measured` is a lower bound.
        {"4.2 MB of text", std::string(4'200'000, 'x'), readBudget},
        {"6 MB of text", std::string(6'000'000, 'x'), readBudget},
        // Control characters never reach an answer, so quotes make the escaped form grow.
        {"2.2 MB of quotes", std::string(2'200'000, '"'), 4'400'000},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("big.txt", c.bytes);
        auto limits = TestSupport::generousLimits();
        limits.textCharacters = static_cast<int64_t>(c.bytes.size());
        Worker worker;
        worker.send(TestSupport::extractRequest(path, Kind::plainText, limits, kIdA) + "\n" +
                    refusal(kIdB) + "\n");
        auto big = worker.readLine();
        ASSERT_TRUE(big) << c.name;
        EXPECT_LT(big->size(), Wire::maximumMessageBytes) << c.name;
        auto response = Wire::decodeResponse(*big);
        EXPECT_EQ(response.id.string(), "00000000-0000-4000-8000-00000000000A");
        ASSERT_TRUE(response.extraction && response.extraction->text) << c.name;
        EXPECT_GT(response.extraction->text->size(), c.bytes.size() / 8) << c.name;
        EXPECT_EQ(c.bytes.compare(0, response.extraction->text->size(), *response.extraction->text),
                  0)
            << c.name;
        EXPECT_EQ(response.extraction->failure, LocalTextExtractionCore::Failure::limit) << c.name;
        // The line the text read would have made: its escaped text, the few
        // dozen bytes around it and its line feed; never within the limit.
        const int64_t measured = response.extraction->measured.value_or(0);
        EXPECT_GT(measured, static_cast<int64_t>(Wire::maximumMessageBytes)) << c.name;
        EXPECT_GT(measured, c.escapedText) << c.name;
        EXPECT_LT(measured, c.escapedText + 200) << c.name;
        auto next = worker.readLine();
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(idOf(*next), "00000000-0000-4000-8000-00000000000B");
        expectQuietExit(worker);
    }
}

// Holds the worker's address space to what it uses now plus `headroom` bytes.
void limitMemory(pid_t pid, size_t headroom) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t kilobytes = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stoul(line.substr(7));
    ASSERT_GT(kilobytes, 0u);
    const rlimit limit{kilobytes * 1024 + headroom, kilobytes * 1024 + headroom};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

// Out of memory in a request is that request's failure; out of memory while a
// line is read ends the worker quietly, as any unreadable line does.
TEST(WorkerRequests, RunningOutOfMemoryFailsOnlyThatRequest) {
    if (TestSupport::kSanitized) GTEST_SKIP() << "an address-space cap starves the sanitizer";
    TestSupport::TempDir dir;
    const std::string big = dir.write("big.txt", std::string(6'000'000, 'y'));
    auto limits = TestSupport::generousLimits();
    {
        Worker worker;
        worker.send(refusal(kIdA) + "\n");
        ASSERT_TRUE(worker.readLine());  // started up and answering
        limitMemory(worker.pid(), 3 << 20);
        worker.send(TestSupport::extractRequest(big, Kind::plainText, limits, kIdB) + "\n" +
                    refusal(kIdC) + "\n");
        auto failed = worker.readLine();
        ASSERT_TRUE(failed);
        auto response = Wire::decodeResponse(*failed);
        EXPECT_EQ(response.extraction, (LocalTextExtractionCore::Outcome{
                                           std::nullopt, LocalTextExtractionCore::Failure::failed,
                                           std::nullopt, std::nullopt}));
        auto next = worker.readLine();
        ASSERT_TRUE(next);
        EXPECT_EQ(idOf(*next), "00000000-0000-4000-8000-00000000000C");
        expectQuietExit(worker);
    }
    {
        Worker worker;
        worker.send(refusal(kIdA) + "\n");
        ASSERT_TRUE(worker.readLine());
        limitMemory(worker.pid(), 3 << 20);
        worker.send(std::string(4'000'000, ' ') + refusal(kIdB) + "\n");
        expectQuietExit(worker);
        EXPECT_EQ(worker.output().find("0000000B"), std::string::npos);
    }
}

// A recognition under an address-space limit is answered, whatever room is
// left: refused when the room is below what recognition needs, recognized or
// failed above it, and the worker goes on either way. The recognition
// libraries end the process when some of their allocations fail, so the
// worker must not start one without room.
TEST(WorkerRequests, RecognitionUnderAnAddressSpaceLimitIsAnsweredAndTheWorkerGoesOn) {
    if (TestSupport::kSanitized) GTEST_SKIP() << "an address-space cap starves the sanitizer";
    TestSupport::TempDir dir;
    const std::string pdf = dir.path() + "/notes.pdf";
    TestSupport::writeTextPdf(pdf, {{{"Quarterly planning meeting"}}});
    // Where a library gives up depends on the machine's layout: the rooms sweep
    // the range where the libraries load and a page is drawn and read.
    std::vector<size_t> rooms;
    for (size_t mib = 64; mib <= 160; mib += 4) rooms.push_back(mib << 20);
    for (size_t mib : {200, 256, 320}) rooms.push_back(mib << 20);
    for (size_t headroom : rooms) {
        Worker worker;
        worker.send(refusal(kIdA) + "\n");
        ASSERT_TRUE(worker.readLine());
        limitMemory(worker.pid(), headroom);
        worker.send(TestSupport::recognizeRequest(pdf, {"en-US"}, 1, kIdB) + "\n" + refusal(kIdC) +
                    "\n");
        auto recognized = worker.readLine();
        ASSERT_TRUE(recognized) << (headroom >> 20) << " MiB";
        auto response = Wire::decodeResponse(*recognized);
        EXPECT_TRUE(response.result || response.error) << *recognized;
        auto next = worker.readLine();
        ASSERT_TRUE(next) << (headroom >> 20) << " MiB";
        EXPECT_EQ(idOf(*next), "00000000-0000-4000-8000-00000000000C");
        expectQuietExit(worker);
    }
}

// Descriptor 2 leads nowhere from the start, whatever a library may write.
TEST(WorkerLifetime, PointsStandardErrorAtTheNullDevice) {
    Worker worker;
    ASSERT_TRUE(worker.readLine(0ms) == std::nullopt);
    // The first answer shows start-up is over.
    ASSERT_TRUE(worker.send(refusal(kIdA) + "\n"));
    ASSERT_TRUE(worker.readLine());
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(worker.pid()) + "/fd/2";
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    expectQuietExit(worker);
}

TEST(WorkerRequests, RefusesUnusablePathsWithTheirTexts) {
    const std::string limits = Wire::encodeJSON(TestSupport::generousLimits());
    const std::string recognize =
        R"({"id":"00000000-0000-4000-8000-00000000000a","operation":"recognize","languages":[],"maxPages":1)";
    const std::string extract =
        R"({"id":"00000000-0000-4000-8000-00000000000a","operation":"extractText","languages":[],"maxPages":1)";
    const std::string kindAndLimits = R"(,"extractionKind":"pdf","extractionLimits":)" + limits;
    const std::pair<std::string, const char*> cases[] = {
        {recognize + "}", "Local recognition requires a saved file."},
        {recognize + R"(,"path":null})", "Local recognition requires a saved file."},
        {recognize + R"(,"path":""})", "Local recognition requires a saved file."},
        {recognize + R"(,"path":"image.png"})", "Local recognition requires a saved file."},
        {recognize + R"(,"path":"/tmp/a\u0000b.png"})", "Local recognition requires a saved file."},
        {extract + kindAndLimits + "}", "Local extraction requires a saved file."},
        {extract + R"(,"path":"doc.pdf")" + kindAndLimits + "}",
         "Local extraction requires a saved file."},
        {extract + R"(,"path":"/tmp/a\u0000b.pdf")" + kindAndLimits + "}",
         "Local extraction requires a saved file."},
        {extract + R"(,"path":"/tmp/doc.pdf","extractionLimits":)" + limits + "}",
         "Local extraction requires a saved file."},
        {extract + R"(,"path":"/tmp/doc.pdf","extractionKind":"pdf"})",
         "Local extraction requires a saved file."},
    };
    Worker worker;
    for (const auto& [line, text] : cases) {
        std::string response = worker.request(line);
        EXPECT_EQ(
            response,
            R"({"id":"00000000-0000-4000-8000-00000000000A","prepared":false,"error":{"recognitionFailed":{"_0":")" +
                std::string(text) + "\"}}}")
            << line;
    }
    expectQuietExit(worker);
}

TEST(WorkerRequests, WritesResponseShapesWithExactKeys) {
    TestSupport::TempDir dir;
    Worker worker;
    // Failed shape, with the id upper-cased whatever the request's case.
    std::string failed = worker.request(refusal("abcdef01-2345-4678-9abc-def012345678"));
    EXPECT_EQ(keysOf(failed), (std::vector<std::string>{"id", "prepared", "error"}));
    EXPECT_EQ(idOf(failed), "ABCDEF01-2345-4678-9ABC-DEF012345678");
    EXPECT_NE(failed.find("ABCDEF01-2345-4678-9ABC-DEF012345678"), std::string::npos);
    // Extraction shape: a missing file is no text, not an error.
    std::string extracted = worker.request(TestSupport::extractRequest(
        dir.file("missing.txt"), Kind::plainText, TestSupport::generousLimits()));
    EXPECT_EQ(keysOf(extracted), (std::vector<std::string>{"id", "prepared", "extraction"}));
    EXPECT_NE(extracted.find(R"("extraction":{})"), std::string::npos) << extracted;
    // Prepared and recognized shapes, with the result's six keys in their order.
    EXPECT_EQ(keysOf(worker.request(TestSupport::prepareRequest())),
              (std::vector<std::string>{"id", "prepared"}));
    std::string pdf = dir.file("page.pdf");
    TestSupport::writeTextPdf(pdf, {{{"Shape check"}}});
    std::string recognized = worker.request(TestSupport::recognizeRequest(pdf));
    EXPECT_EQ(keysOf(recognized), (std::vector<std::string>{"id", "prepared", "result"}));
    auto result = recognized.substr(recognized.find(R"("result":)") + 9);
    EXPECT_EQ(keysOf(result.substr(0, result.size() - 1)),
              (std::vector<std::string>{"text", "totalPages", "processedPages", "pageLimitReached",
                                        "outputTruncated", "hasRecognizedText"}));
    expectQuietExit(worker);
}

TEST(WorkerRequests, AnswersRecognitionWithoutItsModuleAndGoesOn) {
    // A copy of the worker without the recognition library beside it.
    TestSupport::TempDir dir;
    std::string copy = dir.write("QuenlyOCRWorker", TestSupport::readFile(QUENLY_WORKER_PATH));
    ASSERT_EQ(::chmod(copy.c_str(), 0700), 0);
    std::string note = dir.write("note.txt", "still here");
    Worker worker(copy);
    const std::string failed =
        R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","prepared":false,"error":{"recognitionFailed":{"_0":"Local recognition did not complete. Retry the item."}}})";
    EXPECT_EQ(worker.request(TestSupport::prepareRequest()), failed);
    EXPECT_EQ(worker.request(TestSupport::recognizeRequest(note)), failed);
    // Path checks come first: a refusal never needs the recognizer.
    EXPECT_NE(worker.request(TestSupport::recognizeRequest("note.txt"))
                  .find("Local recognition requires a saved file."),
              std::string::npos);
    EXPECT_NE(worker
                  .request(TestSupport::extractRequest(note, Kind::plainText,
                                                       TestSupport::generousLimits()))
                  .find(R"("extraction":{"text":"still here"})"),
              std::string::npos);
    expectQuietExit(worker);
}

TEST(WorkerLifetime, EndsQuietlyWhenItsReaderGoesAway) {
    Worker worker;
    worker.closeOutput();
    worker.send(refusal(kIdA) + "\n");
    EXPECT_EQ(worker.finish(), 0);  // a failed write, not a SIGPIPE death
    EXPECT_EQ(worker.errors(), "");
}

bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string pidField, comm, state;
    stat >> pidField >> comm >> state;
    return state == "Z" || state == "X";
}

TEST(WorkerLifetime, EndsWithinASecondOfItsParentsDeath) {
    // An intermediate process starts the worker, then is killed; our stdin pipe
    // stays open, so only the parent watch can end the worker.
    ChildProcess::Options options;
    options.executable = "/bin/sh";
    // (An asynchronous list would get /dev/null as stdin unless redirected.)
    options.arguments = {"-c", "exec 3<&0; \"$0\" 0<&3 3<&- & echo $!; exec sleep 600 3<&-",
                         QUENLY_WORKER_PATH};
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    UniqueFd inputRead(input[0]), inputWrite(input[1]);  // held open to the end
    options.input = ChildProcess::Stream::inherit;
    options.inheritedFds = {{inputRead.get(), 0}};
    options.output = ChildProcess::Stream::pipe;
    auto parent = ChildProcess::spawn(options);
    inputRead.reset();
    ASSERT_TRUE(parent);
    std::string pidText;
    char c;
    while (parent->readOutput(&c, 1) == 1 && c != '\n') pidText += c;
    pid_t worker = static_cast<pid_t>(std::stoi(pidText));
    // Kill the parent only once the worker answers: it has read its parent's id
    // by then (a parent that dies before that is a parent it never knew).
    std::string request = refusal(kIdA) + "\n";
    ASSERT_EQ(::write(inputWrite.get(), request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    int newlines = 0;
    while (newlines < 1 && parent->readOutput(&c, 1) == 1) newlines += c == '\n';
    ASSERT_EQ(newlines, 1);
    ASSERT_FALSE(processEnded(worker));

    parent->kill();
    parent->wait();
    EXPECT_TRUE(TestSupport::eventually([&] { return processEnded(worker); }));
    if (!processEnded(worker)) ::kill(worker, SIGKILL);
}

}  // namespace
