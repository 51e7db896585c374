#pragma once

// One caller at a time (the worker recognizes on its request thread only).

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Platform/RasterImage.h"
#include "Core/Platform/RecognitionModels.h"

// A failure of the recognizer itself; its message is the description reported.
struct TextRecognizerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text recognition engine: loads models and reads one image at a time. Which
// models to load, and what to do with a reading, is the caller's.
class TextRecognizer {
  public:
    // One recognized line: its best text, or nothing when it has no candidate.
    struct Line {
        std::optional<std::string> text;
        float confidence = 0;  // 0 to 100
    };

    // The lines of one image in reading order, and the mean confidence of its
    // words (0 to 100; 0 when there are none). `layout`: the processor time it
    // took before its first word (all of it when it found none), the layout
    // analysis that no deadline stops.
    struct Reading {
        std::vector<Line> lines;
        int meanConfidence = 0;
        std::chrono::nanoseconds layout{0};
    };

    // When a reading stops and answers the lines read until then: the processor
    // time of the reading thread (Process::threadTime()), so that a busy machine
    // does not cut a page short.
    using Deadline = std::chrono::nanoseconds;

    virtual ~TextRecognizer() = default;

    // Reads with these models from now on, tried in their order. Loading the models already loaded
    // does nothing. A model that is missing or does not load fails the whole load; after a failure
    // none are loaded. Throws TextRecognizerError.
    virtual void load(const RecognitionModels::ModelSet& models) = 0;

    // Reads one image of `resolution` dots per inch with the loaded models. Past
    // the deadline the words not yet read are left out. The engine looks at the
    // clock between words only, so it stops up to a word late, and the layout
    // analysis before the first word runs whole. Throws TextRecognizerError.
    virtual Reading read(const RasterImage& image, int resolution, Deadline deadline) = 0;
};

namespace TextRecognizers {

// The real recognizer (Tesseract's LSTM engine with dictionary correction) over
// the models of RecognitionModels::folder().
std::unique_ptr<TextRecognizer> makeDefault();

}  // namespace TextRecognizers
