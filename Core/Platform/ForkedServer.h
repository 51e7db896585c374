#pragma once

// One thread at a time.

#include <sys/types.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/UniqueFd.h"

// A child process forked from this one, without exec, that answers requests
// with `serve`, one at a time, for work that a library cannot stop from inside
// (one drawing step of a document): a request it does not answer within its
// bounds, throws on or dies in ends it (it is killed), and it answers nothing
// more. The child starts with this process's memory as it is at start(), has
// only the calling thread, reads nothing and writes nothing but its answers,
// and ends without running this process's exit handlers or flushing its buffers.
//
// The fork contract. A lock that another thread holds at fork stays held in the
// child for ever, so start() forks only while every other thread of the process
// is one of kThreadsAllowedAtFork, known to hold nothing the child uses:
//   - "parent-watch" (ParentWatch) sleeps in poll() and touches no lock;
//   - "libvips worker" idles in its pool between the images that the calling
//     thread gives it, and this thread, busy starting the child, gives it none.
// Any other thread (by its name in /proc/self/task) makes start() refuse.
// In the child, `serve` may allocate (the C library makes its heap whole again
// in the child) and may use what the parent built before start(): Poppler's
// global state and fontconfig's current configuration, made before forking so
// that the child only looks fonts up and never loads the configuration again.
// It may not use GLib's main loop, thread pools or GIO, nor libvips, nor start
// threads: their threads are not in the child, and waiting on them waits for ever.
class ForkedServer {
  public:
    using Serve = std::function<std::string(std::string_view request)>;

    // The names of the threads that may live beside the caller at start().
    static constexpr std::array<std::string_view, 2> kThreadsAllowedAtFork = {"parent-watch",
                                                                              "libvips worker"};

    // What the child may use: a request ends it once the child has used
    // `processorTime` of processor time on it (its own clock, so a busy machine
    // does not cut it short), or once the child has used none for `stalled` (a
    // child waiting on something that will not come); it may map `addressSpace`
    // bytes beyond what this process mapped when it began.
    struct Bounds {
        std::chrono::nanoseconds processorTime{0};
        int64_t addressSpace = 0;
        std::chrono::milliseconds stalled{60'000};
    };

    // The names of the process's threads, other than the caller's, that are not
    // allowed at fork (one entry each).
    static std::vector<std::string> threadsNotAllowedAtFork();

    // Nothing when no child can be made, or another thread than those allowed lives.
    static std::unique_ptr<ForkedServer> start(const Serve& serve, const Bounds& bounds);
    ForkedServer(const ForkedServer&) = delete;
    ForkedServer& operator=(const ForkedServer&) = delete;
    // Ends the child (its requests end) and waits for it.
    ~ForkedServer();

    // Its answer to `request`, within the bounds' processor time or `most` of it;
    // nothing when it failed, and it has ended then.
    std::optional<std::string> ask(std::string_view request);
    std::optional<std::string> ask(std::string_view request, std::chrono::nanoseconds most);
    bool running() const { return pid_ > 0; }

    // The processor time the child has used, read while it runs; once it has
    // ended, all it used.
    std::chrono::nanoseconds processorTime() const;

  private:
    ForkedServer(pid_t pid, UniqueFd requests, UniqueFd answers, const Bounds& bounds);
    // Closes the child's pipes, which ends it unless it is stuck, and waits for it.
    void end();

    pid_t pid_;
    UniqueFd requests_;
    UniqueFd answers_;
    Bounds bounds_;
    std::optional<clockid_t> clock_;    // the child's processor clock, where it can be read
    std::chrono::nanoseconds used_{0};  // its whole time, once it has ended
};
