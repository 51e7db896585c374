#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "Core/Platform/ChildProcess.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"

// One worker child, asked one request at a time. A worker that ends without
// answering is started afresh for the next request.
class ClientWorker {
  public:
    // The worker's answers are read in pieces of this size.
    static constexpr size_t kAnswerChunk = 65536;

    explicit ClientWorker(std::string executable) : executable_(std::move(executable)) {}
    ~ClientWorker();
    ClientWorker(const ClientWorker&) = delete;
    ClientWorker& operator=(const ClientWorker&) = delete;

    // Kills every worker child of this process, and any started after: for a run
    // that ends before its work is done.
    static void stopAll();

    // The answer line without its line feed; nothing when the worker could not be
    // started or ended without answering.
    std::optional<std::string> exchange(const std::string& requestLine);
    bool started() const { return started_; }

    // One request sent and its answer read: the answer and its line, or why there
    // is none. Its cost is added to `spent`.
    struct Answer {
        std::optional<LocalOCRWorkerResponse> response;
        std::string line;
        std::string problem;
    };
    Answer ask(LocalOCRWorkerRequest request, std::chrono::nanoseconds& spent);
    // The processor time the worker and the children it reaped took for the
    // last exchange; zero when it ended without answering.
    std::chrono::nanoseconds lastCost() const { return lastCost_; }

  private:
    void end();  // kills and reaps the child, if any
    std::string executable_;
    std::optional<ChildProcess> child_;
    std::string pending_;   // bytes read past the last answer
    bool started_ = false;  // the last exchange had a running worker
    std::chrono::nanoseconds lastCost_{0};
};
