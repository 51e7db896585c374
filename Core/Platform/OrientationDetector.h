#pragma once

// Only under the recognition lock, like the recognizer.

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

// The page orientation and script detector (Tesseract's `osd` model). Holds the
// loaded model; not safe for concurrent use, so it lives beside the recognizer,
// under the recognition lock.
class OrientationDetector {
  public:
    OrientationDetector();
    ~OrientationDetector();
    OrientationDetector(const OrientationDetector&) = delete;
    OrientationDetector& operator=(const OrientationDetector&) = delete;

    // Whether the model is installed and loads. Loads it on first call.
    bool available();

    // The orientation and script of a page; nothing when the model is missing or
    // the page shows too little text to decide. `resolution` is the image's dots
    // per inch, 0 when unknown.
    std::optional<PageOrientation> detect(const RasterImage& image, int resolution);

  private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    bool tried_ = false;
};
