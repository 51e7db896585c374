#pragma once

// The budget of dark components a page may show the recognizer's layout analysis.

#include <cstdint>
#include <optional>

#include "Core/Platform/RasterImage.h"

namespace LocalOCRCore {

// The recognizer's layout analysis takes time in proportion to the dark
// components a page shows, whether or not they are letters: a 4096 x 4096
// checkerboard of 2-pixel squares (2,097,152 of them) held it 60 to 100 s and
// 800 MB on a busy machine, of 8-pixel squares (131,072) 3 s. Pages of text show
// far fewer: 1,000 to 2,000 for a
// page of prose scanned or photographed, 15,000 for the densest page we render
// (6-point print at twice its size). A page showing more is read at half its
// size, again until it shows no more (at most a sixteenth): a fine texture blurs
// to gray, and large print stays readable.
inline constexpr int64_t kMostComponentsPerPage = 60'000;

// The dark components of an image (its pixels below mid-gray, joined side by side,
// not corner to corner); once more than `stopAbove` are certain, a number above
// it, without looking further.
int64_t inkComponents(const RasterImage& image, int64_t stopAbove);

// An image made smaller, and by how much each side was divided.
struct PageAtScale {
    RasterImage image;
    int divisor = 1;
};

// The image halved until it shows at most kMostComponentsPerPage components;
// nothing when it shows no more already.
std::optional<PageAtScale> withinComponentBudget(const RasterImage& image);

}  // namespace LocalOCRCore
