#include "Tools/ClientReading.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/PageSelection.h"

namespace ClientReading {

namespace {

using ClientOptions::Ocr;
using ClientOptions::Options;
using LocalTextExtractionCore::Failure;
using LocalTextExtractionCore::Kind;
using LocalTextExtractionCore::Limits;
using LocalTextExtractionCore::Outcome;
using Operation = LocalOCRWorkerRequest::Operation;
using std::chrono::nanoseconds;

constexpr int64_t kMostRecognizedPages = 100;  // what one recognition reads at most

// An answer whose text did not fit its line: cut by the worker and marked with
// the size the whole line would have taken.
bool overflowed(const Outcome& outcome) {
    return outcome.failure == Failure::limit && outcome.text &&
           outcome.measured.value_or(0) >
               static_cast<int64_t>(LocalOCRWorkerWire::maximumMessageBytes);
}

// "page 4", "pages 2-3, 7".
std::string pageList(const std::vector<int64_t>& pages) {
    std::string out = pages.size() > 1 ? "pages " : "page ";
    for (char c : PageSelection::ofPages(pages).text())
        out += c == ',' ? std::string(", ") : std::string(1, c);
    return out;
}

}  // namespace

std::string unreadNote(const std::vector<int64_t>& pages) {
    return pageList(pages) +
           " not read whole (not drawn, or stopped by a bound on drawing or reading): text "
           "missing or partial";
}

namespace {

std::string seconds(nanoseconds time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count()) + " s";
}

// One file's reading: its requests, what they cost, and its text so far.
struct Reader {
    Reader(const Options& options, const std::string& file, const Limits& fileLimits,
           nanoseconds fileBudget, ClientWorker& fileWorker, const Emit& textEmit)
        : o(options),
          path(file),
          limits(fileLimits),
          budget(fileBudget),
          worker(fileWorker),
          emit(textEmit) {}

    const Options& o;
    const std::string& path;
    const Limits& limits;
    nanoseconds budget;
    ClientWorker& worker;
    const Emit& emit;
    Read out;
    nanoseconds spent{0};
    bool wrote = false;  // some text was passed on

    // The worker's answer; nothing when there is none or it is an error, said.
    std::optional<LocalOCRWorkerResponse> ask(const LocalOCRWorkerRequest& request,
                                              std::vector<std::string>& lines) {
        ClientWorker::Answer answer = worker.ask(request, spent);
        if (!answer.problem.empty()) {
            fail(answer.problem);
            out.broken = true;
            return std::nullopt;
        }
        lines.push_back(std::move(answer.line));
        if (answer.response->error) {
            fail(answer.response->error->errorDescription());
            return std::nullopt;
        }
        return std::move(answer.response);
    }

    void fail(std::string note) {
        out.failed = true;
        out.notes.push_back(std::move(note));
    }

    bool budgetLeft() const { return spent < budget; }

    // One piece of text, apart from the one before by a blank line.
    void put(std::string_view piece) {
        if (piece.empty()) return;
        if (wrote) emit(LocalOCRCore::kPageSeparator);
        emit(piece);
        wrote = true;
    }

    // A recognition of `pages` (absent: from the first), up to `most` of them, given
    // what is left of the file's budget: the last one stops where the budget does.
    LocalOCRWorkerRequest recognition(std::optional<std::string> pages, int64_t most) const {
        LocalOCRWorkerRequest r;
        r.operation = Operation::recognize;
        r.path = path;
        r.languages = o.languages;
        r.maxPages = most;
        r.pages = std::move(pages);
        r.processorSeconds = std::chrono::duration<double>(budget - spent).count();
        return r;
    }

    LocalOCRWorkerRequest extraction(Kind kind) const {
        LocalOCRWorkerRequest r;
        r.operation = Operation::extractText;
        r.path = path;
        r.extractionKind = kind;
        r.extractionLimits = limits;
        return r;
    }

    // Any kind but PDF: windows of characters, each starting where the one
    // before ended. A window that comes back whole and cut holds exactly the
    // characters asked for, so the next one starts right after them.
    void readText(Kind kind) {
        const int64_t asked = std::max<int64_t>(limits.textCharacters, 0);
        int64_t offset = 0;
        int64_t window = std::min(asked, kWindowCharacters);
        for (;;) {
            LocalOCRWorkerRequest r = extraction(kind);
            r.extractionLimits->textCharacters = std::min(window, asked - offset);
            r.textOffset = offset;  // a window, from the first one on
            auto response = ask(r, out.answerLines);
            if (!response) return;
            Outcome& outcome = *response->extraction;
            // Text that one line cannot carry: asked again a quarter as long.
            if (overflowed(outcome) && window > 1) {
                window = std::max<int64_t>(window / 4, 1);
                out.answerLines.pop_back();
                continue;
            }
            // Windows meet at a character boundary: their texts join as they are.
            if (outcome.text && !outcome.text->empty()) {
                emit(*outcome.text);
                wrote = true;
            }
            const int64_t taken = r.extractionLimits->textCharacters;
            offset += taken;
            if (outcome.failure || !outcome.truncated || offset >= asked) {
                out.outcome.failure = outcome.failure;
                out.outcome.measured = outcome.measured;
                out.outcome.truncated = outcome.truncated;
                return;
            }
            // The reader stopped before the window: text past what it builds.
            if (!outcome.text) {
                fail("the text past its first " + std::to_string(offset - taken) +
                     " characters was not read (the most text one document gives is " +
                     std::to_string(LocalOCRWorkerWire::mostReadTextBytes >> 20) + " MiB)");
                return;
            }
            if (!budgetLeft()) {
                fail("stopped after " + std::to_string(offset) + " characters: the " +
                     seconds(budget) + " of processor time one file may take ran out");
                return;
            }
        }
    }

    // PDF: windows of pages. `headers`: every page is written under its header,
    // as recognition writes them; so is each page after the first recognized.
    std::vector<int64_t> recognized;
    std::vector<int64_t> unread;  // pages recognized but not read whole
    bool headers = false;
    std::optional<int64_t> recognizedPageCount;  // as a recognition answered it

    // Recognizes `pages` (without text, in order) in as few recognitions as the
    // budget allows: each page's text under its header, by page number.
    std::map<int64_t, std::string> recognize(std::vector<int64_t> pages) {
        std::map<int64_t, std::string> texts;
        while (!pages.empty()) {
            if (!budgetLeft()) {
                fail(pageList(pages) + " not recognized: the " + seconds(budget) +
                     " of processor time one file may take ran out (recognize reads them "
                     "with --pages)");
                return texts;
            }
            const size_t asked = std::min<size_t>(pages.size(), kMostRecognizedPages);
            LocalOCRWorkerRequest r =
                recognition(PageSelection::ofPages({pages.begin(), pages.begin() + asked}).text(),
                            static_cast<int64_t>(asked));
            auto response = ask(r, out.recognitionLines);
            if (!response) return texts;
            if (!response->result) {
                fail("no recognition in the worker's answer");
                return texts;
            }
            const LocalOCRCore::Result& result = *response->result;
            recognizedPageCount = result.totalPages;
            unread.insert(unread.end(), result.unreadPages.begin(), result.unreadPages.end());
            // Each page's text runs from its header to the next page's.
            const std::string& text = result.text;
            const size_t processed = std::min<size_t>(
                static_cast<size_t>(std::max<int64_t>(result.processedPages, 0)), asked);
            size_t at = 0;
            size_t done = 0;
            for (; done < processed; ++done) {
                const std::string header = LocalOCRCore::pageHeader(pages[done]);
                if (text.compare(at, header.size(), header) != 0) break;
                size_t end = std::string::npos;
                if (done + 1 < processed)
                    end = text.find(
                        LocalOCRCore::kPageSeparator + LocalOCRCore::pageHeader(pages[done + 1]),
                        at + header.size());
                texts[pages[done]] = text.substr(at, end == std::string::npos ? end : end - at);
                recognized.push_back(pages[done]);
                if (end == std::string::npos) {
                    ++done;
                    break;
                }
                at = end + std::string_view(LocalOCRCore::kPageSeparator).size();
            }
            pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(done));
            if (done == 0) {
                fail(pageList(pages) + " could not be recognized");
                return texts;
            }
        }
        return texts;
    }

    // The text of one page read alone, under its header; empty when it has none.
    std::string pageText(int64_t page) {
        LocalOCRWorkerRequest r = extraction(Kind::pdf);
        r.pages = PageSelection::ofPages({page}).text();
        r.extractionLimits->pdfPages = 1;
        auto response = ask(r, out.answerLines);
        if (!response || !response->extraction->text) return "";
        return LocalOCRCore::pageHeader(page) + *response->extraction->text;
    }

    // The walk over the selected pages, placed after the first `read` of them.
    void walkAfter(std::optional<PageWalk>& walk, int64_t pageCount, int64_t read) const {
        walk.emplace(o.pages, pageCount);
        for (int64_t i = 0; i < read; ++i) walk->next();
    }

    void readPdf() {
        headers = o.ocr == Ocr::always;
        const int64_t allowed = limits.pdfPages;
        // A cut the user asked for counts the characters of all the pages at
        // once: the pages are read in one window then.
        int64_t window = o.maxCharacters ? std::max<int64_t>(allowed, 1) : 1;
        int64_t read = 0;
        std::optional<int64_t> pageCount;
        std::optional<PageWalk> walk;
        for (bool first = true;; first = false) {
            if (read >= allowed) {
                if (walk && walk->pagesLeft()) {
                    out.outcome.failure = Failure::limit;
                    out.outcome.measured = pageCount;
                }
                return;
            }
            if (!first && !budgetLeft()) {
                fail("stopped after " + std::to_string(read) + " pages: the " + seconds(budget) +
                     " of processor time one file may take ran out");
                return;
            }
            const int64_t n = std::min(window, allowed - read);
            std::vector<int64_t> pages;  // the window's pages, once the page count is known
            if (walk) {
                for (std::optional<int64_t> page;
                     static_cast<int64_t>(pages.size()) < n && (page = walk->next());)
                    pages.push_back(*page);
                if (pages.empty()) return;
            }
            std::optional<std::string> selection =
                walk ? std::optional(PageSelection::ofPages(pages).text())
                     : (o.pages.everyPage() ? std::nullopt : std::optional(o.pages.text()));

            if (o.ocr == Ocr::always) {
                LocalOCRWorkerRequest r = recognition(selection, std::min(n, kMostRecognizedPages));
                auto response = ask(r, out.recognitionLines);
                if (!response) return;
                if (!response->result) return fail("no recognition in the worker's answer");
                const LocalOCRCore::Result& result = *response->result;
                unread.insert(unread.end(), result.unreadPages.begin(), result.unreadPages.end());
                if (!pageCount) pageCount = result.totalPages;
                const int64_t processed = std::clamp<int64_t>(result.processedPages, 0, n);
                if (pages.empty()) {
                    PageWalk firsts(o.pages, *pageCount);
                    for (int64_t i = 0; i < processed; ++i)
                        if (auto page = firsts.next()) pages.push_back(*page);
                }
                pages.resize(std::min<size_t>(pages.size(), static_cast<size_t>(processed)));
                put(result.text);
                recognized.insert(recognized.end(), pages.begin(), pages.end());
                read += static_cast<int64_t>(pages.size());
                walkAfter(walk, *pageCount, read);
                if (result.pageLimitReached)
                    return fail("stopped after " + std::to_string(read) + " pages: the " +
                                (budgetLeft() ? std::string("processor time one recognition")
                                              : seconds(budget) + " of processor time one file") +
                                " may take ran out");
                if (processed == 0 || !walk->pagesLeft()) return;
                window = std::min(window * 2, kWindowPages);
                continue;
            }

            LocalOCRWorkerRequest r = extraction(Kind::pdf);
            r.pages = selection;
            r.extractionLimits->pdfPages = n;
            r.reportEmptyPages = o.ocr == Ocr::automatic;
            auto response = ask(r, out.answerLines);
            if (!response) return;
            Outcome& outcome = *response->extraction;
            if (overflowed(outcome) && pages.size() > 1) {
                // Pages whose text one line cannot carry: asked again one by one.
                out.answerLines.pop_back();
                window = 1;
                walkAfter(walk, *pageCount, read);
                continue;
            }
            // Pages are left when the page limit (the window's) stopped it: the
            // answer gives the page count then.
            const bool refused = !outcome.text && outcome.measured > limits.pdfBytes;
            const bool pagesLeft = outcome.failure == Failure::limit && !overflowed(outcome) &&
                                   !refused && outcome.measured.value_or(0) > 0;
            if (pagesLeft && !pageCount) pageCount = outcome.measured;
            std::vector<int64_t> empty = outcome.emptyPages.value_or(std::vector<int64_t>{});
            std::map<int64_t, std::string> texts;
            if (!empty.empty()) texts = recognize(empty);
            if (!pageCount && recognizedPageCount) pageCount = recognizedPageCount;
            if (pages.empty() && pageCount) {
                // The first window: its pages are the first n selected.
                PageWalk firsts(o.pages, *pageCount);
                for (int64_t i = 0; i < n; ++i)
                    if (auto page = firsts.next()) pages.push_back(*page);
            }
            if (!texts.empty() || (headers && pages.size() > 1)) {
                // Once a page is recognized, each page goes under its header.
                headers = true;
                for (int64_t page : pages) {
                    if (auto known = texts.find(page); known != texts.end())
                        put(known->second);
                    else if (!std::binary_search(empty.begin(), empty.end(), page))
                        put(pages.size() == 1 && outcome.text
                                ? LocalOCRCore::pageHeader(page) + *outcome.text
                                : pageText(page));
                }
            } else if (outcome.text) {
                put(headers && pages.size() == 1
                        ? LocalOCRCore::pageHeader(pages.front()) + *outcome.text
                        : *outcome.text);
            }
            // A failure other than pages left over (which a window of listed
            // pages past a page cut short also says) ends the reading.
            const bool stopped = outcome.failure && !pagesLeft;
            read += static_cast<int64_t>(pages.size());
            if (pageCount) walkAfter(walk, *pageCount, read);
            if (stopped || outcome.truncated || !walk || !walk->pagesLeft()) {
                // Read to the end of the selection, or stopped by a failure.
                if (stopped || !walk) {
                    out.outcome.failure = outcome.failure;
                    out.outcome.measured = outcome.measured;
                }
                out.outcome.truncated = outcome.truncated;
                return;
            }
            window = std::min(window * 2, kWindowPages);
        }
    }
};

}  // namespace

Read read(const Options& o, const std::string& path, Kind kind, const Limits& limits,
          nanoseconds budget, ClientWorker& worker, const Emit& emit) {
    Reader reader(o, path, limits, budget, worker, emit);
    if (kind == Kind::pdf)
        reader.readPdf();
    else
        reader.readText(kind);
    if (reader.wrote) reader.out.outcome.text = "";
    if (!reader.unread.empty()) {
        std::sort(reader.unread.begin(), reader.unread.end());
        reader.fail(unreadNote(reader.unread));
    }
    if (!reader.recognized.empty())
        reader.out.notes.insert(reader.out.notes.begin(),
                                "recognized " + pageList(reader.recognized) +
                                    (o.ocr == Ocr::always ? "" : ", which gave no text"));
    return std::move(reader.out);
}

}  // namespace ClientReading
