#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/FileSystem.h"
#include "Core/Platform/ForkedServer.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/UniqueFd.h"
#include "Core/Platform/Uuid.h"
#include "Core/Platform/XmlEvents.h"
#include "Tests/Support/TestSupport.h"

namespace {

// --- Paths ------------------------------------------------------------------

TEST(PlatformPaths, StandardizeIsLexical) {
    struct Case {
        const char* path;
        const char* standard;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a//b///c/", "/a/b/c"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/../../a", "/a"},  // nothing above the root
        {"/", "/"},
        {"a/../..", ".."},  // relative paths keep what they cannot climb
        {"../a/../../b", "../../b"},
        {"./", "."},
        {"", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSystem::standardize(c.path), c.standard) << c.path;
}

TEST(PlatformPaths, LastComponentAndExtension) {
    struct Case {
        const char* path;
        const char* last;
        const char* extension;
    };
    const Case cases[] = {
        {"/a/b/scan.PDF", "scan.PDF", "PDF"},
        {"/a/b/archive.tar.gz", "archive.tar.gz", "gz"},
        {"/a/b/folder/", "folder", ""},
        {"/a/.hidden", ".hidden", ""},  // a leading dot names a hidden file
        {"/a/name.", "name.", ""},
        {"/a.d/name", "name", ""},  // a dot in a folder is no extension
        {"name.txt", "name.txt", "txt"},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystem::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(FileSystem::pathExtension(c.path), c.extension) << c.path;
    }
}

TEST(PlatformPaths, ResolveFollowsLinksEvenToAMissingFile) {
    TestSupport::TempDir dir;
    std::string real = FileSystem::resolve(dir.path());
    ASSERT_EQ(::mkdir((real + "/folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((real + "/folder").c_str(), (real + "/link").c_str()), 0);
    dir.write("folder/file.txt", "x");
    struct Case {
        std::string path;
        std::string resolved;
    };
    const Case cases[] = {
        {real + "/link/file.txt", real + "/folder/file.txt"},
        {real + "/link/missing.txt", real + "/folder/missing.txt"},
        {real + "/link/../folder/./file.txt", real + "/folder/file.txt"},  // ".." is lexical
        {"/nonexistent-folder/x/y", "/nonexistent-folder/x/y"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSystem::resolve(c.path), c.resolved) << c.path;
}

// --- Identifiers -------------------------------------------------------------

TEST(PlatformUuid, ParsesOnlyTheCanonicalTextForm) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0f8fad5bd9cb469fa16570867728950e", false},  // no hyphens
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},    // one digit short
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},  // one too many
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"0f8fad5b_d9cb-469f-a165-70867728950e", false},
        {std::string("0f8fad5b-d9cb-469f-a165-70867728950\0", 36), false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Uuid::parse(c.text).has_value(), c.valid) << c.text;
}

TEST(PlatformUuid, WritesUpperCaseAndRoundTrips) {
    auto id = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->string(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(Uuid::parse(id->string()), id);
    Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(Uuid::parse(a.string()), a);
}

// --- XML events --------------------------------------------------------------

// The events of one parse as text: <name attr=value>, "text", </name>.
struct Recorder : XmlEvents::Handler {
    std::string events;
    const char* stopAt = nullptr;  // stops after the start of this element
    void startElement(std::string_view name, const XmlEvents::Attributes& attributes) override {
        events += "<" + std::string(name);
        if (auto id = attributes.findLocal("id")) events += " id=" + std::string(*id);
        if (auto val = attributes.find("w:val")) events += " w:val=" + std::string(*val);
        events += ">";
        if (stopAt && name == stopAt) stop();
    }
    void endElement(std::string_view name) override { events += "</" + std::string(name) + ">"; }
    void characters(std::string_view text) override { events += "\"" + std::string(text) + "\""; }
};

TEST(PlatformXmlEvents, EventsInDocumentOrder) {
    struct Case {
        const char* name;
        std::string xml;
        bool parsed;
        std::string events;
        const char* stopAt = nullptr;
    };
    const Case cases[] = {
        {"names as written", "<w:p><w:t>a</w:t></w:p>", true, "<w:p><w:t>\"a\"</w:t></w:p>"},
        {"attributes by name and by local name", R"(<r r:id="7" w:val="x" val="y"/>)", true,
         "<r id=7 w:val=x></r>"},
        {"references replaced", "<t>&lt;&amp;&#x41;&#66;</t>", true, "<t>\"<\"\"&\"\"A\"\"B\"</t>"},
        {"internal entities expanded", R"(<!DOCTYPE t [<!ENTITY e "word">]><t>&e;</t>)", true,
         "<t>\"word\"</t>"},
        {"external entities never loaded",
         R"(<!DOCTYPE t [<!ENTITY e SYSTEM "file:///etc/hostname">]><t>a&e;b</t>)", true,
         "<t>\"a\"\"b\"</t>"},
        {"read as UTF-8 whatever is declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>\xC3\xA9</t>", true,
         "<t>\"\xC3\xA9\"</t>"},
        {"an end tag closes the element it names and those inside it", "<a><b>x</a>", false,
         "<a><b>\"x\"</b></a>"},
        {"text without markup is text", "plain", false, "\"plain\""},
        {"stopped by the handler", "<a><b>x</b><c/></a>", true, "<a><b>", "b"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.stopAt = c.stopAt;
        EXPECT_EQ(XmlEvents::parse(c.xml, recorder), c.parsed) << c.name;
        EXPECT_EQ(recorder.events, c.events) << c.name;
    }
}

// Elements nested to the depth cap are read as they are; deeper ones are
// flattened to one level below it, their text kept, and what follows them is
// read as before.
TEST(PlatformXmlEvents, NestingPastTheDepthCapIsFlattened) {
    constexpr size_t cap = XmlEvents::kMaximumDepth;
    for (size_t depth : {cap - 1, cap, cap + 1, size_t{100'000}}) {
        std::string xml;
        for (size_t i = 0; i < depth; ++i) xml += i % 2 ? "<e id='a&amp;b'>" : "<e>";
        xml += "deep";
        for (size_t i = 0; i < depth; ++i) xml += "</e>";
        xml = "<r>" + xml + "<p>after</p></r>";
        struct Counter : XmlEvents::Handler {
            size_t starts = 0, ends = 0, open = 0, deepest = 0, ids = 0;
            std::string text;
            void startElement(std::string_view, const XmlEvents::Attributes& a) override {
                ++starts;
                deepest = std::max(deepest, ++open);
                ids += a.findLocal("id") == "a&b";
            }
            void endElement(std::string_view) override {
                ++ends;
                --open;
            }
            void characters(std::string_view chunk) override { text += chunk; }
        } counter;
        EXPECT_EQ(XmlEvents::parse(xml, counter), depth < cap) << depth;
        EXPECT_EQ(counter.starts, depth + 2) << depth;
        EXPECT_EQ(counter.ends, depth + 2) << depth;
        EXPECT_EQ(counter.ids, depth / 2) << depth;
        EXPECT_EQ(counter.deepest, std::min(depth + 1, cap + 1)) << depth;
        EXPECT_EQ(counter.text, "deepafter") << depth;
    }
}

// Damage at the start, in the middle and at the end of a part costs the
// construct it breaks and no more; the events stay balanced.
TEST(PlatformXmlEvents, DamageCostsOnlyWhatItBreaks) {
    struct Kind {
        const char* name;
        std::string damaged;  // stands for <b>x</b>
        std::string events;
    };
    const Kind kinds[] = {
        {"empty element written with a space", "<b>x</b><i/ >", "<b>\"x\"</b><i></i>"},
        {"attribute without quotes", "<b id=7>x</b>", "<b id=7>\"x\"</b>"},
        {"attribute named twice", "<b id='1' id='2'>x</b>", "<b id=1>\"x\"</b>"},
        {"attributes run together", "<b w:val='v'id='1'>x</b>", "<b id=1 w:val=v>\"x\"</b>"},
        {"a '<' in an attribute value", "<b id='a<c'>x</b>", "<b id=a<c>\"x\"</b>"},
        {"a lone '&' in text", "<b>x & y</b>", "<b>\"x \"\"&\"\" y\"</b>"},
        {"a lone '<' in text", "<b>x < y</b>", "<b>\"x \"\"<\"\" y\"</b>"},
        {"an entity no document type declares", "<b>x&nbsp;y</b>", "<b>\"x\"\"y\"</b>"},
        {"a character no document may hold", "<b>x\x01y</b>", "<b>\"x\"\"y\"</b>"},
        {"a NUL", std::string("<b>x\0y</b>", 10), "<b>\"x\"\"y\"</b>"},
        {"an end tag of an element not open", "<b>x</c></b>", "<b>\"x\"</b>"},
        {"an end tag missing", "<b><c>x</b>", "<b><c>\"x\"</c></b>"},
        {"an end tag without a name", "<b>x</ b></b>", "<b>\"x\"</b>"},
        {"a comment with a double hyphen", "<b>x</b><!-- a -- b -->", "<b>\"x\"</b>"},
        {"a tag cut short by the next", "<b id='1'<c/>x</b>", "<b id=1><c></c>\"x\"</b>"},
    };
    const std::string parts[] = {"<a>1</a>", "<m>5</m>", "<z>9</z>"};
    const std::string partEvents[] = {"<a>\"1\"</a>", "<m>\"5\"</m>", "<z>\"9\"</z>"};
    for (const auto& kind : kinds) {
        for (int place = 0; place < 3; ++place) {
            std::string xml = "<r>", events = "<r>";
            for (int part = 0; part < 3; ++part) {
                xml += part == place ? kind.damaged : parts[part];
                events += part == place ? kind.events : partEvents[part];
            }
            xml += "</r>";
            events += "</r>";
            Recorder recorder;
            EXPECT_FALSE(XmlEvents::parse(xml, recorder)) << kind.name << " " << place;
            EXPECT_EQ(recorder.events, events) << kind.name << " " << place;
        }
    }
}

// --- Bounded reads -----------------------------------------------------------

// Files either side of the system read's size, once and several times over,
// read whole, as a prefix, and in two reads that split a chunk: byte for byte.
TEST(PlatformReadFile, ReadsAcrossItsChunksByteForByte) {
    const auto chunk = static_cast<size_t>(FileSystem::kReadChunk);
    std::string pattern;
    for (int line = 0; pattern.size() < 3 * chunk + 1; ++line)
        pattern += std::to_string(line) + "\n";
    TestSupport::TempDir dir;
    for (size_t size : {chunk - 1, chunk, chunk + 1, 3 * chunk + 1}) {
        const std::string bytes = pattern.substr(0, size);
        const std::string path = dir.write("file", bytes);
        auto file = FileSystem::ReadFile::open(path);
        ASSERT_TRUE(file);
        auto whole = file->read(static_cast<int64_t>(size) + 10);
        EXPECT_TRUE(whole && *whole == bytes) << size;

        file = FileSystem::ReadFile::open(path);
        auto first = file->read(static_cast<int64_t>(size - 1));
        auto rest = file->read(static_cast<int64_t>(chunk));
        ASSERT_TRUE(first && rest) << size;
        EXPECT_TRUE(*first == bytes.substr(0, size - 1)) << size;
        EXPECT_EQ(*rest, bytes.substr(size - 1)) << size;
    }
}

TEST(PlatformXmlEvents, LocalNames) {
    EXPECT_EQ(XmlEvents::localName("w:p"), "p");
    EXPECT_EQ(XmlEvents::localName("p"), "p");
    EXPECT_EQ(XmlEvents::localName("a:b:c"), "c");
    EXPECT_EQ(XmlEvents::localName(""), "");
}

// --- Child processes ---------------------------------------------------------

// Whether descriptor `fd` is open in a child started with `inherited`.
bool openInChild(int fd, const std::vector<std::pair<int, int>>& inherited) {
    ChildProcess::Options options;
    options.executable = "/usr/bin/test";
    options.arguments = {"-e", "/proc/self/fd/" + std::to_string(fd)};
    options.output = ChildProcess::Stream::null;
    options.inheritedFds = inherited;
    auto child = ChildProcess::spawn(options);
    if (!child) return false;
    int status = child->wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child gets the descriptors it is given and nothing else this process holds.
TEST(PlatformChildProcess, ChildrenSeeOnlyTheDescriptorsHandedToThem) {
    UniqueFd leaked(::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40));  // no O_CLOEXEC
    UniqueFd handed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(leaked.get(), 40);
    struct Case {
        const char* name;
        int fd;
        std::vector<std::pair<int, int>> inherited;
        bool open;
    };
    const Case cases[] = {
        {"handed as 3", 3, {{handed.get(), 3}}, true},
        {"handed under another number", 9, {{handed.get(), 9}}, true},
        {"two handed", 5, {{handed.get(), 4}, {handed.get(), 5}}, true},
        {"not handed", 3, {}, false},
        {"opened without O_CLOEXEC", leaked.get(), {}, false},
        {"a number above every handed one", leaked.get(), {{handed.get(), 3}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(openInChild(c.fd, c.inherited), c.open) << c.name;
}

}  // namespace

// A forked server: one child answering in turn, each answer whole at any size;
// a request it throws on, runs past its processor time, stalls on or maps past
// its memory for ends it; never a word on our standard output; its processor
// time read while it runs and counted once it has ended.
TEST(PlatformForkedServer, AnswersWholeUntilARequestEndsIt) {
    using std::chrono::milliseconds;
    const ForkedServer::Bounds bounds{milliseconds(20'000), int64_t{256} << 20};
    int served = 0;  // the child's own count
    auto server = ForkedServer::start(
        [&](std::string_view request) {
            ++served;
            if (request == "stray") return std::string(::write(1, "stray", 5) == 5 ? "ok" : "no");
            return std::to_string(served) + std::string(std::stoul(std::string(request)), 'p');
        },
        bounds);
    ASSERT_TRUE(server);
    int expected = 0;
    for (size_t size : {size_t{0}, size_t{1} << 16, (size_t{1} << 16) + 1, size_t{16} << 20})
        EXPECT_EQ(std::to_string(++expected) + std::string(size, 'p'),
                  server->ask(std::to_string(size)))
            << size;
    EXPECT_EQ(0, served) << "the work is done in the child";

    // What the child writes to its standard output never reaches ours.
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC | O_NONBLOCK));
    UniqueFd read(ends[0]), write(ends[1]), saved(::dup(1));
    ASSERT_EQ(1, ::dup2(write.get(), 1));
    const auto answer = server->ask("stray");
    ::dup2(saved.get(), 1);
    EXPECT_EQ(std::optional<std::string>("ok"), answer);
    char stray[8];
    EXPECT_EQ(-1, ::read(read.get(), stray, sizeof stray));

    // "spin" runs past its processor time whatever the machine's load; "hang"
    // uses none and is taken for stuck.
    for (const std::string_view ending : {"throw", "spin", "hang", "grow"}) {
        // The sanitizer's allocator reports an allocation past the limit and
        // aborts, rather than throwing.
        if (TestSupport::kSanitized && ending == "grow") continue;
        ForkedServer::Bounds tight = bounds;
        if (ending == "spin") tight.processorTime = milliseconds(200);
        if (ending == "hang") tight.stalled = milliseconds(200);
        auto one = ForkedServer::start(
            [&](std::string_view request) {
                if (request == "throw") throw std::runtime_error("no");
                if (request == "spin")  // with a side effect, or it may be taken to end
                    for (volatile unsigned spins = 0;;) {
                        spins = spins + 1;
                    }
                if (request == "hang")
                    for (;;) ::pause();
                std::vector<char> big(size_t{1} << 30, 'x');  // far past its memory
                return std::string(1, big.back());
            },
            tight);
        ASSERT_TRUE(one);
        EXPECT_EQ(std::nullopt, one->ask(ending)) << ending;
        EXPECT_FALSE(one->running()) << ending;
        EXPECT_EQ(std::nullopt, one->ask("0")) << ending;
        if (ending == "spin") {
            EXPECT_GE(one->processorTime(), milliseconds(200));
        }
    }

    // A child's processor time is read while it lives, and counts as this
    // process's children's once the server is let go. The first server is let
    // go while a later one lives: the later child must not keep the first one
    // waiting for a request.
    const auto before = Process::childrenTime();
    auto spinning = ForkedServer::start(
        [](std::string_view) {
            const auto start = Process::threadTime();
            while (Process::threadTime() - start < milliseconds(50)) {
            }
            return std::string("spun");
        },
        bounds);
    ASSERT_TRUE(spinning);
    EXPECT_EQ(std::optional<std::string>("spun"), spinning->ask(""));
    EXPECT_TRUE(spinning->running());
    const auto live = spinning->processorTime();
    EXPECT_GE(live, milliseconds(50));
    server.reset();
    spinning.reset();
    EXPECT_GE(Process::childrenTime() - before, live);
}

// Only the threads named in the fork contract may live beside the one that
// forks: any other makes the server refuse to start, named in the refusal.
TEST(PlatformForkedServer, RefusesToForkBesideAThreadNotAllowed) {
    const auto serve = [](std::string_view request) { return std::string(request); };
    const ForkedServer::Bounds bounds{std::chrono::seconds(20), int64_t{256} << 20};
    ASSERT_EQ(std::vector<std::string>{}, ForkedServer::threadsNotAllowedAtFork());
    for (const char* name : {"", "helper", "parent-watch", "libvips worker"}) {
        std::mutex mutex;
        std::condition_variable changed;
        bool named = false, done = false;
        std::thread other([&] {
            if (*name) ::pthread_setname_np(::pthread_self(), name);
            std::unique_lock<std::mutex> lock(mutex);
            named = true;
            changed.notify_all();
            changed.wait(lock, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return named; });
        }
        const bool allowed =
            std::string_view(name) == "parent-watch" || std::string_view(name) == "libvips worker";
        EXPECT_EQ(allowed, ForkedServer::threadsNotAllowedAtFork().empty()) << name;
        auto server = ForkedServer::start(serve, bounds);
        EXPECT_EQ(allowed, server != nullptr) << name;
        if (server) {
            EXPECT_EQ(std::optional<std::string>("ok"), server->ask("ok")) << name;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        other.join();
    }
    EXPECT_TRUE(ForkedServer::start(serve, bounds)) << "once the other thread has ended";
}
