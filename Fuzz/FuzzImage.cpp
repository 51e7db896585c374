// Image decoding (a scratch file): any bytes are refused or decode to an image
// within the size bound whose pixel buffer matches its dimensions.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "Core/Platform/ImageDecoder.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input goes through a scratch file so the decoder opens it as it would any file on disk.
    const std::string path = FuzzSupport::writeScratch(
        std::string_view(reinterpret_cast<const char*>(data), size), ".img");
    auto file = FileSystem::ReadFile::open(path);
    // The file was just written, so a failure to open it is the harness's fault, not the
    // decoder's, and stops the run.
    if (!file) FuzzSupport::fail("scratch file does not open");
    auto outcome = ImageDecoder::decode(*file);
    const auto* decoded = std::get_if<ImageDecoder::Decoded>(&outcome);
    // Any outcome other than Decoded is a refusal, which is allowed and ends the run without
    // checks.
    if (!decoded) return 0;
    const RasterImage& image = decoded->image;
    require(image.width > 0 && image.height > 0, "a decoded image has pixels");
    require(image.width <= ImageDecoder::kMaximumSide && image.height <= ImageDecoder::kMaximumSide,
            "a decoded image is within the size bound");
    require(image.channels == 1 || image.channels == 3, "gray or RGB");
    // The sides are multiplied as size_t, not int; for example, a 3 by 2 RGB image needs 3·2·3 =
    // 18 bytes.
    require(image.pixels.size() == static_cast<size_t>(image.width) *
                                       static_cast<size_t>(image.height) *
                                       static_cast<size_t>(image.channels),
            "pixel buffer matches the dimensions");
    require(decoded->resolution >= 0, "resolution is never negative");
    return 0;
}
