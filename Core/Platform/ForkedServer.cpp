#include "Core/Platform/ForkedServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/Platform/Process.h"

namespace {

void waitFor(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The ends of the pipes to every child still served: a child made later must
// not hold them, or a child let go would wait for a request forever.
std::mutex serversMutex;
std::vector<int> serverEnds;  // guarded by serversMutex

void forgetServerEnds(std::initializer_list<int> fds) {
    std::lock_guard<std::mutex> lock(serversMutex);
    for (int fd : fds) std::erase(serverEnds, fd);
}

// Length-prefixed messages over a pipe: the length as 8 bytes, then the bytes.
bool writeMessage(int fd, std::string_view message) {
    const uint64_t length = message.size();
    return Process::writeAll(
               fd, std::string_view(reinterpret_cast<const char*>(&length), sizeof length)) == 0 &&
           Process::writeAll(fd, message) == 0;
}

// Reads exactly `size` bytes into `out`, waiting until `deadline` at most (none:
// as long as it takes). False at the end of data, an error or the deadline.
bool readExactly(int fd, size_t size, std::string& out,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    char piece[1 << 16];
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wait{fd, POLLIN, 0};
            const int ready =
                ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
        }
        const ssize_t n = ::read(fd, piece, std::min(size, sizeof piece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(piece, static_cast<size_t>(n));
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> readMessage(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string prefix;
    if (!readExactly(fd, sizeof(uint64_t), prefix, deadline)) return std::nullopt;
    uint64_t length = 0;
    std::memcpy(&length, prefix.data(), sizeof length);
    std::string message;
    if (!readExactly(fd, static_cast<size_t>(length), message, deadline)) return std::nullopt;
    return message;
}

[[noreturn]] void serveInChild(const ForkedServer::Serve& serve, const ForkedServer::Bounds& bounds,
                               pid_t parent, int requests, int answers) {
    // It ends with the thread that made it, also when that one is killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(2);
    // Nothing but answers leaves the child: the parent's standard streams carry
    // its own protocol.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) ::_exit(2);
    for (int fd : {0, 1, 2})
        if (::dup2(null, fd) < 0) ::_exit(2);
    rlimit limit{};
    const std::optional<int64_t> used = Process::addressSpaceUsed();
    if (!used || ::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    const auto wanted = static_cast<rlim_t>(*used + bounds.addressSpace);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    try {
        while (std::optional<std::string> request = readMessage(requests, std::nullopt))
            if (!writeMessage(answers, serve(*request))) ::_exit(2);
        ::_exit(0);
    } catch (...) {
        ::_exit(2);
    }
}

}  // namespace

std::unique_ptr<ForkedServer> ForkedServer::start(const Serve& serve, const Bounds& bounds) {
    int requestEnds[2], answerEnds[2];
    if (::pipe2(requestEnds, O_CLOEXEC) != 0) return nullptr;
    UniqueFd requestRead(requestEnds[0]), requestWrite(requestEnds[1]);
    if (::pipe2(answerEnds, O_CLOEXEC) != 0) return nullptr;
    UniqueFd answerRead(answerEnds[0]), answerWrite(answerEnds[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // Only the calling thread lives on, so the ends cannot change under us.
        for (int fd : serverEnds) ::close(fd);
        requestWrite.reset();
        answerRead.reset();
        serveInChild(serve, bounds, parent, requestRead.get(), answerWrite.get());
    }
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        serverEnds.push_back(requestWrite.get());
        serverEnds.push_back(answerRead.get());
    }
    return std::unique_ptr<ForkedServer>(
        new ForkedServer(pid, std::move(requestWrite), std::move(answerRead), bounds));
}

ForkedServer::~ForkedServer() {
    // Its end of data ends it. It is waited for here, so that its time and
    // memory count as this process's children's.
    end();
}

std::optional<std::string> ForkedServer::ask(std::string_view request) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + bounds_.wall;
    std::optional<std::string> answer;
    if (writeMessage(requests_.get(), request)) answer = readMessage(answers_.get(), deadline);
    if (!answer) {
        ::kill(pid_, SIGKILL);
        end();
    }
    return answer;
}

void ForkedServer::end() {
    if (pid_ <= 0) return;
    forgetServerEnds({requests_.get(), answers_.get()});
    requests_.reset();
    answers_.reset();
    waitFor(std::exchange(pid_, -1));
}
