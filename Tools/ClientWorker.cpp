#include "Tools/ClientWorker.h"

#include "Core/Platform/Process.h"

std::optional<std::string> ClientWorker::exchange(const std::string& requestLine) {
    if (!child_) {
        ChildProcess::Options options;
        options.executable = executable_;
        options.input = ChildProcess::Stream::pipe;
        options.output = ChildProcess::Stream::pipe;
        options.error = ChildProcess::Stream::null;
        child_ = ChildProcess::spawn(options);
        pending_.clear();
    }
    started_ = child_.has_value();
    if (!child_) return std::nullopt;
    auto gone = [&]() -> std::optional<std::string> {
        child_.reset();  // kills and reaps what is left of it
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
