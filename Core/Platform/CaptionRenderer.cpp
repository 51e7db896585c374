/*
 * Draws one line of black text on a white ARGB32 Cairo surface the size of the caption, then
 * copies the pixels out as packed three-byte RGB rows. Each Cairo object sits in an Owned wrapper,
 * so every early return releases it. A failure in making the surface, the context or the drawing
 * gives no image.
 */
#include "Core/Platform/CaptionRenderer.h"

#include <cairo.h>

#include <cstring>
#include <memory>

#include "Core/Platform/Owned.h"

namespace CaptionRenderer {

std::optional<RasterImage> render(const Caption& caption) {
    // Sizes of zero or below are refused before Cairo is asked for a surface.
    if (caption.width <= 0 || caption.height <= 0) return std::nullopt;
    Owned<cairo_surface_t, cairo_surface_destroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, caption.width, caption.height));
    // Cairo hands back an error surface, not null, when creation fails, so the status is what
    // tells.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Owned<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    // Painting the whole surface first sets every pixel's alpha to 255.
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
    cairo_rectangle(cr.get(), 0, 0, caption.width, caption.height);
    cairo_fill(cr.get());

    // fontconfig resolves the family name, substituting a metric twin when needed.
    cairo_select_font_face(cr.get(), caption.fontFamily.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), caption.fontSize);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    // Cairo's y axis grows downward from the top edge.
    cairo_move_to(cr.get(), caption.x, caption.height - caption.y);
    // With height 40 and y 10, the move above puts the baseline 30 pixels down from the top edge.
    cairo_show_text(cr.get(), caption.text.c_str());
    // Pending drawing must reach the surface's memory before the data pointer is read below.
    cairo_surface_flush(surface.get());
    // Errors stay recorded on the context, so this one check covers every drawing call above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    // Opaque ARGB32 pixels, native-endian words: red, green and blue are unpremultiplied.
    RasterImage out;
    out.width = caption.width;
    out.height = caption.height;
    out.channels = 3;
    // The cast comes before the multiplication so a large width times height cannot overflow int;
    // 100 by 20 gives 6000 bytes.
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) return std::nullopt;
    for (int y = 0; y < out.height; ++y) {
        // Rows are addressed by the stride, which may be wider than width times 4.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.width * 3;
        for (int x = 0; x < out.width; ++x) {
            const uint32_t px = row[x];
            // Red is bits 16 to 23 of each word, green 8 to 15 and blue 0 to 7, and the alpha byte
            // is dropped: 0xFF336699 becomes 0x33, 0x66, 0x99.
            dst[3 * x] = static_cast<uint8_t>(px >> 16);
            dst[3 * x + 1] = static_cast<uint8_t>(px >> 8);
            dst[3 * x + 2] = static_cast<uint8_t>(px);
        }
    }
    return out;
}

}  // namespace CaptionRenderer
