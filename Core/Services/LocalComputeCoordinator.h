#pragma once

#include <mutex>

#include "Core/Platform/NoDestructor.h"

// The one process-wide lock under which all heavy recognition work runs: a file
// recognition or the recognizer warm-up. Text extraction never takes it.
// Lock order: computeLock first, then the recognizer's own lock.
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
