#pragma once

// Any thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/UniqueFd.h"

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

// What a ForkedServer's child may use: a request it has not answered within
// `wall` ends it; it may map `addressSpace` bytes beyond what this process
// mapped when it began.
struct ChildBounds {
    std::chrono::milliseconds wall{0};
    int64_t addressSpace = 0;
};

// A child process forked from this one that answers requests with `serve`, one
// at a time, for work that a library cannot stop from inside (one drawing step
// of a document): a request it does not answer within its bounds, throws on or
// dies in ends it (it is killed), and it answers nothing more. The child starts
// with this process's memory as it is at start(), has only the calling thread,
// reads nothing and writes nothing but its answers, and ends without running
// this process's exit handlers or flushing its buffers. One thread at a time.
class ForkedServer {
  public:
    using Serve = std::function<std::string(std::string_view request)>;

    // Nothing when no child can be made.
    static std::unique_ptr<ForkedServer> start(const Serve& serve, const ChildBounds& bounds);
    ForkedServer(const ForkedServer&) = delete;
    ForkedServer& operator=(const ForkedServer&) = delete;
    // Ends the child (its requests end) and waits for it.
    ~ForkedServer();

    // Its answer to `request`; nothing when it failed, and it has ended then.
    std::optional<std::string> ask(std::string_view request);
    bool running() const { return pid_ > 0; }

  private:
    ForkedServer(pid_t pid, UniqueFd requests, UniqueFd answers, const ChildBounds& bounds)
        : pid_(pid),
          requests_(std::move(requests)),
          answers_(std::move(answers)),
          bounds_(bounds) {}
    // Closes the child's pipes, which ends it unless it is stuck, and waits for it.
    void end();

    pid_t pid_;
    UniqueFd requests_;
    UniqueFd answers_;
    ChildBounds bounds_;
};

}  // namespace Process
