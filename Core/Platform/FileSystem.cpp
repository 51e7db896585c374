/*
 * Wraps POSIX for stat-based attributes, lexical path cleanup, realpath resolution that tolerates
 * a missing last component, and splitting a path into name and extension. resolve builds on
 * standardize, and pathExtension builds on lastPathComponent. ReadFile opens non-blocking so a
 * fifo cannot stall the open, refuses anything but a regular file, then reads in kReadChunk
 * pieces. MemoryFile copies bytes into a memfd and names it through /proc/self/fd.
 */
#include "Core/Platform/FileSystem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace FileSystem {

std::optional<Attributes> attributes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    Attributes a;
    a.exists = true;
    a.isDirectory = S_ISDIR(st.st_mode);
    a.isRegularFile = S_ISREG(st.st_mode);
    a.size = static_cast<int64_t>(st.st_size);
    return a;
}

std::string standardize(std::string_view path) {
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // i runs up to path.size() inclusive so the part after the last slash is also taken: "a/b"
    // yields "a" and then "b".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        // ".." removes the previous name. With nothing to remove, a relative path keeps it and an
        // absolute one drops it: "../a/../../b" becomes "../../b", and "/../x" becomes "/x".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // "" and "a/.." end with no parts; an absolute path already holds "/".
    if (out.empty()) out = ".";
    return out;
}

std::string resolve(std::string_view path) {
    std::string standard = standardize(path);
    char buffer[PATH_MAX];
    // realpath succeeds only when every component exists.
    if (::realpath(standard.c_str(), buffer)) return buffer;
    // The file itself may be missing: resolve its folder and keep the name.
    size_t slash = standard.rfind('/');
    // For "/tmp/link/new.txt" with new.txt missing, "/tmp/link" is resolved and "new.txt" is
    // appended. A path with its only slash first, like "/x", skips this.
    if (slash != std::string::npos && slash > 0) {
        std::string folder = standard.substr(0, slash);
        if (::realpath(folder.c_str(), buffer)) {
            std::string out = buffer;
            // A folder that resolves to "/" takes no second slash.
            if (out != "/") out += '/';
            return out + standard.substr(slash + 1);
        }
    }
    return standard;
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    std::string name = lastPathComponent(path);
    // The last dot counts: "archive.tar.gz" gives "gz".
    size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension; a trailing one gives none.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::optional<ReadFile> ReadFile::open(const std::string& path) {
    // O_NONBLOCK keeps open() from waiting for a fifo's writer; the fstat check
    // then refuses anything that is not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // From here the descriptor is closed on every early return.
    UniqueFd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno is set here to give callers a reason.
        errno = EINVAL;
        return std::nullopt;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored once only a regular file can be behind the descriptor.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return ReadFile(std::move(owned));
}

std::optional<std::string> ReadFile::read(int64_t count) {
    std::string out;
    // A count of zero or below gives an empty string, not nothing.
    if (count <= 0) return out;
    // Room for what the file holds now, so one buffer takes the whole read; the
    // loop below still grows it as data arrives, since that size may be stale.
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(std::min<int64_t>(count, st.st_size)));
    while (static_cast<int64_t>(out.size()) < count) {
        // A 3 MiB count asks for at most 1 MiB per call.
        int64_t want = std::min<int64_t>(kReadChunk, count - static_cast<int64_t>(out.size()));
        size_t old = out.size();
        out.resize(old + static_cast<size_t>(want));
        ssize_t n = ::read(fd_.get(), out.data() + old, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR) {
                // The buffer shrinks back before retrying, so no unread zero bytes remain.
                out.resize(old);
                continue;
            }
            return std::nullopt;
        }
        // A short read trims the buffer to what arrived; 0 means end of file, and fewer than count
        // bytes are returned.
        out.resize(old + static_cast<size_t>(n));
        if (n == 0) break;
    }
    return out;
}

std::optional<MemoryFile> MemoryFile::holding(std::string_view bytes) {
    // MFD_CLOEXEC keeps spawned children from inheriting the descriptor.
    UniqueFd fd(::memfd_create("quenly-attachment", MFD_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // Partial writes continue from where they stopped. A zero-byte write counts as failure, so the
    // loop cannot spin, and empty bytes give an empty file.
    for (size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        written += static_cast<size_t>(n);
    }
    return MemoryFile(std::move(fd));
}

std::string MemoryFile::path() const {
    // The path names this process's own descriptor, so it opens the file only from this process
    // and only while fd_ stays open.
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

}  // namespace FileSystem
