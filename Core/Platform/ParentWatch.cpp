#include "Core/Platform/ParentWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

ParentWatch::ParentWatch(pid_t parent) : cancel_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this, parent] { run(parent); });
    // Named before anything can fork: a forked server allows it by this name.
    ::pthread_setname_np(thread_.native_handle(), "parent-watch");
}

ParentWatch::~ParentWatch() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(cancel_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void ParentWatch::run(pid_t parent) {
    // Already reparented: the parent is gone before we started watching.
    if (::getppid() != parent) ::_exit(0);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (pidfd < 0 && errno == ESRCH) ::_exit(0);
    UniqueFd owned(pidfd);
    pollfd fds[2] = {{cancel_.get(), POLLIN, 0}, {pidfd, POLLIN, 0}};
    // Without a pidfd, wake every 100 ms and compare the parent's id.
    int nfds = pidfd >= 0 ? 2 : 1;
    int timeout = pidfd >= 0 ? -1 : 100;
    for (;;) {
        int r = ::poll(fds, nfds, timeout);
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        if ((nfds == 2 && fds[1].revents) || ::getppid() != parent) ::_exit(0);
    }
}
