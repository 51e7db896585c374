#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Tools/ClientOptions.h"

// What the client sends: the files named on the command line and those found in
// folders, each checked first so that a file the worker would only answer
// vaguely about is refused here with its reason.
namespace ClientInputs {

struct Input {
    std::string shown;       // the name as the user gave or found it
    std::string path;        // absolute, sent to the worker
    std::string outputName;  // relative name of its .txt under --output-dir
    std::optional<LocalTextExtractionCore::Kind> kind;  // extract only
    std::optional<std::string> refusal;                 // why it is not sent
};

// Standard input is copied in pieces of this size.
inline constexpr size_t kSpoolChunk = 65536;

// Standard input copied to a private file (mode 0600) that is removed when this
// value goes, and by the fatal-signal handler on the way out.
class SpooledInput {
  public:
    static SpooledInput fromStandardInput(const std::string& suffix);  // throws std::runtime_error
    SpooledInput(SpooledInput&& other) noexcept;
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;
    SpooledInput& operator=(SpooledInput&&) = delete;
    ~SpooledInput();
    const std::string& path() const { return path_; }

  private:
    explicit SpooledInput(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Removes the spooled file on SIGINT, SIGTERM, SIGHUP and SIGQUIT, then dies of the signal.
void installSignalCleanup();

// Every input in command-line order; folders expanded (sorted) with -r. The spool
// path stands for "-".
std::vector<Input> collect(const ClientOptions::Options& options,
                           const std::optional<std::string>& spooledPath);

// The kind a file name's extension stands for.
std::optional<LocalTextExtractionCore::Kind> kindForName(const std::string& name);

}  // namespace ClientInputs
