#include "Core/Platform/Process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/Platform/UniqueFd.h"

namespace Process {

namespace {

// The size of this process's address space, from the first field of statm.
std::optional<int64_t> addressSpaceUsed() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm) return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read) return std::nullopt;
    return static_cast<int64_t>(pages) * ::sysconf(_SC_PAGESIZE);
}

// Children whose answer came whole and who are still ending: an ending child
// unmaps the whole address space it shares with us, which takes as long as
// drawing a page. They are waited for at the next child's start.
std::mutex endingMutex;
std::vector<pid_t> ending;  // guarded by endingMutex

void waitFor(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

void waitForEnding() {
    std::lock_guard<std::mutex> lock(endingMutex);
    for (pid_t pid : ending) waitFor(pid, nullptr);
    ending.clear();
}

// A child that is killed and waited for unless its answer came whole.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitFor(pid_, nullptr);
    }
    // Its answer came whole: it is left to end, and waited for later.
    void answered() {
        std::lock_guard<std::mutex> lock(endingMutex);
        ending.push_back(std::exchange(pid_, -1));
    }

  private:
    pid_t pid_;
};

[[noreturn]] void runChild(const std::function<std::string()>& work, const ChildBounds& bounds,
                           int out) {
    // Nothing but the answer leaves the child: the parent's standard streams
    // carry its own protocol.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) ::_exit(2);
    for (int fd : {0, 1, 2})
        if (::dup2(null, fd) < 0) ::_exit(2);
    rlimit limit{};
    const std::optional<int64_t> used = addressSpaceUsed();
    if (!used || ::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    const auto wanted = static_cast<rlim_t>(*used + bounds.addressSpace);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    try {
        // The answer's length first: the parent knows it whole without waiting for
        // the child's end.
        const std::string answer = work();
        const uint64_t length = answer.size();
        const bool written = writeAll(out, std::string_view(reinterpret_cast<const char*>(&length),
                                                            sizeof length)) == 0 &&
                             writeAll(out, answer) == 0;
        ::_exit(written ? 0 : 2);
    } catch (...) {
        ::_exit(2);
    }
}

}  // namespace

std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string folder(path, static_cast<size_t>(n));
    return folder.substr(0, folder.rfind('/') + 1);
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

void ignoreBrokenPipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

void useOneHeap() {
    ::mallopt(M_ARENA_MAX, 1);
}

std::optional<int64_t> addressSpaceLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::optional<int64_t> used = addressSpaceUsed();
    if (!used) return std::nullopt;
    return static_cast<int64_t>(limit.rlim_cur) - *used;
}

std::chrono::nanoseconds childrenTime() {
    rusage usage{};
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0) return {};
    auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

std::optional<std::string> runInChild(const std::function<std::string()>& work,
                                      const ChildBounds& bounds) {
    waitForEnding();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd in(ends[0]), out(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        in.release();
        runChild(work, bounds, out.get());
    }
    Child child(pid);
    out.reset();
    std::string received;
    char piece[1 << 16];
    constexpr size_t kPrefix = sizeof(uint64_t);
    for (;;) {
        if (received.size() >= kPrefix) {
            uint64_t length = 0;
            std::memcpy(&length, received.data(), kPrefix);
            if (received.size() - kPrefix == length) {
                child.answered();
                return received.substr(kPrefix);
            }
            if (received.size() - kPrefix > length) return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd wait{in.get(), POLLIN, 0};
        const int ready =
            ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(in.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // ended before its answer was whole
        received.append(piece, static_cast<size_t>(n));
    }
}

std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace Process
