#pragma once

// One caller at a time, like the recognizer.

#include <memory>
#include <optional>
#include <string>

#include "Core/Platform/RasterImage.h"

// What the orientation-and-script model reads from a page.
struct PageOrientation {
    int rotation = 0;  // degrees clockwise that turn the image upright: 0, 90, 180, 270
    double orientationConfidence = 0;  // about 15 is confident; below 2 is a guess
    std::string script;                // the model's script name: "Latin", "Cyrillic", "Han", ...
    double scriptConfidence = 0;
};

// The page orientation and script detector.
class OrientationDetector {
  public:
    virtual ~OrientationDetector() = default;

    // The orientation and script of a page of `resolution` dots per inch; nothing
    // when the model is missing or the page shows too little text to decide.
    virtual std::optional<PageOrientation> detect(const RasterImage& image, int resolution) = 0;
};

namespace OrientationDetectors {

// The real detector (Tesseract's `osd` model from RecognitionModels::folder()),
// loaded on its first use.
std::unique_ptr<OrientationDetector> makeDefault();

}  // namespace OrientationDetectors
