#include "Core/Platform/ImageDecoder.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "Core/Platform/GLibLog.h"
#include "Core/Platform/Owned.h"

namespace {

void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        GLibLog::silence("VIPS");
        if (VIPS_INIT("QuenlyOCRWorker") != 0) vips_error_clear();
        // Loaders with a poor security record stay off; files come from anywhere.
        vips_block_untrusted_set(TRUE);
        // Each file is decoded once: a cache would only hold memory and open files.
        vips_cache_set_max(0);
        vips_leak_set(FALSE);
        // One recognition runs at a time, and the engine after the decoder takes
        // far longer than decoding: a thread per core would only reserve stacks
        // and address space.
        vips_concurrency_set(1);
    });
}

// Owned GObject references (images, sources).
using Image = Owned<VipsImage, g_object_unref>;
using Source = Owned<VipsSource, g_object_unref>;
using DoubleArray =
    Owned<VipsArrayDouble, [](VipsArrayDouble* array) { vips_area_unref(VIPS_AREA(array)); }>;
using Memory = Owned<void, g_free>;

// Pixels per millimetre that vips reports when the file states no density.
constexpr double kUnstatedDensity = 1.0;

// A cut-short file or a missing image is an error, not a picture padded with
// blank rows; lesser faults (a stray byte, a bad checksum) still decode.
constexpr VipsFailOn kFailOn = VIPS_FAIL_ON_TRUNCATED;
constexpr const char* kFailOnOption = "fail_on=truncated";

std::string stringField(VipsImage* image, const char* name) {
    const char* value = nullptr;
    if (vips_image_get_typeof(image, name) == 0 ||
        vips_image_get_string(image, name, &value) != 0 || !value)
        return {};
    return value;
}

int intField(VipsImage* image, const char* name) {
    int value = 0;
    if (vips_image_get_typeof(image, name) == 0 || vips_image_get_int(image, name, &value) != 0)
        return 0;
    return value;
}

// Whether decoding the image of this header stays within the memory and time
// bounds. The header's size is the canvas the decoder will fill: for a GIF the
// loader has already scanned every frame and grown the canvas to the largest.
bool withinDecodeBudget(VipsImage* header) {
    const long long width = header->Xsize;
    const long long height = header->Ysize;
    const long long pixels = width * height;
    if (width <= 0 || height <= 0 || pixels > ImageDecoder::kMaximumPixels) return false;
    const long long bands = std::max(1, header->Bands);
    const long long sampleBytes = std::max<long long>(1, vips_format_sizeof(header->BandFmt));
    const long long fullBytes = pixels * bands * sampleBytes;

    std::string loader = stringField(header, "vips-loader");
    if (const size_t cut = loader.find("load"); cut != std::string::npos) loader.resize(cut);
    const bool interlaced = intField(header, "interlaced") != 0;

    if (loader == "jpeg") {
        // Baseline JPEG shrinks on load and streams; a progressive one keeps two
        // bytes of coefficients per sample of the whole image.
        if (intField(header, "jpeg-multiscan") == 0) return true;
        const double samplesPerPixel =
            stringField(header, "jpeg-chroma-subsample") == "4:2:0" && bands == 3
                ? 1.5
                : static_cast<double>(bands);
        return 2.0 * samplesPerPixel * static_cast<double>(pixels) <=
               static_cast<double>(ImageDecoder::kWholeImageBytes);
    }
    // GIF frames are composed on a canvas of four bytes a pixel.
    if (loader == "gif") return pixels * 4 <= ImageDecoder::kWholeImageBytes;
    // These stream rows (WebP even scales them as it goes), but decode every one.
    if ((loader == "png" || loader == "tiff" || loader == "webp") && !interlaced)
        return fullBytes <= ImageDecoder::kStreamedBytes;
    return fullBytes <= ImageDecoder::kWholeImageBytes;
}

// Only TIFF pages are pages of a document; other loaders count frames.
bool holdsPages(VipsImage* header) {
    return stringField(header, "vips-loader").starts_with("tiffload");
}

// The header of page `page` of the source; nothing when no loader takes it or
// it is damaged. Only a loader that has pages takes a page.
Image pageHeader(VipsSource* source, int page) {
    if (page == 0)
        return Image(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", kFailOn, nullptr));
    return Image(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                            kFailOn, "page", page, nullptr));
}

ImageDecoder::Outcome decodeSource(VipsSource* source, int page) {
    using ImageDecoder::Failure;
    if (!vips_foreign_find_load_source(source)) return Failure::refused;
    Image header = pageHeader(source, 0);
    if (header && page > 0) header = holdsPages(header.get()) ? pageHeader(source, page) : Image();
    if (!header || !withinDecodeBudget(header.get())) return Failure::unreadable;

    Image thumb;
    // The thumbnail passes only its option string on to the loader, and only a
    // loader that has pages takes a page.
    const std::string options =
        page > 0 ? std::string(kFailOnOption) + ",page=" + std::to_string(page) : kFailOnOption;
    if (vips_thumbnail_source(source, outPointer(thumb), ImageDecoder::kMaximumSide, "height",
                              ImageDecoder::kMaximumSide, "size", VIPS_SIZE_DOWN, "option_string",
                              options.c_str(), nullptr) != 0)
        return Failure::unreadable;

    // 8-bit sRGB first, so alpha and the white background share one scale.
    Image rgb;
    if (vips_colourspace(thumb.get(), outPointer(rgb), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return Failure::unreadable;
    if (vips_image_hasalpha(rgb.get())) {
        double white[] = {255, 255, 255};
        DoubleArray background(vips_array_double_new(white, 3));
        Image flat;
        if (vips_flatten(rgb.get(), outPointer(flat), "background", background.get(), nullptr))
            return Failure::unreadable;
        rgb = std::move(flat);
    }
    Image gray;
    if (vips_colourspace(rgb.get(), outPointer(gray), VIPS_INTERPRETATION_B_W, nullptr) != 0)
        return Failure::unreadable;
    Image bytes;
    if (vips_cast_uchar(gray.get(), outPointer(bytes), nullptr) != 0) return Failure::unreadable;
    Image band;
    if (vips_extract_band(bytes.get(), outPointer(band), 0, "n", 1, nullptr) != 0)
        return Failure::unreadable;

    size_t size = 0;
    Memory memory(vips_image_write_to_memory(band.get(), &size));
    if (!memory) return Failure::unreadable;
    ImageDecoder::Decoded out;
    out.image.width = vips_image_get_width(band.get());
    out.image.height = vips_image_get_height(band.get());
    out.image.channels = 1;
    if (size != static_cast<size_t>(out.image.width) * out.image.height) return Failure::unreadable;
    const auto* pixels = static_cast<const uint8_t*>(memory.get());
    out.image.pixels.assign(pixels, pixels + size);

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

std::variant<int, Failure> pageCount(const FileSystem::ReadFile& file) {
    initialise();
    // The source reads a duplicate of the descriptor: the file checked and
    // opened by the caller, whatever its name points to by now.
    Source source(vips_source_new_from_descriptor(file.fd()));
    std::variant<int, Failure> out = Failure::unavailable;
    if (source && !vips_foreign_find_load_source(source.get())) {
        out = Failure::refused;
    } else if (source) {
        Image header = pageHeader(source.get(), 0);
        if (!header)
            out = Failure::unreadable;
        else
            out = holdsPages(header.get()) ? std::max(1, vips_image_get_n_pages(header.get())) : 1;
    }
    vips_error_clear();
    return out;
}

Outcome decode(const FileSystem::ReadFile& file, int page) {
    initialise();
    Source source(vips_source_new_from_descriptor(file.fd()));
    Outcome out = !source    ? Outcome(Failure::unavailable)
                  : page < 0 ? Outcome(Failure::unreadable)
                             : decodeSource(source.get(), page);
    vips_error_clear();
    return out;
}

}  // namespace ImageDecoder
