/*
 * Places the outputs of a run inside one output folder. Folder::open makes and holds the folder,
 * and Folder::name gives each accepted input a distinct relative .txt name. Folder::create opens a
 * hidden temporary file for one such name, walking folder by folder without following links. The
 * OutputFile it returns takes text through append and moves it into place with keep. Otherwise the
 * temporary file is removed on failure or on destruction.
 */
#include "Tools/ClientOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "Core/Platform/Process.h"
#include "Core/Platform/Uuid.h"

namespace ClientOutputs {

using ClientInputs::FileId;
using ClientInputs::Input;

namespace {

// The names of a relative path; "." and ".." are dropped, so that none climbs.
std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string name = path.substr(start, slash - start);
        // Empty names from repeated or trailing slashes are dropped too: "a/../b//c" gives a, b,
        // c. Dropping ".." never goes up a level.
        if (!name.empty() && name != "." && name != "..") names.push_back(name);
        start = slash + 1;
    }
    return names;
}

// `stem + suffix`, or with -2, -3... after the stem: the first that `taken` accepts.
template <typename Taken>
std::string firstFree(const std::string& stem, const std::string& suffix, Taken taken) {
    std::string name = stem + suffix;
    // With stem "report" and suffix ".txt" it tries report.txt, then report-2.txt, report-3.txt,
    // until `taken` says no.
    for (int n = 2; taken(name); ++n) name = stem + "-" + std::to_string(n) + suffix;
    return name;
}

// Why `name` in the folder `at`, known to the user as `shown`, could not be opened.
std::string openProblem(int at, const std::string& name, const std::string& shown, int error) {
    struct stat st {};
    // The opens use O_NOFOLLOW, so a link as the opened name makes them fail. Looking at the entry
    // without following it lets the message name the link instead of giving only the error text.
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return shown + " is a symbolic link (outputs are not written through links)";
    return std::strerror(error);
}

}  // namespace

Folder Folder::open(const std::string& path) {
    // Makes each folder above the output. The search starts past the first character, so a leading
    // '/' gives no empty name. mkdir failures are ignored here and surface when the open below
    // fails.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        throw std::runtime_error("cannot use the output folder " + path + ": " +
                                 std::strerror(errno));
    return Folder(path, std::move(fd), FileId{st.st_dev, st.st_ino});
}

void Folder::name(std::vector<Input>& inputs, const std::set<FileId>& kept) const {
    std::set<std::string> taken;  // names below the folder given in this run, files and folders
    // Each folder an operand reached, by operand and its path as found: its name here.
    std::map<std::pair<size_t, std::string>, std::string> folders;
    // Follows links, unlike create's check, so a name leading to a file this run reads is not
    // handed out.
    auto isKept = [&](const std::string& name) {
        struct stat st {};
        return ::fstatat(fd_.get(), name.c_str(), &st, 0) == 0 &&
               kept.count(FileId{st.st_dev, st.st_ino}) > 0;
    };
    for (auto& input : inputs) {
        if (input.refusal) continue;
        std::vector<std::string> names = namesOf(input.outputName);
        // An input whose name has no parts left after dropping empties, . and .. is named
        // text.txt.
        if (names.empty()) names.push_back("text");
        std::string found, given;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            found += "/" + names[i];
            // Folders are keyed by operand and found path. Files from one folder of one operand
            // share its name, but two operands that each reach a folder docs get docs and docs-2.
            // A child is named under its parent's given name, as in docs-2/sub.
            auto [at, fresh] = folders.try_emplace({input.operand, found});
            if (fresh) {
                at->second = firstFree(given + names[i], "",
                                       [&](const std::string& n) { return taken.count(n) > 0; });
                taken.insert(at->second);
            }
            given = at->second + "/";
        }
        // A folder name is checked only against this run's names. A file name is also checked
        // against files this run reads that already sit in the output folder.
        input.outputName = firstFree(given + names.back(), ".txt", [&](const std::string& n) {
            return taken.count(n) > 0 || isKept(n);
        });
        taken.insert(input.outputName);
    }
}

std::variant<OutputFile, std::string> Folder::create(const std::string& name,
                                                     const std::set<FileId>& kept) const {
    std::vector<std::string> names = namesOf(name);
    if (names.empty()) return path_ + ": no file name";
    const std::string target = path_ + "/" + name;
    auto problem = [&](const std::string& why) { return target + ": " + why; };
    std::string where = path_;
    // The walk runs on a duplicate so the Folder's own descriptor stays open for later calls.
    UniqueFd at(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!at.valid()) return problem(std::strerror(errno));
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const char* folder = names[i].c_str();
        where += "/" + names[i];
        // An existing entry is accepted here. The open with O_DIRECTORY and O_NOFOLLOW then
        // settles whether it is a folder and not a link.
        if (::mkdirat(at.get(), folder, 0755) != 0 && errno != EEXIST)
            return problem(where + ": " + std::strerror(errno));
        UniqueFd next(::openat(at.get(), folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return problem(openProblem(at.get(), folder, where, errno));
        at = std::move(next);
    }
    const std::string& leaf = names.back();
    // What is in its place must prove to be no link, no fifo and no file of the
    // user's that this run reads; the rename then replaces the name, never what
    // it points to.
    struct stat st {};
    if (::fstatat(at.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return problem("it is a symbolic link (outputs are not written through links)");
        if (!S_ISREG(st.st_mode)) return problem("not a regular file");
        if (kept.count(FileId{st.st_dev, st.st_ino}))
            return problem("a file this run reads (not overwritten)");
    } else if (errno != ENOENT) {
        return problem(std::strerror(errno));
    }
    // A hidden name of its own beside the output: a rename within one folder
    // never copies.
    for (int attempt = 0;; ++attempt) {
        // O_EXCL makes an existing name fail with EEXIST, and then a new random name is tried, for
        // at most eleven attempts.
        std::string temporary = ".quenly-ocr-" + Uuid::random().string().substr(0, 8) + ".part";
        UniqueFd file(::openat(at.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.valid())
            return OutputFile(std::move(at), std::move(temporary), leaf, target, std::move(file));
        if (errno != EEXIST || attempt == 10) return problem(std::strerror(errno));
    }
}

OutputFile::OutputFile(UniqueFd folder, std::string temporary, std::string name, std::string shown,
                       UniqueFd file)
    : folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      name_(std::move(name)),
      shown_(std::move(shown)),
      file_(std::move(file)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      file_(std::move(other.file_)) {}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    // Closes the file before removing its temporary name. folder_ is valid only until keep
    // succeeds, so after a keep nothing is unlinked.
    file_.reset();
    if (folder_.valid()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    folder_.reset();
}

std::optional<std::string> OutputFile::append(std::string_view text) {
    if (!file_.valid()) return shown_ + ": not open";
    // A failed write removes the temporary file, so later appends and keep report "not open".
    if (int error = Process::writeAll(file_.get(), text)) {
        discard();
        return shown_ + ": " + std::strerror(error);
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::keep() {
    if (!file_.valid()) return shown_ + ": not open";
    // close reports what a file system could not store after all.
    if (::close(file_.release()) != 0 ||
        ::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0) {
        std::string why = shown_ + ": " + std::strerror(errno);
        discard();
        return why;
    }
    // Dropping the folder makes the destructor's discard leave the renamed file in place.
    folder_.reset();
    return std::nullopt;
}

}  // namespace ClientOutputs
