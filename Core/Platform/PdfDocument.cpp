#include "Core/Platform/PdfDocument.h"

#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <poppler-global.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/Platform/FileSystem.h"
#include "Core/Platform/FontConfiguration.h"
#include "Core/Platform/ForkedServer.h"
#include "Core/Platform/Process.h"

namespace {

void ignoreMessage(ErrorCategory, Goffset, const char*) {}

constexpr long kMostFormsPerPage = PdfDocument::kMostFormsPerPage;
constexpr size_t kMostFontsPerPage = PdfDocument::kMostFontsPerPage;
constexpr long kMostCharactersPerPage = PdfDocument::kMostCharactersPerPage;
// Characters drawn between two calls of the checkpoint.
constexpr long kCharactersPerCheck = 256;

void appendText(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<size_t>(length));
}

// One page's drawing on any of Poppler's output devices, under the work bound
// of one page: forms, distinct fonts and characters are counted as they are
// drawn, and the page stops at the one past its bound, or when the device's own
// stopRequested() says so. Poppler is not written for exceptions to pass
// through it: a stop makes it unwind by its own means (forms are no longer
// entered, drawing calls do nothing, its abort check answers yes). So no
// override here may throw.
template <typename Device>
class PageWorkBound : public Device {
  public:
    using Device::Device;

    // Poppler's abort check, asked every few operators, with abortData().
    static bool abortCheck(void* bound) {
        auto* self = static_cast<PageWorkBound*>(bound);
        self->poll();
        return self->stopped_;
    }
    void* abortData() { return this; }

    // False when the work bound stopped the page.
    bool complete() const { return complete_; }
    // Whether the page stopped before its end, by its work bound or by
    // stopRequested().
    bool stopped() const { return stopped_; }

    // Asked before each form is drawn: a stopped page "draws" forms by skipping them.
    bool useDrawForm() override {
        if (!stopped_) {
            ++forms_;
            poll();
        }
        return stopped_;
    }
    void drawForm(Ref) override {}

    void updateFont(GfxState* state) override {
        if (stopped_) return;
        if (fonts_.insert(state->getFont().get()).second) poll();
        if (!stopped_) Device::updateFont(state);
    }

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX,
                  double originY, CharCode c, int nBytes, const Unicode* u, int uLen) override {
        if (stopped_) return;
        // The character bound holds exactly: no character past it is drawn.
        if (++characters_ > kMostCharactersPerPage) {
            stopped_ = true;
            complete_ = false;
            return;
        }
        if (characters_ % kCharactersPerCheck == 0) {
            poll();
            if (stopped_) return;
        }
        Device::drawChar(state, x, y, dx, dy, originX, originY, c, nBytes, u, uLen);
    }

  protected:
    // Asked now and then while the page is drawn; true stops it. Never throws.
    virtual bool stopRequested() = 0;

    bool stopped_ = false;

  private:
    void poll() {
        if (stopped_) return;
        if (forms_ > kMostFormsPerPage || fonts_.size() > kMostFontsPerPage ||
            characters_ > kMostCharactersPerPage) {
            stopped_ = true;
            complete_ = false;
            return;
        }
        stopped_ = stopRequested();
    }

    std::unordered_set<const GfxFont*> fonts_;
    long forms_ = 0;
    long characters_ = 0;
    bool complete_ = true;
};

// The text device of one page. The checkpoint is its stop: when it throws, the
// page stops and its exception is kept for the caller.
class BoundedTextDevice final : public PageWorkBound<TextOutputDev> {
  public:
    BoundedTextDevice(std::string& out, const std::function<void()>& checkpoint)
        : PageWorkBound(appendText, &out, /*physLayoutA=*/false, /*fixedPitchA=*/0,
                        /*rawOrderA=*/false),
          checkpoint_(checkpoint) {}

    std::exception_ptr failure() const { return failure_; }

    void beginActualText(GfxState* state, const GooString* actual) override {
        if (stopped_) return;
        ++openActualTexts_;
        TextOutputDev::beginActualText(state, actual);
    }

    void endActualText(GfxState* state) override {
        if (openActualTexts_ == 0) return;
        --openActualTexts_;
        TextOutputDev::endActualText(state);
    }

  private:
    bool stopRequested() override {
        if (!checkpoint_) return false;
        try {
            checkpoint_();
            return false;
        } catch (...) {
            failure_ = std::current_exception();
            return true;
        }
    }

    const std::function<void()>& checkpoint_;
    long openActualTexts_ = 0;
    std::exception_ptr failure_;
};

// The drawing of one page for recognition, under the same work bound as its
// text and a deadline of its own: a page that passes either stops drawing and
// keeps what was drawn. Poppler asks the abort check every few operators, so a
// long content stream is bounded as well as a fan-out of forms.
class BoundedRenderDevice final : public PageWorkBound<SplashOutputDev> {
  public:
    // The drawing runs in a child of one thread: that thread's processor time is
    // the drawing's.
    BoundedRenderDevice(SplashColorPtr paper, std::chrono::nanoseconds most)
        : PageWorkBound(splashModeMono8, /*bitmapRowPadA=*/4, /*reverseVideoA=*/false, paper),
          deadline_(Process::threadTime() + most) {}

    // Whether all of the page was drawn: not stopped, and no path or image left out.
    bool drewWhole() const { return !stopped() && !leftOut_; }

    // Poppler draws each path and image within one operator, whatever its size:
    // a 2 kB page filling one path of 100,000 lines across the page took 24 s and
    // 5.8 GB, one declaring an image of 60,000 x 60,000 pixels 9 s. The page's
    // paths and images share a budget: one that would pass it is left out, and
    // drawing goes on with the rest of the page (its text most of all).
    void fill(GfxState* state) override {
        if (drawsPath(*state, 0)) SplashOutputDev::fill(state);
    }
    void eoFill(GfxState* state) override {
        if (drawsPath(*state, 0)) SplashOutputDev::eoFill(state);
    }
    void clip(GfxState* state) override {
        if (drawsPath(*state, 0)) SplashOutputDev::clip(state);
    }
    void eoClip(GfxState* state) override {
        if (drawsPath(*state, 0)) SplashOutputDev::eoClip(state);
    }
    void clipToStrokePath(GfxState* state) override {
        if (drawsPath(*state, strokeRows(*state))) SplashOutputDev::clipToStrokePath(state);
    }

    // A dashed stroke is also cut into its dashes, each a path of its own, before
    // any is drawn: a 460-byte page dashing one long line a hundredth of a point
    // apart held the drawing for minutes. Strokes past the page's dashes are
    // drawn solid, which reads the same.
    void stroke(GfxState* state) override {
        if (!drawsPath(*state, strokeRows(*state))) return;
        double start = 0;
        const std::vector<double>& dash = state->getLineDash(&start);
        if (dash.empty()) return SplashOutputDev::stroke(state);
        const double pieces = dashesOf(*state->getPath(), dash);
        if (pieces <= static_cast<double>(PdfDocument::kMostDashesPerPage) - dashes_) {
            dashes_ += pieces;
            return SplashOutputDev::stroke(state);
        }
        std::vector<double> saved = dash;
        state->setLineDash({}, 0);
        updateLineDash(state);
        SplashOutputDev::stroke(state);
        state->setLineDash(std::move(saved), start);
        updateLineDash(state);
    }

    void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                       bool invert, bool interpolate, bool inlineImg) override {
        if (drawsImage(width, height, 0, 0))
            SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                           inlineImg);
    }
    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                   GfxImageColorMap* colorMap, bool interpolate, const int* maskColors,
                   bool inlineImg) override {
        if (drawsImage(width, height, 0, 0))
            SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate,
                                       maskColors, inlineImg);
    }
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                         GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                         int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override {
        if (drawsImage(width, height, maskWidth, maskHeight))
            SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate,
                                             maskStr, maskWidth, maskHeight, maskInvert,
                                             maskInterpolate);
    }
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                             GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr,
                             int maskWidth, int maskHeight, GfxImageColorMap* maskColorMap,
                             bool maskInterpolate) override {
        if (drawsImage(width, height, maskWidth, maskHeight))
            SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap,
                                                 interpolate, maskStr, maskWidth, maskHeight,
                                                 maskColorMap, maskInterpolate);
    }

  private:
    bool stopRequested() override { return Process::threadTime() >= deadline_; }

    // The dashes `dash` cuts `path` into, at most: its length over the pattern's
    // period, a piece for each entry of the pattern (the length runs along the
    // control points of curves, never shorter than the curve).
    static double dashesOf(const GfxPath& path, const std::vector<double>& dash) {
        double period = 0;
        for (double d : dash) period += std::fabs(d);
        if (!(period > 0) || !std::isfinite(period)) return 0;
        double length = 0;
        for (int i = 0; i < path.getNumSubpaths(); ++i) {
            const GfxSubpath* sub = path.getSubpath(i);
            for (int p = 1; p < sub->getNumPoints(); ++p)
                length +=
                    std::hypot(sub->getX(p) - sub->getX(p - 1), sub->getY(p) - sub->getY(p - 1));
        }
        const double pieces = length / period * static_cast<double>(dash.size());
        return std::isfinite(pieces) ? pieces : std::numeric_limits<double>::infinity();
    }

    // Whether the current path is drawn: false once the page is stopped or when
    // its rows would pass the page's path budget; counts them when drawn.
    bool drawsPath(const GfxState& state, double extraRows) {
        if (stopped_) return false;
        const double rows = rowsOf(state, extraRows);
        if (rows > static_cast<double>(PdfDocument::kMostPathRowsPerPage) - pathRows_) {
            leftOut_ = true;
            return false;
        }
        pathRows_ += rows;
        return true;
    }

    // Whether an image (and its mask) of these sizes is drawn: false once the page
    // is stopped or when its pixels would pass the page's image budget.
    bool drawsImage(int width, int height, int maskWidth, int maskHeight) {
        if (stopped_) return false;
        const double pixels = std::max(0.0, double(width)) * std::max(0.0, double(height)) +
                              std::max(0.0, double(maskWidth)) * std::max(0.0, double(maskHeight));
        if (pixels > static_cast<double>(PdfDocument::kMostImagePixelsPerPage) - imagePixels_) {
            leftOut_ = true;
            return false;
        }
        imagePixels_ += pixels;
        return true;
    }

    // The pixel rows of the page each segment of the current path crosses, summed
    // (the work of filling it), each widened by `extraRows`; curves by their
    // control points, which enclose them.
    double rowsOf(const GfxState& state, double extraRows) {
        const double height = getBitmapHeight();
        const GfxPath& path = *state.getPath();
        double rows = 0;
        for (int i = 0; i < path.getNumSubpaths(); ++i) {
            const GfxSubpath* sub = path.getSubpath(i);
            double y0 = 0;
            for (int p = 0; p < sub->getNumPoints(); ++p) {
                double x = 0, y = 0;
                state.transform(sub->getX(p), sub->getY(p), &x, &y);
                (void)x;
                if (p > 0) {
                    const double low = std::max(std::min(y0, y) - extraRows, 0.0);
                    const double high = std::min(std::max(y0, y) + extraRows, height);
                    rows += std::max(high - low, 0.0) + 1;
                }
                y0 = y;
            }
        }
        return std::isfinite(rows) ? rows : std::numeric_limits<double>::infinity();
    }

    // The rows a stroke adds on either side of its path: its line width on the page.
    static double strokeRows(const GfxState& state) {
        const double width = state.transformWidth(state.getLineWidth());
        return std::isfinite(width) ? std::fabs(width) : std::numeric_limits<double>::infinity();
    }

    std::chrono::nanoseconds deadline_;
    bool leftOut_ = false;  // a path or image past the page's budget
    double dashes_ = 0;
    double pathRows_ = 0;
    double imagePixels_ = 0;
};

// Poppler's own conversion opens an iconv converter for every page; a page of
// text is converted far faster here. Unpaired surrogates become U+FFFD.
std::string utf8Of(const poppler::ustring& text) {
    // Three bytes per UTF-16 unit at most (a surrogate pair takes four for two).
    std::string out(text.size() * 3, '\0');
    char* o = out.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

// Text, drawing and page boxes all come from one document of Poppler's core,
// which can stop inside a page.
class PopplerDocument final : public PdfDocument {
  public:
    PopplerDocument(FileSystem::ReadFile file, std::unique_ptr<PDFDoc> core)
        : file_(std::move(file)), core_(std::move(core)) {}

    int pageCount() const override { return core_->getNumPages(); }

    std::optional<Size> mediaBox(int index) const override {
        const Page* page = load(index);
        if (!page) return std::nullopt;
        return uprightSize(*page, *page->getMediaBox());
    }

    std::optional<RasterImage> render(int index, int width, int height,
                                      std::chrono::nanoseconds most) const override {
        drawingRefused_ = false;
        drewWhole_ = true;
        if (width <= 0 || height <= 0) return std::nullopt;
        const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
        most = std::clamp<std::chrono::nanoseconds>(most, {}, kRenderTimePerPage);
        // Drawn in a child process, which is killed when one drawing step runs on;
        // the next page is drawn by a new one.
        if (!drawer_ || !drawer_->running()) {
            if (drawer_) drawnBefore_ += drawer_->processorTime();
            // The child looks fonts up in the configuration it is born with.
            FontConfiguration::prepare();
            drawer_ = ForkedServer::start(
                [this](std::string_view request) {
                    int64_t asked[4] = {};
                    if (request.size() != sizeof asked) return std::string();
                    std::memcpy(asked, request.data(), sizeof asked);
                    std::optional<Drawn> drawn =
                        draw(static_cast<int>(asked[0]), static_cast<int>(asked[1]),
                             static_cast<int>(asked[2]), std::chrono::nanoseconds(asked[3]));
                    if (!drawn) return std::string();
                    // The pixels, or the one colour of a page of one colour (a
                    // blank page: its pixels cost more to pass than to draw);
                    // then whether they show the whole page.
                    const std::vector<uint8_t>& p = drawn->image.pixels;
                    const bool plain =
                        !p.empty() && std::memcmp(p.data(), p.data() + 1, p.size() - 1) == 0;
                    std::string answer = plain ? std::string(1, static_cast<char>(p.front()))
                                               : std::string(p.begin(), p.end());
                    answer += drawn->whole ? '1' : '0';
                    return answer;
                },
                {kRenderTimeMost, kRenderAddressSpace});
            drawingRefused_ = !drawer_;
        }
        if (!drawer_) return std::nullopt;
        const int64_t asked[4] = {index, width, height, most.count()};
        std::optional<std::string> drawn =
            drawer_->ask(std::string_view(reinterpret_cast<const char*>(asked), sizeof asked),
                         most + (kRenderTimeMost - kRenderTimePerPage));
        if (!drawn || (drawn->size() != size + 1 && drawn->size() != 2)) return std::nullopt;
        drewWhole_ = drawn->back() == '1';
        drawn->pop_back();
        if (drawn->size() == 1)
            return RasterImage{width, height, 1,
                               std::vector<uint8_t>(size, static_cast<uint8_t>(drawn->front()))};
        return RasterImage{width, height, 1, std::vector<uint8_t>(drawn->begin(), drawn->end())};
    }

    std::chrono::nanoseconds drawingTime() const override {
        return drawnBefore_ + (drawer_ ? drawer_->processorTime() : std::chrono::nanoseconds{});
    }
    bool drawingRefused() const override { return drawingRefused_; }
    bool drewWholePage() const override { return drewWhole_; }

    std::optional<PageText> text(int index,
                                 const std::function<void()>& checkpoint) const override {
        if (index < 0 || index >= core_->getNumPages() || !core_->getPage(index + 1))
            return std::nullopt;
        std::string raw;
        BoundedTextDevice device(raw, checkpoint);
        core_->displayPage(&device, index + 1, 72, 72, 0, /*useMediaBox=*/false, /*crop=*/true,
                           /*printing=*/false, BoundedTextDevice::abortCheck, device.abortData());
        if (device.failure()) std::rethrow_exception(device.failure());
        // Through UTF-16 and back, as the wrapper's page text goes: the text ends
        // at its first NUL byte, and what is no UTF-8 is replaced the same way.
        PageText page;
        page.text = utf8Of(poppler::ustring::from_utf8(raw.c_str()));
        page.complete = device.complete();
        // Poppler ends each page with a page break ("\f") after the line feeds that
        // close its last line and block: layout, not text of the page.
        std::string& text = page.text;
        if (!text.empty() && text.back() == '\f') text.pop_back();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return page;
    }

  private:
    // A page drawn, and whether all of it was.
    struct Drawn {
        RasterImage image;
        bool whole = true;
    };

    // The page drawn here, as render() answers it.
    std::optional<Drawn> draw(int index, int width, int height,
                              std::chrono::nanoseconds most) const {
        const Page* page = load(index);
        if (!page || width <= 0 || height <= 0) return std::nullopt;
        const PDFRectangle& media = *page->getMediaBox();
        const Size upright = uprightSize(*page, media);
        if (!(upright.width > 0) || !(upright.height > 0)) return std::nullopt;
        const double xres = 72.0 * width / upright.width;
        const double yres = 72.0 * height / upright.height;
        if (!std::isfinite(xres) || !std::isfinite(yres)) return std::nullopt;

        // The page is drawn at these densities, its crop box upright, the way Poppler's
        // own gray renderer draws it; it goes where it lies on the media box.
        SplashColor paper{0xFF, 0xFF, 0xFF, 0xFF};
        BoundedRenderDevice device(paper, most);
        device.setFontAntialias(true);
        device.setFreeTypeHinting(false, false);
        device.setVectorAntialias(true);
        device.startDoc(core_.get());
        core_->displayPageSlice(&device, index + 1, xres, yres, /*rotate=*/0,
                                /*useMediaBox=*/false, /*crop=*/true, /*printing=*/false, -1, -1,
                                -1, -1, BoundedRenderDevice::abortCheck, device.abortData(),
                                nullptr, nullptr,
                                /*copyXRef=*/true);
        const SplashBitmap* image = device.getBitmap();
        if (!image || image->getWidth() <= 0 || image->getHeight() <= 0) return std::nullopt;
        const auto [left, top] = cropOffset(*page, media, *page->getCropBox());

        RasterImage out;
        out.width = width;
        out.height = height;
        out.channels = 1;
        out.pixels.assign(static_cast<size_t>(width) * height, 0xFF);
        const int dx = std::clamp(static_cast<int>(std::lround(left * xres / 72.0)), 0, width);
        const int dy = std::clamp(static_cast<int>(std::lround(top * yres / 72.0)), 0, height);
        const int columns = std::min(image->getWidth(), width - dx);
        const int rows = std::min(image->getHeight(), height - dy);
        const unsigned char* src = image->getDataPtr();
        for (int y = 0; y < rows; ++y)
            std::memcpy(out.pixels.data() + static_cast<size_t>(y + dy) * width + dx,
                        src + static_cast<size_t>(y) * image->getRowSize(),
                        static_cast<size_t>(columns));
        return Drawn{std::move(out), device.drewWhole()};
    }

    // A quarter turn either way: the page is shown on its side.
    static bool quarterTurned(const Page& page) {
        return page.getRotate() == 90 || page.getRotate() == 270;
    }

    // The box's size as the page is shown, its rotation applied.
    static Size uprightSize(const Page& page, const PDFRectangle& box) {
        Size size{box.x2 - box.x1, box.y2 - box.y1};
        if (quarterTurned(page)) std::swap(size.width, size.height);
        return size;
    }

    // Where the crop box's upper-left corner lies on the upright media box, in points.
    static std::pair<double, double> cropOffset(const Page& page, const PDFRectangle& media,
                                                const PDFRectangle& crop) {
        // Unrotated, measured from the media box's upper-left corner, y down.
        const double w = media.x2 - media.x1, h = media.y2 - media.y1;
        const double l = crop.x1 - media.x1;
        const double r = l + (crop.x2 - crop.x1);
        const double t = media.y2 - crop.y2;
        const double b = t + (crop.y2 - crop.y1);
        switch (page.getRotate()) {
            case 90:
                return {h - b, l};  // a quarter turn clockwise
            case 180:
                return {w - r, h - b};
            case 270:
                return {t, w - r};  // a quarter turn back
            default:
                return {l, t};
        }
    }

    const Page* load(int index) const {
        if (index < 0 || index >= core_->getNumPages()) return nullptr;
        return core_->getPage(index + 1);
    }

    FileSystem::ReadFile file_;  // held open while the document reads it
    std::unique_ptr<PDFDoc> core_;
    // The child that draws pages, made at the first page drawn, after the
    // document was read: it starts with the document as read here.
    mutable std::unique_ptr<ForkedServer> drawer_;
    // The processor time of the children that drew before the current one.
    mutable std::chrono::nanoseconds drawnBefore_{0};
    mutable bool drawingRefused_ = false;
    mutable bool drewWhole_ = true;
};

}  // namespace

void PdfDocument::prepareLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first holder of the state sets its message handler, and state held
        // for the whole process is never torn down and rebuilt for each document
        // (the wrapper's documents hold it too, but only while they live).
        static GlobalParamsIniter state(ignoreMessage);
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path) {
    prepareLibrary();
    // Poppler opens files by name and would wait forever on a fifo put in the
    // file's place after a caller's checks; it gets the regular file opened here.
    auto file = FileSystem::ReadFile::open(path);
    if (!file) return nullptr;
    std::string opened = "/proc/self/fd/" + std::to_string(file->fd());
    if (!FileSystem::attributes(opened)) opened = path;
    // Empty passwords, as the wrapper gives them.
    auto core =
        std::make_unique<PDFDoc>(std::make_unique<GooString>(opened), GooString(""), GooString(""));
    // A document that needs a password fails here too.
    if (!core->isOk()) return nullptr;
    return std::make_unique<PopplerDocument>(std::move(*file), std::move(core));
}
