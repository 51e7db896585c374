#include "Core/Platform/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>

namespace ZipArchive {

namespace {

struct CloseArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct CloseEntry {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryHandle = std::unique_ptr<zip_file_t, CloseEntry>;

}  // namespace

struct Archive::State {
    std::string bytes;  // the archive itself, when it is held in memory
    std::unique_ptr<zip_t, CloseArchive> archive;
};

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::optional<Archive> Archive::open(const std::string& path) {
    // O_NONBLOCK keeps open() from waiting for a fifo's writer; only a regular
    // file goes on, and the library owns the descriptor from then on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // An empty file would open as an empty archive.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = 0;
    zip_t* opened = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (!opened) {
        ::close(fd);
        return std::nullopt;
    }
    auto state = std::make_unique<State>();
    state->archive.reset(opened);
    // An archive without entries has nothing to read: it answers as no archive.
    if (zip_get_num_entries(opened, 0) <= 0) return std::nullopt;
    return Archive(std::move(state));
}

std::optional<Archive> Archive::fromBytes(std::string bytes) {
    if (bytes.empty()) return std::nullopt;
    auto state = std::make_unique<State>();
    state->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!opened) {
        // The archive did not take the source over.
        if (source) zip_source_free(source);
        return std::nullopt;
    }
    state->archive.reset(opened);
    if (zip_get_num_entries(opened, 0) <= 0) return std::nullopt;
    return Archive(std::move(state));
}

Entry Archive::read(std::string_view name, int64_t limit,
                    const std::function<void(uint64_t)>& betweenPieces) {
    zip_t* archive = state_->archive.get();
    // Names are C strings in the library: one with a NUL in it names no entry.
    const std::string exact(name);
    if (exact.size() != std::char_traits<char>::length(exact.c_str())) return Missing{};
    const zip_int64_t index = zip_name_locate(archive, exact.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return Missing{};
    zip_stat_t stat;
    zip_stat_init(&stat);
    const bool sized = zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
                       (stat.valid & ZIP_STAT_SIZE);

    // Encrypted entries and unknown methods fail to open.
    EntryHandle entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!entry) return Unreadable{};

    // One buffer, never larger than the limit plus the one byte that proves it
    // was passed: room for the declared size (within the first room) at first,
    // then straight to that most, so no doubling ever holds two large buffers.
    const uint64_t most = limit < 0 ? 1 : static_cast<uint64_t>(limit) + 1;
    const uint64_t declared = sized ? stat.size + 1 : kReadPiece;
    std::string buffer;
    buffer.reserve(static_cast<size_t>(std::min({most, declared, kFirstRoom})));
    char piece[kReadPiece];
    for (;;) {
        if (betweenPieces) betweenPieces(buffer.size());
        // Never ask for more than one byte past the limit.
        const uint64_t room = most - buffer.size();
        const zip_int64_t n = zip_fread(entry.get(), piece, std::min(kReadPiece, room));
        if (n < 0) {
            // Damage after some bytes keeps them; before any, nothing is known.
            if (buffer.empty()) return Unreadable{};
            return Bytes{std::move(buffer), true};
        }
        if (n == 0) break;
        if (buffer.size() + static_cast<uint64_t>(n) > buffer.capacity())
            buffer.reserve(static_cast<size_t>(most));
        buffer.append(piece, static_cast<size_t>(n));
        if (limit < 0 || buffer.size() > static_cast<uint64_t>(limit))
            return TooLarge{static_cast<int64_t>(buffer.size())};
    }
    return Bytes{std::move(buffer), false};
}

}  // namespace ZipArchive
