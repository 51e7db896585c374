#pragma once

// Shared pieces of the fuzz targets: a scratch file per process for the readers
// that take a path, and the invariant check that stops the run on a violation.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace FuzzSupport {

// Aborts with `what` so libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

// One file per process and suffix, rewritten for every input; in /dev/shm when
// there is one, so the readers' file checks and reads cost no disk.
inline std::string scratchPath(const char* suffix) {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/quenly-fuzz-" + std::to_string(getpid()) + suffix;
}

inline std::string writeScratch(std::string_view bytes, const char* suffix) {
    std::string path = scratchPath(suffix);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fail("scratch file not writable");
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        fail("scratch file short write");
    std::fclose(file);
    return path;
}

}  // namespace FuzzSupport
