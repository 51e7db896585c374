#pragma once

// Any thread; one ParentWatch is made and ended by one thread.

#include <sys/types.h>

#include <thread>

#include "Core/Platform/UniqueFd.h"

// Ends the process at once, with status 0 and without unwinding, when `parent`
// exits. Watches a pidfd from one background thread, named "parent-watch";
// where pidfd_open is refused it polls getppid() for a change instead.
class ParentWatch {
  public:
    explicit ParentWatch(pid_t parent);
    ~ParentWatch();  // cancels the watch
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

  private:
    void run(pid_t parent);
    UniqueFd cancel_;  // eventfd written by the destructor
    std::thread thread_;
};
