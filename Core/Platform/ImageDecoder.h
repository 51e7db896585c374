#pragma once

// Any thread.

#include <cstdint>
#include <variant>

#include "Core/Platform/FileSystem.h"
#include "Core/Platform/RasterImage.h"

// Decoding image files for recognition, over libvips.
namespace ImageDecoder {

// Longest side of a decoded image; larger images are scaled down to it.
inline constexpr int kMaximumSide = 4096;

// Images whose header claims more pixels than this are refused as unreadable:
// decoding them would take minutes and gigabytes before the scale-down.
inline constexpr long long kMaximumPixels = 16384LL * 16384LL;

// Memory a decoder may hold for the whole image at once (a GIF canvas, an
// interlaced PNG, the coefficients of a progressive JPEG, a HEIF picture).
inline constexpr long long kWholeImageBytes = 256LL << 20;

// Full-resolution bytes a decoder that streams rows without shrinking them on
// load (PNG, TIFF, WebP) may produce before the scale-down; this bounds its time.
// A 16384-pixel square of 8-bit gray is just within it.
inline constexpr long long kStreamedBytes = 256LL << 20;

struct Decoded {
    RasterImage image;   // gray, alpha flattened onto white, stored orientation applied
    int resolution = 0;  // dots per inch of the decoded pixels, 0 when unknown
};

enum class Failure : uint8_t {
    refused,      // no decoder accepts the file
    unreadable,   // a decoder accepts it, but it is damaged, cut short or over the limits
    unavailable,  // the system gave no descriptor to read it with: no fault of the file
};

using Outcome = std::variant<Decoded, Failure>;

// The pages of the open file: each page of a TIFF (what scanners and fax
// software write a document as), 1 for any other image. The frames of an
// animation or a sequence (GIF, WebP, HEIF) are one picture: its first frame is
// read.
std::variant<int, Failure> pageCount(const FileSystem::ReadFile& file);

// Page `page` (from 0) of the open file, upright, scaled down to kMaximumSide.
// Reads only through the file's descriptor, never by name, so what was checked
// is what is decoded.
Outcome decode(const FileSystem::ReadFile& file, int page = 0);

}  // namespace ImageDecoder
