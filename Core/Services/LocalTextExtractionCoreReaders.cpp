#include "Core/Services/LocalTextExtractionCoreReaders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "Core/Platform/FileSystem.h"
#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRWorkerWireLimits.h"
#include "Core/Services/LocalTextExtractionCoreHTML.h"
#include "Core/Services/LocalTextExtractionCoreRTF.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorDoc.h"
#include "Core/Services/OfficeFileExtractorEpub.h"
#include "Core/Services/OfficeFileExtractorOpenDocument.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorPpt.h"
#include "Core/Services/OfficeFileExtractorPptx.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"

namespace LocalTextExtractionCore {

namespace {

// A file that could not be opened or read.
struct ReadFailure : ExtractionStop {};

Outcome withText(std::optional<std::string> text) {
    Outcome outcome;
    outcome.text = std::move(text);
    return outcome;
}

Outcome withFailure(Failure failure, std::optional<int64_t> measured = std::nullopt) {
    Outcome outcome;
    outcome.failure = failure;
    outcome.measured = measured;
    return outcome;
}

// A character limit below zero counts as zero.
int64_t characterLimit(const Limits& limits) {
    return std::max<int64_t>(limits.textCharacters, 0);
}

// Whether the text held more than `limit` characters and was cut.
bool cutToCharacters(std::string& text, int64_t limit) {
    auto cut = Unicode::cutAfterCharacters(text, limit);
    if (cut) text.resize(*cut);
    return cut.has_value();
}

// A reader's text cut to the character limit, marked truncated where cut.
Outcome cutOutcome(std::string text, const Limits& limits) {
    const bool cut = cutToCharacters(text, characterLimit(limits));
    Outcome outcome = withText(std::move(text));
    outcome.truncated = cut;
    return outcome;
}

// The selected pages in order, joined by blank lines, until the page limit (which
// counts the pages read) or until the text passes the character limit: at the
// limit itself reading goes on, to know whether anything was left out. A page
// limit that left selected pages unread is reported with the page count, and so
// is a page whose drawing passed the work bound of one page: reading stops
// there, with the text drawn up to that point. Pages without text are listed
// when asked for.
Outcome extractPDF(const std::string& at, const Limits& limits, const Checkpoint& checkpoint,
                   const PdfPages& selected) {
    auto document = PdfDocument::open(at);
    if (!document) return withFailure(Failure::failed);
    const int64_t pages = document->pageCount();
    const int64_t limit = characterLimit(limits);
    PageWalk walk(selected.selection, pages);
    std::vector<int64_t> emptyPages;
    // Capacity costs nothing until it is written: room for what the limit allows
    // means the text is written once, never copied to a larger buffer.
    constexpr int64_t kReservedBytes = 64 << 20;
    std::string text;
    text.reserve(static_cast<size_t>(std::min(limit, kReservedBytes / 4) * 4 + 4));
    int64_t count = 0;
    int64_t read = 0;
    bool pageCut = false;
    for (std::optional<int64_t> number; read < limits.pdfPages && !pageCut; ++read) {
        if (checkpoint) checkpoint();
        // A limit of 0 takes no page at all.
        if (count > limit || limit == 0 || !(number = walk.next())) break;
        auto page = document->text(static_cast<int>(*number - 1), checkpoint);
        if (selected.reportEmpty && (!page || Unicode::trimWhiteSpace(page->text).empty()))
            emptyPages.push_back(*number);
        if (!page) continue;
        pageCut = !page->complete;
        if (page->text.empty()) continue;
        if (!text.empty()) {
            text += "\n\n";
            count += 2;
        }
        // Counting past one over the limit changes no decision below.
        int64_t remaining = limit - count;
        count += Unicode::countCharacters(
            page->text,
            remaining < std::numeric_limits<int64_t>::max() ? remaining + 1 : remaining);
        text += page->text;
    }
    const bool cut = count > limit;
    if (cut) cutToCharacters(text, limit);
    // Text that ends at the limit with pages left unread may or may not have
    // been cut: the page limit decided, and is reported.
    bool complete = (!walk.pagesLeft() || cut || limit == 0) && !pageCut;
    Outcome outcome;
    if (!text.empty()) outcome.text = std::move(text);
    if (selected.reportEmpty) outcome.emptyPages = std::move(emptyPages);
    outcome.truncated = cut;
    if (!complete) {
        outcome.failure = Failure::limit;
        outcome.measured = pages;
    }
    return outcome;
}

// The first `bytes` bytes of the file (fewer at its end). Refuses anything but a
// regular file at open, so a fifo or device never blocks or streams forever.
std::optional<std::string> readPrefix(const std::string& at, int64_t bytes) {
    auto file = FileSystem::ReadFile::open(at);
    if (!file) throw ReadFailure{};
    auto data = file->read(std::max<int64_t>(bytes, 0));
    if (!data) throw ReadFailure{};
    return data;
}

// The text of the first `budget` bytes of a file of `size` bytes, controls
// removed; nothing when there is none.
std::optional<std::string> plainTextPrefix(const std::string& at, int64_t size, int64_t budget) {
    auto bytes = readPrefix(at, std::min(size, budget));
    if (!bytes || bytes->empty()) return std::nullopt;
    const bool cutShort = budget < size;
    std::string_view view = *bytes;
    bool utf8 = Unicode::isValidUTF8(view);
    // The budget may have cut a multi-byte sequence at the end: drop up to three bytes.
    if (!utf8 && cutShort) {
        for (int drop = 0; drop < 3 && !utf8 && !view.empty(); ++drop) {
            view.remove_suffix(1);
            utf8 = Unicode::isValidUTF8(view);
        }
    }
    std::string text;
    if (utf8) {
        bytes->resize(view.size());
        if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
        text = std::move(*bytes);
    } else {
        text =
            TextEncoding::toUTF8(std::move(*bytes), TextEncoding::Declarations::xmlOnly, cutShort);
    }
    bytes.reset();
    Unicode::removeControls(text);
    return text;
}

// `skipped`: the first characters the caller leaves out. A window past the start
// reads up to mostReadTextBytes, four bytes for each character before its end.
Outcome plainText(const std::string& at, int64_t size, const Limits& limits, int64_t skipped) {
    const int64_t limit = characterLimit(limits);
    int64_t budget = plainTextReadBudget(limits);
    constexpr auto kWindowBytes = static_cast<int64_t>(LocalOCRWorkerWire::mostReadTextBytes) + 4;
    if (skipped > 0)
        budget = limit > (kWindowBytes - 4) / 4 ? kWindowBytes : std::max(budget, limit * 4 + 4);
    auto text = plainTextPrefix(at, size, budget);
    // Stopped at the most one line can carry, yet with less text than a line
    // holds: the file shrank as it was decoded (UTF-16, UTF-32, controls), so
    // more of it fits in the answer.
    if (budget == kPlainTextMostBytes && budget < size &&
        (!text || static_cast<int64_t>(text->size()) < kPlainTextMostBytes)) {
        // Four bytes a character allowed, plus four, computed only where it fits.
        const int64_t wider = limit > (kPlainTextMostBytesShrinking - 4) / 4
                                  ? kPlainTextMostBytesShrinking
                                  : limit * 4 + 4;
        if (wider > budget) {
            text.reset();
            text = plainTextPrefix(at, size, wider);
            budget = wider;
        }
    }
    // Controls went before the cut, so that the limit counts characters of text.
    if (!text || text->empty()) return {};
    const bool cut = cutToCharacters(*text, limit);
    Outcome outcome = withText(std::move(text));
    outcome.truncated = cut || budget < size;
    return outcome;
}

Outcome htmlText(const std::string& at, const Limits& limits, int64_t skipped) {
    auto bytes = readPrefix(at, limits.htmlBytes);
    if (!bytes) return {};
    std::string decoded =
        TextEncoding::toUTF8(std::move(*bytes), TextEncoding::Declarations::html, false);
    bool cut = false;
    Outcome outcome = withText(text(decoded, limits, &cut, skipped));
    outcome.truncated = cut;
    return outcome;
}

// Every package reader: limited per entry and as a whole (by the file's `size`),
// its text cut to the character limit.
Outcome officeText(const std::string& at, int64_t size, Kind kind, const Limits& limits,
                   const Checkpoint& checkpoint, int64_t skipped) {
    using namespace OfficeFileExtractor;
    const int64_t characters = characterLimit(limits);
    const PackageLimits bounds = packageLimitsFor(size, limits.archiveEntryBytes);
    const bool compound = kind == Kind::doc || kind == Kind::xls || kind == Kind::ppt;
    Package package = compound ? Package::openCompound(at, bounds, checkpoint)
                               : Package::open(at, bounds, checkpoint);
    std::optional<std::string> text;
    switch (kind) {
        case Kind::docx:
            text = extractDocx(package);
            break;
        case Kind::xlsx:
            text = extractXlsx(package, characters);
            break;
        case Kind::pptx:
            text = extractPptx(package, characters);
            break;
        case Kind::odt:
        case Kind::ods:
        case Kind::odp:
            text = extractOpenDocument(package, characters, skipped);
            break;
        case Kind::epub:
            text = extractEpub(package, characters, skipped);
            break;
        case Kind::doc:
            text = extractDoc(package);
            break;
        case Kind::ppt:
            text = extractPpt(package, characters);
            break;
        case Kind::xls:
            // No reader yet: the file is there but cannot be read.
            throw UnreadablePackage{};
        case Kind::pdf:
        case Kind::html:
        case Kind::plainText:
        case Kind::rtf:
            break;
    }
    if (!text || text->empty()) return {};
    return cutOutcome(std::move(*text), limits);
}

// The whole document is read (`size` bytes, within the office byte limit): its
// text may lie past pictures and fonts of any size.
Outcome rtfOutcome(const std::string& at, int64_t size, const Limits& limits,
                   const Checkpoint& checkpoint, int64_t skipped) {
    auto bytes = readPrefix(at, size);
    if (!bytes) return {};
    auto text = rtfText(*bytes, characterLimit(limits), checkpoint, skipped);
    if (!text) return withFailure(Failure::failed);
    if (text->empty()) return {};
    return cutOutcome(std::move(*text), limits);
}

int64_t byteLimit(Kind kind, const Limits& limits) {
    switch (kind) {
        case Kind::pdf:
            return limits.pdfBytes;
        case Kind::docx:
        case Kind::xlsx:
        case Kind::pptx:
        case Kind::odt:
        case Kind::ods:
        case Kind::odp:
        case Kind::epub:
        case Kind::rtf:
        case Kind::doc:
        case Kind::xls:
        case Kind::ppt:
            return limits.officeBytes;
        case Kind::html:
            return limits.htmlBytes;
        case Kind::plainText:
            break;
    }
    return std::numeric_limits<int64_t>::max();
}

Outcome dispatch(const std::string& at, Kind kind, const Limits& limits,
                 const Checkpoint& checkpoint, const PdfPages& pages, int64_t skipped) {
    if (at.empty() || at.front() != '/') return {};
    auto attributes = FileSystem::attributes(at);
    if (!attributes || !attributes->isRegularFile) return {};
    const int64_t size = attributes->size;
    if (kind == Kind::plainText) return plainText(at, size, limits, skipped);
    if (byteLimit(kind, limits) < size) return withFailure(Failure::limit, size);
    switch (kind) {
        case Kind::pdf:
            return extractPDF(at, limits, checkpoint, pages);
        case Kind::docx:
        case Kind::xlsx:
        case Kind::pptx:
        case Kind::odt:
        case Kind::ods:
        case Kind::odp:
        case Kind::epub:
        case Kind::doc:
        case Kind::xls:
        case Kind::ppt:
            return officeText(at, size, kind, limits, checkpoint, skipped);
        case Kind::html:
            return htmlText(at, limits, skipped);
        case Kind::rtf:
            return rtfOutcome(at, size, limits, checkpoint, skipped);
        case Kind::plainText:
            break;
    }
    return {};
}

// The caller's checkpoint, and after it the request's deadline when `seconds` is
// a positive finite number (0, negative or non-finite: none). A deadline beyond
// a few decades is none in practice and would not fit the clock.
Checkpoint withDeadline(const Checkpoint& checkpoint, double seconds) {
    if (!std::isfinite(seconds) || !(seconds > 0) || seconds > 1e9) return checkpoint;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    return [checkpoint, deadline] {
        if (checkpoint) checkpoint();
        if (Clock::now() >= deadline) throw DeadlineExceeded{};
    };
}

}  // namespace

int64_t plainTextReadBudget(const Limits& limits) {
    const int64_t limit = characterLimit(limits);
    return limit > (kPlainTextMostBytes - 4) / 4 ? kPlainTextMostBytes : limit * 4 + 4;
}

Outcome extract(const std::string& at, Kind kind, const Limits& limits,
                const Checkpoint& checkpoint, const PdfPages& pages,
                std::optional<int64_t> textOffset) {
    // Every error a reader raises ends here; text read before it is dropped.
    try {
        // A window is read as the text up to its end, its start then left out.
        const int64_t skipped = textOffset ? std::max<int64_t>(*textOffset, 0) : -1;
        Limits reading = limits;
        if (skipped > 0)
            reading.textCharacters = characterLimit(limits) > INT64_MAX - skipped
                                         ? INT64_MAX
                                         : characterLimit(limits) + skipped;
        Outcome outcome =
            dispatch(at, kind, reading, withDeadline(checkpoint, limits.seconds), pages, skipped);
        if (skipped > 0 && outcome.text) {
            auto start = Unicode::cutAfterCharacters(*outcome.text, skipped);
            if (start)
                outcome.text->erase(0, *start);
            else
                outcome.text.reset();
            if (outcome.text && outcome.text->empty()) outcome.text.reset();
        }
        // Whatever the other readers passed on, control characters are never
        // text; the plain-text, HTML and RTF readers leave none.
        if (kind != Kind::plainText && kind != Kind::html && kind != Kind::rtf && outcome.text &&
            !outcome.text->empty()) {
            Unicode::removeControls(*outcome.text);
            if (outcome.text->empty()) outcome.text.reset();
        }
        return outcome;
    } catch (const LimitExceeded& error) {
        return withFailure(Failure::limit, error.measured);
    } catch (const DeadlineExceeded&) {
        return withFailure(Failure::timedOut);
    } catch (...) {
        return withFailure(Failure::failed);
    }
}

}  // namespace LocalTextExtractionCore
