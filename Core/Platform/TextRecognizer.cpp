#include "Core/Platform/TextRecognizer.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string_view>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/TextRecognizerInternal.h"

namespace {

void silenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// One reading's clock, as the engine's callback sees it.
struct ReadingClock {
    TextRecognizer::Deadline deadline{};
    std::optional<std::chrono::nanoseconds> firstWord;  // when it was first asked
};

bool pastDeadline(void* clock, int) {
    auto& c = *static_cast<ReadingClock*>(clock);
    const std::chrono::nanoseconds now = Process::threadTime();
    if (!c.firstWord) c.firstWord = now;
    return now >= c.deadline;
}

// The scripts written right to left, whose words the engine puts in reading
// order itself.
constexpr std::string_view kRightToLeftScripts[] = {"Arabic", "Hebrew", "Syriac", "Thaana"};

// Whether every model of the set writes a script we know, left to right: the
// words of a line are then in reading order as the engine found them.
bool writesLeftToRight(const RecognitionModels::ModelSet& models) {
    return std::all_of(models.names.begin(), models.names.end(), [](const std::string& model) {
        const std::string_view script = RecognitionModels::scriptOf(model);
        return !script.empty() &&
               std::find(std::begin(kRightToLeftScripts), std::end(kRightToLeftScripts), script) ==
                   std::end(kRightToLeftScripts);
    });
}

class TesseractRecognizer final : public TextRecognizer {
  public:
    TesseractRecognizer() { silenceLibraries(); }

    ~TesseractRecognizer() override {
        for (Engine& engine : engines_) engine.api->End();
    }

    void load(const RecognitionModels::ModelSet& models) override {
        const std::string folder = RecognitionModels::folder();
        current_ = nullptr;
        const auto kept = std::find_if(engines_.begin(), engines_.end(), [&](const Engine& e) {
            return e.models == models && e.folder == folder;
        });
        if (kept != engines_.end()) {
            std::rotate(engines_.begin(), kept, kept + 1);
            current_ = engines_.front().api.get();
            return;
        }
        // Each set of models has an engine of its own: Init keeps the engine it has
        // when the first model stays the same, and with it every model loaded
        // beside the first ("eng" after "eng+fra" would go on reading French
        // accents).
        // Sets are let go before the new one loads, so that a whole-script model
        // never shares the memory with the sets it replaces.
        const int64_t newBytes = bytes(folder, models);
        auto total = [&] {
            int64_t sum = newBytes;
            for (const Engine& engine : engines_) sum += engine.bytes;
            return sum;
        };
        while (!engines_.empty() &&
               (engines_.size() >= kLoadedModelSets || total() > kLoadedModelBytes)) {
            engines_.back().api->End();
            engines_.pop_back();
        }
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        std::vector<std::string> loaded;
        const std::string spelled = models.joined();
        if (api->Init(folder.c_str(), spelled.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                      &values, false) == 0)
            api->GetLoadedLanguagesAsVector(&loaded);
        // The engine loads what it can of a list and reads with that; a model that
        // is cut short or missing would go unnoticed, so the list must come back
        // whole.
        if (loaded != models.names) {
            api->End();
            throw TextRecognizerError("could not load the recognition models '" + spelled + "'");
        }
        api->SetPageSegMode(tesseract::PSM_AUTO);
        engines_.insert(engines_.begin(), Engine{models, folder, std::move(api), newBytes});
        current_ = engines_.front().api.get();
    }

    Reading read(const RasterImage& image, int resolution, Deadline deadline) override {
        // The engine parallelizes tiny loops inside each text line. A team of threads
        // measured no faster than one thread and burned four times the CPU (see
        // Benchmarks/), so every region runs on the calling thread. The setting
        // belongs to the calling thread.
        omp_set_max_active_levels(0);
        tesseract::TessBaseAPI* const api = current_;
        if (!api) throw TextRecognizerError("no recognition models are loaded");
        const bool inOrder = writesLeftToRight(engines_.front().models);
        if (image.empty() || (image.channels != 1 && image.channels != 3))
            throw TextRecognizerError("the image is empty");
        api->SetImage(image.pixels.data(), image.width, image.height, image.channels,
                      image.bytesPerRow());
        api->SetSourceResolution(resolution);
        // The engine asks the callback between words. Its own deadline is left
        // unset: it counts wall-clock time, which a busy machine stretches.
        tesseract::ETEXT_DESC monitor;
        ReadingClock clock{deadline, std::nullopt};
        monitor.cancel = pastDeadline;
        monitor.cancel_this = &clock;
        const std::chrono::nanoseconds start = Process::threadTime();
        // A reading stopped by the deadline fails, yet keeps the words read so far.
        if (api->Recognize(&monitor) != 0 && Process::threadTime() < deadline) {
            api->Clear();
            throw TextRecognizerError("the recognizer could not process the image");
        }
        Reading reading;
        reading.layout = clock.firstWord.value_or(Process::threadTime()) - start;
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                Line line;
                line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
                // Putting a line's words in reading order walks the line anew for
                // each word: a line of 130 words took 15 to 27 ms, the 40 lines of
                // a dense strip a second, much of it past the page's deadline.
                // Words written left to right are in order as found.
                std::unique_ptr<char[]> text(
                    inOrder ? it->LTRResultIterator::GetUTF8Text(tesseract::RIL_TEXTLINE)
                            : it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text) {
                    line.text = text.get();
                    if (!line.text->empty() && line.text->back() == '\n') line.text->pop_back();
                }
                reading.lines.push_back(std::move(line));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        // On a page where layout analysis finds no block, the engine counts its
        // reading as not done, and asking for the confidence would analyse the
        // page's layout again, unbounded by the deadline: a page without lines
        // has no words and so a confidence of 0.
        reading.meanConfidence = reading.lines.empty() ? 0 : api->MeanTextConf();
        api->Clear();
        return reading;
    }

  private:
    struct Engine {
        RecognitionModels::ModelSet models;  // as loaded
        std::string folder;                  // and where from
        std::unique_ptr<tesseract::TessBaseAPI> api;
        int64_t bytes = 0;  // of its model files
    };

    static int64_t bytes(const std::string& folder, const RecognitionModels::ModelSet& models) {
        int64_t sum = 0;
        for (const std::string& name : models.names) {
            struct stat st {};
            const std::string path = folder + "/" + name + ".traineddata";
            if (::stat(path.c_str(), &st) == 0) sum += st.st_size;
        }
        return sum;
    }
    std::vector<Engine> engines_;                // the most recently used first
    tesseract::TessBaseAPI* current_ = nullptr;  // the one read with; in engines_
};

}  // namespace

namespace TextRecognizers {

std::unique_ptr<TextRecognizer> makeDefault() {
    return std::make_unique<TesseractRecognizer>();
}

}  // namespace TextRecognizers
