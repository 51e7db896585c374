/*
 * Turns the command's operands into a list of inputs, each with a kind and, where it can't be
 * read, a refusal. collect takes operands in order: "-" and plain paths go straight through check,
 * while with -r a folder goes through walk, which recurses in sorted name order and checks each
 * wanted file; both record regular files' device and inode in Collected::seen. check reads a
 * file's first bytes and picks its kind from --kind, its name or ClientContent::kindOf, then flags
 * contents that do not match. Standard input is first spooled to a temporary file, which the
 * handler set by installSignalCleanup removes if the process is killed by one of the four signals
 * it handles.
 */
#include "Tools/ClientInputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Core/Platform/CompoundFile.h"
#include "Core/Platform/Owned.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/UniqueFd.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Tools/ClientContent.h"

namespace ClientInputs {

using ClientOptions::Mode;
using LocalTextExtractionCore::Kind;

namespace {

// The spooled file's name for the signal handler: written before the handler can
// need it, read there without allocating.
char gSpoolPath[PATH_MAX];
// True only while gSpoolPath names an existing spool; it is lowered before that name is rewritten
// or unlinked, so the handler never unlinks a half-written or already removed name.
std::atomic<bool> gSpoolActive{false};

// exchange makes the unlink happen at most once even if signals nest; restoring the default action
// and raising again ends the process by that same signal.
void removeSpoolAndDie(int signal) {
    if (gSpoolActive.exchange(false)) ::unlink(gSpoolPath);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// For example "Docs/Report.PDF" gives "pdf", "a.d/file" gives "" because the dot lies before the
// last slash, and "notes." gives "".
std::string extensionOf(const std::string& name) {
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(name.substr(dot + 1));
}

// The names the recognize mode reads, judged by extension alone.
bool isRecognizable(const std::string& name) {
    static const char* const kExtensions[] = {"pdf", "png",  "jpg", "jpeg", "gif",
                                              "tif", "tiff", "bmp", "webp", "heic",
                                              "pnm", "pbm",  "pgm", "ppm",  "jp2"};
    std::string extension = extensionOf(name);
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* e) { return extension == e; });
}

std::string absolute(const std::string& path) {
    // The result is not normalized: "./a" becomes the current folder followed by "/./a".
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) throw std::runtime_error("cannot read the current folder");
    return std::string(cwd) + "/" + path;
}

std::string fileTypeName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a fifo";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// The first bytes of a file, or the reason it cannot be read.
std::optional<std::string> openProblem(const std::string& path, std::string& head) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes and a dangling link reports "no such
    // file".
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return "no such file";
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        std::string type = fileTypeName(st.st_mode);
        return S_ISDIR(st.st_mode) ? type + " (-r reads the files in it)" : "is " + type;
    }
    // O_NONBLOCK keeps open from waiting if the path has become a fifo since stat.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == EACCES) return "permission denied";
        return std::strerror(errno);
    }
    char buffer[1024];
    // A single read of at most 1024 bytes; a short or empty file gives a shorter head, and that is
    // all any sniffing below sees.
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::strerror(errno);
    head.assign(buffer, static_cast<size_t>(n));
    return std::nullopt;
}

// What the worker would only answer vaguely about, said plainly.
std::optional<std::string> contentProblem(Kind kind, const std::string& head) {
    switch (kind) {
        case Kind::pdf:
            // A search, not a prefix test: "%PDF-" anywhere in the head passes.
            if (head.find("%PDF-") == std::string::npos) return "not a PDF (no %PDF- header)";
            return std::nullopt;
        case Kind::docx:
        case Kind::xlsx:
        case Kind::pptx:
        case Kind::odt:
        case Kind::ods:
        case Kind::odp:
        case Kind::epub:
            if (head.rfind("PK\x03\x04", 0) != 0 && head.rfind("PK\x05\x06", 0) != 0)
                return std::string("not a ZIP package (a .") + LocalTextExtractionCore::name(kind) +
                       " file is one)";
            return std::nullopt;
        case Kind::doc:
        case Kind::xls:
        case Kind::ppt:
            if (!CompoundFile::startsAsCompoundFile(head))
                return std::string("not a compound file (a .") +
                       LocalTextExtractionCore::name(kind) + " file is one)";
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

void check(const ClientOptions::Options& options, Input& input) {
    std::string head;
    if (auto problem = openProblem(input.path, head)) {
        input.refusal = *problem;
        return;
    }
    if (options.mode == Mode::extract) {
        // --kind wins over the name and also skips the sniffing below.
        input.kind = options.kind ? options.kind : kindForName(input.shown);
        // Applications save RTF, HTML and newer packages under the old
        // formats' names: their bytes say what they are.
        if (!options.kind && input.kind &&
            (*input.kind == Kind::doc || *input.kind == Kind::xls || *input.kind == Kind::ppt)) {
            // If the bytes give no kind, the name's kind stays: binary data named x.doc that is no
            // compound file keeps Kind::doc and is refused below as not a compound file.
            auto guess = ClientContent::kindOf(input.path, head);
            if (auto* kind = std::get_if<Kind>(&guess)) input.kind = *kind;
        }
        // Image names are refused before sniffing, so their bytes are never examined for a kind.
        if (!input.kind && isRecognizable(input.shown)) {
            input.refusal = "an image: quenly-ocr recognize reads the text in it";
            return;
        }
        if (!input.kind) {
            auto guess = ClientContent::kindOf(input.path, head);
            if (auto* none = std::get_if<ClientContent::NoKind>(&guess)) {
                input.refusal = none->reason;
                return;
            }
            input.kind = std::get<Kind>(guess);
        }
        input.refusal = contentProblem(*input.kind, head);
    } else if (extensionOf(input.path) == "pdf") {
        input.refusal = contentProblem(Kind::pdf, head);
    }
}

FileId idOf(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino};
}

// The parts of walk's state that stay fixed down the recursion; out is shared, so every level
// appends to the same list.
struct Walk {
    const ClientOptions::Options& options;
    const std::optional<FileId>& skipped;
    size_t operand;
    Collected& out;
};

// The files under `folder` that this operation reads, sorted, folders first walked.
void walk(const Walk& w, const std::string& folder, const std::string& relative) {
    Owned<DIR, ::closedir> dir(::opendir(folder.c_str()));
    if (!dir) {
        w.out.inputs.push_back(
            {folder, absolute(folder), relative, std::nullopt, std::strerror(errno), w.operand});
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // Closing before recursing keeps at most one directory stream open, however deep the tree.
    dir.reset();
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // For example folder "docs/" and name "a" give "docs/a", folder "docs" gives the same.
        std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
        std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link to a folder is never walked and a link cycle
        // cannot loop; entries gone since readdir are skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // An unset skipped never equals an id, so then every folder is entered.
            if (idOf(st) != w.skipped) walk(w, path, rel);
            continue;
        }
        // Every regular file met is recorded, whether or not it is wanted.
        if (S_ISREG(st.st_mode)) w.out.seen.insert(idOf(st));
        // Only the files this operation reads; links are followed to files only.
        bool wanted = w.options.mode == Mode::extract ? (w.options.kind || kindForName(name))
                                                      : isRecognizable(name);
        // The wanted test goes by name alone, so a link with a wanted name passes and check then
        // reads what it points to.
        if (!wanted) continue;
        struct stat target {};
        // A link's target is recorded only when it is a regular file.
        if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
            w.out.seen.insert(idOf(target));
        Input input{path, absolute(path), rel, std::nullopt, std::nullopt, w.operand};
        check(w.options, input);
        w.out.inputs.push_back(std::move(input));
    }
}

// For example "a/b//" gives "b", while "/" and "///" both give "/".
std::string baseName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// An operand's last name with . and .. resolved, so that no output name made from
// it climbs out of the output folder: ".." names the parent folder, "/" nothing.
std::string operandName(const std::string& operand) {
    std::string name = baseName(operand);
    if (name != "." && name != ".." && name != "/") return name;
    // A failed realpath gives "", as does a path resolving to the root.
    Owned<char, ::free> resolved(::realpath(operand.c_str(), nullptr));
    name = resolved ? baseName(resolved.get()) : "";
    return name == "/" || name == "." || name == ".." ? "" : name;
}

}  // namespace

// Tries the plain-text aliases, then the library's kind names, then the word as an extension:
// "DOCM" becomes ".docm" and so Kind::docx.
std::optional<Kind> kindForWord(const std::string& word) {
    std::string w = lower(word);
    if (w == "plain" || w == "plaintext") return Kind::plainText;
    if (auto kind = LocalTextExtractionCore::kindFromName(w)) return kind;
    return kindForName("." + w);
}

std::optional<Kind> kindForName(const std::string& name) {
    std::string e = extensionOf(name);
    if (e == "pdf") return Kind::pdf;
    if (e == "docx" || e == "docm") return Kind::docx;
    if (e == "xlsx" || e == "xlsm") return Kind::xlsx;
    if (e == "pptx" || e == "pptm") return Kind::pptx;
    if (e == "odt") return Kind::odt;
    if (e == "ods") return Kind::ods;
    if (e == "odp") return Kind::odp;
    if (e == "epub") return Kind::epub;
    if (e == "rtf") return Kind::rtf;
    if (e == "doc" || e == "dot") return Kind::doc;
    if (e == "xls" || e == "xlt") return Kind::xls;
    if (e == "ppt" || e == "pps" || e == "pot") return Kind::ppt;
    if (e == "html" || e == "htm" || e == "xhtml") return Kind::html;
    if (e == "txt" || e == "text" || e == "md" || e == "csv" || e == "tsv" || e == "log" ||
        e == "json" || e == "xml" || e == "rst" || e == "ini" || e == "yaml" || e == "yml")
        return Kind::plainText;
    return std::nullopt;
}

SpooledInput SpooledInput::fromStandardInput(const std::string& suffix) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern =
        std::string(folder && *folder ? folder : "/tmp") + "/quenly-ocr-XXXXXX" + suffix;
    // >= leaves room in gSpoolPath for the terminating zero copied with the name.
    if (pattern.size() >= sizeof gSpoolPath) throw std::runtime_error("TMPDIR is too long");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps creates the file with mode 0600: only this user can read it. The
    // signals that remove it wait until the handler knows its name.
    sigset_t cleanupSignals, previous;
    ::sigemptyset(&cleanupSignals);
    // A cleanup signal arriving between creating the file and storing its name is held until the
    // name is stored, so the handler can still remove the file.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&cleanupSignals, s);
    ::pthread_sigmask(SIG_BLOCK, &cleanupSignals, &previous);
    UniqueFd fd(::mkstemps(name.data(), static_cast<int>(suffix.size())));
    // Saved now because the mask change and the copies after it may alter errno.
    const int openError = errno;
    if (fd.valid()) {
        std::memcpy(gSpoolPath, name.data(), name.size());
        gSpoolActive = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!fd.valid())
        throw std::runtime_error(std::string("cannot make a temporary file: ") +
                                 std::strerror(openError));
    // Made right after creation, so any throw from here on unlinks the spool through the
    // destructor.
    SpooledInput spool(name.data());
    char buffer[kSpoolChunk];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A read cut short by a signal is retried; any other error throws.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::runtime_error(std::string("cannot read standard input: ") +
                                     std::strerror(errno));
        if (n == 0) break;
        if (int error = Process::writeAll(fd.get(), std::string_view(buffer, n)))
            throw std::runtime_error(std::string("cannot spool standard input: ") +
                                     std::strerror(error));
    }
    // Recognition takes the PDF path by the name's extension.
    char magic[5] = {};
    // Only when no suffix was asked for and the spool begins with "%PDF-"; rename keeps the open
    // descriptor valid.
    if (suffix.empty() && ::pread(fd.get(), magic, sizeof magic, 0) == 5 &&
        std::memcmp(magic, "%PDF-", 5) == 0) {
        std::string renamed = spool.path_ + ".pdf";
        if (renamed.size() < sizeof gSpoolPath &&
            ::rename(spool.path_.c_str(), renamed.c_str()) == 0) {
            // The flag is down while the name is rewritten so a handler running mid-copy cannot
            // unlink a partial name; afterwards the renamed file is the one it removes.
            gSpoolActive = false;
            std::memcpy(gSpoolPath, renamed.c_str(), renamed.size() + 1);
            gSpoolActive = true;
            spool.path_ = renamed;
        }
    }
    // Leaves by move; the move constructor empties the source, so only the returned spool unlinks
    // the file.
    return spool;
}

SpooledInput::SpooledInput(SpooledInput&& other) noexcept : path_(std::move(other.path_)) {
    // An empty path marks a moved-from spool whose destructor does nothing.
    other.path_.clear();
}

SpooledInput::~SpooledInput() {
    if (path_.empty()) return;
    // Lowered first so a signal arriving during the unlink finds no spool to remove again.
    gSpoolActive = false;
    ::unlink(path_.c_str());
}

// The handler unlinks only while a spool is active, so installing it before any spool exists is
// harmless.
void installSignalCleanup() {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, removeSpoolAndDie);
}

Collected collect(const ClientOptions::Options& options,
                  const std::optional<std::string>& spooledPath,
                  const std::optional<FileId>& skipped) {
    Collected out;
    for (size_t operand = 0; operand < options.operands.size(); ++operand) {
        const std::string& given = options.operands[operand];
        if (given == "-") {
            // spooledPath must hold a value whenever an operand is "-"; the shown name "stdin" has
            // no extension, so its kind comes from its bytes unless --kind is given.
            Input input{"-", *spooledPath, "stdin", std::nullopt, std::nullopt, operand};
            check(options, input);
            out.inputs.push_back(std::move(input));
            continue;
        }
        struct stat st {};
        // stat follows links, so with -r an operand that links to a folder is walked, unlike links
        // met inside a walk.
        bool found = ::stat(given.c_str(), &st) == 0;
        if (found && S_ISREG(st.st_mode)) out.seen.insert(idOf(st));
        if (options.recursive && found && S_ISDIR(st.st_mode)) {
            walk(Walk{options, skipped, operand, out}, given, operandName(given));
            continue;
        }
        // A folder without -r or a missing path lands here too, and check gives its refusal.
        Input input{given,        absolute(given), operandName(given),
                    std::nullopt, std::nullopt,    operand};
        check(options, input);
        out.inputs.push_back(std::move(input));
    }
    return out;
}

}  // namespace ClientInputs
