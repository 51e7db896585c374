/*
 * Runs worker children that answer one request line with one answer line, starting a child lazily
 * and restarting it after it dies. Every live child's id sits in a process-wide set guarded by one
 * lock, so stopAll can kill them from any thread. Each exchange also measures the processor time
 * the child used, read from /proc.
 */
#include "Tools/ClientWorker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "Core/Platform/Process.h"
#include "Core/Platform/UniqueFd.h"

namespace {

// The children not yet reaped: a process id here cannot have been reused.
std::mutex gLock;
std::set<pid_t> gRunning;
// Once stopAll sets this, it never clears, so track kills every child started afterwards instead
// of recording it.
bool gStopping = false;

void track(pid_t pid) {
    std::lock_guard<std::mutex> hold(gLock);
    // Takes the same lock as stopAll, so a child spawned while stopping is killed rather than left
    // running.
    if (gStopping)
        ::kill(pid, SIGKILL);
    else
        gRunning.insert(pid);
}

void untrack(pid_t pid) {
    std::lock_guard<std::mutex> hold(gLock);
    gRunning.erase(pid);
}

// The processor time of a child and of the children it reaped, from
// /proc/PID/stat; zero when it cannot be read.
std::chrono::nanoseconds processorTime(pid_t pid) {
    UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[1024];
    ssize_t n = fd.valid() ? ::read(fd.get(), buffer, sizeof buffer - 1) : -1;
    if (n <= 0) return {};
    buffer[n] = '\0';
    // The command name, in parentheses, may hold spaces: fields count from its end.
    const char* field = std::strrchr(buffer, ')');
    if (!field) return {};
    // utime, stime, cutime and cstime are the 14th to 17th fields; after the name
    // comes the 3rd.
    unsigned long long ticks = 0;
    // Each step jumps to the next space; the space found at step N precedes field N, so steps 14
    // to 17 sum utime, stime, cutime and cstime.
    for (int number = 3; number <= 17 && field; ++number) {
        field = std::strchr(field + 1, ' ');
        if (field && number >= 14) ticks += std::strtoull(field + 1, nullptr, 10);
    }
    static const long perSecond = ::sysconf(_SC_CLK_TCK);
    // With 100 ticks per second, one tick is 10,000,000 ns; max keeps a failed sysconf (-1) from
    // dividing by zero.
    return std::chrono::nanoseconds(ticks * (1'000'000'000LL / std::max(perSecond, 1L)));
}

}  // namespace

void ClientWorker::stopAll() {
    std::lock_guard<std::mutex> hold(gLock);
    gStopping = true;
    for (pid_t pid : gRunning) ::kill(pid, SIGKILL);
}

ClientWorker::~ClientWorker() {
    end();
}

void ClientWorker::end() {
    if (!child_) return;
    // Untracks before reset reaps the child, so stopAll never signals a pid that could have been
    // reused.
    untrack(child_->pid());
    child_.reset();
}

std::optional<std::string> ClientWorker::exchange(const std::string& requestLine) {
    if (!child_) {
        ChildProcess::Options options;
        options.executable = executable_;
        options.input = ChildProcess::Stream::pipe;
        options.output = ChildProcess::Stream::pipe;
        options.error = ChildProcess::Stream::null;
        child_ = ChildProcess::spawn(options);
        if (child_) track(child_->pid());
        // Bytes left over from a dead child belong to no request, so a new child starts with an
        // empty buffer.
        pending_.clear();
    }
    started_ = child_.has_value();
    lastCost_ = {};
    if (!child_) return std::nullopt;
    // Read before the request is written; the cost is the growth up to the answer.
    const std::chrono::nanoseconds before = processorTime(child_->pid());
    auto gone = [&]() -> std::optional<std::string> {
        end();
        return std::nullopt;
    };
    if (Process::writeAll(child_->input(), requestLine) != 0) return gone();
    size_t searched = 0;
    for (;;) {
        size_t lf = pending_.find('\n', searched);
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            lastCost_ = processorTime(child_->pid()) - before;
            return line;
        }
        // The next search starts where this one stopped, so each byte is scanned once.
        searched = pending_.size();
        char buffer[kAnswerChunk];
        ssize_t n = child_->readOutput(buffer, sizeof buffer);
        // End of output or a read error means the worker is gone; it is killed and the next
        // exchange spawns a fresh one.
        if (n <= 0) return gone();
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

ClientWorker::Answer ClientWorker::ask(LocalOCRWorkerRequest request,
                                       std::chrono::nanoseconds& spent) {
    request.id = Uuid::random();
    Answer answer;
    std::optional<std::string> line = exchange(LocalOCRWorkerWire::encode(request));
    // Safe to add even on failure: lastCost_ stays zero when no answer came.
    spent += lastCost_;
    if (!line) {
        answer.problem =
            started_ ? "the worker ended without answering" : "the worker could not be started";
        return answer;
    }
    try {
        answer.response = LocalOCRWorkerWire::decodeResponse(*line);
        answer.line = std::move(*line);
    } catch (const std::exception& e) {
        answer.problem = std::string("unreadable answer from the worker: ") + e.what();
    }
    return answer;
}
