#pragma once

#include <mutex>

#include "Core/Platform/NoDestructor.h"

// The one process-wide lock under which all heavy recognition work runs: a file
// recognition or the recognizer warm-up, which share the one recognizer state.
// Text extraction never takes it.
class LocalComputeCoordinator {
  public:
    static LocalComputeCoordinator& shared();

    // Not re-entrant: a holder must never take it again.
    std::mutex computeLock;

    // Runs body while holding computeLock and releases it on every path.
    template <typename Body>
    auto withComputeLock(Body&& body) -> decltype(body()) {
        std::lock_guard<std::mutex> hold(computeLock);
        return body();
    }

  private:
    friend class NoDestructor<LocalComputeCoordinator>;
    LocalComputeCoordinator() = default;
};
