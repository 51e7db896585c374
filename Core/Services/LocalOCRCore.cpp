#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "Core/Platform/ContentTypes.h"
#include "Core/Platform/FileSystem.h"
#include "Core/Platform/ImageDecoder.h"
#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRCoreInternal.h"
#include "Core/Services/LocalOCRCoreRecognition.h"
#include "Core/Services/LocalTextExtractionCore.h"

// Recognition of one file: checks, the image or PDF path, assembly and limits.
namespace LocalOCRCore {

namespace {

constexpr const char* kNoTextPlaceholder = "[No readable text detected]";
constexpr const char* kUnrenderedPage = "[Page could not be rendered]";
constexpr const char* kUnknownMimeType = "application/octet-stream";
constexpr const char* kPdfMimeType = "application/pdf";

std::vector<std::string> trimmedLanguages(const std::vector<std::string>& languages) {
    std::vector<std::string> out;
    for (const auto& code : languages) {
        // A code that is not UTF-8 cannot be trimmed as text; it stays as sent and
        // is later refused as unsupported.
        std::string_view trimmed =
            Unicode::isValidUTF8(code) ? Unicode::trimWhiteSpace(code) : std::string_view(code);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether the text holds kOutputLimit characters already: anything added to it
// (the next page's separator first) will be cut off.
bool holdsOutputLimit(const std::string& text) {
    return text.size() >= static_cast<size_t>(kOutputLimit) &&
           Unicode::cutAfterCharacters(text, kOutputLimit - 1).has_value();
}

// Identifies a drawing of a page by its size and pixels.
uint64_t drawingKey(const RasterImage& image, int resolution) {
    const std::string_view pixels(reinterpret_cast<const char*>(image.pixels.data()),
                                  image.pixels.size());
    uint64_t key = std::hash<std::string_view>{}(pixels);
    for (int64_t part : {int64_t{image.width}, int64_t{image.height}, int64_t{image.channels},
                         int64_t{resolution}})
        key = (key ^ static_cast<uint64_t>(part)) * 0x100000001b3ULL;
    return key;
}

// A drawing of one colour, such as a blank page, shows nothing to read: known
// without recognition. Each pixel equals the one before it.
bool isUniform(const RasterImage& image) {
    const size_t pixel = static_cast<size_t>(std::max(image.channels, 1));
    const std::vector<uint8_t>& p = image.pixels;
    return p.size() <= pixel || std::memcmp(p.data(), p.data() + pixel, p.size() - pixel) == 0;
}

// One page drawn for reading, at `resolution` dots per inch (0 when unknown);
// `whole` false when the drawing stopped early or left part of the page out.
struct DrawnPage {
    RasterImage image;
    int resolution = 0;
    bool whole = true;
};

// Why a page was not drawn: its own fault (damaged, missing, over a bound), or
// the system's, which would not start the drawing (no process or descriptor
// left).
enum class Undrawn : uint8_t { page, refused };

// The pages of one file as the page loop reads them.
struct PageSource {
    int64_t count = 0;
    // Each page under its header, a page without text as a placeholder: every
    // document of pages. An image of one page is its text alone.
    bool headed = true;
    // Page `index` (from 0) drawn, within `most` processor time where the
    // drawing can be bounded.
    std::function<std::variant<DrawnPage, Undrawn>(int64_t index, std::chrono::nanoseconds most)>
        draw;
    // The processor time spent so far outside this thread on drawing (drawing
    // children while they draw, decoder threads), given the time the page
    // readers' threads have spent: the budget counts it as if spent here.
    std::function<std::chrono::nanoseconds(std::chrono::nanoseconds readers)> spentElsewhere;
    // Whether page `index` holds letters of its own, looked for until the
    // deadline; unset when pages carry no text but their pixels.
    std::function<bool(int64_t index, TextRecognizer::Deadline)> holdsText;
};

// The reading of one drawing, which pages drawn alike share. A reader writes it
// under its pool's lock.
struct Reading {
    RasterImage image;  // until the reading is kept
    int resolution = 0;
    bool given = false;  // to an engine
    // Read side by side before the pages ahead of it were in the answer, within
    // the page's own bound only: it is checked once they are.
    bool early = false;
    bool done = false;
    bool kept = false;     // checked, in the answer
    bool outside = false;  // read on a reader's thread, not the caller's
    PageText text;
    std::chrono::nanoseconds cost{0};  // the reader's processor time
    std::exception_ptr failure;
};

void finishReading(std::mutex& lock, Reading& reading, PageText read, std::chrono::nanoseconds cost,
                   std::exception_ptr failure) {
    std::lock_guard<std::mutex> hold(lock);
    reading.text = std::move(read);
    reading.cost = cost;
    reading.failure = std::move(failure);
    reading.done = true;
}

// One page between its drawing and its place in the answer.
struct Slot {
    int64_t page = 0;
    std::optional<Undrawn> undrawn;  // nothing when drawn
    std::chrono::nanoseconds drawCost{0};
    bool drawnWhole = true;            // false when its drawing stopped short
    std::shared_ptr<Reading> reading;  // nothing for a page not drawn or of one colour
    bool checked = false;              // the loop's checks before a page made already
};

// The selected pages of `source`, up to `maxPages` of them, each recognized or
// a placeholder; the pages not read whole listed in unreadPages. Throws
// OCRError::recognitionFailed when the system refused every page's drawing.
//
// With several engines, the pages after the one the answer waits for are drawn
// and read side by side, and put in the answer in page order by the same steps
// as with one engine: the checks before a page (the output limit held, the time
// spent), its deadline, and the pages read alike. Their reading is bounded by
// the page's own time only, so pages are read ahead only while the time left
// holds every page in hand at its whole bound; a page whose reading the time
// left would have cut is read again within it. So the answer is the one a
// single engine gives whatever the engines and the machine's load, and pages
// past the stop are read but dropped.
Result readPages(const PageSource& source, const std::vector<std::string>& languages,
                 int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until,
                 const PageReaders& readers = {}) {
    using std::chrono::nanoseconds;
    PageWalk walk(pages, source.count);
    Languages models(languages);
    const bool aside = readers.engines > 1;
    PageReaderPool pool(readers.engines, readers.engine);
    const auto readersTime = [&] { return aside ? pool.time() : nanoseconds{0}; };

    Result result;
    std::string text;
    int64_t n = 0;
    bool settled = false;
    bool drawnAny = false;
    bool refused = false;
    // Pages drawn alike (a form repeated, one content stream shown on every page)
    // read alike: each drawing is read once, its reading kept for the pages after.
    std::unordered_map<uint64_t, std::shared_ptr<Reading>> readBefore;
    // Drawn pages not yet in the answer, in page order.
    std::deque<Slot> ahead;
    // The time a single engine would have spent by now: this thread's, the
    // drawing of the pages in the answer, and the reading of theirs done on
    // readers' threads.
    nanoseconds drawnKept{0};
    nanoseconds readKept{0};
    // All drawing so far, also of pages not yet in the answer.
    nanoseconds drawnAll{0};
    const auto left = [&] { return until - (Process::threadTime() + drawnKept + readKept); };

    // Reads within `deadline` of this thread's clock: here with one engine, on a
    // reader's thread within as much of its own clock with several.
    const auto dispatch = [&](const std::shared_ptr<Reading>& reading,
                              TextRecognizer::Deadline deadline) {
        reading->given = true;
        reading->done = false;
        reading->outside = aside;
        if (!aside) {
            reading->text = recognizeWithState(readers.engine(0), reading->image,
                                               reading->resolution, models.models(), deadline);
            reading->done = true;
            return;
        }
        const ModelChoice* choice = nullptr;
        try {
            choice = &models.models();
        } catch (...) {
            finishReading(pool.lock(), *reading, {}, {}, std::current_exception());
            return;
        }
        const std::optional<nanoseconds> allowance =
            deadline == TextRecognizer::Deadline::max()
                ? std::nullopt
                : std::optional(deadline - Process::threadTime());
        pool.submit([&pool, choice, reading, allowance](RecognitionState& state) {
            const nanoseconds start = Process::threadTime();
            PageText read;
            std::exception_ptr failure;
            try {
                const bool bounded =
                    allowance && *allowance < TextRecognizer::Deadline::max() - start;
                read = recognizeWithState(
                    state, reading->image, reading->resolution, *choice,
                    bounded ? start + *allowance : TextRecognizer::Deadline::max());
            } catch (...) {
                failure = std::current_exception();
            }
            finishReading(pool.lock(), *reading, std::move(read), Process::threadTime() - start,
                          std::move(failure));
        });
    };
    const auto draw = [&](int64_t page, nanoseconds most) {
        Slot slot;
        slot.page = page;
        const nanoseconds before = source.spentElsewhere(readersTime());
        std::variant<DrawnPage, Undrawn> drawn = source.draw(page - 1, most);
        // The readers' threads keep a drawing child from being made: they end
        // first (see ForkedServer).
        if (std::holds_alternative<Undrawn>(drawn) &&
            std::get<Undrawn>(drawn) == Undrawn::refused && pool.running()) {
            pool.stop();
            drawn = source.draw(page - 1, most);
        }
        slot.drawCost = std::max(nanoseconds{0}, source.spentElsewhere(readersTime()) - before);
        drawnAll += slot.drawCost;
        auto* image = std::get_if<DrawnPage>(&drawn);
        if (!image || image->image.empty()) {
            slot.undrawn = image ? Undrawn::page : std::get<Undrawn>(drawn);
            return slot;
        }
        slot.drawnWhole = image->whole;
        // A drawing of one colour is known to show nothing without reading it.
        if (isUniform(image->image)) return slot;
        const uint64_t key = drawingKey(image->image, image->resolution);
        auto seen = readBefore.find(key);
        if (seen == readBefore.end()) {
            auto reading = std::make_shared<Reading>();
            reading->image = std::move(image->image);
            reading->resolution = image->resolution;
            seen = readBefore.emplace(key, std::move(reading)).first;
        }
        slot.reading = seen->second;
        return slot;
    };
    // Whether a page after those in hand may be drawn and read now: the time
    // left holds every page in hand read to its whole bound, and the next
    // drawn and read to theirs.
    const auto room = [&] {
        nanoseconds held = kRecognitionTimePerPage + PdfDocument::kRenderTimeMost;
        {
            std::lock_guard<std::mutex> hold(pool.lock());
            for (const Slot& slot : ahead)
                if (slot.reading && !slot.reading->done) held += kRecognitionTimePerPage;
        }
        return until - (Process::threadTime() + drawnAll + readersTime()) > held;
    };

    // Pages in hand at most: each reader's, and as many drawn for when it ends.
    const size_t window = 2 * static_cast<size_t>(readers.engines);
    static const PageText kBlank;
    for (std::optional<int64_t> page;;) {
        if (ahead.empty()) {
            // The answer waits for this page: it is taken as one engine takes it.
            if (n >= maxPages) break;
            // The answer is settled: no page after this one would show in it.
            if (holdsOutputLimit(text)) {
                settled = true;
                break;
            }
            const nanoseconds most = left();
            if (most <= nanoseconds::zero() || !(page = walk.next())) break;
            Slot slot = draw(*page, most);
            slot.checked = true;
            if (slot.reading && !slot.reading->given)
                dispatch(slot.reading, until - (drawnKept + slot.drawCost + readKept));
            ahead.push_back(std::move(slot));
        }
        const auto more = [&] {
            return aside && ahead.size() < window &&
                   n + static_cast<int64_t>(ahead.size()) < maxPages && !holdsOutputLimit(text) &&
                   room();
        };
        while (more() && (page = walk.next())) {
            Slot slot = draw(*page, until - (Process::threadTime() + drawnAll + readersTime()));
            if (slot.reading && !slot.reading->given) {
                slot.reading->early = true;
                dispatch(slot.reading, TextRecognizer::Deadline::max());
            }
            ahead.push_back(std::move(slot));
        }

        Slot& slot = ahead.front();
        if (aside && slot.reading && !slot.reading->kept) {
            // The page the answer waits for is read, or a reader is free for
            // one more page while there is one to draw.
            const bool drawMore = walk.pagesLeft() && more();
            pool.waitUntil([&] {
                if (slot.reading->done || !drawMore) return slot.reading->done;
                const auto reading = [](const Slot& s) { return s.reading && !s.reading->done; };
                return std::count_if(ahead.begin(), ahead.end(), reading) < readers.engines;
            });
            if (!slot.reading->done) continue;
        }
        if (!slot.checked) {
            if (holdsOutputLimit(text)) {
                settled = true;
                break;
            }
            if (left() <= nanoseconds::zero()) break;
        }
        if (n > 0) text += kPageSeparator;
        if (source.headed) text += pageHeader(slot.page);
        ++n;
        drawnKept += slot.drawCost;
        if (slot.undrawn) {
            refused = refused || *slot.undrawn == Undrawn::refused;
            if (source.headed) text += kUnrenderedPage;
            result.unreadPages.push_back(slot.page);
            ahead.pop_front();
            continue;
        }
        drawnAny = true;
        const PageText* read = &kBlank;
        if (slot.reading) {
            Reading& reading = *slot.reading;
            pool.waitUntil([&] { return reading.done; });
            if (!reading.kept && reading.early && !reading.failure) {
                // What a single engine would have had left for it: a reading
                // that time would have cut is read again within it.
                const nanoseconds had = left();
                if (reading.text.whole ? reading.cost >= had : had < kRecognitionTimePerPage) {
                    dispatch(slot.reading, until - (drawnKept + readKept));
                    pool.waitUntil([&] { return reading.done; });
                }
            }
            if (!reading.kept) {
                reading.kept = true;
                reading.image = {};  // the pixels go before more pages are drawn
                if (reading.outside) readKept += reading.cost;
            }
            if (reading.failure) std::rethrow_exception(reading.failure);
            read = &reading.text;
        }
        const PageText& recognized = *read;
        const int64_t i = slot.page - 1;
        // A page whose drawing shows none of the letters it holds (no fonts to
        // draw them with) has not been read.
        const bool whole = slot.drawnWhole && recognized.whole &&
                           (!recognized.text.empty() || !source.holdsText ||
                            !source.holdsText(i, until - (drawnKept + readKept)));
        if (!whole) result.unreadPages.push_back(slot.page);
        if (!recognized.text.empty()) result.hasRecognizedText = true;
        if (!recognized.text.empty() || !source.headed)
            text += recognized.text;
        else
            text += kNoTextPlaceholder;
        ahead.pop_front();
    }
    // Nothing could be drawn, for a reason of the moment: placeholders would
    // pass for a file without text.
    if (refused && !drawnAny) throw OCRError::recognitionFailed(kRecognitionDidNotComplete);

    const bool pagesLeft = !ahead.empty() || walk.pagesLeft();
    result.outputTruncated = cutToOutputLimit(text) || (settled && pagesLeft);
    result.text = std::move(text);
    result.totalPages = source.count;
    result.processedPages = n;                        // the pages read
    result.pageLimitReached = !settled && pagesLeft;  // a budget stopped it
    return result;
}

// Whether page `index` of the document holds a letter (no white space) in its
// text, looked for until the deadline: no when it runs out first.
bool pageHoldsText(const PdfDocument& document, int index, TextRecognizer::Deadline until) {
    struct OutOfTime {};
    try {
        std::optional<PdfDocument::PageText> page = document.text(index, [&] {
            if (Process::threadTime() >= until) throw OutOfTime{};
        });
        return page && !Unicode::trimWhiteSpace(page->text).empty();
    } catch (const OutOfTime&) {
        return false;
    }
}

// The image file at `at`, opened here: decoding reads this descriptor only, so a
// fifo or another file put in the path's place after the checks by path is
// never read. Throws OCRError.
FileSystem::ReadFile openImage(const std::string& at) {
    if (beforeImageOpen) beforeImageOpen(at);
    std::optional<FileSystem::ReadFile> file = FileSystem::ReadFile::open(at);
    if (file) return std::move(*file);
    // Gone since the checks: the same answer as when it was never there.
    if (errno == ENOENT) throw OCRError::fileNotFound(at);
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
        throw OCRError::recognitionFailed(kRecognitionDidNotComplete);
    throw OCRError::unsupportedFile(FileSystem::lastPathComponent(at));
}

OCRError decodeError(ImageDecoder::Failure failure, const std::string& at) {
    switch (failure) {
        case ImageDecoder::Failure::unreadable:
            return OCRError::unreadableImage(FileSystem::lastPathComponent(at));
        case ImageDecoder::Failure::unavailable:
            return OCRError::recognitionFailed(kRecognitionDidNotComplete);
        case ImageDecoder::Failure::refused:
            break;
    }
    return OCRError::unsupportedFile(FileSystem::lastPathComponent(at));
}

// The processor time of this process's other threads than this one and the
// page readers (an image decoder's).
std::chrono::nanoseconds otherThreadsTime(std::chrono::nanoseconds readers) {
    const std::chrono::duration<double> process(static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
    return std::max(std::chrono::nanoseconds{0},
                    std::chrono::duration_cast<std::chrono::nanoseconds>(process) -
                        Process::threadTime() - readers);
}

// The pages the walk of `pages` gives in a document of `count`, up to `most`.
int64_t pagesToRead(const PageSelection& pages, int64_t count, int64_t most) {
    PageWalk walk(pages, count);
    int64_t n = 0;
    while (n < most && walk.next()) ++n;
    return n;
}

// One page is read here, as it always was, without asking the machine.
PageReaders readersFor(const PageSelection& pages, int64_t count, int64_t most, int64_t fileBytes) {
    const int64_t n = pagesToRead(pages, count, most);
    return n > 1 ? PageReaders{enginesFor(n, fileBytes, thisMachine())} : PageReaders{};
}

// An image of one page (most images) is answered as its text alone; the pages
// of a TIFF as a PDF's are. Throws OCRError.
Result recognizeImage(const std::string& at, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until,
                      int64_t fileBytes) {
    const FileSystem::ReadFile file = openImage(at);
    const std::variant<int, ImageDecoder::Failure> count = ImageDecoder::pageCount(file);
    if (const auto* failure = std::get_if<ImageDecoder::Failure>(&count))
        throw decodeError(*failure, at);
    const bool paged = std::get<int>(count) > 1;
    std::optional<ImageDecoder::Failure> lastFailure;
    int64_t undecoded = 0;
    PageSource source;
    source.count = std::get<int>(count);
    source.headed = paged;
    source.draw = [&](int64_t index, std::chrono::nanoseconds) -> std::variant<DrawnPage, Undrawn> {
        ImageDecoder::Outcome outcome = ImageDecoder::decode(file, static_cast<int>(index));
        if (auto* decoded = std::get_if<ImageDecoder::Decoded>(&outcome))
            return DrawnPage{std::move(decoded->image), decoded->resolution};
        lastFailure = std::get<ImageDecoder::Failure>(outcome);
        ++undecoded;
        return *lastFailure == ImageDecoder::Failure::unavailable ? Undrawn::refused
                                                                  : Undrawn::page;
    };
    source.spentElsewhere = otherThreadsTime;
    const PageSelection& selected = paged ? pages : PageSelection{};
    const int64_t most = paged ? maxPages : 1;
    Result result = readPages(source, languages, most, selected, until,
                              readersFor(selected, source.count, most, fileBytes));
    // A picture none of whose pages decode is no readable image.
    if (lastFailure && undecoded == result.processedPages) throw decodeError(*lastFailure, at);
    return result;
}

Result recognizePDF(const std::string& at, const std::vector<std::string>& languages,
                    int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until,
                    int64_t fileBytes) {
    errno = 0;
    std::unique_ptr<PdfDocument> document = PdfDocument::open(at);
    if (!document && (errno == EMFILE || errno == ENFILE))
        throw OCRError::recognitionFailed(kRecognitionDidNotComplete);
    if (!document || document->pageCount() <= 0)
        throw OCRError::unreadablePDF(FileSystem::lastPathComponent(at));
    return recognizePages(*document, languages, maxPages, pages, until,
                          readersFor(pages, document->pageCount(), maxPages, fileBytes));
}

// Whether the file's first bytes carry a PDF's signature where PDF readers look
// for it, whatever its name says.
bool holdsPdf(const std::string& at) {
    std::optional<FileSystem::ReadFile> file = FileSystem::ReadFile::open(at);
    if (!file) return false;
    std::optional<std::string> head = file->read(LocalTextExtractionCore::kPdfSignatureWindow);
    return head && LocalTextExtractionCore::startsAsPdf(*head);
}

}  // namespace

Result recognizePages(const PdfDocument& document, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until,
                      const PageReaders& readers) {
    PageSource source;
    source.count = document.pageCount();
    source.draw = [&](int64_t index,
                      std::chrono::nanoseconds most) -> std::variant<DrawnPage, Undrawn> {
        const int i = static_cast<int>(index);
        std::optional<PdfDocument::Size> box = document.mediaBox(i);
        std::optional<PageRenderSize> size =
            box ? pageRenderSize(box->width, box->height) : std::nullopt;
        if (!size) return Undrawn::page;
        std::optional<RasterImage> image = document.render(i, size->width, size->height, most);
        if (!image) return document.drawingRefused() ? Undrawn::refused : Undrawn::page;
        return DrawnPage{std::move(*image), static_cast<int>(std::lround(72.0 * size->scale)),
                         document.drewWholePage()};
    };
    // The drawing child's clock, read while it draws.
    source.spentElsewhere = [&](std::chrono::nanoseconds) { return document.drawingTime(); };
    source.holdsText = [&](int64_t index, TextRecognizer::Deadline by) {
        return pageHoldsText(document, static_cast<int>(index), by);
    };
    return readPages(source, languages, maxPages, pages, until, readers);
}

std::chrono::nanoseconds recognitionTimeFor(int64_t fileBytes) {
    return CostLimits::recognitionTimeFor(fileBytes);
}

bool cutToOutputLimit(std::string& text) {
    std::optional<size_t> cut = Unicode::cutAfterCharacters(text, kOutputLimit);
    if (!cut) return false;
    text.resize(*cut);
    return true;
}

std::optional<PageRenderSize> pageRenderSize(double width, double height) {
    width = std::fabs(width);
    height = std::fabs(height);
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    const double scale = std::min(kPageRenderBound / std::max(width, height), kPageScaleCap);
    auto side = [&](double points) {
        return std::clamp(static_cast<int>(std::floor(points * scale)), 1, kPageRenderBound);
    };
    return PageRenderSize{side(width), side(height), scale};
}

Result recognizeTextSynchronously(const std::string& at, const std::vector<std::string>& languages,
                                  int64_t maxPages, const PageSelection& pages,
                                  std::optional<std::chrono::nanoseconds> most) {
    std::optional<FileSystem::Attributes> attributes = FileSystem::attributes(at);
    if (!attributes || !attributes->exists) throw OCRError::fileNotFound(at);
    if (attributes->isDirectory) throw OCRError::directory(at);

    bool isPDF = lowercasedASCII(FileSystem::pathExtension(at)) == "pdf";
    if (!isPDF) {
        std::optional<std::string> mime =
            ContentTypes::preferredMimeType(FileSystem::pathExtension(at));
        isPDF = mime.value_or(kUnknownMimeType) == kPdfMimeType;
    }
    // A fifo or device would block the decoder or feed it without end.
    if (!attributes->isRegularFile) {
        const std::string name = FileSystem::lastPathComponent(at);
        if (isPDF) throw OCRError::unreadablePDF(name);
        throw OCRError::unsupportedFile(name);
    }
    // A parent that reads one file in several recognitions leaves each what is
    // left of the file's budget.
    std::chrono::nanoseconds budget = recognitionTimeFor(attributes->size);
    if (most) budget = std::clamp(*most, std::chrono::nanoseconds::zero(), budget);
    // The sanitized build spends several times the processor time on the same
    // work, and is given as much more.
    const TextRecognizer::Deadline until =
        Process::threadTime() +
        std::min(budget, std::chrono::nanoseconds::max() / (2 * Process::kProcessorTimeScale)) *
            Process::kProcessorTimeScale;
    if (isPDF || holdsPdf(at))
        return recognizePDF(at, languages, maxPages, pages, until, attributes->size);
    return recognizeImage(at, languages, maxPages, pages, until, attributes->size);
}

Result recognizeText(const std::string& at, const std::vector<std::string>& languages,
                     int64_t maxPages, const PageSelection& pages,
                     std::optional<std::chrono::nanoseconds> most) {
    const std::string resolved = FileSystem::resolve(at);
    const std::vector<std::string> trimmed = trimmedLanguages(languages);
    const int64_t budget = std::clamp(maxPages, kMinimumPages, kMaximumPages);
    return recognizeTextSynchronously(resolved, trimmed, budget, pages, most);
}

}  // namespace LocalOCRCore
