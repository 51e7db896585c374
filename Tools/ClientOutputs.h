#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Core/Platform/UniqueFd.h"
#include "Tools/ClientInputs.h"

// Where --output-dir puts each input's text. Every name stays inside the folder:
// it is built from names found on disk, never from a path the user typed, and is
// opened one folder at a time from the folder's descriptor without following
// links. No output lands on a file the run reads or on another of its outputs.
namespace ClientOutputs {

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

    // Writes `text` to the file `name` below the folder: nothing, or why it could
    // not be written. Refuses a link on the way and any file among `kept`.
    std::optional<std::string> write(const std::string& name, const std::string& text,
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
