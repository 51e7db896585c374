#pragma once

// Any thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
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

// Processor-time bounds are set for the optimized build. The sanitized build
// spends about four times as much on the same work, and its bounds are scaled
// alike, so that it reads the same files the same.
#ifdef QUENLY_SANITIZED
inline constexpr int kProcessorTimeScale = 4;
#else
inline constexpr int kProcessorTimeScale = 1;
#endif

// The processor time the calling thread has used.
std::chrono::nanoseconds threadTime();

// The size of this process's address space, from the first field of statm.
std::optional<int64_t> addressSpaceUsed();

// Bytes of address space this process may still map under its limit, or
// nothing when it has none.
std::optional<int64_t> addressSpaceLeft();

// The processor time of the children this process has waited for.
std::chrono::nanoseconds childrenTime();

}  // namespace Process
