#pragma once

// One thread at a time for each file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Compound files (the container of the 97-2003 office formats) read in this
// process: the directory once when the file opens, then streams by their
// names, each read in pieces and never further than one byte past a limit.
// The library behind it logs nothing that reaches either standard stream.
namespace CompoundFile {

// The first bytes of every compound file.
inline constexpr std::string_view kSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
inline bool startsAsCompoundFile(std::string_view firstBytes) {
    return firstBytes.substr(0, kSignature.size()) == kSignature;
}

// The stream's bytes, all of them.
struct Bytes {
    std::string bytes;
};
// The file has no stream at that path (or it names a storage).
struct Missing {};
// The stream holds more than the limit: `measured` bytes were read when
// reading stopped (one piece past the limit at most).
struct TooLarge {
    int64_t measured = 0;
};
// The stream cannot be read: its sector chain is broken or shorter than the
// size its directory entry declares.
struct Unreadable {};
using Stream = std::variant<Bytes, Missing, TooLarge, Unreadable>;

// Streams are read this many bytes at a time; the caller's check runs between
// two pieces.
inline constexpr uint64_t kReadPiece = 64 * 1024;

// Paths name a stream inside storages by the names of each, joined by "/"
// ("ObjectPool/_1234/WordDocument"); names match exactly, as stored.
class File {
  public:
    // Nothing when `path` cannot be opened, is no regular file or no compound
    // file whose directory can be read.
    static std::optional<File> open(const std::string& path);
    // The same for a file held in memory.
    static std::optional<File> fromBytes(std::string bytes);

    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();

    // The names of the streams and storages directly inside the storage at
    // `storage` (empty: the root), in directory order; none when there is no
    // such storage.
    std::vector<std::string> names(std::string_view storage = {});
    // Whether a stream or storage of that path exists.
    bool has(std::string_view path);
    // Stream `path`. A limit below zero lets no byte through. `betweenPieces`
    // runs before each piece is read and may throw to stop the reading.
    Stream read(std::string_view path, int64_t limit,
                const std::function<void(uint64_t readSoFar)>& betweenPieces = {});

  private:
    struct State;
    explicit File(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace CompoundFile
