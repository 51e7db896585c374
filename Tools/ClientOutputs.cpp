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
        if (!name.empty() && name != "." && name != "..") names.push_back(name);
        start = slash + 1;
    }
    return names;
}

// `stem + suffix`, or with -2, -3... after the stem: the first that `taken` accepts.
template <typename Taken>
std::string firstFree(const std::string& stem, const std::string& suffix, Taken taken) {
    std::string name = stem + suffix;
    for (int n = 2; taken(name); ++n) name = stem + "-" + std::to_string(n) + suffix;
    return name;
}

// Why `name` in the folder `at`, known to the user as `shown`, could not be opened.
std::string openProblem(int at, const std::string& name, const std::string& shown, int error) {
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return shown + " is a symbolic link (outputs are not written through links)";
    return std::strerror(error);
}

}  // namespace

Folder Folder::open(const std::string& path) {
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
    auto isKept = [&](const std::string& name) {
        struct stat st {};
        return ::fstatat(fd_.get(), name.c_str(), &st, 0) == 0 &&
               kept.count(FileId{st.st_dev, st.st_ino}) > 0;
    };
    for (auto& input : inputs) {
        if (input.refusal) continue;
        std::vector<std::string> names = namesOf(input.outputName);
        if (names.empty()) names.push_back("text");
        std::string found, given;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            found += "/" + names[i];
            auto [at, fresh] = folders.try_emplace({input.operand, found});
            if (fresh) {
                at->second = firstFree(given + names[i], "",
                                       [&](const std::string& n) { return taken.count(n) > 0; });
                taken.insert(at->second);
            }
            given = at->second + "/";
        }
        input.outputName = firstFree(given + names.back(), ".txt", [&](const std::string& n) {
            return taken.count(n) > 0 || isKept(n);
        });
        taken.insert(input.outputName);
    }
}

std::optional<std::string> Folder::write(const std::string& name, const std::string& text,
                                         const std::set<FileId>& kept) const {
    std::vector<std::string> names = namesOf(name);
    if (names.empty()) return path_ + ": no file name";
    const std::string target = path_ + "/" + name;
    auto problem = [&](const std::string& why) { return target + ": " + why; };
    std::string where = path_;
    UniqueFd held;
    int at = fd_.get();
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        const char* folder = names[i].c_str();
        where += "/" + names[i];
        if (::mkdirat(at, folder, 0755) != 0 && errno != EEXIST)
            return problem(where + ": " + std::strerror(errno));
        UniqueFd next(::openat(at, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return problem(openProblem(at, folder, where, errno));
        held = std::move(next);
        at = held.get();
    }
    const std::string& leaf = names.back();
    // Not truncated on opening: first it must prove to be no file of the user's
    // that this run reads. O_NONBLOCK: a fifo in its place must not hang the run.
    UniqueFd fd(
        ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd.valid()) return problem(openProblem(at, leaf, "it", errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return problem(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return problem("not a regular file");
    if (kept.count(FileId{st.st_dev, st.st_ino}))
        return problem("a file this run reads (not overwritten)");
    if (::ftruncate(fd.get(), 0) != 0) return problem(std::strerror(errno));
    if (int error = Process::writeAll(fd.get(), text)) return problem(std::strerror(error));
    if (::close(fd.release()) != 0) return problem(std::strerror(errno));
    return std::nullopt;
}

}  // namespace ClientOutputs
