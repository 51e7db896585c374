#include "Core/Platform/CompoundFile.h"

#include <fcntl.h>
#include <gsf/gsf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Core/Platform/FileSystem.h"
#include "Core/Platform/GLibLog.h"
#include "Core/Platform/Owned.h"

namespace CompoundFile {

namespace {

void silentPrint(const gchar*) {}

// The library warns through GLib about every damaged file it meets, and its
// dump helpers print: none of it may reach the worker's streams.
void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* domain : {"libgsf", "libgsf:msole", "GLib", "GLib-GObject", "GLib-GIO"})
            GLibLog::silence(domain);
        g_set_print_handler(silentPrint);
        g_set_printerr_handler(silentPrint);
        gsf_init();
    });
}

void unref(gpointer object) {
    g_object_unref(object);
}
using Input = Owned<GsfInput, unref>;
using Infile = Owned<GsfInfile, unref>;
void freeError(GError* error) {
    g_error_free(error);
}
using Error = Owned<GError, freeError>;

// A storage is an infile with children; a stream answers -1.
bool isStorage(GsfInput* input) {
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

}  // namespace

struct File::State {
    std::string bytes;  // the file itself, when it is held in memory
    Infile root;
};

File::File(std::unique_ptr<State> state) : state_(std::move(state)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

namespace {

// The directory of the compound file `source` holds; the root keeps its own
// reference to the source.
Infile rootOf(Input source) {
    if (!source) return nullptr;
    Error error;
    return Infile(gsf_infile_msole_new(source.get(), outPointer(error)));
}

}  // namespace

std::optional<File> File::open(const std::string& path) {
    initialise();
    // A regular file only (a fifo would block); the stream gets a descriptor
    // of its own and closes it.
    auto opened = FileSystem::ReadFile::open(path);
    struct stat st;
    if (!opened || ::fstat(opened->fd(), &st) != 0 || st.st_size == 0) return std::nullopt;
    const int fd = ::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0);
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!file) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    Input source(gsf_input_stdio_new_FILE(path.c_str(), file, FALSE));
    if (!source) {
        std::fclose(file);
        return std::nullopt;
    }
    auto state = std::make_unique<State>();
    state->root = rootOf(std::move(source));
    if (!state->root) return std::nullopt;
    return File(std::move(state));
}

std::optional<File> File::fromBytes(std::string bytes) {
    initialise();
    if (bytes.empty()) return std::nullopt;
    auto state = std::make_unique<State>();
    state->bytes = std::move(bytes);
    Input source(gsf_input_memory_new(reinterpret_cast<const guint8*>(state->bytes.data()),
                                      static_cast<gsf_off_t>(state->bytes.size()), FALSE));
    state->root = rootOf(std::move(source));
    if (!state->root) return std::nullopt;
    return File(std::move(state));
}

namespace {

// The child named `name` of a storage: absent when there is none; `broken`
// set when there is one the library cannot open.
Input childNamed(GsfInfile* storage, std::string_view name, bool& broken) {
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        const char* childName = gsf_infile_name_by_index(storage, i);
        if (!childName || name != childName) continue;
        Input child(gsf_infile_child_by_index(storage, i));
        if (!child) broken = true;
        return child;
    }
    return nullptr;
}

// The input at `path` below `root`, each "/"-separated name one level down.
Input inputAt(GsfInfile* root, std::string_view path, bool& broken) {
    Input current(GSF_INPUT(g_object_ref(root)));
    while (true) {
        if (!isStorage(current.get())) return nullptr;
        const size_t slash = path.find('/');
        Input child = childNamed(GSF_INFILE(current.get()), path.substr(0, slash), broken);
        if (!child || slash == std::string_view::npos) return child;
        current = std::move(child);
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

std::vector<std::string> File::names(std::string_view storage) {
    bool broken = false;
    Input at = storage.empty() ? Input(GSF_INPUT(g_object_ref(state_->root.get())))
                               : inputAt(state_->root.get(), storage, broken);
    std::vector<std::string> out;
    if (!at || !isStorage(at.get())) return out;
    GsfInfile* infile = GSF_INFILE(at.get());
    const int count = gsf_infile_num_children(infile);
    for (int i = 0; i < count; ++i)
        if (const char* name = gsf_infile_name_by_index(infile, i)) out.emplace_back(name);
    return out;
}

bool File::has(std::string_view path) {
    bool broken = false;
    return inputAt(state_->root.get(), path, broken) != nullptr || broken;
}

Stream File::read(std::string_view path, int64_t limit,
                  const std::function<void(uint64_t)>& betweenPieces) {
    bool broken = false;
    Input stream = inputAt(state_->root.get(), path, broken);
    if (broken) return Unreadable{};
    if (!stream || isStorage(stream.get())) return Missing{};
    // The directory's size was checked against the sector chain when the
    // stream opened: reading past the limit's one byte is never asked for.
    const uint64_t size =
        static_cast<uint64_t>(std::max<gsf_off_t>(gsf_input_size(stream.get()), 0));
    const uint64_t most = limit < 0 ? 1 : static_cast<uint64_t>(limit) + 1;
    std::string buffer;
    buffer.reserve(static_cast<size_t>(std::min({most, size, uint64_t{16} << 20})));
    std::string piece(static_cast<size_t>(kReadPiece), '\0');
    while (buffer.size() < size) {
        if (betweenPieces) betweenPieces(buffer.size());
        const uint64_t n = std::min({kReadPiece, most - buffer.size(), size - buffer.size()});
        if (!gsf_input_read(stream.get(), static_cast<size_t>(n),
                            reinterpret_cast<guint8*>(piece.data())))
            return Unreadable{};
        buffer.append(piece.data(), static_cast<size_t>(n));
        if (limit < 0 || buffer.size() > static_cast<uint64_t>(limit))
            return TooLarge{static_cast<int64_t>(buffer.size())};
    }
    return Bytes{std::move(buffer)};
}

}  // namespace CompoundFile
