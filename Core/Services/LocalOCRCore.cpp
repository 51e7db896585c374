#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Core/Platform/ContentTypes.h"
#include "Core/Platform/FileSystem.h"
#include "Core/Platform/ImageDecoder.h"
#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRCoreInternal.h"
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

// The image at `at`, decoded from the descriptor opened here. Throws OCRError.
ImageDecoder::Decoded decodeImage(const std::string& at) {
    const std::string name = FileSystem::lastPathComponent(at);
    if (beforeImageOpen) beforeImageOpen(at);
    // Decoding reads this descriptor only: a fifo or another file put in the
    // path's place after the checks by path is never read.
    std::optional<FileSystem::ReadFile> file = FileSystem::ReadFile::open(at);
    if (!file) {
        // Gone since the checks: the same answer as when it was never there.
        if (errno == ENOENT) throw OCRError::fileNotFound(at);
        throw OCRError::unsupportedFile(name);
    }
    ImageDecoder::Outcome outcome = ImageDecoder::decode(*file);
    if (auto* decoded = std::get_if<ImageDecoder::Decoded>(&outcome)) return std::move(*decoded);
    if (std::get<ImageDecoder::Failure>(outcome) == ImageDecoder::Failure::unreadable)
        throw OCRError::unreadableImage(name);
    throw OCRError::unsupportedFile(name);
}

Result recognizeImage(const std::string& at, const std::vector<std::string>& languages,
                      TextRecognizer::Deadline until) {
    Result result;
    {
        // The pixels go before the answer is built.
        const ImageDecoder::Decoded decoded = decodeImage(at);
        result.text = recognizeWithSharedState(decoded.image, decoded.resolution,
                                               Languages(languages).models(), until);
    }
    result.totalPages = 1;
    result.processedPages = 1;
    result.outputTruncated = cutToOutputLimit(result.text);
    result.hasRecognizedText = !result.text.empty();
    return result;
}

Result recognizePDF(const std::string& at, const std::vector<std::string>& languages,
                    int64_t maxPages, const PageSelection& pages, TextRecognizer::Deadline until) {
    std::unique_ptr<PdfDocument> document = PdfDocument::open(at);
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

}  // namespace

Result recognizePages(const PdfDocument& document, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages,
                      TextRecognizer::Deadline until) {
    const int64_t pageCount = document.pageCount();
    PageWalk walk(pages, pageCount);
    Languages models(languages);

    Result result;
    std::string text;
    int64_t n = 0;
    bool settled = false;
    // Pages drawn alike (a form repeated, one content stream shown on every page)
    // read alike: each drawing is read once, its text kept for the pages after.
    std::unordered_map<uint64_t, std::string> readBefore;
    // Pages are drawn in a child process that lives from page to page. Its
    // processor time counts against the budget, as if spent on this thread, only
    // once it has ended (killed over a page it could not draw).
    std::chrono::nanoseconds drawing{0};
    for (std::optional<int64_t> page; n < maxPages; ++n) {
        // The answer is settled: no page after this one would show in it.
        if (holdsOutputLimit(text)) {
            settled = true;
            break;
        }
        if (Process::threadTime() + drawing >= until || !(page = walk.next())) break;
        if (n > 0) text += kPageSeparator;
        const int64_t i = *page - 1;
        auto placeholder = [&] { text += pageHeader(*page) + kUnrenderedPage; };

        std::optional<PdfDocument::Size> box = document.mediaBox(static_cast<int>(i));
        if (!box) {
            placeholder();
            continue;
        }
        std::optional<PageRenderSize> size = pageRenderSize(box->width, box->height);
        if (!size) {
            placeholder();
            continue;
        }
        const std::chrono::nanoseconds childrenBefore = Process::childrenTime();
        std::optional<RasterImage> image =
            document.render(static_cast<int>(i), size->width, size->height);
        drawing += Process::childrenTime() - childrenBefore;
        if (!image || image->empty()) {
            placeholder();
            continue;
        }
        if (isUniform(*image)) {
            text += pageHeader(*page) + kNoTextPlaceholder;
            continue;
        }
        const int resolution = static_cast<int>(std::lround(72.0 * size->scale));
        const uint64_t key = drawingKey(*image, resolution);
        auto seen = readBefore.find(key);
        if (seen == readBefore.end())
            seen = readBefore
                       .emplace(key, recognizeWithSharedState(*image, resolution, models.models(),
                                                              until - drawing))
                       .first;
        image.reset();
        const std::string& recognized = seen->second;
        if (!recognized.empty()) result.hasRecognizedText = true;
        text += pageHeader(*page);
        text += recognized.empty() ? std::string(kNoTextPlaceholder) : recognized;
    }

    result.outputTruncated = cutToOutputLimit(text) || (settled && walk.pagesLeft());
    result.text = std::move(text);
    result.totalPages = pageCount;
    result.processedPages = n;                               // the pages read
    result.pageLimitReached = !settled && walk.pagesLeft();  // a budget stopped it
    return result;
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
                                  int64_t maxPages, const PageSelection& pages) {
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
    const TextRecognizer::Deadline until =
        Process::threadTime() + recognitionTimeFor(attributes->size);
    if (isPDF || holdsPdf(at)) return recognizePDF(at, languages, maxPages, pages, until);
    return recognizeImage(at, languages, until);
}

Result recognizeText(const std::string& at, const std::vector<std::string>& languages,
                     int64_t maxPages, const PageSelection& pages) {
    const std::string resolved = FileSystem::resolve(at);
    const std::vector<std::string> trimmed = trimmedLanguages(languages);
    const int64_t budget = std::clamp(maxPages, kMinimumPages, kMaximumPages);
    return recognizeTextSynchronously(resolved, trimmed, budget, pages);
}

}  // namespace LocalOCRCore
