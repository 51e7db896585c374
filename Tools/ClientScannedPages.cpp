/*
 * Reads scanned PDF pages through the worker one page per recognition request, then assembles a
 * single text in which every page sits under its own header. `wanted` decides from a first
 * extraction's outcome whether recognition applies. `recognize` first recognizes pages: every
 * selected page under `Ocr::always`, otherwise only the pages that extraction reported empty. If
 * any page was recognized and the extraction had text, it then extracts each remaining page alone.
 * All results pass through `ask`, which turns a missing or unreadable answer into a problem
 * string.
 */
#include "Tools/ClientScannedPages.h"

#include <exception>
#include <map>

#include "Core/Services/LocalOCRWorkerProtocol.h"

namespace ClientScannedPages {

namespace {

using ClientOptions::Ocr;
using ClientOptions::Options;
using LocalTextExtractionCore::Failure;
using LocalTextExtractionCore::Limits;
using LocalTextExtractionCore::Outcome;
using Operation = LocalOCRWorkerRequest::Operation;

// One answer, or the reason there is none.
struct Answer {
    std::optional<LocalOCRWorkerResponse> response;
    std::string line;
    std::string problem;
};

// Each request gets a fresh random id. An answer carries either a decoded response with its raw
// line, or a problem; the line is kept only when it decoded.
Answer ask(ClientWorker& worker, LocalOCRWorkerRequest request) {
    request.id = Uuid::random();
    Answer answer;
    std::optional<std::string> line = worker.exchange(LocalOCRWorkerWire::encode(request));
    if (!line) {
        // An empty exchange is read as a worker that died mid-request if it had started, else as
        // one that never launched.
        answer.problem = worker.started() ? "the worker ended without answering"
                                          : "the worker could not be started";
        return answer;
    }
    try {
        answer.response = LocalOCRWorkerWire::decodeResponse(*line);
        answer.line = std::move(*line);
    } catch (const std::exception& e) {
        answer.problem = std::string("unreadable answer from the worker: ") + e.what();
    }
    return answer;
}

// One page at a time: each page's text comes back under its own header.
LocalOCRWorkerRequest pageRequest(const Options& o, const std::string& path, int64_t page) {
    LocalOCRWorkerRequest r;
    r.operation = Operation::recognize;
    r.path = path;
    r.languages = o.languages;
    r.maxPages = 1;
    r.pages = PageSelection::ofPages({page}).text();
    return r;
}

// "page 4", "pages 2-3, 7".
std::string pageList(const std::vector<int64_t>& pages) {
    std::string out = pages.size() > 1 ? "pages " : "page ";
    for (char c : PageSelection::ofPages(pages).text())
        out += c == ',' ? std::string(", ") : std::string(1, c);
    return out;
}

}  // namespace

bool wanted(const Options& o, const Outcome& outcome) {
    if (o.ocr == Ocr::never) return false;
    // A document that does not open, or one refused for its size, has no page to read.
    if (outcome.failure == Failure::failed || outcome.failure == Failure::timedOut) return false;
    // A limit failure with neither text nor an empty-page list means the document was refused
    // before any page was read.
    if (outcome.failure == Failure::limit && !outcome.text && !outcome.emptyPages) return false;
    // Under `automatic`, only a non-empty list of empty pages calls for recognition.
    return o.ocr == Ocr::always || (outcome.emptyPages && !outcome.emptyPages->empty());
}

Pass recognize(const Options& o, const std::string& path, const Limits& limits,
               const Outcome& outcome, ClientWorker& worker) {
    Pass pass;
    std::map<int64_t, std::string> entries;  // page number: its text under its header
    std::optional<int64_t> pageCount;
    // Turns an error answer or one without a result into a problem. It returns false so that the
    // caller ends the whole pass at the first failed page. A page whose answer processed no pages
    // is counted as read but gets no entry.
    auto recognizePage = [&](int64_t page) {
        Answer answer = ask(worker, pageRequest(o, path, page));
        if (answer.response && answer.response->error)
            answer.problem = answer.response->error->errorDescription();
        else if (answer.response && !answer.response->result)
            answer.problem = "no recognition in the worker's answer";
        if (!answer.problem.empty()) {
            pass.failed = true;
            pass.notes.push_back("page " + std::to_string(page) +
                                 " could not be recognized: " + answer.problem);
            return false;
        }
        const LocalOCRCore::Result& result = *answer.response->result;
        pageCount = result.totalPages;
        pass.responseLines.push_back(std::move(answer.line));
        if (result.processedPages > 0) {
            entries[page] = result.text;
            pass.recognized.push_back(page);
        }
        return true;
    };

    // Pages read count against --max-pages, recognized or not.
    std::vector<int64_t> empty = outcome.emptyPages.value_or(std::vector<int64_t>{});
    if (o.ocr == Ocr::always) {
        int64_t read = 0;
        // The page count comes with the first answer.
        PageWalk walk(o.pages, PageSelection::kLastPage);
        for (std::optional<int64_t> page; read < limits.pdfPages && (page = walk.next()); ++read) {
            // Once the count is known, a selected page past it ends the walk before another
            // request.
            if (pageCount && *page > *pageCount) break;
            if (!recognizePage(*page)) return pass;
            // The first page asked may itself lie past the document's end; its answer sets
            // `pageCount`, which is always set after a successful `recognizePage`.
            if (*pageCount < *page) break;
        }
        empty = pass.recognized;
    } else {
        for (int64_t page : empty)
            if (!recognizePage(page)) return pass;
    }
    // With nothing recognized, the pass gives no text and no "recognized" note, only any failure
    // notes.
    if (entries.empty()) return pass;

    // The pages that gave text, each read on its own to go under its header.
    if (outcome.text && pageCount) {
        int64_t read = 0;
        int64_t characters = limits.textCharacters;
        PageWalk walk(o.pages, *pageCount);
        for (std::optional<int64_t> page;
             read < limits.pdfPages && characters > 0 && (page = walk.next()); ++read) {
            // Recognized pages are skipped, but they still count toward `pdfPages` through
            // `++read`.
            if (entries.count(*page)) continue;
            LocalOCRWorkerRequest r;
            r.operation = Operation::extractText;
            r.path = path;
            r.extractionKind = LocalTextExtractionCore::Kind::pdf;
            r.extractionLimits = limits;
            r.extractionLimits->textCharacters = characters;
            r.pages = PageSelection::ofPages({*page}).text();
            Answer answer = ask(worker, r);
            // A page whose extraction fails or brings no text is left out silently.
            if (!answer.response || !answer.response->extraction) continue;
            const std::optional<std::string>& text = answer.response->extraction->text;
            if (!text) continue;
            // The character budget shrinks by each page's text size, so with 10 left and a 12-byte
            // page, the walk stops after that page.
            characters -= static_cast<int64_t>(text->size());
            entries[*page] = LocalOCRCore::pageHeader(*page) + *text;
        }
    }
    std::string text;
    // The map orders entries by page number: with pages 2 and 5 recognized and pages 1, 3 and 4
    // extracted, the text runs from 1 to 5.
    for (const auto& [page, entry] : entries) {
        if (!text.empty()) text += LocalOCRCore::kPageSeparator;
        text += entry;
    }
    pass.text = std::move(text);
    pass.notes.insert(pass.notes.begin(), "recognized " + pageList(pass.recognized) +
                                              (o.ocr == Ocr::always ? "" : ", which gave no text"));
    return pass;
}

}  // namespace ClientScannedPages
