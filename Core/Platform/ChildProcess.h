#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Core/Platform/UniqueFd.h"

// A child started with posix_spawn and an argv (never a shell). Each standard
// stream is the parent's own, a pipe to us, or /dev/null. The destructor kills
// and reaps a child that was not waited for, so none outlives its owner.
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

    void kill();  // SIGKILL
    // Waits for the child to exit and returns its wait status. Idempotent.
    int wait();

  private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    bool reaped_ = true;
    int status_ = 0;
    UniqueFd in_, out_, err_;
};
