#include "Core/Platform/ImageDecoder.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

void silentLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler(
            "VIPS",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            silentLog, nullptr);
        g_log_set_default_handler(silentLog, nullptr);
        if (VIPS_INIT("QuenlyOCRWorker") != 0) vips_error_clear();
        // Loaders with a poor security record stay off; files come from anywhere.
        vips_block_untrusted_set(TRUE);
        // Each file is decoded once: a cache would only hold memory and open files.
        vips_cache_set_max(0);
        vips_leak_set(FALSE);
    });
}

// An owned reference to a vips image.
class Image {
  public:
    Image() = default;
    explicit Image(VipsImage* image) : image_(image) {}
    ~Image() {
        if (image_) g_object_unref(image_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    Image& operator=(Image&& other) noexcept {
        std::swap(image_, other.image_);
        return *this;
    }

    VipsImage* get() const { return image_; }
    VipsImage** out() { return &image_; }
    explicit operator bool() const { return image_ != nullptr; }

  private:
    VipsImage* image_ = nullptr;
};

// Pixels per millimetre that vips reports when the file states no density.
constexpr double kUnstatedDensity = 1.0;

std::optional<ImageDecoder::Decoded> decode(const std::string& path) {
    Image header(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) return std::nullopt;
    const long long claimed =
        static_cast<long long>(header.get()->Xsize) * static_cast<long long>(header.get()->Ysize);
    if (claimed <= 0 || claimed > ImageDecoder::kMaximumPixels) return std::nullopt;

    Image thumb;
    if (vips_thumbnail(path.c_str(), thumb.out(), ImageDecoder::kMaximumSide, "height",
                       ImageDecoder::kMaximumSide, "size", VIPS_SIZE_DOWN, nullptr) != 0)
        return std::nullopt;

    // 8-bit sRGB first, so alpha and the white background share one scale.
    Image rgb;
    if (vips_colourspace(thumb.get(), rgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return std::nullopt;
    if (vips_image_hasalpha(rgb.get())) {
        double white[] = {255, 255, 255};
        VipsArrayDouble* background = vips_array_double_new(white, 3);
        Image flat;
        int failed = vips_flatten(rgb.get(), flat.out(), "background", background, nullptr);
        vips_area_unref(VIPS_AREA(background));
        if (failed) return std::nullopt;
        rgb = std::move(flat);
    }
    Image gray;
    if (vips_colourspace(rgb.get(), gray.out(), VIPS_INTERPRETATION_B_W, nullptr) != 0)
        return std::nullopt;
    Image bytes;
    if (vips_cast_uchar(gray.get(), bytes.out(), nullptr) != 0) return std::nullopt;
    Image band;
    if (vips_extract_band(bytes.get(), band.out(), 0, "n", 1, nullptr) != 0) return std::nullopt;

    size_t size = 0;
    void* memory = vips_image_write_to_memory(band.get(), &size);
    if (!memory) return std::nullopt;
    ImageDecoder::Decoded out;
    out.image.width = vips_image_get_width(band.get());
    out.image.height = vips_image_get_height(band.get());
    out.image.channels = 1;
    if (size != static_cast<size_t>(out.image.width) * out.image.height) {
        g_free(memory);
        return std::nullopt;
    }
    out.image.pixels.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    g_free(memory);

    const double density = header.get()->Xres;
    if (density > kUnstatedDensity && std::isfinite(density)) {
        const double before = std::max(header.get()->Xsize, header.get()->Ysize);
        const double after = std::max(out.image.width, out.image.height);
        out.resolution = static_cast<int>(std::lround(density * 25.4 * after / before));
    }
    return out;
}

}  // namespace

namespace ImageDecoder {

bool canOpen(const std::string& path) {
    initialise();
    bool found = vips_foreign_find_load(path.c_str()) != nullptr;
    vips_error_clear();
    return found;
}

std::optional<Decoded> load(const std::string& path) {
    initialise();
    std::optional<Decoded> out;
    if (vips_foreign_find_load(path.c_str())) out = decode(path);
    vips_error_clear();
    return out;
}

}  // namespace ImageDecoder
