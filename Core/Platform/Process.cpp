/*
 * Answers what the process asks of itself through POSIX calls and /proc: its address-space size
 * and the room left under its limit, its executable's folder, complete writes, and the processor
 * time of the calling thread and of waited-for children. addressSpaceLeft builds on
 * addressSpaceUsed; ignoreBrokenPipe and useOneHeap change process-wide settings.
 */
#include "Core/Platform/Process.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace Process {

std::optional<int64_t> addressSpaceUsed() {
    // The "e" mode opens the file close-on-exec, so a child started meanwhile does not inherit it.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (!statm) return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read) return std::nullopt;
    // statm counts pages: 25,000 pages of 4096 bytes give 102,400,000 bytes.
    return static_cast<int64_t>(pages) * ::sysconf(_SC_PAGESIZE);
}

std::string executableFolder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string folder(path, static_cast<size_t>(n));
    // "/opt/app/worker" gives "/opt/app/"; a path without '/' gives npos + 1, which wraps to 0 and
    // yields an empty string.
    return folder.substr(0, folder.rfind('/') + 1);
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write drops only the bytes written and loops for the rest.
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
    // A failed query and an unlimited address space both read as no limit.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::optional<int64_t> used = addressSpaceUsed();
    if (!used) return std::nullopt;
    return static_cast<int64_t>(limit.rlim_cur) - *used;
}

std::chrono::nanoseconds childrenTime() {
    rusage usage{};
    // A failed query reads as no time spent.
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0) return {};
    auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

std::chrono::nanoseconds threadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace Process
