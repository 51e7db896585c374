#include "Core/Platform/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Core/Platform/Process.h"

namespace StandardStreams {

void silenceErrors() {
    int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        ::close(ends[0]);  // a write then fails (SIGPIPE is ignored) instead of landing anywhere
        sink = ends[1];
    }
    if (sink != STDERR_FILENO) {
        ::dup2(sink, STDERR_FILENO);  // dup2 clears close-on-exec on the copy
        ::close(sink);
    }
}

ssize_t read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write(std::string_view bytes) {
    return Process::writeAll(STDOUT_FILENO, bytes) == 0;
}

}  // namespace StandardStreams
