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
// (gray); two sheets side by side, apart or touching, come back one above the
// other, the left one first. Nothing when no such page is found.
std::optional<RasterImage> flattenedPhoto(const RasterImage& image);

// The image turned level when its text lines lean, by any angle: lines that lean
// up to 45 degrees from the rows are brought level with them, and the steeper
// ones level with the columns (the page then lies on its side, to be turned a
// quarter). The picture grows so that no corner of the page is cut. Nothing when
// the lines are level or no lines are found.
std::optional<RasterImage> deskewed(const RasterImage& image);

// The image (gray) with the light on its paper divided out, when that light falls
// unevenly across it (a lamp to one side or a corner, a shadow, soft or
// hard-edged) and its darker part shows print: the light is traced at the scale
// of the print's strokes, whatever the image's size. Nothing when the light is
// even, or when what is darker is no paper in shade (a screen's dark bar, a
// slide's band).
std::optional<RasterImage> evened(const RasterImage& image);

// Whether the page's lines of print run up and down rather than across, as on a
// page lying on its side: its ink lines up in columns far more sharply than in
// rows, each taken at its best angle within the skew searched. False for a page
// without ink.
bool linesRunDown(const RasterImage& image);

// Whether the page shows lines of print at some angle, whichever way they run:
// its print lines up in rows or columns far more sharply at one angle than at
// the others. Photos of things (faces, a cat, bricks, grass, gravel, coins)
// line up at most 2.6 times more sharply, pages of print at least 3.8.
bool showsLinesOfPrint(const RasterImage& image);

// The image turned clockwise by a multiple of 90 degrees.
RasterImage turned(const RasterImage& image, int clockwiseDegrees);

}  // namespace PagePreprocessor
