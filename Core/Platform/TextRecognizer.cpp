#include "Core/Platform/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "Core/Platform/OrientationDetector.h"
#include "Core/Platform/PagePreprocessor.h"
#include "Core/Platform/RecognitionModels.h"

namespace {

// Mean word confidence at or above which a page is taken to be upright: upright
// text reads at about 96, text on its side or upside down at about 40.
constexpr int kUprightConfidence = 70;

// The detector's confidence from which a turn is tried (about 15 is sure).
constexpr double kMinimumOrientationConfidence = 3.0;

// The detector's script confidence from which its script is believed.
constexpr double kMinimumScriptConfidence = 0.0;

// The script assumed for a page with no language sent, until detection says
// otherwise: the one most pages are written in.
constexpr std::string_view kDefaultScript = "Latin";

// With no language sent, a script's whole-script model is used where installed,
// rather than its installed languages combined: on French, German and Spanish
// pages "Latin" read at 0.02-0.13% character errors, "eng+deu+fra+spa" at up to
// 0.65% (the first language reads accented words with confidence, so the others
// are never tried), for about 1.7 times the time of one language model
// (Benchmarks/OCRLanguagesBench.py).

// Used when an image carries no credible density of its own.
constexpr int kAssumedResolution = 144;

void silenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

class TesseractRecognizer final : public TextRecognizer {
  public:
    TesseractRecognizer() : directory_(TextRecognizers::modelDirectory()) {
        silenceLibraries();
        api_.SetVariable("debug_file", "/dev/null");
    }

    ~TesseractRecognizer() override { api_.End(); }

    std::vector<std::string> defaultLanguages() const override { return {"en-US"}; }

    // The installed models by name: a code is supported when its model is here.
    std::vector<std::string> supportedLanguages() const override { return installedModels(); }

    void setLanguages(const std::vector<std::string>& languages, bool automatic) override {
        std::string models;
        std::vector<std::string> seen;
        for (const auto& code : languages.empty() ? defaultLanguages() : languages) {
            std::optional<std::string> model = RecognitionModels::modelFor(code);
            if (!model) throw TextRecognizerError("no recognition model for '" + code + "'");
            if (std::find(seen.begin(), seen.end(), *model) != seen.end()) continue;
            seen.push_back(*model);
            if (!models.empty()) models += '+';
            models += *model;
        }
        if (automatic) {
            // The models are chosen per page from the script it shows; these are
            // the ones for a page whose script cannot be told.
            installed_ = installedModels();
            fallback_ = std::move(seen);
            otherScripts_ = std::any_of(installed_.begin(), installed_.end(), [](const auto& m) {
                const std::string_view script = RecognitionModels::scriptOf(m);
                return !script.empty() && script != kDefaultScript;
            });
            automatic_ = true;
            return;
        }
        automatic_ = false;
        use(models);
    }

    std::vector<Observation> perform(const RasterImage& image, int resolution) override {
        // The engine parallelizes tiny loops inside each text line. A team of threads
        // measured no faster than one thread and burned four times the CPU (see
        // Benchmarks/), so every region runs on the calling thread. The setting
        // belongs to the calling thread, and each recognition may run on a new one.
        omp_set_max_active_levels(0);
        if (loaded_.empty()) setLanguages({}, true);
        if (image.empty() || (image.channels != 1 && image.channels != 3))
            throw TextRecognizerError("the image is empty");
        const int dpi = TextRecognizers::effectiveResolution(resolution);

        // A photographed sheet is flattened first; any page is then levelled.
        std::optional<RasterImage> straight = PagePreprocessor::flattenedPhoto(image);
        if (std::optional<RasterImage> level =
                PagePreprocessor::deskewed(straight ? *straight : image))
            straight = std::move(level);
        const RasterImage& page = straight ? *straight : image;

        // The detector tells the script and the orientation at once; it runs at
        // most once per page, and only when one of them is needed.
        std::optional<std::optional<PageOrientation>> detected;
        auto detect = [&]() -> const std::optional<PageOrientation>& {
            if (!detected) detected = orientation_.detect(page, dpi);
            return *detected;
        };
        if (automatic_) {
            // With models of one script alone installed, a page that reads well in
            // them needs no detection: there is nothing else to choose.
            std::string_view script = kDefaultScript;
            if (otherScripts_) {
                const std::optional<PageOrientation>& found = detect();
                if (found && found->scriptConfidence >= kMinimumScriptConfidence)
                    script = found->script;
            }
            useForScript(script);
        }
        const std::string readWith = loaded_;
        Reading reading = read(page, dpi);
        if (reading.confidence >= kUprightConfidence) return std::move(reading.lines);

        // A page that reads badly may be lying on its side or upside down, or be
        // written in another script. The turn is taken only when the detector is
        // sure; either change is kept only when the page then reads better.
        const std::optional<PageOrientation>& orientation = detect();
        if (!orientation) return std::move(reading.lines);
        const bool turn = orientation->rotation != 0 &&
                          orientation->orientationConfidence >= kMinimumOrientationConfidence;
        if (automatic_ && orientation->scriptConfidence >= kMinimumScriptConfidence)
            useForScript(orientation->script);
        if (!turn && loaded_ == readWith) return std::move(reading.lines);
        RasterImage upright = turn ? PagePreprocessor::turned(page, orientation->rotation) : page;
        // Skew cannot be measured on a page lying on its side.
        if (turn)
            if (std::optional<RasterImage> level = PagePreprocessor::deskewed(upright))
                upright = std::move(*level);
        Reading again = read(upright, dpi);
        return std::move(again.confidence > reading.confidence ? again : reading).lines;
    }

  private:
    struct Reading {
        std::vector<Observation> lines;
        int confidence = 0;  // mean word confidence, 0 to 100
    };

    Reading read(const RasterImage& image, int dpi) {
        api_.SetImage(image.pixels.data(), image.width, image.height, image.channels,
                      image.bytesPerRow());
        api_.SetSourceResolution(dpi);
        if (api_.Recognize(nullptr) != 0) {
            api_.Clear();
            throw TextRecognizerError("the recognizer could not process the image");
        }
        Reading reading;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) {
                    reading.lines.push_back({});
                    continue;
                }
                std::string line(text.get());
                if (!line.empty() && line.back() == '\n') line.pop_back();
                reading.lines.push_back({std::move(line)});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        reading.confidence = api_.MeanTextConf();
        api_.Clear();
        return reading;
    }

    // Loads `models` ("eng+fra") unless they are loaded already.
    void use(const std::string& models) {
        if (models == loaded_) return;
        if (!load(models)) {
            // Stay with the models of the last list that worked, so a caller that
            // goes on with that list is not served by other models.
            const std::string previous = std::exchange(loaded_, "");
            if (!previous.empty() && load(previous)) loaded_ = previous;
            throw TextRecognizerError("could not load the recognition models '" + models + "'");
        }
        loaded_ = models;
    }

    // Loads the installed models that write `script`, or the fallback models when
    // none of them is installed.
    void useForScript(std::string_view script) {
        std::vector<std::string> languages;
        std::string scriptModel;
        for (const auto& model : installed_) {
            if (RecognitionModels::scriptOf(model) != script) continue;
            if (RecognitionModels::isScriptModel(model))
                scriptModel = model;
            else
                languages.push_back(model);
        }
        // The fallback's own models lead, as the engine tries its languages in order.
        std::stable_partition(languages.begin(), languages.end(), [&](const std::string& m) {
            return std::find(fallback_.begin(), fallback_.end(), m) != fallback_.end();
        });
        std::string models;
        if (!scriptModel.empty())
            models = scriptModel;
        else if (!languages.empty())
            for (const auto& model : languages) models += (models.empty() ? "" : "+") + model;
        else
            for (const auto& model : fallback_) models += (models.empty() ? "" : "+") + model;
        try {
            use(models);
        } catch (const TextRecognizerError&) {
            std::string fallback;
            for (const auto& model : fallback_) fallback += (fallback.empty() ? "" : "+") + model;
            if (models == fallback) throw;
            use(fallback);
        }
    }

    bool load(const std::string& models) {
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        if (api_.Init(directory_.c_str(), models.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0,
                      &names, &values, false) != 0)
            return false;
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        return true;
    }

    std::vector<std::string> installedModels() const {
        std::optional<std::vector<std::string>> models = RecognitionModels::installed();
        if (!models) throw TextRecognizerError("could not list the installed recognition models");
        return std::move(*models);
    }

    std::string directory_;
    std::string loaded_;                  // the model list the engine was last initialized with
    bool automatic_ = false;              // models chosen per page from its script
    std::vector<std::string> installed_;  // the models installed, when automatic_
    std::vector<std::string> fallback_;   // models when none of the script is installed
    bool otherScripts_ = false;           // installed models of a script other than the default
    tesseract::TessBaseAPI api_;
    OrientationDetector orientation_;
};

}  // namespace

namespace TextRecognizers {

std::unique_ptr<TextRecognizer> makeDefault() {
    return std::make_unique<TesseractRecognizer>();
}

std::string modelDirectory() {
    return RecognitionModels::folder();
}

int effectiveResolution(int resolution) {
    return resolution >= 70 && resolution <= 2400 ? resolution : kAssumedResolution;
}

}  // namespace TextRecognizers
