#pragma once

// Any thread: a plain value.

#include <cstdint>
#include <vector>

// A decoded 8-bit image handed to the recognizer: rows packed without padding,
// 1 channel (gray) or 3 (RGB). Alpha is flattened onto white by whoever made it.
struct RasterImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;

    int bytesPerRow() const { return width * channels; }
    bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
};
