#pragma once

// Any thread: each call draws on its own surface.

#include <optional>
#include <string>

#include "Core/Platform/RasterImage.h"

// Drawing a line of text into an image, over Cairo and fontconfig.
namespace CaptionRenderer {

struct Caption {
    std::string text;
    std::string fontFamily;  // looked up by name; a similar face stands in when absent
    double fontSize = 12;    // points, drawn at one pixel per point
    int width = 0;
    int height = 0;
    double x = 0;  // start of the baseline, origin at the lower-left corner, y up
    double y = 0;
};

// Black text on opaque white; nothing when the surface cannot be made.
std::optional<RasterImage> render(const Caption& caption);

}  // namespace CaptionRenderer
