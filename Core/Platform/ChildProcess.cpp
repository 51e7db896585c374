#include "Core/Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Core/Platform/Owned.h"

extern char** environ;

namespace {

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// Connects child stream `target` as asked; `childEnd` keeps the pipe end alive
// until the spawn is done.
bool plan(posix_spawn_file_actions_t& actions, ChildProcess::Stream stream, int target,
          bool childReads, UniqueFd& ours, UniqueFd& childEnd) {
    switch (stream) {
        case ChildProcess::Stream::inherit:
            return true;
        case ChildProcess::Stream::null:
            return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                    childReads ? O_RDONLY : O_WRONLY, 0) == 0;
        case ChildProcess::Stream::pipe: {
            UniqueFd readEnd, writeEnd;
            if (!makePipe(readEnd, writeEnd)) return false;
            ours = childReads ? std::move(writeEnd) : std::move(readEnd);
            childEnd = childReads ? std::move(readEnd) : std::move(writeEnd);
            return posix_spawn_file_actions_adddup2(&actions, childEnd.get(), target) == 0;
        }
    }
    return false;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::spawn(const Options& options) {
    ChildProcess child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    ScopeGuard destroyActions([&] { posix_spawn_file_actions_destroy(&actions); });
    UniqueFd childIn, childOut, childErr;
    if (!plan(actions, options.input, 0, true, child.in_, childIn) ||
        !plan(actions, options.output, 1, false, child.out_, childOut) ||
        !plan(actions, options.error, 2, false, child.err_, childErr))
        return std::nullopt;
    int highest = 2;
    for (auto [from, to] : options.inheritedFds) {
        if (posix_spawn_file_actions_adddup2(&actions, from, to) != 0) return std::nullopt;
        highest = std::max(highest, to);
    }
    // Descriptors someone opened without O_CLOEXEC stay out of the child too.
    if (posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1) != 0) return std::nullopt;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child starts with default signal dispositions and an empty mask, whatever
    // the parent ignores (the worker ignores SIGPIPE).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    ScopeGuard destroyAttributes([&] { posix_spawnattr_destroy(&attr); });
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, options.executable.c_str(), &actions, &attr, argv.data(),
                         options.environment ? envp.data() : environ);
    if (rc != 0) return std::nullopt;
    child.pid_ = pid;
    child.reaped_ = false;
    child.groupLeader_ = options.newSession;
    // The child is ours and unreaped, so its id names it until we wait for it.
    child.pidFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      groupLeader_(other.groupLeader_),
      groupKilled_(other.groupKilled_),
      status_(other.status_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pidFd_(std::move(other.pidFd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (!reaped_) {
            kill();
            wait();
        }
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        groupLeader_ = other.groupLeader_;
        groupKilled_ = other.groupKilled_;
        status_ = other.status_;
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        pidFd_ = std::move(other.pidFd_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        kill();
        wait();
    }
}

ssize_t ChildProcess::readOutput(void* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(out_.get(), buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ChildProcess::Read ChildProcess::readOutput(void* buffer, size_t size, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {ReadStatus::timedOut};
        pollfd fds[2] = {{out_.get(), POLLIN, 0}, {pidFd_.get(), POLLIN, 0}};
        // Once the leader has exited and its group is gone, only the pipe matters.
        nfds_t count = groupLeader_ && !groupKilled_ && pidFd_.valid() ? 2 : 1;
        int ready = ::poll(fds, count, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {ReadStatus::failed};
        }
        if (ready == 0) continue;
        if (fds[0].revents != 0) {
            ssize_t n = ::read(out_.get(), buffer, size);
            if (n > 0) return {ReadStatus::data, static_cast<size_t>(n)};
            if (n == 0) return {ReadStatus::end};
            if (errno != EINTR && errno != EAGAIN) return {ReadStatus::failed};
        } else if (count == 2 && fds[1].revents != 0) {
            // Whatever the child left behind may hold the pipe open for ever; without
            // it the data still in the pipe is read and then the end arrives.
            killGroupRest();
        }
    }
}

bool ChildProcess::exited(int timeoutMs) {
    if (reaped_) return true;
    if (timeoutMs >= 0 && pidFd_.valid()) {
        pollfd fd = {pidFd_.get(), POLLIN, 0};
        for (;;) {
            int ready = ::poll(&fd, 1, timeoutMs);
            if (ready >= 0) return ready > 0;
            if (errno != EINTR) break;
        }
    }
    // Without a process descriptor: ask the kernel every 10 ms until the time is up.
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        siginfo_t info{};
        int flags = WEXITED | WNOWAIT | (timeoutMs >= 0 ? WNOHANG : 0);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) == 0) {
            if (info.si_pid == pid_) return true;
        } else if (errno != EINTR) {
            return true;  // nothing left to wait for
        }
        if (timeoutMs >= 0 && Clock::now() >= until) return false;
        if (timeoutMs >= 0) ::usleep(10'000);
    }
}

void ChildProcess::killGroupRest() {
    // Only while the leader is unreaped: until then no other process can get its
    // id as a group id.
    if (groupLeader_ && !reaped_ && !groupKilled_) {
        ::kill(-pid_, SIGKILL);
        groupKilled_ = true;
    }
}

std::optional<int> ChildProcess::waitUntil(Clock::time_point deadline) {
    if (reaped_) return status_;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!exited(static_cast<int>(std::clamp<int64_t>(left.count(), 0, 24 * 3600 * 1000))))
        return std::nullopt;
    return wait();
}

void ChildProcess::kill() {
    if (reaped_) return;
    if (groupLeader_)
        killGroupRest();
    else
        ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
    if (reaped_) return status_;
    // Close our ends first so a child blocked on a pipe to us can finish.
    in_.reset();
    exited(-1);
    killGroupRest();
    for (;;) {
        pid_t r = ::waitpid(pid_, &status_, 0);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
    }
    reaped_ = true;
    return status_;
}
