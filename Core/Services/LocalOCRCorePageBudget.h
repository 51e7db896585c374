#pragma once

// The budget of dark components a page may show the recognizer's layout analysis.

#include <cstdint>
#include <optional>
#include <vector>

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
// to gray, and large print stays readable. Print that would no longer read once
// halved (its components' median height below kSmallestLetter) is read at its
// size instead, in strips of about kComponentsPerStrip components each (a
// 4096 x 4096 page of 4-point print at 300 dpi shows 84,000): the engine's work
// after the words of a block grows faster than its words, and past the page's
// deadline it still runs whole, so strips as dense as the densest page we render
// keep both in bounds, and the deadline is looked at between them.
inline constexpr int64_t kMostComponentsPerPage = 60'000;
inline constexpr int64_t kComponentsPerStrip = 15'000;
inline constexpr int kSmallestLetter = 8;  // pixels, the median component's height
inline constexpr int64_t kMostStrips = 32;
inline constexpr int kTallestCounted = 64;  // pixels: taller components count as this

// The dark components of an image (its pixels below mid-gray, joined side by side,
// not corner to corner); once more than `stopAbove` are certain, a number above
// it, without looking further.
int64_t inkComponents(const RasterImage& image, int64_t stopAbove);

// An image made smaller, and by how much each side was divided.
struct PageAtScale {
    RasterImage image;
    int divisor = 1;
};

// How a page is read within the budget: smaller (when it had to be), and at that
// scale, whole or in strips.
struct PageBudget {
    std::optional<PageAtScale> smaller;
    // The first row of each strip, the first 0; empty when the page is read whole.
    std::vector<int> strips;
};

// The image halved until it shows at most kMostComponentsPerPage components, or
// until its print would no longer read; then, when it still shows more, cut into
// strips.
PageBudget budgetFor(const RasterImage& image);

// budgetFor's smaller page alone.
std::optional<PageAtScale> withinComponentBudget(const RasterImage& image);

}  // namespace LocalOCRCore
