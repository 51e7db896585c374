#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Core/Platform/UniqueFd.h"

namespace OfficeTestSupport {

// Processes whose parent is `parent`, zombies included.
std::vector<pid_t> childrenOf(pid_t parent);

// Points this process's standard error at a temporary file until text() is read.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Restores standard error and gives what was written meanwhile.
    std::string text();

  private:
    UniqueFd saved_, file_;
};

}  // namespace OfficeTestSupport
