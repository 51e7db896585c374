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
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Services/CostLimits.h"
#include "Core/Services/LocalOCRWorkerProtocol.h"
#include "Core/Services/LocalTextExtractionCoreNames.h"
#include "Tools/ClientContent.h"
#include "Tools/ClientInputs.h"
#include "Tools/ClientOptions.h"
#include "Tools/ClientOutputs.h"
#include "Tools/ClientReading.h"
#include "Tools/ClientWorker.h"

namespace {

using ClientInputs::Input;
using ClientOptions::Mode;
using ClientOptions::Options;
using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using Operation = LocalOCRWorkerRequest::Operation;

// By default a file's whole text is read, in windows that each fit one answer.
constexpr int64_t kDefaultCharacters = std::numeric_limits<int64_t>::max();
constexpr int64_t kDefaultFileBytes = 2LL << 30;
constexpr int64_t kDefaultHtmlBytes = 256LL << 20;
// A package part is unpacked into memory whole; parts of text are rarely above a
// few megabytes.
constexpr int64_t kDefaultEntryBytes = 64LL << 20;
constexpr int64_t kDefaultRecognizePages = 10;
constexpr int64_t kMostRecognizePages = 100;

// A PDF that could not be opened and names an encryption: said as such, whatever
// the worker's answer.
constexpr const char* kNeedsPassword = ": needs a password (an encrypted PDF)";

// Where the spooled standard input lives, for the exits that skip destructors.
std::string gSpoolPath;
// Whether a file delivered so far failed: the status of a run its reader ended.
bool gFailedSoFar = false;

void say(const std::string& line) {
    Process::writeAll(STDERR_FILENO, "quenly-ocr: " + line + "\n");
}

// Ends the run at once, its workers with it.
[[noreturn]] void endRun(int status) {
    ClientWorker::stopAll();
    if (!gSpoolPath.empty()) ::unlink(gSpoolPath.c_str());
    ::_exit(status);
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
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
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
    if (!o.pages.everyPage()) r.pages = o.pages.text();
    if (o.mode == Mode::recognize) {
        r.operation = Operation::recognize;
        r.languages = o.languages;
        r.maxPages = o.maxPages.value_or(kDefaultRecognizePages);
    } else {
        r.operation = Operation::extractText;
        r.extractionKind = input->kind;
        r.extractionLimits = limitsFor(o, characters);
        r.reportEmptyPages = input->kind == Kind::pdf && o.ocr == ClientOptions::Ocr::automatic;
    }
    return r;
}

// What one file gave besides its text, ready to print.
struct Done {
    bool sent = false;
    bool failed = false;
    bool hasText = false;  // some text was given, if only an empty one
    bool broken = false;   // the worker's answers stopped: the text given is cut short
    std::vector<std::string> responseLines;     // the worker's answers, for --json
    std::vector<std::string> recognitionLines;  // answers for the pages recognized by extract
    std::vector<std::string> notes;             // lines for standard error
};

// Takes each piece of a file's text as it is read.
using Emit = ClientReading::Emit;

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
    bool office =
        input.kind != Kind::pdf && input.kind != Kind::html && input.kind != Kind::plainText;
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

// A cut the user asked for with `option`: said unless quiet, and no failure.
void askedCut(const Options& o, const Input& input, const std::string& what,
              const std::string& option, int64_t value, Done& done) {
    if (!o.quiet)
        done.notes.push_back(input.shown + ": " + what + ", as " + option + " " +
                             std::to_string(value) + " asks");
}

void describeExtraction(const Options& o, const Input& input, const Limits& limits,
                        const LocalTextExtractionCore::Outcome& outcome, Done& done) {
    using LocalTextExtractionCore::Failure;
    done.hasText |= outcome.text.has_value();
    int64_t measured = outcome.measured.value_or(0);
    if (outcome.failure == Failure::limit && o.maxPages && input.kind == Kind::pdf &&
        measured > limits.pdfPages && outcome.text) {
        askedCut(o, input,
                 "read " + withCommas(limits.pdfPages) + " of " + withCommas(measured) + " pages",
                 "--max-pages", *o.maxPages, done);
    } else if (outcome.failure == Failure::limit) {
        done.failed = true;
        done.notes.push_back(input.shown +
                             ": stopped by a limit: " + limitNote(o, input, limits, outcome));
    } else if (outcome.failure == Failure::timedOut) {
        done.failed = true;
        done.notes.push_back(input.shown + ": stopped by the time limit");
    } else if (outcome.failure == Failure::failed) {
        done.failed = true;
        done.notes.push_back(input.shown +
                             (input.kind == Kind::pdf && ClientContent::needsPassword(input.path)
                                  ? kNeedsPassword
                                  : std::string(": could not be read as ") +
                                        LocalTextExtractionCore::name(*input.kind) +
                                        " (damaged or not that kind of file)"));
    } else if (outcome.truncated) {
        // Only the worker, which counts user-perceived characters, knows whether
        // its limit left text out.
        std::string what = "stopped at " + withCommas(limits.textCharacters) + " characters";
        if (o.maxCharacters) {
            askedCut(o, input, what, "--max-characters", *o.maxCharacters, done);
        } else {
            done.failed = true;
            done.notes.push_back(input.shown + ": " + what + " (raise it with --max-characters N)");
        }
    } else if (!outcome.text && !o.quiet) {
        done.notes.push_back(input.shown + ": no text found");
    }
}

void describeRecognition(const Options& o, const Input& input, const LocalOCRCore::Result& r,
                         Done& done, const Emit& emit) {
    done.hasText = true;
    emit(r.text);
    if (r.pageLimitReached && o.maxPages && r.processedPages >= *o.maxPages) {
        askedCut(o, input,
                 "recognized " + withCommas(r.processedPages) + " of " + withCommas(r.totalPages) +
                     " pages",
                 "--max-pages", *o.maxPages, done);
    } else if (r.pageLimitReached &&
               r.processedPages < o.maxPages.value_or(kDefaultRecognizePages)) {
        // The worker's time for one recognition ran out before the page budget.
        done.failed = true;
        done.notes.push_back(input.shown + ": stopped early: recognized " +
                             withCommas(r.processedPages) + " of " + withCommas(r.totalPages) +
                             " pages in the time one recognition may take (read the rest with "
                             "--pages)");
    } else if (r.pageLimitReached) {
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
    if (!r.unreadPages.empty()) {
        done.failed = true;
        done.notes.push_back(input.shown + ": " + ClientReading::unreadNote(r.unreadPages));
    }
    if (!r.hasRecognizedText && !o.quiet) done.notes.push_back(input.shown + ": no text found");
}

// The processor time the workers may spend on one file after its first answer.
// That of one recognition: a file's reading costs no more than its recognition.
std::chrono::nanoseconds fileBudget(const std::string& path) {
    return CostLimits::recognitionTimeFor(fileSize(path));
}

// Sends one file (or the warm-up) and turns the answers into a Done, its text
// given to `emit` as it comes.
Done handle(const Options& o, ClientWorker& worker, const Input* input, const Emit& emit) {
    Done done;
    std::string shown = input ? input->shown : "prepare";
    if (input && input->refusal) {
        done.failed = true;
        done.notes.push_back(shown + ": " + *input->refusal);
        return done;
    }
    done.sent = true;
    LocalOCRWorkerRequest request =
        requestFor(o, input, o.maxCharacters.value_or(kDefaultCharacters));
    if (o.mode == Mode::extract) {
        const Limits& limits = *request.extractionLimits;
        ClientReading::Read read = ClientReading::read(o, input->path, *input->kind, limits,
                                                       fileBudget(input->path), worker, emit);
        done.responseLines = std::move(read.answerLines);
        done.recognitionLines = std::move(read.recognitionLines);
        done.broken = read.broken;
        for (auto& note : read.notes)
            if (read.failed || !o.quiet) done.notes.push_back(shown + ": " + note);
        done.failed |= read.failed;
        const bool password = read.outcome.failure == LocalTextExtractionCore::Failure::failed &&
                              input->kind == Kind::pdf && ClientContent::needsPassword(input->path);
        if (password) {
            done.failed = true;
            done.notes.clear();
            done.notes.push_back(shown + kNeedsPassword);
        } else if (!read.failed || read.outcome.failure || read.outcome.truncated) {
            describeExtraction(o, *input, limits, read.outcome, done);
        }
        return done;
    }
    std::chrono::nanoseconds spent{0};
    ClientWorker::Answer answer = worker.ask(request, spent);
    if (!answer.problem.empty()) {
        done.failed = true;
        done.notes.push_back(shown + ": " + answer.problem);
        return done;
    }
    done.responseLines.push_back(answer.line);
    const LocalOCRWorkerResponse& response = *answer.response;
    if (response.error) {
        done.failed = true;
        using Case = LocalOCRCore::OCRError::Case;
        std::string note = shown + ": " + response.error->errorDescription();
        if (response.error->kind() == Case::unsupportedLanguages)
            note += languageHint(*response.error);
        else if (input && ClientContent::needsPassword(input->path))
            note = shown + kNeedsPassword;
        done.notes.push_back(note);
    } else if (response.result) {
        describeRecognition(o, *input, *response.result, done, emit);
    } else if (response.prepared) {
        done.hasText = true;
        emit("prepared");
    }
    return done;
}

// One file's place in the output: its text as it comes, until its Done.
struct Slot {
    std::string pending;  // text not yet delivered
    std::optional<Done> done;
};

// Runs every input through `workers` workers; on this thread, `piece` takes
// each file's text as it comes and `finish` its Done, file after file in input
// order. The file being delivered streams; those after it wait their turn.
template <typename Piece, typename Finish>
void runAll(const Options& o, const std::vector<Input>& inputs, unsigned workers,
            const std::string& executable, Piece piece, Finish finish) {
    std::vector<Slot> slots(inputs.size());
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
                Done done = handle(o, worker, &inputs[i], [&](std::string_view text) {
                    if (text.empty()) return;
                    std::lock_guard<std::mutex> hold(lock);
                    slots[i].pending.append(text);
                    ready.notify_one();
                });
                std::lock_guard<std::mutex> hold(lock);
                slots[i].done = std::move(done);
                ++finished;
                if (progress)
                    say("[" + std::to_string(finished) + "/" + std::to_string(inputs.size()) +
                        "] " + inputs[i].shown);
                ready.notify_one();
            }
        });
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            ready.wait(hold, [&] { return !slots[i].pending.empty() || slots[i].done; });
            std::string text = std::exchange(slots[i].pending, std::string());
            // Once there, a Done is no worker's to change.
            const bool over = slots[i].done.has_value();
            hold.unlock();
            if (!text.empty()) piece(inputs[i], text);
            if (over) {
                finish(inputs[i], *slots[i].done);
                slots[i].done.reset();
                break;
            }
        }
    }
    for (auto& thread : threads) thread.join();
}

// A reader that went away (`| head`) has what it wanted: the run ends quietly,
// with the status of the files written until then. Any other failed write is an
// error.
void writeOut(const std::string& bytes) {
    int error = Process::writeAll(STDOUT_FILENO, bytes);
    if (error == EPIPE) endRun(gFailedSoFar ? 1 : 0);
    if (error) {
        say(std::string("cannot write to standard output: ") + std::strerror(error));
        endRun(1);
    }
}

// The worker's answer with the text as cut here (it was asked for one character
// more than the cut).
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
        std::string text;
        Done done = handle(o, worker, nullptr, [&](std::string_view piece) { text += piece; });
        for (const auto& note : done.notes) say(note);
        if (o.json && !done.responseLines.empty())
            writeOut(done.responseLines.front() + "\n");
        else if (done.hasText)
            writeOut(text + "\n");
        return done.failed ? 1 : 0;
    }

    std::optional<ClientInputs::SpooledInput> spool;
    if (std::find(o.operands.begin(), o.operands.end(), "-") != o.operands.end()) {
        std::string suffix =
            o.kind ? std::string(".") + LocalTextExtractionCore::name(*o.kind) : "";
        spool.emplace(ClientInputs::SpooledInput::fromStandardInput(suffix));
        gSpoolPath = spool->path();
    }
    std::optional<ClientOutputs::Folder> outputs;
    if (o.outputDir) outputs.emplace(ClientOutputs::Folder::open(*o.outputDir));
    ClientInputs::Collected collected =
        ClientInputs::collect(o, spool ? std::optional(spool->path()) : std::nullopt,
                              outputs ? std::optional(outputs->id()) : std::nullopt);
    std::vector<Input>& inputs = collected.inputs;
    if (outputs) outputs->name(inputs, collected.seen);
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
    // The file being delivered: its header written, its output file open, the
    // last byte of its text.
    bool started = false;
    char last = '\n';
    std::optional<ClientOutputs::OutputFile> file;
    std::optional<std::string> fileProblem;
    auto start = [&](const Input& input) {
        if (started) return;
        started = true;
        if (o.json) return;
        if (outputs) {
            auto created = outputs->create(input.outputName, collected.seen);
            if (auto* problem = std::get_if<std::string>(&created))
                fileProblem = *problem;
            else
                file.emplace(std::move(std::get<ClientOutputs::OutputFile>(created)));
        } else if (headers) {
            writeOut(std::string(first ? "" : "\n") + "==> " + input.shown + " <==\n");
        }
        first = false;
    };
    auto piece = [&](const Input& input, const std::string& text) {
        start(input);
        last = text.back();
        if (o.json) return;
        if (!outputs) return writeOut(text);
        if (file) {
            if (auto problem = file->append(text)) {
                fileProblem = *problem;
                file.reset();
            }
        }
    };
    runAll(o, inputs, workers, executable, piece, [&](const Input& input, const Done& done) {
        anyFailed |= done.failed;
        gFailedSoFar = anyFailed;
        for (const auto& note : done.notes) say(note);
        if (o.json) {
            nlohmann::json line{{"path", input.shown}};
            auto parsed = [](const std::string& answer) {
                return nlohmann::json::parse(answer, nullptr, false);
            };
            if (!done.sent)
                line["refused"] = done.notes.empty() ? "" : done.notes.front();
            else if (done.responseLines.empty() && done.recognitionLines.empty())
                line["failed"] = done.notes.empty() ? "" : done.notes.front();
            for (size_t i = 0; i < done.responseLines.size(); ++i)
                if (i == 0)
                    line["response"] = parsed(done.responseLines[i]);
                else
                    line["more"].push_back(parsed(done.responseLines[i]));
            for (const auto& recognition : done.recognitionLines)
                line["recognized"].push_back(parsed(recognition));
            writeOut(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        } else if (outputs) {
            // A file is kept whole or not at all: text cut short by a broken
            // worker, or by a failed write, is removed.
            if (done.hasText && !done.broken) start(input);
            if (file && started && last != '\n') {
                if (auto problem = file->append("\n")) fileProblem = *problem;
            }
            if (file && !fileProblem && !done.broken) {
                if (auto problem = file->keep()) fileProblem = *problem;
            }
            if (fileProblem) {
                anyFailed = gFailedSoFar = true;
                say("cannot write " + *fileProblem);
            }
        } else if (done.sent && (!done.responseLines.empty() || started)) {
            start(input);
            if (last != '\n') writeOut("\n");
        }
        started = false;
        last = '\n';
        file.reset();
        fileProblem.reset();
    });
    return anyFailed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A worker that dies early, or a reader that went away, must read as a failed
    // write, not kill us.
    Process::ignoreBrokenPipe();
    // A file size limit (ulimit -f) must fail the write that passes it, so that
    // the output file is removed, not kill the run beside it.
    std::signal(SIGXFSZ, SIG_IGN);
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
