#include "Core/Platform/ForkedServer.h"

#include <dirent.h>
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
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/Platform/Process.h"

namespace {

// Waits for the child; what it used, as its parent is told.
rusage waitFor(pid_t pid) {
    rusage usage{};
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return usage;
}

// The ends of the pipes to every child still served: a child made later must
// not hold them, or a child let go would wait for a request forever. Held
// across fork(), so that the child reads them whole.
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

// How long to wait for the child's next bytes before its bounds are checked
// again; nothing once it is past them.
using NextWait = std::function<std::optional<std::chrono::milliseconds>()>;

// Reads exactly `size` bytes into `out`, for as long as `wait` allows (none: as
// long as it takes). False at the end of data, an error, or when `wait` ends it.
bool readExactly(int fd, size_t size, std::string& out, const NextWait* wait) {
    char piece[1 << 16];
    while (size > 0) {
        if (wait) {
            const std::optional<std::chrono::milliseconds> left = (*wait)();
            if (!left) return false;
            pollfd ready{fd, POLLIN, 0};
            const int n = ::poll(&ready, 1, static_cast<int>(left->count()));
            if (n < 0 && errno != EINTR) return false;
            if (n <= 0) continue;
        }
        const ssize_t n = ::read(fd, piece, std::min(size, sizeof piece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(piece, static_cast<size_t>(n));
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> readMessage(int fd, const NextWait* wait) {
    std::string prefix;
    if (!readExactly(fd, sizeof(uint64_t), prefix, wait)) return std::nullopt;
    uint64_t length = 0;
    std::memcpy(&length, prefix.data(), sizeof length);
    std::string message;
    if (!readExactly(fd, static_cast<size_t>(length), message, wait)) return std::nullopt;
    return message;
}

std::chrono::nanoseconds durationOf(const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

// A process's user and system time from /proc, in clock ticks: where its
// processor clock cannot be read directly.
std::optional<std::chrono::nanoseconds> statTime(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return std::nullopt;
    // The name, in parentheses, may hold anything: the fields follow its last ')'.
    const char* rest = std::strrchr(line, ')');
    unsigned long long user = 0, system = 0;
    if (!rest || std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                             &user, &system) != 2)
        return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return std::chrono::nanoseconds(std::chrono::seconds(1)) * static_cast<int64_t>(user + system) /
           ticks;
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
        while (std::optional<std::string> request = readMessage(requests, nullptr))
            if (!writeMessage(answers, serve(*request))) ::_exit(2);
        ::_exit(0);
    } catch (...) {
        ::_exit(2);
    }
}

}  // namespace

std::vector<std::string> ForkedServer::threadsNotAllowedAtFork() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return {"(threads unknown)"};
    const std::string self = std::to_string(::gettid());
    std::vector<std::string> others;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::FILE* comm = std::fopen(("/proc/self/task/" + tid + "/comm").c_str(), "re");
        if (!comm) continue;  // it has ended since
        char name[64] = {};
        const bool read = std::fgets(name, sizeof name, comm) != nullptr;
        std::fclose(comm);
        std::string_view named = read ? std::string_view(name) : std::string_view();
        if (named.ends_with('\n')) named.remove_suffix(1);
        if (std::find(kThreadsAllowedAtFork.begin(), kThreadsAllowedAtFork.end(), named) ==
            kThreadsAllowedAtFork.end())
            others.emplace_back(named);
    }
    ::closedir(tasks);
    return others;
}

ForkedServer::ForkedServer(pid_t pid, UniqueFd requests, UniqueFd answers, const Bounds& bounds)
    : pid_(pid), requests_(std::move(requests)), answers_(std::move(answers)), bounds_(bounds) {
    clockid_t clock{};
    if (::clock_getcpuclockid(pid, &clock) == 0) clock_ = clock;
}

std::unique_ptr<ForkedServer> ForkedServer::start(const Serve& serve, const Bounds& bounds) {
    if (!threadsNotAllowedAtFork().empty()) return nullptr;
    int requestEnds[2], answerEnds[2];
    if (::pipe2(requestEnds, O_CLOEXEC) != 0) return nullptr;
    UniqueFd requestRead(requestEnds[0]), requestWrite(requestEnds[1]);
    if (::pipe2(answerEnds, O_CLOEXEC) != 0) return nullptr;
    UniqueFd answerRead(answerEnds[0]), answerWrite(answerEnds[1]);
    const pid_t parent = ::getpid();
    std::unique_lock<std::mutex> lock(serversMutex);
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // The lock was taken by this thread before forking: the ends are whole.
        for (int fd : serverEnds) ::close(fd);
        lock.unlock();
        requestWrite.reset();
        answerRead.reset();
        serveInChild(serve, bounds, parent, requestRead.get(), answerWrite.get());
    }
    serverEnds.push_back(requestWrite.get());
    serverEnds.push_back(answerRead.get());
    lock.unlock();
    return std::unique_ptr<ForkedServer>(
        new ForkedServer(pid, std::move(requestWrite), std::move(answerRead), bounds));
}

ForkedServer::~ForkedServer() {
    // Its end of data ends it. It is waited for here, so that its time and
    // memory count as this process's children's.
    end();
}

std::optional<std::string> ForkedServer::ask(std::string_view request) {
    return ask(request, bounds_.processorTime);
}

std::optional<std::string> ForkedServer::ask(std::string_view request,
                                             std::chrono::nanoseconds most) {
    using std::chrono::milliseconds;
    if (pid_ <= 0) return std::nullopt;
    const std::chrono::nanoseconds limit = processorTime() + most;
    std::chrono::nanoseconds seen = processorTime();
    auto movedAt = std::chrono::steady_clock::now();
    const NextWait wait = [&]() -> std::optional<milliseconds> {
        const std::chrono::nanoseconds used = processorTime();
        if (used >= limit) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (used > seen) {
            seen = used;
            movedAt = now;
        }
        const auto stillFor = bounds_.stalled - (now - movedAt);
        if (stillFor <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        // The child's clock runs no faster than the wall's per thread it has:
        // its limit is looked at again before it could be passed by much.
        const milliseconds untilLimit = std::chrono::ceil<milliseconds>(limit - used);
        return std::clamp(std::min(untilLimit, std::chrono::ceil<milliseconds>(stillFor)),
                          milliseconds(1), milliseconds(100));
    };
    std::optional<std::string> answer;
    if (writeMessage(requests_.get(), request)) answer = readMessage(answers_.get(), &wait);
    if (!answer) {
        ::kill(pid_, SIGKILL);
        end();
    }
    return answer;
}

std::chrono::nanoseconds ForkedServer::processorTime() const {
    if (pid_ <= 0) return used_;
    timespec now{};
    if (clock_ && ::clock_gettime(*clock_, &now) == 0)
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return statTime(pid_).value_or(used_);
}

void ForkedServer::end() {
    if (pid_ <= 0) return;
    forgetServerEnds({requests_.get(), answers_.get()});
    requests_.reset();
    answers_.reset();
    const rusage usage = waitFor(std::exchange(pid_, -1));
    used_ = durationOf(usage.ru_utime) + durationOf(usage.ru_stime);
}
