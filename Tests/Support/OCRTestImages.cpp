/*
 * Renders text pages with cairo and turns them into the inputs the OCR tests need: RGBA and
 * grayscale pixel buffers, rotated copies, a simulated photograph, and image, multi-page TIFF and
 * PDF files written through libvips or cairo. drawSurface is the one renderer; draw
 * un-premultiplies its pixels, and raster flattens those onto white, which writeTiffPages and
 * photographed consume. A second group writes small files by hand whose headers claim a size the
 * data does not hold, plus a helper that adds an /Encrypt entry to an existing PDF. words and
 * wordRecall score OCR output against expected text, and sampleLines makes repeatable text.
 */
#include "Tests/Support/OCRTestImages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <leptonica/allheaders.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Core/Platform/Owned.h"
#include "Tests/Support/TestSupport.h"

namespace OCRTestImages {

namespace {

using Surface = Owned<cairo_surface_t, cairo_surface_destroy>;
using Context = Owned<cairo_t, cairo_destroy>;

// Text is black at page.fontSize, each line starting 2 * fontSize from the left; with fontSize 20
// the first baseline is at y = 50 and the next at 82. A transparent page leaves everything but the
// glyphs at alpha 0.
Surface drawSurface(const Page& page) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, page.width, page.height));
    Context cr(cairo_create(surface.get()));
    if (!page.transparent) {
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
    }
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_select_font_face(cr.get(), "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), page.fontSize);
    // The rotation is about the page centre, in degrees, so tilted text stays roughly in the
    // frame.
    if (page.tilt != 0) {
        cairo_translate(cr.get(), page.width / 2.0, page.height / 2.0);
        cairo_rotate(cr.get(), page.tilt * M_PI / 180);
        cairo_translate(cr.get(), -page.width / 2.0, -page.height / 2.0);
    }
    double y = page.fontSize * 2.5;
    for (const std::string& line : page.lines) {
        cairo_move_to(cr.get(), page.fontSize * 2, y);
        cairo_show_text(cr.get(), line.c_str());
        y += page.fontSize * 1.6;
    }
    cairo_surface_flush(surface.get());
    return surface;
}

// Holds one reference to a libvips image and drops it at scope end, so every exit from a writer,
// including a thrown check, releases what it made.
struct VipsRef {
    VipsImage* image = nullptr;
    ~VipsRef() {
        if (image) g_object_unref(image);
    }
};

// Turns a nonzero libvips status into an exception carrying the library's error text; clearing the
// buffer stops earlier messages from leaking into the next failure.
void check(int status, const std::string& what) {
    if (status != 0) {
        std::string message = what + ": " + vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(message);
    }
}

// Writes a PNG chunk: big-endian data length, then type and data, then the CRC-32 of type plus
// data as big-endian.
void writeChunk(std::string& out, const char* type, const std::string& data) {
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

Pixels draw(const Page& page) {
    Surface surface = drawSurface(page);
    Pixels out;
    out.width = page.width;
    out.height = page.height;
    out.rgba.resize(static_cast<size_t>(page.width) * page.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < page.height; ++y) {
        // Cairo ARGB32 pixels are native-endian 32-bit words with alpha in the top byte, then red,
        // green, blue, so reading whole words makes the shifts below independent of byte order.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < page.width; ++x) {
            const uint32_t px = row[x];
            const unsigned a = px >> 24;
            unsigned char* dst = &out.rgba[(static_cast<size_t>(y) * page.width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const unsigned premultiplied = (px >> (16 - 8 * c)) & 0xFF;
                // Cairo stores colour premultiplied by alpha; dividing by alpha restores it, e.g.
                // alpha 128 with stored 64 gives 127. Fully transparent pixels become 0,0,0,0.
                dst[c] =
                    static_cast<unsigned char>(a ? std::min(255u, premultiplied * 255 / a) : 0);
            }
            dst[3] = static_cast<unsigned char>(a);
        }
    }
    return out;
}

RasterImage raster(const Page& page) {
    const Pixels pixels = draw(page);
    RasterImage out{page.width, page.height, 1, {}};
    out.pixels.resize(static_cast<size_t>(page.width) * page.height);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        const unsigned char* px = &pixels.rgba[i * 4];
        // Transparent parts read as white paper.
        const unsigned luma = (px[0] * 299u + px[1] * 587u + px[2] * 114u) / 1000u;
        // Blends the luma over white by alpha: black at alpha 128 gives 255 - 255 * 128 / 255 =
        // 127, and alpha 0 gives 255.
        out.pixels[i] = static_cast<unsigned char>(255 - (255 - luma) * px[3] / 255);
    }
    return out;
}

RasterImage turnedClockwise(const RasterImage& image, int degrees) {
    // Whole quarter turns only, folded into 0..3: -90 gives 3 and 135 gives 1.
    const int turns = ((degrees / 90) % 4 + 4) % 4;
    RasterImage out = image;
    for (int t = 0; t < turns; ++t) {
        RasterImage next{out.height, out.width, out.channels, {}};
        next.pixels.resize(out.pixels.size());
        const int c = out.channels;
        // Source pixel (x, y) lands at column out.height - 1 - y, row x of the swapped-size image,
        // which is a quarter turn clockwise.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int k = 0; k < c; ++k)
                    next.pixels[(static_cast<size_t>(x) * next.width + (out.height - 1 - y)) * c +
                                k] = out.pixels[(static_cast<size_t>(y) * out.width + x) * c + k];
        out = std::move(next);
    }
    return out;
}

RasterImage photographed(const RasterImage& page, double keystone) {
    // The output is 30% larger than the page, with 15% margins where the page is meant to sit.
    const int width = page.width * 13 / 10, height = page.height * 13 / 10;
    const double mx = page.width * 0.15, my = page.height * 0.15;
    // The top corners move in by this amount, so keystone 0 leaves only the small skews written
    // into quad.
    const double inset = (height - 2 * my) * std::tan(keystone * M_PI / 180);
    // Seen from below and to one side: the sides converge, the top and bottom edges
    // lean opposite ways, so the text lines fan out.
    const double quad[4][2] = {{mx + inset, my + 0.02 * height},
                               {width - mx - inset * 0.6, my - 0.01 * height},
                               {width - mx + 0.01 * width, height - my + 0.005 * height},
                               {mx - 0.01 * width, height - my - 0.01 * height}};
    const double rect[4][2] = {{0, 0},
                               {double(page.width), 0},
                               {double(page.width), double(page.height)},
                               {0, double(page.height)}};
    PTA* from = ptaCreate(4);
    PTA* to = ptaCreate(4);
    for (int i = 0; i < 4; ++i) {
        ptaAddPt(from, float(quad[i][0]), float(quad[i][1]));
        ptaAddPt(to, float(rect[i][0]), float(rect[i][1]));
    }
    l_float32* c = nullptr;
    // The coefficients map quad, in output space, to the page rectangle, so each output pixel can
    // be traced back to the page; mapping forwards would leave holes.
    getProjectiveXformCoeffs(from, to, &c);
    ptaDestroy(&from);
    ptaDestroy(&to);
    RasterImage out{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Nearest-neighbour sampling through the projective transform; the page is indexed as
            // one channel per pixel, as raster produces.
            const double f = 1.0 / (c[6] * x + c[7] * y + 1.0);
            const double sx = f * (c[0] * x + c[1] * y + c[2]);
            const double sy = f * (c[3] * x + c[4] * y + c[5]);
            double rgb[3];
            if (sx >= 0 && sy >= 0 && sx < page.width && sy < page.height) {
                const double g = page.pixels[size_t(sy) * page.width + size_t(sx)];
                rgb[0] = rgb[1] = rgb[2] = g;
            } else {
                // Outside the page a brown surface with sine-wave grain shows.
                const double grain = 12 * std::sin(y * 0.05 + std::sin(x * 0.01) * 3);
                rgb[0] = 110 + grain, rgb[1] = 78 + grain, rgb[2] = 55 + grain;
            }
            // Warm light, dimmer towards the lower right.
            const double light = 1.0 - 0.35 * (double(x) / width + double(y) / height) / 2;
            const double tint[3] = {1.0, 0.92, 0.75};
            for (int k = 0; k < 3; ++k)
                out.pixels[(size_t(y) * width + x) * 3 + k] =
                    static_cast<uint8_t>(std::clamp(rgb[k] * light * tint[k], 0.0, 255.0));
        }
    // The coefficient array is allocated by leptonica, so leptonica's free releases it.
    LEPT_FREE(c);
    return out;
}

void writeImage(const std::string& path, const Page& page, bool sideways) {
    if (VIPS_INIT("ocr-tests") != 0) throw std::runtime_error("vips_init failed");
    Pixels pixels = draw(page);
    VipsRef rgba, bands, turned;
    rgba.image = vips_image_new_from_memory_copy(pixels.rgba.data(), pixels.rgba.size(),
                                                 pixels.width, pixels.height, 4, VIPS_FORMAT_UCHAR);
    if (!rgba.image) check(-1, "from memory");
    // Alpha is kept only for transparent pages; otherwise the first three bands are saved.
    check(vips_extract_band(rgba.image, &bands.image, 0, "n", page.transparent ? 4 : 3, nullptr),
          "bands");
    VipsImage* out = bands.image;
    if (sideways) {
        // The pixels are turned a quarter counter-clockwise and tagged with EXIF orientation 6,
        // which tells viewers to turn them clockwise to display, so a reader honouring the tag
        // sees the page upright. The output format follows the path's suffix.
        check(vips_rot(bands.image, &turned.image, VIPS_ANGLE_D270, nullptr), "rot");
        vips_image_set_int(turned.image, VIPS_META_ORIENTATION, 6);
        out = turned.image;
    }
    check(vips_image_write_to_file(out, path.c_str(), nullptr), "save " + path);
}

void writeTiffPages(const std::string& path, const std::vector<Page>& pages) {
    if (VIPS_INIT("ocr-tests") != 0) throw std::runtime_error("vips_init failed");
    std::vector<VipsRef> gray(pages.size());
    std::vector<VipsImage*> column;
    for (size_t i = 0; i < pages.size(); ++i) {
        Page page = pages[i];
        // Every page takes the first page's size so the stacked image has one width and splits
        // evenly into pages.
        page.width = pages.front().width;
        page.height = pages.front().height;
        const RasterImage image = raster(page);
        gray[i].image =
            vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(), image.width,
                                            image.height, 1, VIPS_FORMAT_UCHAR);
        if (!gray[i].image) check(-1, "from memory");
        column.push_back(gray[i].image);
    }
    // Pages stacked in one tall image, cut back into pages by their height.
    VipsRef joined;
    check(vips_arrayjoin(column.data(), &joined.image, static_cast<int>(column.size()), "across", 1,
                         nullptr),
          "join");
    // This page-height metadata makes the TIFF saver write each slice of that height as its own
    // page.
    vips_image_set_int(joined.image, "page-height", pages.front().height);
    check(vips_image_write_to_file(joined.image, path.c_str(), "compression",
                                   VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, nullptr),
          "save " + path);
}

void writeImagePdf(const std::string& path, const std::vector<Page>& pages, double pointsPerPixel) {
    Surface pdf(cairo_pdf_surface_create(path.c_str(), 612, 792));
    Context cr(cairo_create(pdf.get()));
    for (const Page& page : pages) {
        // The size set before drawing applies to the page being drawn, so each page is sized to
        // its picture; pointsPerPixel 0.5 makes a 1000-pixel-wide picture 500 points wide.
        cairo_pdf_surface_set_size(pdf.get(), page.width * pointsPerPixel,
                                   page.height * pointsPerPixel);
        Surface picture = drawSurface(page);
        cairo_save(cr.get());
        cairo_scale(cr.get(), pointsPerPixel, pointsPerPixel);
        cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        cairo_show_page(cr.get());
    }
    // The context is dropped before finishing the surface so all drawing is flushed, and errors
    // show only in the status after finish.
    cr.reset();
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write PDF " + path);
}

void writeClaimingPng(const std::string& path, unsigned width, unsigned height, int colourType,
                      int bitDepth, bool interlaced) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>(v >> shift));
    // The header ends with compression and filter method 0 and the interlace flag.
    header += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0,
               static_cast<char>(interlaced ? 1 : 0)};
    writeChunk(png, "IHDR", header);
    // Colour type 6 is RGBA, 2 is RGB and everything else counts as one channel.
    const size_t channels = colourType == 6 ? 4 : colourType == 2 ? 3 : 1;
    // Data for just four zero rows, each led by its filter byte, whatever height the header
    // claims; width 100 RGB at 8 bits gives 4 * 301 bytes.
    std::string rows((width * channels * static_cast<size_t>(bitDepth) / 8 + 1) * 4, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string compressed(size, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
             reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
    compressed.resize(size);
    writeChunk(png, "IDAT", compressed);
    writeChunk(png, "IEND", "");
    TestSupport::writeFile(path, png);
}

void writeBlankPng(const std::string& path, unsigned width, unsigned height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>(v >> shift));
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit gray, no interlace
    writeChunk(png, "IHDR", header);
    // White rows, compressed one at a time so that the writer stays small too.
    std::string row(static_cast<size_t>(width) + 1, '\xff');
    row[0] = '\0';
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string compressed;
    std::string buffer(1 << 16, '\0');
    // The extra pass at y == height feeds no input and finishes the stream. The inner loop repeats
    // while deflate fills the whole 64 KiB buffer, since more output may be pending.
    for (unsigned y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    writeChunk(png, "IDAT", compressed);
    writeChunk(png, "IEND", "");
    TestSupport::writeFile(path, png);
}

namespace {

// GIF and TIFF (as "II") store numbers little-endian; le32 writes the low half first.
void le16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void le32(std::string& out, uint32_t v) {
    le16(out, v & 0xffff);
    le16(out, v >> 16);
}

}  // namespace

void writeClaimingGif(const std::string& path, unsigned screenWidth, unsigned screenHeight,
                      unsigned frameWidth, unsigned frameHeight) {
    std::string gif = "GIF89a";
    le16(gif, screenWidth);
    le16(gif, screenHeight);
    // The packed flags set a global table with the smallest size field, which means two entries.
    gif += std::string("\x80\x00\x00", 3);              // two-colour global table
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);  // black, white
    gif += ',';
    le16(gif, 0);
    le16(gif, 0);
    le16(gif, frameWidth);
    le16(gif, frameHeight);
    // Minimum code size 2 makes 4 the clear code and 5 the end code, with codes starting at three
    // bits.
    gif += std::string("\x00\x02", 2);  // no local table; LZW with 2-bit codes
    // Clear, then white pixels (3-bit codes, cleared again before the table
    // grows), then the end code: a few pixels of the whole frame.
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    // Codes are packed least significant bit first, as GIF requires.
    auto put = [&](uint32_t code) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            data.push_back(static_cast<char>(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    put(4);
    for (int i = 0; i < 200; ++i) {
        put(1);
        put(4);
    }
    put(5);
    if (count) data.push_back(static_cast<char>(bits & 0xff));
    // Image data goes out in sub-blocks of at most 255 bytes, each led by its length; the 402
    // codes here fill 151 bytes, one block.
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        gif.push_back(static_cast<char>(block.size()));
        gif += block;
    }
    // A zero-length block ends the image data, then the trailer byte.
    gif += std::string("\x00\x3b", 2);
    TestSupport::writeFile(path, gif);
}

void writeClaimingJpeg(const std::string& path, unsigned width, unsigned height) {
    if (VIPS_INIT("ocr-tests") != 0) throw std::runtime_error("vips_init failed");
    VipsRef black, bands;
    // A real 64x64 black progressive JPEG gives valid tables and scans; only the frame header's
    // dimensions are then overwritten.
    check(vips_black(&black.image, 64, 64, "bands", 3, nullptr), "black");
    void* buffer = nullptr;
    size_t size = 0;
    check(vips_jpegsave_buffer(black.image, &buffer, &size, "interlace", TRUE, nullptr),
          "jpegsave");
    std::string jpeg(static_cast<const char*>(buffer), size);
    g_free(buffer);
    // The progressive frame header: marker, length, precision, height, width.
    const size_t at = jpeg.find("\xff\xc2");
    if (at == std::string::npos) throw std::runtime_error("no progressive frame");
    jpeg[at + 5] = static_cast<char>(height >> 8);
    jpeg[at + 6] = static_cast<char>(height & 0xff);
    jpeg[at + 7] = static_cast<char>(width >> 8);
    jpeg[at + 8] = static_cast<char>(width & 0xff);
    TestSupport::writeFile(path, jpeg);
}

void writeClaimingWebp(const std::string& path, unsigned width, unsigned height) {
    // A lossless header (signature, 14-bit sizes less one, alpha, version)
    // followed by a few bytes of data.
    std::string body = "\x2f";
    // Width and height minus one sit in two 14-bit fields, with the alpha hint at bit 28 and the
    // version bits zero; width 4000 is stored as 3999.
    le32(body, (width - 1) | ((height - 1) << 14) | (1u << 28));
    body += std::string(16, '\0');
    std::string webp = "RIFF";
    // The RIFF size counts the "WEBP" tag, the 8-byte chunk header and the chunk body.
    le32(webp, static_cast<uint32_t>(4 + 8 + body.size()));
    webp += "WEBPVP8L";
    le32(webp, static_cast<uint32_t>(body.size()));
    webp += body;
    TestSupport::writeFile(path, webp);
}

void writeClaimingTiff(const std::string& path, unsigned width, unsigned height) {
    // 8-bit RGB in one strip that holds a few bytes.
    std::string tiff = "II*";
    tiff.push_back('\0');
    le32(tiff, 8);
    struct Entry {
        unsigned tag, type;
        uint32_t count, value;
    };
    // The directory starts at byte 8 and holds a 2-byte count, nine 12-byte entries and a 4-byte
    // next-directory offset, so the three BitsPerSample values start at 122 and the strip at 128.
    const uint32_t bitsAt = 8 + 2 + 9 * 12 + 4;
    const uint32_t dataAt = bitsAt + 6;
    // Tags are width, height, bits per sample, compression (none), photometric (RGB), strip
    // offset, samples per pixel, rows per strip and strip byte count; the strip claims 16 bytes,
    // far fewer than width * height * 3.
    const std::vector<Entry> entries = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, bitsAt},
        {259, 3, 1, 1},     {262, 3, 1, 2},      {273, 4, 1, dataAt},
        {277, 3, 1, 3},     {278, 4, 1, height}, {279, 4, 1, 16},
    };
    le16(tiff, static_cast<unsigned>(entries.size()));
    for (const Entry& e : entries) {
        le16(tiff, e.tag);
        le16(tiff, e.type);
        le32(tiff, e.count);
        // A single SHORT value sits in the first two bytes of the 4-byte value field and the rest
        // is padded.
        if (e.type == 3 && e.count == 1) {
            le16(tiff, e.value);
            le16(tiff, 0);
        } else {
            le32(tiff, e.value);
        }
    }
    le32(tiff, 0);
    for (int i = 0; i < 3; ++i) le16(tiff, 8);
    tiff += std::string(16, '\0');
    TestSupport::writeFile(path, tiff);
}

void encryptPdf(const std::string& path) {
    std::string pdf = TestSupport::readFile(path);
    const std::string marker = "trailer\n<<";
    size_t at = pdf.rfind(marker);
    if (at == std::string::npos) throw std::runtime_error("no trailer in " + path);
    const std::string key(64, 'A');
    // The dictionary is inserted inline at the start of the last trailer, so the file must hold
    // "trailer\n<<" written exactly that way.
    pdf.insert(at + marker.size(), " /Encrypt << /Filter /Standard /V 1 /R 2 /O <" + key +
                                       "> /U <" + key + "> /P -44 >> /ID [<" +
                                       std::string(32, '1') + "> <" + std::string(32, '1') + ">]");
    TestSupport::writeFile(path, pdf);
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (unsigned char c : text) {
        // Bytes from 0x80 up stay in words so UTF-8 letters are not split; std::tolower changes
        // only ASCII here. "Hello, World-2" gives hello, world, 2.
        if (std::isalnum(c) || c >= 0x80) {
            current.push_back(static_cast<char>(std::tolower(c)));
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

double wordRecall(const std::string& text, const std::string& expected) {
    std::vector<std::string> found = words(text);
    // A multiset lets each found word satisfy one expected occurrence: text "the" against expected
    // "the the" scores 0.5.
    std::multiset<std::string> pool(found.begin(), found.end());
    std::vector<std::string> wanted = words(expected);
    // Expected text with no words counts as fully recalled.
    if (wanted.empty()) return 1;
    size_t hits = 0;
    for (const auto& w : wanted) {
        auto it = pool.find(w);
        if (it != pool.end()) {
            ++hits;
            pool.erase(it);
        }
    }
    return static_cast<double>(hits) / static_cast<double>(wanted.size());
}

std::vector<std::string> sampleLines(int count, int seed) {
    static const char* const kWords[] = {
        "the",     "quick",   "brown",    "fox",     "jumps",   "over",    "lazy",    "dog",
        "morning", "garden",  "letter",   "window",  "market",  "river",   "station", "paper",
        "notes",   "summer",  "weekend",  "meeting", "project", "budget",  "report",  "travel",
        "family",  "doctor",  "kitchen",  "village", "answer",  "number",  "friend",  "winter",
        "holiday", "invoice", "schedule", "planet",  "orange",  "silver",  "forest",  "harbour",
        "library", "picture", "evening",  "journey", "letters", "country", "history", "question"};
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    // The seed is scrambled once, then a linear congruential step per word makes the same seed
    // always give the same lines.
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 12345u;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line;
        for (int w = 0; w < 6; ++w) {
            state = state * 1664525u + 1013904223u;
            if (w) line += ' ';
            line += kWords[(state >> 8) % kCount];
        }
        if (i % 3 == 0) line += " " + std::to_string(1000 + (state >> 20) % 9000);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace OCRTestImages
