// quenly-ocr: runs the worker as a child and sends it one request built from the
// command line. Prints the text (or, with --json, the raw response line).
//
//   quenly-ocr prepare
//   quenly-ocr recognize FILE [--languages en-US,fr-FR] [--max-pages N]
//   quenly-ocr extract FILE [--kind pdf|docx|xlsx|html|plainText] [--max-characters N]
//              [--max-pages N] [--max-bytes N] [--max-entry-bytes N]
//   common: [--json] [--worker PATH]
//
// Exit status: 0 with text (or none found), 1 when the request failed or stopped
// at a limit, 2 on a usage error or when the worker could not answer.

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Core/Platform/ChildProcess.h"
#include "Core/Platform/FileSystem.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"

namespace {

using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
namespace Wire = LocalOCRWorkerWire;

constexpr const char* kUsage =
    "usage: quenly-ocr prepare | recognize FILE [--languages L1,L2] [--max-pages N]\n"
    "       | extract FILE [--kind K] [--max-characters N] [--max-pages N] [--max-bytes N]\n"
    "                      [--max-entry-bytes N]\n"
    "       common options: --json, --worker PATH\n";

struct UsageError {
    std::string message;
    bool showUsage = true;
};

[[noreturn]] void usage(const std::string& message) {
    throw UsageError{message};
}
// A request that reads right but cannot be sent: one line, no usage text.
[[noreturn]] void refuse(const std::string& message) {
    throw UsageError{message, false};
}

int64_t parseCount(const std::string& flag, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) usage(flag + " needs an integer");
    return value;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::optional<Kind> kindForExtension(std::string extension) {
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "pdf") return Kind::pdf;
    if (extension == "docx") return Kind::docx;
    if (extension == "xlsx") return Kind::xlsx;
    if (extension == "html" || extension == "htm" || extension == "xhtml") return Kind::html;
    if (extension == "txt" || extension == "text" || extension == "md" || extension == "csv" ||
        extension == "log" || extension == "json" || extension == "xml")
        return Kind::plainText;
    return std::nullopt;
}

// Limits for one interactive extraction: roomy, but bounded.
Limits defaultLimits() {
    Limits l;
    l.pdfBytes = 256 << 20;
    l.officeBytes = 128 << 20;
    l.htmlBytes = 32 << 20;
    l.imageBytes = 64 << 20;
    l.pdfPages = 500;
    l.archiveEntryBytes = 256 << 20;
    l.textCharacters = 1'000'000;
    l.repositoryFileBytes = 64 << 20;
    l.repositoryFiles = 10'000;
    l.repositoryBytes = 1LL << 30;
    l.seconds = 60;
    return l;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) usage("cannot read the current folder");
    return std::string(cwd) + "/" + path;
}

std::string workerNextToUs() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "QuenlyOCRWorker";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "QuenlyOCRWorker";
}

struct Command {
    LocalOCRWorkerRequest request;
    bool json = false;
    std::string worker = workerNextToUs();
};

Command parse(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) usage("no operation given");
    Command command;
    LocalOCRWorkerRequest& r = command.request;
    r.id = Uuid::random();
    const std::string& op = args[0];
    std::optional<std::string> kindName;
    Limits limits = defaultLimits();
    r.maxPages = 10;

    size_t i = 1;
    if (op == "prepare") {
        r.operation = LocalOCRWorkerRequest::Operation::prepare;
    } else if (op == "recognize" || op == "extract") {
        r.operation = op == "recognize" ? LocalOCRWorkerRequest::Operation::recognize
                                        : LocalOCRWorkerRequest::Operation::extractText;
        if (args.size() < 2 || args[1].rfind("--", 0) == 0) usage(op + " needs a FILE");
        r.path = absolutePath(args[1]);
        i = 2;
    } else {
        usage("unknown operation '" + op + "'");
    }

    for (; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--json") {
            command.json = true;
        } else if (flag == "--worker") {
            command.worker = value();
        } else if (flag == "--languages" && op == "recognize") {
            r.languages = splitList(value());
        } else if (flag == "--max-pages" && op != "prepare") {
            int64_t n = parseCount(flag, value());
            r.maxPages = n;
            limits.pdfPages = n;
        } else if (flag == "--kind" && op == "extract") {
            kindName = value();
        } else if (flag == "--max-characters" && op == "extract") {
            limits.textCharacters = parseCount(flag, value());
        } else if (flag == "--max-bytes" && op == "extract") {
            limits.pdfBytes = limits.officeBytes = limits.htmlBytes = parseCount(flag, value());
        } else if (flag == "--max-entry-bytes" && op == "extract") {
            limits.archiveEntryBytes = parseCount(flag, value());
        } else {
            usage("unknown option '" + flag + "' for " + op);
        }
    }

    if (r.operation == LocalOCRWorkerRequest::Operation::extractText) {
        if (kindName) {
            r.extractionKind = LocalTextExtractionCore::kindFromName(*kindName);
            if (!r.extractionKind)
                refuse("unknown kind '" + *kindName + "' (pdf, docx, xlsx, html, plainText)");
        } else {
            r.extractionKind = kindForExtension(FileSystem::pathExtension(*r.path));
            if (!r.extractionKind) refuse("cannot tell the kind of '" + *r.path + "'; give --kind");
        }
        r.extractionLimits = limits;
    }
    if (r.path && !FileSystem::attributes(*r.path)) refuse("no such file: " + *r.path);
    return command;
}

// Sends the request and returns the response line; nothing when the worker died.
std::optional<std::string> exchange(const Command& command) {
    ChildProcess::Options options;
    options.executable = command.worker;
    options.input = ChildProcess::Stream::pipe;
    options.output = ChildProcess::Stream::pipe;
    options.error = ChildProcess::Stream::inherit;
    auto worker = ChildProcess::spawn(options);
    if (!worker) return std::nullopt;
    std::string line = Wire::encode(command.request);
    for (std::string_view rest = line; !rest.empty();) {
        ssize_t n = ::write(worker->input(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    worker->closeInput();
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = worker->readOutput(buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    worker->wait();
    size_t lf = out.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    out.resize(lf);
    return out;
}

void printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
}

int report(const LocalOCRWorkerResponse& response) {
    if (response.error) {
        std::cerr << "quenly-ocr: " << response.error->errorDescription() << "\n";
        return 1;
    }
    if (response.result) {
        const auto& r = *response.result;
        printText(r.text);
        if (r.pageLimitReached)
            std::cerr << "quenly-ocr: read " << r.processedPages << " of " << r.totalPages
                      << " pages\n";
        if (r.outputTruncated) std::cerr << "quenly-ocr: text cut at 50,000 characters\n";
        return 0;
    }
    if (response.extraction) {
        const auto& o = *response.extraction;
        if (o.text) printText(*o.text);
        if (o.failure) {
            std::cerr << "quenly-ocr: extraction stopped: "
                      << LocalTextExtractionCore::name(*o.failure);
            if (o.measured) std::cerr << " (measured " << *o.measured << ")";
            std::cerr << "\n";
            return 1;
        }
        if (!o.text) std::cerr << "quenly-ocr: no text found\n";
        return 0;
    }
    if (response.prepared) std::cout << "prepared\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A worker that dies early must read as "ended without answering", not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Command command = parse(argc, argv);
        auto line = exchange(command);
        if (!line) {
            std::cerr << "quenly-ocr: the worker (" << command.worker
                      << ") ended without answering\n";
            return 2;
        }
        if (command.json) {
            std::cout << *line << "\n";
            auto response = Wire::decodeResponse(*line);
            return response.error || (response.extraction && response.extraction->failure) ? 1 : 0;
        }
        return report(Wire::decodeResponse(*line));
    } catch (const UsageError& e) {
        std::cerr << "quenly-ocr: " << e.message << "\n";
        if (e.showUsage) std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "quenly-ocr: " << e.what() << "\n";
        return 2;
    }
}
