#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Platform/UniqueFd.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorPackage.h"

namespace OfficeTestSupport {

// Package `bytes` held in memory, each part under `entryLimit`; the package as
// a whole unbounded. Throws as Package::inMemory does.
OfficeFileExtractor::Package inMemory(std::string bytes, int64_t entryLimit);

// What each reader gives for package `bytes` held in memory (see inMemory).
std::optional<std::string> docxText(std::string bytes, int64_t entryLimit);
std::optional<std::string> xlsxText(std::string bytes, int64_t entryLimit,
                                    int64_t textCharacters = INT64_MAX);
std::optional<std::string> pptxText(std::string bytes, int64_t entryLimit,
                                    int64_t textCharacters = INT64_MAX);
std::optional<std::string> openDocumentText(std::string bytes, int64_t entryLimit,
                                            int64_t textCharacters = INT64_MAX);
std::optional<std::string> epubText(std::string bytes, int64_t entryLimit,
                                    int64_t textCharacters = INT64_MAX);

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
