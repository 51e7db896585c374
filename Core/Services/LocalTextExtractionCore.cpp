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
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"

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

// Pages in order, joined by blank lines, until the page limit or until the text
// passes the character limit: at the limit itself reading goes on, to know whether
// anything was left out. A page limit that cut the document short is reported
// with the page count, and so is a page whose drawing passed the work bound of
// one page: reading stops there, with the text drawn up to that point.
Outcome extractPDF(const std::string& at, const Limits& limits, const Checkpoint& checkpoint) {
    auto document = PdfDocument::open(at);
    if (!document) return withFailure(Failure::failed);
    const int64_t pages = document->pageCount();
    const int64_t limit = characterLimit(limits);
    const int64_t pagesToRead = std::min(limits.pdfPages, pages);
    // Capacity costs nothing until it is written: room for what the limit allows
    // means the text is written once, never copied to a larger buffer.
    constexpr int64_t kReservedBytes = 64 << 20;
    std::string text;
    text.reserve(static_cast<size_t>(std::min(limit, kReservedBytes / 4) * 4 + 4));
    int64_t count = 0;
    int64_t index = 0;
    bool pageCut = false;
    for (; index < pagesToRead && !pageCut; ++index) {
        if (checkpoint) checkpoint();
        // A limit of 0 takes no page at all.
        if (count > limit || limit == 0) break;
        auto page = document->text(static_cast<int>(index), checkpoint);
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
    bool complete = (index >= pages || cut || limit == 0) && !pageCut;
    Outcome outcome;
    if (!text.empty()) outcome.text = std::move(text);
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

Outcome plainText(const std::string& at, int64_t size, const Limits& limits) {
    const int64_t limit = characterLimit(limits);
    // Four bytes per character allowed, plus four. No answer can carry more text
    // than one message line, so a huge limit reads no further than that: reading
    // a whole large file would only fill memory before the answer fails anyway.
    constexpr int64_t kLargestAnswer =
        static_cast<int64_t>(LocalOCRWorkerWire::maximumMessageBytes) + 4;
    const int64_t budget = limit > (kLargestAnswer - 4) / 4 ? kLargestAnswer : limit * 4 + 4;
    auto bytes = readPrefix(at, std::min(size, budget));
    if (!bytes || bytes->empty()) return {};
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
    // Controls go before the cut, so that the limit counts characters of text.
    Unicode::removeControls(text);
    if (text.empty()) return {};
    const bool cut = cutToCharacters(text, limit);
    Outcome outcome = withText(std::move(text));
    outcome.truncated = cut || cutShort;
    return outcome;
}

Outcome htmlText(const std::string& at, const Limits& limits) {
    auto bytes = readPrefix(at, limits.htmlBytes);
    if (!bytes) return {};
    std::string decoded =
        TextEncoding::toUTF8(std::move(*bytes), TextEncoding::Declarations::html, false);
    bool cut = false;
    Outcome outcome = withText(text(decoded, limits, &cut));
    outcome.truncated = cut;
    return outcome;
}

Outcome officeText(const std::string& at, Kind kind, const Limits& limits) {
    auto text = kind == Kind::docx ? OfficeFileExtractor::extractDocx(at, limits.archiveEntryBytes)
                                   : OfficeFileExtractor::extractXlsx(at, limits.archiveEntryBytes,
                                                                      characterLimit(limits));
    if (!text || text->empty()) return {};
    const bool cut = cutToCharacters(*text, characterLimit(limits));
    Outcome outcome = withText(std::move(*text));
    outcome.truncated = cut;
    return outcome;
}

int64_t byteLimit(Kind kind, const Limits& limits) {
    switch (kind) {
        case Kind::pdf:
            return limits.pdfBytes;
        case Kind::docx:
        case Kind::xlsx:
            return limits.officeBytes;
        case Kind::html:
            return limits.htmlBytes;
        case Kind::plainText:
            break;
    }
    return std::numeric_limits<int64_t>::max();
}

Outcome dispatch(const std::string& at, Kind kind, const Limits& limits,
                 const Checkpoint& checkpoint) {
    if (at.empty() || at.front() != '/') return {};
    auto attributes = FileSystem::attributes(at);
    if (!attributes || !attributes->isRegularFile) return {};
    const int64_t size = attributes->size;
    if (kind == Kind::plainText) return plainText(at, size, limits);
    if (byteLimit(kind, limits) < size) return withFailure(Failure::limit, size);
    switch (kind) {
        case Kind::pdf:
            return extractPDF(at, limits, checkpoint);
        case Kind::docx:
        case Kind::xlsx:
            return officeText(at, kind, limits);
        case Kind::html:
            return htmlText(at, limits);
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

Outcome extract(const std::string& at, Kind kind, const Limits& limits,
                const Checkpoint& checkpoint) {
    // Every error a reader raises ends here; text read before it is dropped.
    try {
        Outcome outcome = dispatch(at, kind, limits, withDeadline(checkpoint, limits.seconds));
        // Whatever the other readers passed on, control characters are never
        // text; the plain-text and HTML readers leave none.
        if (kind != Kind::plainText && kind != Kind::html && outcome.text &&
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
