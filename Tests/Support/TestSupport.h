#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/Process.h"
#include "Core/Services/LocalTextExtractionCore.h"

namespace TestSupport {

// Sanitizers shadow and reserve memory, so a process's memory can be neither
// measured nor capped meaningfully under them.
#ifdef QUENLY_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// How long a test waits for what another process or thread does (an answer, an
// exit, a file written): on a machine kept busy that may take any while, so
// this is long past any load and only a hang reaches it. The sanitized build
// runs several times slower.
inline constexpr std::chrono::seconds kLongestWait{kSanitized ? 480 : 240};

// Waits until `happened` holds, looking every 10 ms; false when it still does
// not after kLongestWait.
bool eventually(const std::function<bool()>& happened);

// A bound on processor time, as long as the build's work takes (four times as
// long in the sanitized build).
constexpr std::chrono::nanoseconds scaled(std::chrono::nanoseconds bound) {
    return bound * Process::kProcessorTimeScale;
}

// The processor time (user and system) of this process and of the children it
// has waited for: what a test's work cost, whatever the machine's load.
std::chrono::nanoseconds processTreeTime();

// A fresh folder under /tmp, removed with everything in it at scope end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    // Writes `bytes` to file(name) and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
// A file of Tests/Data by its path there; one whose name ends in ".gz" unpacked.
std::string testData(const std::string& relative);
void writeFile(const std::string& path, std::string_view bytes);

// The worker at `executable` with pipes on all three standard streams, for tests
// that drive it byte by byte. A worker that ended shows up as a failed write, not
// as a signal to the test.
ChildProcess spawnWorker(const std::string& executable = QUENLY_WORKER_PATH);

// Peak resident memory of this process so far, in bytes.
long long peakResidentBytes();
// Peak resident memory of a running child so far, in bytes; 0 when unknown.
long long peakResidentBytes(pid_t pid);

// The built worker, started with pipes on its standard streams.
class Worker {
  public:
    Worker();
    // Another build of the worker, e.g. a copy placed elsewhere.
    explicit Worker(const std::string& executable);
    // Writes raw bytes to the worker's stdin.
    bool send(std::string_view bytes);
    void closeInput();
    // Drops our end of the worker's stdout, as a parent that went away would.
    void closeOutput();
    // The next response line without its line feed; nothing at end of output or
    // after the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kLongestWait);
    // Closes stdin, collects the rest of stdout and stderr, and returns the exit
    // status (-1 when it did not exit normally).
    int finish(std::chrono::milliseconds timeout = kLongestWait);
    // Everything the worker wrote to stdout and stderr so far (after finish: all of it).
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }
    pid_t pid() const { return child_->pid(); }

    // Sends one request line and returns the response line.
    std::string request(const std::string& jsonLine);

  private:
    bool pump(std::chrono::milliseconds timeout);
    std::optional<ChildProcess> child_;
    std::string out_, err_;
    size_t consumed_ = 0;
    bool outClosed_ = false, errClosed_ = false;
};

// Request lines for the worker, with a fixed id unless given.
inline constexpr const char* kRequestId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
std::string jsonString(std::string_view text);
std::string prepareRequest(std::string_view id = kRequestId);
std::string recognizeRequest(std::string_view path, const std::vector<std::string>& languages = {},
                             int64_t maxPages = 5, std::string_view id = kRequestId);
std::string extractRequest(std::string_view path, LocalTextExtractionCore::Kind kind,
                           const LocalTextExtractionCore::Limits& limits,
                           std::string_view id = kRequestId);

// Generous limits for extraction tests; change the field under test.
LocalTextExtractionCore::Limits generousLimits();

// A PDF of the given pages, each page one or more lines of text drawn with a
// real font (Liberation Sans), so the PDF carries extractable text.
struct PdfPage {
    std::vector<std::string> lines;
    double width = 612;  // points
    double height = 792;
    double fontSize = 14;
    bool asPicture = false;  // the lines drawn into a picture: a page without text
};
void writeTextPdf(const std::string& path, const std::vector<PdfPage>& pages);

}  // namespace TestSupport
