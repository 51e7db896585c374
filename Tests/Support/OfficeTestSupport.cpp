/*
 * Test helpers around the office extractors. Each *Text function opens the bytes as an in-memory
 * Package with only the per-entry limit set and runs one format's extractor on it. childrenOf
 * lists a process's children by reading /proc, and StderrCapture redirects descriptor 2 into an
 * unlinked temporary file until text() reads it back.
 */
#include "Tests/Support/OfficeTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Core/Platform/Owned.h"
#include "Core/Services/OfficeFileExtractorEpub.h"
#include "Core/Services/OfficeFileExtractorOpenDocument.h"
#include "Core/Services/OfficeFileExtractorPptx.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"

namespace OfficeTestSupport {

OfficeFileExtractor::Package inMemory(std::string bytes, int64_t entryLimit) {
    OfficeFileExtractor::PackageLimits limits;
    // Only entryBytes is set here.
    limits.entryBytes = entryLimit;
    return OfficeFileExtractor::Package::inMemory(std::move(bytes), limits);
}

std::optional<std::string> docxText(std::string bytes, int64_t entryLimit) {
    auto package = inMemory(std::move(bytes), entryLimit);
    return OfficeFileExtractor::extractDocx(package);
}

std::optional<std::string> xlsxText(std::string bytes, int64_t entryLimit, int64_t textCharacters) {
    auto package = inMemory(std::move(bytes), entryLimit);
    return OfficeFileExtractor::extractXlsx(package, textCharacters);
}

std::optional<std::string> pptxText(std::string bytes, int64_t entryLimit, int64_t textCharacters) {
    auto package = inMemory(std::move(bytes), entryLimit);
    return OfficeFileExtractor::extractPptx(package, textCharacters);
}

std::optional<std::string> openDocumentText(std::string bytes, int64_t entryLimit,
                                            int64_t textCharacters) {
    auto package = inMemory(std::move(bytes), entryLimit);
    return OfficeFileExtractor::extractOpenDocument(package, textCharacters);
}

std::optional<std::string> epubText(std::string bytes, int64_t entryLimit, int64_t textCharacters) {
    auto package = inMemory(std::move(bytes), entryLimit);
    return OfficeFileExtractor::extractEpub(package, textCharacters);
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    Owned<DIR, ::closedir> proc(::opendir("/proc"));
    if (!proc) throw std::runtime_error("no /proc");
    while (dirent* d = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        // Skips non-numeric entries such as "self"; a process that exits during the scan fails
        // getline below and is skipped too.
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(pid));
    }
    return children;
}

StderrCapture::StderrCapture() {
    // Flushes first so output buffered before the capture still reaches the real standard error.
    std::fflush(stderr);
    char pattern[] = "/tmp/quenly-stderr-XXXXXX";
    file_.reset(::mkstemp(pattern));
    if (!file_.valid()) throw std::runtime_error("mkstemp failed");
    ::unlink(pattern);
    saved_.reset(::dup(2));
    ::dup2(file_.get(), 2);
}

// Restores standard error when text() was never called.
StderrCapture::~StderrCapture() {
    text();
}

std::string StderrCapture::text() {
    // saved_ is emptied by the first call, so later calls and the destructor return nothing.
    if (!saved_.valid()) return {};
    std::fflush(stderr);
    ::dup2(saved_.get(), 2);
    saved_.reset();
    std::string out;
    char buffer[4096];
    ssize_t n;
    ::lseek(file_.get(), 0, SEEK_SET);
    while ((n = ::read(file_.get(), buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

}  // namespace OfficeTestSupport
