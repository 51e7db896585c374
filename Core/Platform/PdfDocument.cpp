#include "Core/Platform/PdfDocument.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "Core/Platform/FileSystem.h"

namespace {

void silencePoppler() {
    static std::once_flag once;
    std::call_once(
        once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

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

class PopplerDocument final : public PdfDocument {
  public:
    explicit PopplerDocument(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}

    int pageCount() const override { return doc_->pages(); }

    std::optional<Size> mediaBox(int index) const override {
        auto page = load(index);
        if (!page) return std::nullopt;
        poppler::rectf box = page->page_rect(poppler::media_box);
        return uprightSize(*page, box);
    }

    std::optional<RasterImage> render(int index, int width, int height) const override {
        auto page = load(index);
        if (!page || width <= 0 || height <= 0) return std::nullopt;
        const poppler::rectf media = page->page_rect(poppler::media_box);
        const Size upright = uprightSize(*page, media);
        if (!(upright.width > 0) || !(upright.height > 0)) return std::nullopt;
        const double xres = 72.0 * width / upright.width;
        const double yres = 72.0 * height / upright.height;
        if (!std::isfinite(xres) || !std::isfinite(yres)) return std::nullopt;

        // The renderer draws the crop box, upright; it goes where it lies on the media box.
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_image_format(poppler::image::format_gray8);
        poppler::image image = renderer.render_page(page.get(), xres, yres);
        if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
        const poppler::rectf crop = page->page_rect(poppler::crop_box);
        const auto [left, top] = cropOffset(*page, media, crop);

        RasterImage out;
        out.width = width;
        out.height = height;
        out.channels = 1;
        out.pixels.assign(static_cast<size_t>(width) * height, 0xFF);
        const int dx = std::clamp(static_cast<int>(std::lround(left * xres / 72.0)), 0, width);
        const int dy = std::clamp(static_cast<int>(std::lround(top * yres / 72.0)), 0, height);
        const int columns = std::min(image.width(), width - dx);
        const int rows = std::min(image.height(), height - dy);
        const char* src = image.const_data();
        for (int y = 0; y < rows; ++y)
            std::memcpy(out.pixels.data() + static_cast<size_t>(y + dy) * width + dx,
                        src + static_cast<size_t>(y) * image.bytes_per_row(),
                        static_cast<size_t>(columns));
        return out;
    }

    std::optional<std::string> text(int index) const override {
        auto page = load(index);
        if (!page) return std::nullopt;
        std::string text =
            utf8Of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        // Poppler ends each page with a page break ("\f") after the line feeds that
        // close its last line and block: layout, not text of the page.
        if (!text.empty() && text.back() == '\f') text.pop_back();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

  private:
    static bool quarterTurned(const poppler::page& page) {
        auto o = page.orientation();
        return o == poppler::page::landscape || o == poppler::page::seascape;
    }

    // The box's size as the page is shown, its rotation applied.
    static Size uprightSize(const poppler::page& page, const poppler::rectf& box) {
        Size size{box.width(), box.height()};
        if (quarterTurned(page)) std::swap(size.width, size.height);
        return size;
    }

    // Where the crop box's upper-left corner lies on the upright media box, in points.
    static std::pair<double, double> cropOffset(const poppler::page& page,
                                                const poppler::rectf& media,
                                                const poppler::rectf& crop) {
        // Unrotated, measured from the media box's upper-left corner, y down.
        const double w = media.width(), h = media.height();
        const double l = crop.left() - media.left();
        const double r = l + crop.width();
        const double t = (media.top() + h) - (crop.top() + crop.height());
        const double b = t + crop.height();
        switch (page.orientation()) {
            case poppler::page::landscape:
                return {h - b, l};  // a quarter turn clockwise
            case poppler::page::upside_down:
                return {w - r, h - b};
            case poppler::page::seascape:
                return {t, w - r};  // a quarter turn back
            default:
                return {l, t};
        }
    }

    std::unique_ptr<poppler::page> load(int index) const {
        if (index < 0 || index >= doc_->pages()) return nullptr;
        return std::unique_ptr<poppler::page>(doc_->create_page(index));
    }

    std::unique_ptr<poppler::document> doc_;
};

}  // namespace

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string& path) {
    silencePoppler();
    // Poppler opens files by name and would wait forever on a fifo put in the
    // file's place after a caller's checks; it gets the regular file opened here.
    auto file = FileSystem::ReadFile::open(path);
    if (!file) return nullptr;
    const std::string opened = "/proc/self/fd/" + std::to_string(file->fd());
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_file(FileSystem::attributes(opened) ? opened : path));
    if (!doc || doc->is_locked()) return nullptr;
    return std::make_unique<PopplerDocument>(std::move(doc));
}
