#pragma once

// One thread at a time for each archive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// ZIP archives read in this process: the central directory once when the
// archive opens, then entries by their exact names, each inflated in pieces
// and never further than one byte past a limit.
namespace ZipArchive {

// The entry's bytes. `damaged`: reading stopped at damage (a bad checksum, a
// broken stream) after these bytes, which are all the entry gives.
struct Bytes {
    std::string bytes;
    bool damaged = false;
};
// The archive has no entry of that name.
struct Missing {};
// The entry holds more than the limit: `measured` bytes were inflated when
// reading stopped (one piece past the limit at most).
struct TooLarge {
    int64_t measured = 0;
};
// The entry cannot be read: encrypted, a compression method this build cannot
// inflate, or damaged before its first byte.
struct Unreadable {};
using Entry = std::variant<Bytes, Missing, TooLarge, Unreadable>;

// Entries are inflated this many bytes at a time; the caller's check runs
// between two pieces.
inline constexpr uint64_t kReadPiece = 64 * 1024;
// Room set aside for an entry at first when its declared size is larger: the
// declared size may lie, and room not yet written costs no memory. A larger
// entry moves once, to the limit's size.
inline constexpr uint64_t kFirstRoom = uint64_t{16} << 20;

class Archive {
  public:
    // Nothing when `path` cannot be opened, is no regular file or no ZIP
    // archive with at least one entry.
    static std::optional<Archive> open(const std::string& path);
    // The same for an archive held in memory.
    static std::optional<Archive> fromBytes(std::string bytes);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    // Entry `name`, matched byte for byte (no patterns, no case folding). A
    // limit below zero lets no byte through. `betweenPieces` runs before each
    // piece is inflated and may throw to stop the reading.
    Entry read(std::string_view name, int64_t limit,
               const std::function<void(uint64_t inflatedSoFar)>& betweenPieces = {});

  private:
    struct State;
    explicit Archive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ZipArchive
