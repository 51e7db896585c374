#pragma once

#include <optional>
#include <string>

#include "Core/Platform/RasterImage.h"

// Decoding image files for recognition, over libvips.
namespace ImageDecoder {

// Longest side of a decoded image; larger images are scaled down to it.
inline constexpr int kMaximumSide = 4096;

// Images whose header claims more pixels than this are refused as unreadable:
// decoding them would take minutes and gigabytes before the scale-down.
inline constexpr long long kMaximumPixels = 16384LL * 16384LL;

struct Decoded {
    RasterImage image;   // gray, alpha flattened onto white, stored orientation applied
    int resolution = 0;  // dots per inch of the decoded pixels, 0 when unknown
};

// Whether a loader accepts the file (it may still fail to decode it).
bool canOpen(const std::string& path);

// The first image of the file, upright, scaled down to kMaximumSide; nothing when
// the file is refused or does not decode.
std::optional<Decoded> load(const std::string& path);

}  // namespace ImageDecoder
