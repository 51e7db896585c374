#pragma once

// One thread at a time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/UniqueFd.h"

// A child process forked from this one that answers requests with `serve`, one
// at a time, for work that a library cannot stop from inside (one drawing step
// of a document): a request it does not answer within its bounds, throws on or
// dies in ends it (it is killed), and it answers nothing more. The child starts
// with this process's memory as it is at start(), has only the calling thread,
// reads nothing and writes nothing but its answers, and ends without running
// this process's exit handlers or flushing its buffers.
class ForkedServer {
  public:
    using Serve = std::function<std::string(std::string_view request)>;

    // What the child may use: a request it has not answered within `wall` ends
    // it; it may map `addressSpace` bytes beyond what this process mapped when
    // it began.
    struct Bounds {
        std::chrono::milliseconds wall{0};
        int64_t addressSpace = 0;
    };

    // Nothing when no child can be made.
    static std::unique_ptr<ForkedServer> start(const Serve& serve, const Bounds& bounds);
    ForkedServer(const ForkedServer&) = delete;
    ForkedServer& operator=(const ForkedServer&) = delete;
    // Ends the child (its requests end) and waits for it.
    ~ForkedServer();

    // Its answer to `request`; nothing when it failed, and it has ended then.
    std::optional<std::string> ask(std::string_view request);
    bool running() const { return pid_ > 0; }

  private:
    ForkedServer(pid_t pid, UniqueFd requests, UniqueFd answers, const Bounds& bounds)
        : pid_(pid),
          requests_(std::move(requests)),
          answers_(std::move(answers)),
          bounds_(bounds) {}
    // Closes the child's pipes, which ends it unless it is stuck, and waits for it.
    void end();

    pid_t pid_;
    UniqueFd requests_;
    UniqueFd answers_;
    Bounds bounds_;
};
