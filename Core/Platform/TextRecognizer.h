#pragma once

// Only under the recognition lock: one recognition at a time per process.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Platform/RasterImage.h"

// A failure of the recognizer itself; its message is the description reported.
struct TextRecognizerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text recognizer, reused for every image. Languages are the codes the parent
// sends: BCP-47 tags ("en-US") or the recognizer's own model names ("eng").
class TextRecognizer {
  public:
    // One recognized line; its best text, or nothing when the line has no candidate.
    struct Observation {
        std::optional<std::string> text;
    };

    virtual ~TextRecognizer() = default;

    // The languages used when none are requested.
    virtual std::vector<std::string> defaultLanguages() const = 0;

    // The languages the recognizer has models for: codes or model names, each
    // standing for every code of the same model (RecognitionModels::modelFor).
    // Throws TextRecognizerError.
    virtual std::vector<std::string> supportedLanguages() const = 0;

    // Recognize in these languages from now on (all of them supported). With
    // `automatic` set the recognizer may pick among them itself. Throws
    // TextRecognizerError.
    virtual void setLanguages(const std::vector<std::string>& languages, bool automatic) = 0;

    // The lines of one image, in reading order. `resolution` is the image's
    // pixel density in dots per inch, 0 when unknown. Throws TextRecognizerError.
    virtual std::vector<Observation> perform(const RasterImage& image, int resolution) = 0;
};

namespace TextRecognizers {

// The real recognizer (Tesseract's LSTM engine with dictionary correction).
std::unique_ptr<TextRecognizer> makeDefault();

// The directory of the installed recognition models.
std::string modelDirectory();

// The density the engine is told for an image of `resolution` dots per inch: the
// image's own when credible, else the one assumed for unknown images.
int effectiveResolution(int resolution);

}  // namespace TextRecognizers
