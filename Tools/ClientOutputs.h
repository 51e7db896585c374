#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Core/Platform/UniqueFd.h"
#include "Tools/ClientInputs.h"

// Where --output-dir puts each input's text. Every name stays inside the folder:
// it is built from names found on disk, never from a path the user typed, and is
// opened one folder at a time from the folder's descriptor without following
// links. No output lands on a file the run reads or on another of its outputs.
namespace ClientOutputs {

// One output as it is written: under a temporary name in its folder until it is
// whole, then renamed over its own name, so that no error leaves a cut or empty
// file behind (nor spoils the one a run before wrote). Removed unless kept.
class OutputFile {
  public:
    OutputFile(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    // Nothing, or why the text could not be written (the file is then removed).
    std::optional<std::string> append(std::string_view text);
    // Puts the whole file in place: nothing, or why not (the file is then removed).
    std::optional<std::string> keep();

  private:
    friend class Folder;
    OutputFile(UniqueFd folder, std::string temporary, std::string name, std::string shown,
               UniqueFd file);
    void discard();
    UniqueFd folder_;
    std::string temporary_, name_, shown_;
    UniqueFd file_;
};

class Folder {
  public:
    // The folder, made when missing (with its parents) and opened; throws
    // std::runtime_error with the reason.
    static Folder open(const std::string& path);

    ClientInputs::FileId id() const { return id_; }

    // Turns each input's outputName into the name of its .txt file: NAME.txt, or
    // NAME-2.txt, NAME-3.txt... when NAME.txt is another output of this run or an
    // existing file among `kept`. A second operand of the same name gets its own
    // folder the same way (docs, docs-2).
    void name(std::vector<ClientInputs::Input>& inputs,
              const std::set<ClientInputs::FileId>& kept) const;

    // Starts the file `name` below the folder, or says why it cannot be written.
    // Refuses a link on the way or in its place, and any file among `kept`.
    std::variant<OutputFile, std::string> create(const std::string& name,
                                                 const std::set<ClientInputs::FileId>& kept) const;

    const std::string& path() const { return path_; }

  private:
    Folder(std::string path, UniqueFd fd, ClientInputs::FileId id)
        : path_(std::move(path)), fd_(std::move(fd)), id_(id) {}
    std::string path_;
    UniqueFd fd_;
    ClientInputs::FileId id_;
};

}  // namespace ClientOutputs
