#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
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
    // children while they draw, decoder threads): the budget counts it as if
    // spent here.
    std::function<std::chrono::nanoseconds()> spentElsewhere;
    // Whether page `index` holds letters of its own, looked for until the
    // deadline; unset when pages carry no text but their pixels.
    std::function<bool(int64_t index, TextRecognizer::Deadline)> holdsText;
};

// The selected pages of `source`, up to `maxPages` of them, each recognized or
// a placeholder; the pages not read whole listed in unreadPages. Throws
// OCRError::recognitionFailed when the system refused every page's drawing.
Result readPages(const PageSource& source, const std::vector<std::string>& languages,
                 int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until) {
    PageWalk walk(pages, source.count);
    Languages models(languages);

    Result result;
    std::string text;
    int64_t n = 0;
    bool settled = false;
    bool drawnAny = false;
    bool refused = false;
    // Pages drawn alike (a form repeated, one content stream shown on every page)
    // read alike: each drawing is read once, its text kept for the pages after.
    std::unordered_map<uint64_t, PageText> readBefore;
    // Pages are drawn outside this thread: that processor time counts against
    // the budget too, as if spent on it.
    const std::chrono::nanoseconds elsewhereBefore = source.spentElsewhere();
    std::chrono::nanoseconds drawing{0};
    for (std::optional<int64_t> page; n < maxPages; ++n) {
        // The answer is settled: no page after this one would show in it.
        if (holdsOutputLimit(text)) {
            settled = true;
            break;
        }
        drawing = source.spentElsewhere() - elsewhereBefore;
        const std::chrono::nanoseconds left = until - (Process::threadTime() + drawing);
        if (left <= std::chrono::nanoseconds::zero() || !(page = walk.next())) break;
        if (n > 0) text += kPageSeparator;
        if (source.headed) text += pageHeader(*page);
        const int64_t i = *page - 1;

        std::variant<DrawnPage, Undrawn> drawn = source.draw(i, left);
        drawing = source.spentElsewhere() - elsewhereBefore;
        const auto* image = std::get_if<DrawnPage>(&drawn);
        if (!image || image->image.empty()) {
            refused = refused || (!image && std::get<Undrawn>(drawn) == Undrawn::refused);
            if (source.headed) text += kUnrenderedPage;
            result.unreadPages.push_back(*page);
            continue;
        }
        drawnAny = true;
        // A drawing of one colour is known to show nothing without reading it.
        static const PageText kBlank;
        const PageText* read = &kBlank;
        if (!isUniform(image->image)) {
            const uint64_t key = drawingKey(image->image, image->resolution);
            auto seen = readBefore.find(key);
            if (seen == readBefore.end())
                seen = readBefore
                           .emplace(key, recognizeWithSharedState(image->image, image->resolution,
                                                                  models.models(), until - drawing))
                           .first;
            read = &seen->second;
        }
        const bool drawnWhole = image->whole;
        drawn = Undrawn::page;  // the pixels go before the next page is drawn
        const PageText& recognized = *read;
        // A page whose drawing shows none of the letters it holds (no fonts to
        // draw them with) has not been read.
        const bool whole = drawnWhole && recognized.whole &&
                           (!recognized.text.empty() || !source.holdsText ||
                            !source.holdsText(i, until - drawing));
        if (!whole) result.unreadPages.push_back(*page);
        if (!recognized.text.empty()) result.hasRecognizedText = true;
        if (!recognized.text.empty() || !source.headed)
            text += recognized.text;
        else
            text += kNoTextPlaceholder;
    }
    // Nothing could be drawn, for a reason of the moment: placeholders would
    // pass for a file without text.
    if (refused && !drawnAny) throw OCRError::recognitionFailed(kRecognitionDidNotComplete);

    result.outputTruncated = cutToOutputLimit(text) || (settled && walk.pagesLeft());
    result.text = std::move(text);
    result.totalPages = source.count;
    result.processedPages = n;                               // the pages read
    result.pageLimitReached = !settled && walk.pagesLeft();  // a budget stopped it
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

// The processor time of this process's other threads (an image decoder's).
std::chrono::nanoseconds otherThreadsTime() {
    const std::chrono::duration<double> process(static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
    return std::max(
        std::chrono::nanoseconds{0},
        std::chrono::duration_cast<std::chrono::nanoseconds>(process) - Process::threadTime());
}

// An image of one page (most images) is answered as its text alone; the pages
// of a TIFF as a PDF's are. Throws OCRError.
Result recognizeImage(const std::string& at, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages,
                      TextRecognizer::Deadline until) {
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
    Result result =
        readPages(source, languages, paged ? maxPages : 1, paged ? pages : PageSelection{}, until);
    // A picture none of whose pages decode is no readable image.
    if (lastFailure && undecoded == result.processedPages) throw decodeError(*lastFailure, at);
    return result;
}

Result recognizePDF(const std::string& at, const std::vector<std::string>& languages,
                    int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until) {
    errno = 0;
    std::unique_ptr<PdfDocument> document = PdfDocument::open(at);
    if (!document && (errno == EMFILE || errno == ENFILE))
        throw OCRError::recognitionFailed(kRecognitionDidNotComplete);
    if (!document || document->pageCount() <= 0)
        throw OCRError::unreadablePDF(FileSystem::lastPathComponent(at));
    return recognizePages(*document, languages, maxPages, pages, until);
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
                      int64_t maxPages, const PageSelection& pages,
                      TextRecognizer::Deadline until) {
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
    source.spentElsewhere = [&] { return document.drawingTime(); };
    source.holdsText = [&](int64_t index, TextRecognizer::Deadline by) {
        return pageHoldsText(document, static_cast<int>(index), by);
    };
    return readPages(source, languages, maxPages, pages, until);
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
    if (isPDF || holdsPdf(at)) return recognizePDF(at, languages, maxPages, pages, until);
    return recognizeImage(at, languages, maxPages, pages, until);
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
