#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Tools/ClientOptions.h"

// What the client sends: the files named on the command line and those found in
// folders, each checked first so that a file the worker would only answer
// vaguely about is refused here with its reason.
namespace ClientInputs {

struct Input {
    std::string shown;  // the name as the user gave or found it
    std::string path;   // absolute, sent to the worker
    // Its name below --output-dir: first the operand's last name (with . and ..
    // resolved) and the path found below it, then the .txt file's (ClientOutputs).
    std::string outputName;
    std::optional<LocalTextExtractionCore::Kind> kind;  // extract only
    std::optional<std::string> refusal;                 // why it is not sent
    size_t operand = 0;                                 // which command-line operand it came from
};

// A file as the file system knows it, whatever the name it is reached by.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

struct Collected {
    std::vector<Input> inputs;
    std::set<FileId> seen;  // every regular file named or found in a folder read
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

// Every input in command-line order; folders expanded (sorted) with -r, passing
// over the folder `skipped` (the output folder). The spool path stands for "-".
Collected collect(const ClientOptions::Options& options,
                  const std::optional<std::string>& spooledPath,
                  const std::optional<FileId>& skipped);

// The kind a file name's extension stands for.
std::optional<LocalTextExtractionCore::Kind> kindForName(const std::string& name);

// The kind a word of --kind names, in any letter case: the kind's own name, a
// usual short name (text, plain) or an extension of it (txt, htm, md...).
std::optional<LocalTextExtractionCore::Kind> kindForWord(const std::string& word);

}  // namespace ClientInputs
