#pragma once

// Any thread.

#include <optional>

#include "Core/Platform/RasterImage.h"

// Straightening of pages as people scan and photograph them, before recognition.
// Each step answers nothing when the image does not need it, so a clean, level
// page is handed on untouched.
namespace PagePreprocessor {

// A photographed page: the page found as a bright quadrilateral on a darker
// background, mapped back to an upright rectangle, its uneven light evened out
// (gray). Nothing when no such page is found.
std::optional<RasterImage> flattenedPhoto(const RasterImage& image);

// The image turned level when its text lines lean by a small angle (up to about
// seven degrees). Nothing when they are level or the angle cannot be measured.
std::optional<RasterImage> deskewed(const RasterImage& image);

// The image turned clockwise by a multiple of 90 degrees.
RasterImage turned(const RasterImage& image, int clockwiseDegrees);

}  // namespace PagePreprocessor
