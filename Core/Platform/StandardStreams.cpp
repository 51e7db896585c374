#include "Core/Platform/StandardStreams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace StandardStreams {

void ignoreBrokenPipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

ssize_t read(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace StandardStreams
