// quenly-ocr: reads the text of files through QuenlyOCRWorker children, one
// request per file, several workers side by side, output in the order of the
// inputs. `quenly-ocr --help` lists the options.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Tools/ClientInputs.h"
#include "Tools/ClientOptions.h"
#include "Tools/ClientWorker.h"

namespace {

using ClientInputs::Input;
using ClientOptions::Mode;
using ClientOptions::Options;
using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using Operation = LocalOCRWorkerRequest::Operation;

// The most characters asked for by default: a book's worth, a few megabytes for
// the worker to hold. An answer line carries 4 MiB; text that still does not fit
// is asked for again with a quarter of the characters.
constexpr int64_t kDefaultCharacters = 1'000'000;
constexpr int kAnswerRetries = 4;
constexpr int64_t kSmallestOversizedFile = 64 << 10;
constexpr int64_t kDefaultFileBytes = 2LL << 30;
constexpr int64_t kDefaultHtmlBytes = 256LL << 20;
// A package part is unpacked into memory whole; parts of text are rarely above a
// few megabytes.
constexpr int64_t kDefaultEntryBytes = 64LL << 20;
constexpr int64_t kDefaultRecognizePages = 10;
constexpr int64_t kMostRecognizePages = 100;

// Where the spooled standard input lives, for the exits that skip destructors.
std::string gSpoolPath;

void say(const std::string& line) {
    Process::writeAll(STDERR_FILENO, "quenly-ocr: " + line + "\n");
}

// A write that failed ends the run at once: the workers end with their parent.
[[noreturn]] void writeFailed(const std::string& where, const std::string& why) {
    say("cannot write " + where + ": " + why);
    if (!gSpoolPath.empty()) ::unlink(gSpoolPath.c_str());
    ::_exit(1);
}

// The worker built beside the client, else the one installed in lib/quenly-ocr.
std::string findWorker() {
    std::string folder = Process::executableFolder();
    for (const char* relative : {"QuenlyOCRWorker", "../lib/quenly-ocr/QuenlyOCRWorker"}) {
        std::string path = folder + relative;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return folder + "../lib/quenly-ocr/QuenlyOCRWorker";
}

unsigned coreCount() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string withCommas(int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return digits;
}

int64_t codePoints(const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

Limits limitsFor(const Options& o, int64_t characters) {
    Limits l;
    l.pdfBytes = o.maxBytes.value_or(kDefaultFileBytes);
    l.officeBytes = o.maxBytes.value_or(kDefaultFileBytes);
    l.htmlBytes = o.maxBytes.value_or(kDefaultHtmlBytes);
    l.imageBytes = o.maxBytes.value_or(kDefaultFileBytes);
    l.pdfPages = o.maxPages.value_or(std::numeric_limits<int64_t>::max());
    l.archiveEntryBytes = o.maxEntryBytes.value_or(kDefaultEntryBytes);
    l.textCharacters = characters;
    // Carried only; no deadline from a person at a shell.
    l.repositoryFileBytes = l.pdfBytes;
    l.repositoryFiles = std::numeric_limits<int64_t>::max();
    l.repositoryBytes = std::numeric_limits<int64_t>::max();
    l.seconds = 0;
    return l;
}

LocalOCRWorkerRequest requestFor(const Options& o, const Input* input, int64_t characters) {
    LocalOCRWorkerRequest r;
    r.id = Uuid::random();
    if (o.mode == Mode::prepare) return r;
    r.path = input->path;
    if (o.mode == Mode::recognize) {
        r.operation = Operation::recognize;
        r.languages = o.languages;
        r.maxPages = o.maxPages.value_or(kDefaultRecognizePages);
    } else {
        r.operation = Operation::extractText;
        r.extractionKind = input->kind;
        r.extractionLimits = limitsFor(o, characters);
    }
    return r;
}

// What one file gave, ready to print.
struct Done {
    bool sent = false;
    bool failed = false;
    std::optional<std::string> text;  // absent: nothing to print for it
    std::string responseLine;         // the worker's answer, for --json
    std::vector<std::string> notes;   // lines for standard error
};

// For each unsupported language whose model Debian ships: the package to install.
std::string languageHint(const LocalOCRCore::OCRError& error) {
    std::string text;
    for (const auto& code : error.codes()) {
        const std::optional<std::string> model = RecognitionModels::modelFor(code);
        if (!model) continue;
        const std::optional<std::string> package = RecognitionModels::debianPackage(*model);
        if (!package) continue;
        text += (text.empty() ? "; " : ", ") + ("install " + *package + " for " + code);
    }
    return text + "; quenly-ocr --list-languages shows what is installed";
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Which limit stopped an extraction, and how to raise it.
std::string limitNote(const Options& o, const Input& input, const Limits& limits,
                      const LocalTextExtractionCore::Outcome& outcome) {
    int64_t measured = outcome.measured.value_or(0);
    int64_t byteLimit = input.kind == Kind::pdf    ? limits.pdfBytes
                        : input.kind == Kind::html ? limits.htmlBytes
                                                   : limits.officeBytes;
    bool office = input.kind == Kind::docx || input.kind == Kind::xlsx;
    if (!outcome.text && measured > byteLimit && measured == fileSize(input.path))
        return "the file is " + withCommas(measured) + " bytes, over the limit of " +
               withCommas(byteLimit) + " (raise it with --max-bytes N)";
    if (input.kind == Kind::pdf && measured > limits.pdfPages)
        return "read " + withCommas(limits.pdfPages) + " of " + withCommas(measured) +
               " pages (raise it with --max-pages N" +
               (o.maxPages ? ", or leave it out for all pages)" : ")");
    if (office && !outcome.text && measured > limits.archiveEntryBytes)
        return "a part of the package unpacks to more than " +
               withCommas(limits.archiveEntryBytes) + " bytes (raise it with --max-entry-bytes N)";
    return "the text was cut to what one answer of the worker carries (4 MiB); split the file "
           "to read the rest";
}

void describeExtraction(const Options& o, const Input& input, const Limits& limits,
                        const LocalTextExtractionCore::Outcome& outcome, Done& done) {
    using LocalTextExtractionCore::Failure;
    done.text = outcome.text;
    if (outcome.failure == Failure::limit) {
        done.failed = true;
        done.notes.push_back(input.shown +
                             ": stopped by a limit: " + limitNote(o, input, limits, outcome));
    } else if (outcome.failure == Failure::timedOut) {
        done.failed = true;
        done.notes.push_back(input.shown + ": stopped by the time limit");
    } else if (outcome.failure == Failure::failed) {
        done.failed = true;
        done.notes.push_back(input.shown + ": could not be read as " +
                             LocalTextExtractionCore::name(*input.kind) +
                             " (damaged or not that kind of file)");
    } else if (outcome.text && codePoints(*outcome.text) >= limits.textCharacters) {
        done.failed = true;
        done.notes.push_back(input.shown + ": stopped at " + withCommas(limits.textCharacters) +
                             " characters" +
                             (o.maxCharacters.value_or(kDefaultCharacters) == limits.textCharacters
                                  ? " (raise it with --max-characters N)"
                                  : ", what one answer of the worker carries; split the file "
                                    "to read the rest"));
    } else if (!outcome.text && !o.quiet) {
        done.notes.push_back(input.shown + ": no text found");
    }
}

void describeRecognition(const Options& o, const Input& input, const LocalOCRCore::Result& r,
                         Done& done) {
    done.text = r.text;
    if (r.pageLimitReached) {
        done.failed = true;
        int64_t budget = o.maxPages.value_or(kDefaultRecognizePages);
        std::string raise = budget < kMostRecognizePages
                                ? " (raise it with --max-pages N, at most 100)"
                                : " (100 is the most one recognition reads)";
        done.notes.push_back(input.shown + ": stopped early: recognized " +
                             withCommas(r.processedPages) + " of " + withCommas(r.totalPages) +
                             " pages" + raise);
    }
    if (r.outputTruncated) {
        done.failed = true;
        done.notes.push_back(input.shown +
                             ": text cut at 50,000 characters, the most one recognition returns "
                             "(--max-pages N with fewer pages reads less at a time)");
    }
    if (!r.hasRecognizedText && !o.quiet) done.notes.push_back(input.shown + ": no text found");
}

// Sends one file (or the warm-up) and turns the answer into a Done.
Done handle(const Options& o, ClientWorker& worker, const Input* input) {
    Done done;
    std::string shown = input ? input->shown : "prepare";
    if (input && input->refusal) {
        done.failed = true;
        done.notes.push_back(shown + ": " + *input->refusal);
        return done;
    }
    done.sent = true;
    int64_t characters = o.maxCharacters.value_or(kDefaultCharacters);
    std::optional<std::string> line;
    LocalOCRWorkerRequest request;
    for (int attempt = 0;; ++attempt) {
        request = requestFor(o, input, characters);
        line = worker.exchange(LocalOCRWorkerWire::encode(request));
        if (line || !worker.started()) break;
        // An answer too large for one line ends the worker; ask again for less. Small
        // files cannot give such an answer: the worker failed for another reason.
        if (o.mode != Mode::extract || attempt == kAnswerRetries || characters < 4096 ||
            fileSize(input->path) < kSmallestOversizedFile)
            break;
        characters /= 4;
    }
    if (!line) {
        done.failed = true;
        done.notes.push_back(shown + ": " +
                             (worker.started() ? "the worker ended without answering"
                                               : "the worker could not be started"));
        return done;
    }
    done.responseLine = *line;
    LocalOCRWorkerResponse response;
    try {
        response = LocalOCRWorkerWire::decodeResponse(*line);
    } catch (const std::exception& e) {
        done.failed = true;
        done.notes.push_back(shown + ": unreadable answer from the worker: " + e.what());
        return done;
    }
    if (response.error) {
        done.failed = true;
        std::string note = shown + ": " + response.error->errorDescription();
        if (response.error->kind() == LocalOCRCore::OCRError::Case::unsupportedLanguages)
            note += languageHint(*response.error);
        done.notes.push_back(note);
    } else if (response.result) {
        describeRecognition(o, *input, *response.result, done);
    } else if (response.extraction) {
        describeExtraction(o, *input, *request.extractionLimits, *response.extraction, done);
    } else if (response.prepared) {
        done.text = "prepared";
    }
    return done;
}

// Runs every input through `workers` workers; `deliver` is called on this thread
// with each Done in input order.
template <typename Deliver>
void runAll(const Options& o, const std::vector<Input>& inputs, unsigned workers,
            const std::string& executable, Deliver deliver) {
    std::vector<std::optional<Done>> results(inputs.size());
    std::mutex lock;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    size_t finished = 0;
    bool progress =
        !o.quiet && ::isatty(STDERR_FILENO) && (inputs.size() > 1 || o.mode == Mode::recognize);
    if (progress && o.mode == Mode::recognize && inputs.size() == 1)
        say("recognizing " + inputs[0].shown + " (up to " +
            std::to_string(o.maxPages.value_or(kDefaultRecognizePages)) + " pages)...");
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t) {
        threads.emplace_back([&] {
            ClientWorker worker(executable);
            for (size_t i; (i = next++) < inputs.size();) {
                Done done = handle(o, worker, &inputs[i]);
                std::lock_guard<std::mutex> hold(lock);
                results[i] = std::move(done);
                ++finished;
                if (progress)
                    say("[" + std::to_string(finished) + "/" + std::to_string(inputs.size()) +
                        "] " + inputs[i].shown);
                ready.notify_one();
            }
        });
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return results[i].has_value(); });
        Done done = std::move(*results[i]);
        results[i].reset();
        hold.unlock();
        deliver(inputs[i], done);
    }
    for (auto& thread : threads) thread.join();
}

void makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

void writeOutputFile(const std::string& path, const std::string& text) {
    makeParents(path);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) writeFailed(path, std::strerror(errno));
    if (int error = Process::writeAll(fd.get(), text)) writeFailed(path, std::strerror(error));
    if (::close(fd.release()) != 0) writeFailed(path, std::strerror(errno));
}

void writeOut(const std::string& bytes) {
    if (int error = Process::writeAll(STDOUT_FILENO, bytes))
        writeFailed("to standard output", std::strerror(error));
}

int listLanguages() {
    std::string out;
    for (const auto& model : RecognitionModels::installed().value_or(std::vector<std::string>{})) {
        const std::string_view tag = RecognitionModels::usualTag(model);
        out += model + (tag.empty() ? "" : "\t" + std::string(tag)) + "\n";
    }
    if (out.empty()) {
        say("no recognition languages installed (apt install tesseract-ocr-eng)");
        return 1;
    }
    writeOut(out);
    return 0;
}

int run(const Options& o) {
    switch (o.mode) {
        case Mode::help:
            writeOut(ClientOptions::helpText);
            return 0;
        case Mode::version:
            writeOut(ClientOptions::versionText);
            return 0;
        case Mode::listLanguages:
            return listLanguages();
        default:
            break;
    }
    std::string executable = o.worker.empty() ? findWorker() : o.worker;
    if (o.mode == Mode::prepare) {
        ClientWorker worker(executable);
        Done done = handle(o, worker, nullptr);
        for (const auto& note : done.notes) say(note);
        if (o.json && !done.responseLine.empty())
            writeOut(done.responseLine + "\n");
        else if (done.text)
            writeOut(*done.text + "\n");
        return done.failed ? 1 : 0;
    }

    std::optional<ClientInputs::SpooledInput> spool;
    if (std::find(o.operands.begin(), o.operands.end(), "-") != o.operands.end()) {
        std::string suffix =
            o.kind ? std::string(".") + LocalTextExtractionCore::name(*o.kind) : "";
        spool.emplace(ClientInputs::SpooledInput::fromStandardInput(suffix));
        gSpoolPath = spool->path();
    }
    std::vector<Input> inputs =
        ClientInputs::collect(o, spool ? std::optional(spool->path()) : std::nullopt);
    if (inputs.empty()) {
        say("no files to read");
        return 1;
    }
    size_t toSend =
        std::count_if(inputs.begin(), inputs.end(), [](const Input& i) { return !i.refusal; });
    unsigned workers =
        static_cast<unsigned>(std::clamp<size_t>(toSend, 1, o.jobs ? o.jobs : coreCount()));
    bool headers = inputs.size() > 1;
    bool first = true;
    bool anyFailed = false;
    runAll(o, inputs, workers, executable, [&](const Input& input, const Done& done) {
        anyFailed |= done.failed;
        for (const auto& note : done.notes) say(note);
        if (o.json) {
            nlohmann::json line{{"path", input.shown}};
            if (!done.sent)
                line["refused"] = done.notes.empty() ? "" : done.notes.front();
            else if (done.responseLine.empty())
                line["failed"] = done.notes.empty() ? "" : done.notes.front();
            else
                line["response"] = nlohmann::json::parse(done.responseLine, nullptr, false);
            writeOut(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        } else if (o.outputDir) {
            if (done.text)
                writeOutputFile(*o.outputDir + "/" + input.outputName + ".txt",
                                *done.text + (done.text->empty() ? "" : "\n"));
        } else if (done.sent && !done.responseLine.empty()) {
            std::string block;
            if (headers) block += std::string(first ? "" : "\n") + "==> " + input.shown + " <==\n";
            if (done.text && !done.text->empty()) {
                block += *done.text;
                if (done.text->back() != '\n') block += '\n';
            }
            first = false;
            writeOut(block);
        }
    });
    return anyFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A worker that dies early, or a reader that went away, must read as a failed
    // write, not kill us.
    Process::ignoreBrokenPipe();
    ClientInputs::installSignalCleanup();
    try {
        return run(ClientOptions::parse(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const ClientOptions::UsageError& e) {
        say(e.message);
        say("try 'quenly-ocr --help'");
        return 2;
    } catch (const std::exception& e) {
        say(e.what());
        return 1;
    }
}
