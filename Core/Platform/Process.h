#pragma once

// Any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What every executable of ours (worker, client, tests, benchmarks) asks of its own
// process, over POSIX.
namespace Process {

// The folder of the running executable, with a trailing slash ("./" when unknown).
std::string executableFolder();

// Writes all of `bytes` to `fd`, resuming after interruptions and short writes:
// 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes);

// A reader that went away then makes a write fail instead of killing us.
void ignoreBrokenPipe();

// Every thread allocates from one heap. Each further heap reserves 64 MiB of
// address space, which counts against an address-space limit: with a thread
// per core, most of a limit would be reserved and never used.
void useOneHeap();

// The processor time the calling thread has used.
std::chrono::nanoseconds threadTime();

// Bytes of address space this process may still map under its limit, or
// nothing when it has none.
std::optional<int64_t> addressSpaceLeft();

// The processor time of the children this process has waited for.
std::chrono::nanoseconds childrenTime();

// What a child process of runInChild() may use: past `wall` it is killed; it may
// map `addressSpace` bytes beyond what this process maps.
struct ChildBounds {
    std::chrono::milliseconds wall{0};
    int64_t addressSpace = 0;
};

// Runs `work` in a child process forked from this one, within `bounds`, and
// returns what it returned; nothing when it threw, died, or passed its bounds.
// For work that a library cannot stop from inside (one drawing step of a
// document): the child is killed instead. The child has only the calling thread,
// reads nothing and writes nothing but its answer, and ends without running
// this process's exit handlers or flushing its buffers.
std::optional<std::string> runInChild(const std::function<std::string()>& work,
                                      const ChildBounds& bounds);

}  // namespace Process
