#include "Tools/ClientWorker.h"

#include <signal.h>

#include <mutex>
#include <set>

#include "Core/Platform/Process.h"

namespace {

// The children not yet reaped: a process id here cannot have been reused.
std::mutex gLock;
std::set<pid_t> gRunning;
bool gStopping = false;

void track(pid_t pid) {
    std::lock_guard<std::mutex> hold(gLock);
    if (gStopping)
        ::kill(pid, SIGKILL);
    else
        gRunning.insert(pid);
}

void untrack(pid_t pid) {
    std::lock_guard<std::mutex> hold(gLock);
    gRunning.erase(pid);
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
        pending_.clear();
    }
    started_ = child_.has_value();
    if (!child_) return std::nullopt;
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
            return line;
        }
        searched = pending_.size();
        char buffer[kAnswerChunk];
        ssize_t n = child_->readOutput(buffer, sizeof buffer);
        if (n <= 0) return gone();
        pending_.append(buffer, static_cast<size_t>(n));
    }
}
