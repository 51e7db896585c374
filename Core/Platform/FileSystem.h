#pragma once

// Any thread; one ReadFile is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Platform/UniqueFd.h"

// File attributes, path handling and bounded reads, over POSIX.
namespace FileSystem {

struct Attributes {
    bool exists = false;
    bool isDirectory = false;
    bool isRegularFile = false;
    int64_t size = 0;
};

// Attributes of what `path` names, symbolic links followed; nothing when they
// cannot be read (no such file, no permission, a dangling link).
std::optional<Attributes> attributes(const std::string& path);

// `path` with "." and ".." components and repeated slashes removed (lexically).
std::string standardize(std::string_view path);

// The standardized path with every symbolic link resolved, as far as the file
// system allows; the standardized path itself when nothing can be resolved.
std::string resolve(std::string_view path);

// The last path component, and its extension without the dot ("" when none).
std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);

// The most bytes one read of the system asks for.
inline constexpr int64_t kReadChunk = 1 << 20;

// A regular file opened for reading. Never blocks on a fifo or device: those are
// refused at open.
class ReadFile {
  public:
    // Nothing when the path cannot be opened or is no regular file; errno tells why.
    static std::optional<ReadFile> open(const std::string& path);

    // Up to `count` bytes from the current position (fewer at the end of the
    // file), read kReadChunk bytes at a time. Nothing on a read error.
    std::optional<std::string> read(int64_t count);

    int fd() const { return fd_.get(); }

  private:
    explicit ReadFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Bytes held in an anonymous file in memory, for a reader that takes a path:
// no folder names it, and it is gone once closed.
class MemoryFile {
  public:
    // Nothing when the system refuses such a file or the bytes.
    static std::optional<MemoryFile> holding(std::string_view bytes);

    // A path that opens the file while it is held.
    std::string path() const;

  private:
    explicit MemoryFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace FileSystem
