#pragma once

// Any thread; one ChildProcess is used by one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Core/Platform/UniqueFd.h"

// A child started with posix_spawn and an argv (never a shell). Each standard
// stream is the parent's own, a pipe to us, or /dev/null. The destructor kills
// and reaps a child that was not waited for, so none outlives its owner. A child
// started in a session of its own is also the leader of its process group: kill
// and wait then reach everything it started that stayed in that group.
class ChildProcess {
  public:
    enum class Stream { inherit, pipe, null };

    struct Options {
        std::string executable;              // absolute path, run as is
        std::vector<std::string> arguments;  // argv[1...]
        Stream input = Stream::null;
        Stream output = Stream::pipe;
        Stream error = Stream::null;
        // Extra descriptors the child keeps: parent fd -> child fd. Every other
        // descriptor above 2 is closed in the child.
        std::vector<std::pair<int, int>> inheritedFds;
        // The child's environment ("NAME=value" entries); nothing inherits ours.
        std::optional<std::vector<std::string>> environment;
        // Starts the child in a session of its own, without a controlling terminal,
        // so it can never prompt on the user's terminal.
        bool newSession = false;
    };

    // Nothing when the child cannot be started.
    static std::optional<ChildProcess> spawn(const Options& options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int input() const { return in_.get(); }    // write end, when piped
    int output() const { return out_.get(); }  // read end, when piped
    int error() const { return err_.get(); }   // read end, when piped
    void closeInput() { in_.reset(); }
    void closeOutput() { out_.reset(); }

    // Reads what the output pipe holds now (blocking until something arrives);
    // 0 at end of data, -1 on error. Retries EINTR.
    ssize_t readOutput(void* buffer, size_t size);

    using Clock = std::chrono::steady_clock;
    enum class ReadStatus { data, end, timedOut, failed };
    struct Read {
        ReadStatus status;
        size_t bytes = 0;  // with `data`
    };
    // readOutput that gives up at `deadline`. For a group leader, the end of data
    // also comes once the child has exited: what it started and left holding
    // the pipe is killed then.
    Read readOutput(void* buffer, size_t size, Clock::time_point deadline);

    void kill();  // SIGKILL, to the whole group for a group leader
    // Waits for the child to exit and returns its wait status, after killing what
    // is left of its group. Idempotent.
    int wait();
    // wait() up to `deadline`; nothing when the child is still running then.
    std::optional<int> waitUntil(Clock::time_point deadline);

  private:
    ChildProcess() = default;
    // True once the child has exited (it stays unreaped, so its process id and
    // group id cannot be reused); waits up to `timeoutMs` (-1: for ever).
    bool exited(int timeoutMs);
    void killGroupRest();

    pid_t pid_ = -1;
    bool reaped_ = true;
    bool groupLeader_ = false;
    bool groupKilled_ = false;
    int status_ = 0;
    UniqueFd in_, out_, err_;
    UniqueFd pidFd_;  // readable once the child has exited; absent on old kernels
};
