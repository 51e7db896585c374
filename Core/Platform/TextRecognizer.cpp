#include "Core/Platform/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <mutex>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"

namespace {

void silenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// The names joined by "+" in `models`, in order.
std::vector<std::string> modelNames(const std::string& models) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        const size_t end = models.find('+', start);
        names.push_back(models.substr(start, end - start));
        if (end == std::string::npos) return names;
        start = end + 1;
    }
}

bool pastDeadline(void* deadline, int) {
    return Process::threadTime() >= *static_cast<TextRecognizer::Deadline*>(deadline);
}

class TesseractRecognizer final : public TextRecognizer {
  public:
    TesseractRecognizer() { silenceLibraries(); }

    ~TesseractRecognizer() override { api_->End(); }

    void load(const std::string& models) override {
        const std::string folder = RecognitionModels::folder();
        if (models == loaded_ && folder == loadedFrom_) return;
        loaded_.clear();
        // Init keeps the engine it has when the first model stays the same, and with
        // it every model loaded beside the first ("eng" after "eng+fra" would go on
        // reading French accents): other models always start from a new engine.
        api_->End();
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        std::vector<std::string> loaded;
        if (api_->Init(folder.c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                       &values, false) == 0)
            api_->GetLoadedLanguagesAsVector(&loaded);
        // The engine loads what it can of a list and reads with that; a model that
        // is cut short or missing would go unnoticed, so the list must come back
        // whole. A failed load leaves nothing behind for the next one.
        if (loaded != modelNames(models)) {
            api_ = std::make_unique<tesseract::TessBaseAPI>();
            throw TextRecognizerError("could not load the recognition models '" + models + "'");
        }
        api_->SetPageSegMode(tesseract::PSM_AUTO);
        loaded_ = models;
        loadedFrom_ = folder;
    }

    Reading read(const RasterImage& image, int resolution, Deadline deadline) override {
        // The engine parallelizes tiny loops inside each text line. A team of threads
        // measured no faster than one thread and burned four times the CPU (see
        // Benchmarks/), so every region runs on the calling thread. The setting
        // belongs to the calling thread.
        omp_set_max_active_levels(0);
        if (loaded_.empty()) throw TextRecognizerError("no recognition models are loaded");
        if (image.empty() || (image.channels != 1 && image.channels != 3))
            throw TextRecognizerError("the image is empty");
        api_->SetImage(image.pixels.data(), image.width, image.height, image.channels,
                       image.bytesPerRow());
        api_->SetSourceResolution(resolution);
        // The engine asks the callback between words. Its own deadline is left
        // unset: it counts wall-clock time, which a busy machine stretches.
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = pastDeadline;
        monitor.cancel_this = &deadline;
        // A reading stopped by the deadline fails, yet keeps the words read so far.
        if (api_->Recognize(&monitor) != 0 && Process::threadTime() < deadline) {
            api_->Clear();
            throw TextRecognizerError("the recognizer could not process the image");
        }
        Reading reading;
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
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
        reading.meanConfidence = api_->MeanTextConf();
        api_->Clear();
        return reading;
    }

  private:
    std::string loaded_;      // the models the engine was last initialized with
    std::string loadedFrom_;  // and their folder
    std::unique_ptr<tesseract::TessBaseAPI> api_ = std::make_unique<tesseract::TessBaseAPI>();
};

}  // namespace

namespace TextRecognizers {

std::unique_ptr<TextRecognizer> makeDefault() {
    return std::make_unique<TesseractRecognizer>();
}

}  // namespace TextRecognizers
