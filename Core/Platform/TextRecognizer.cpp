#include "Core/Platform/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <mutex>

#include "Core/Platform/RecognitionModels.h"

namespace {

void silenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

class TesseractRecognizer final : public TextRecognizer {
  public:
    TesseractRecognizer() : folder_(RecognitionModels::folder()) {
        silenceLibraries();
        api_.SetVariable("debug_file", "/dev/null");
    }

    ~TesseractRecognizer() override { api_.End(); }

    void load(const std::string& models) override {
        if (models == loaded_) return;
        loaded_.clear();
        // Init keeps the engine it has when the first model stays the same, and with
        // it every model loaded beside the first ("eng" after "eng+fra" would go on
        // reading French accents): other models always start from a new engine.
        api_.End();
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        if (api_.Init(folder_.c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                      &values, false) != 0)
            throw TextRecognizerError("could not load the recognition models '" + models + "'");
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        loaded_ = models;
    }

    Reading read(const RasterImage& image, int resolution) override {
        // The engine parallelizes tiny loops inside each text line. A team of threads
        // measured no faster than one thread and burned four times the CPU (see
        // Benchmarks/), so every region runs on the calling thread. The setting
        // belongs to the calling thread.
        omp_set_max_active_levels(0);
        if (loaded_.empty()) throw TextRecognizerError("no recognition models are loaded");
        if (image.empty() || (image.channels != 1 && image.channels != 3))
            throw TextRecognizerError("the image is empty");
        api_.SetImage(image.pixels.data(), image.width, image.height, image.channels,
                      image.bytesPerRow());
        api_.SetSourceResolution(resolution);
        if (api_.Recognize(nullptr) != 0) {
            api_.Clear();
            throw TextRecognizerError("the recognizer could not process the image");
        }
        Reading reading;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                Line line;
                line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
                if (std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)); text) {
                    line.text = text.get();
                    if (!line.text->empty() && line.text->back() == '\n') line.text->pop_back();
                }
                reading.lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        reading.meanConfidence = api_.MeanTextConf();
        api_.Clear();
        return reading;
    }

  private:
    std::string folder_;
    std::string loaded_;  // the models the engine was last initialized with
    tesseract::TessBaseAPI api_;
};

}  // namespace

namespace TextRecognizers {

std::unique_ptr<TextRecognizer> makeDefault() {
    return std::make_unique<TesseractRecognizer>();
}

}  // namespace TextRecognizers
