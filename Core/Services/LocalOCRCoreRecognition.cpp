// The one recognizer of the process, the languages of a recognition, and the
// reading of a single page.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRCoreInternal.h"

namespace LocalOCRCore {

namespace {

// The script assumed for a page with no language sent, until detection says
// otherwise: the one most pages are written in.
constexpr std::string_view kDefaultScript = "Latin";

// With no language sent, a page of the default script is read with the language
// model of the language its words show; when they show none installed, with the
// script's whole-script model where installed rather than its installed languages
// combined: on French, German and Spanish pages "Latin" read at 0.02-0.13%
// character errors, "eng+deu+fra+spa" at up to 0.65% (the first language reads
// accented words with confidence, so the others are never tried)
// (Benchmarks/OCRLanguagesBench.py).

// Mean word confidence at or above which a page is taken to be upright: upright
// text reads at about 96, text on its side or upside down at about 40.
constexpr int kUprightConfidence = 70;

// The detector's confidence from which a turn is tried (about 15 is sure).
constexpr double kMinimumOrientationConfidence = 3.0;

// The detector's script confidence from which its script is believed. Pages of
// text measured 2.9 to 29 (Latin), 3.8 (Cyrillic) and 7.8 (Greek); the desk of an
// unflattened photo read as Arabic at 1.7 (Benchmarks/StartBench.py).
constexpr double kMinimumScriptConfidence = 2.0;

// Used when an image carries no credible density of its own.
constexpr int kAssumedResolution = 144;

// A recognizer failure becomes recognitionFailed with its description; anything
// else (out of memory) is no description for a person and passes through.
template <typename Body>
auto describingFailures(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const TextRecognizerError& error) {
        throw OCRError::recognitionFailed(error.what());
    }
}

std::string joinedModels(const std::vector<std::string>& models) {
    std::string joined;
    for (const auto& model : models) joined += (joined.empty() ? "" : "+") + model;
    return joined;
}

// The installed models that write `script`: its whole-script model where there is
// one, else its language models, the fallback's leading. A script that a model
// we know writes but none installed is refused with that model's name, so that a
// page in it is never answered as text read in another script; for any other
// script, the fallback.
std::string modelsForScript(const ModelChoice& choice, std::string_view script) {
    std::vector<std::string> languages;
    std::string scriptModel;
    for (const auto& model : choice.installed) {
        if (RecognitionModels::scriptOf(model) != script) continue;
        if (RecognitionModels::isScriptModel(model))
            scriptModel = model;
        else
            languages.push_back(model);
    }
    if (!scriptModel.empty()) return scriptModel;
    if (languages.empty())
        if (std::optional<std::string> missing = RecognitionModels::modelForScript(script))
            throw OCRError::unsupportedLanguages({std::move(*missing)});
    // The engine tries its languages in order.
    std::stable_partition(languages.begin(), languages.end(), [&](const std::string& m) {
        return std::find(choice.fallback.begin(), choice.fallback.end(), m) !=
               choice.fallback.end();
    });
    return joinedModels(languages.empty() ? choice.fallback : languages);
}

// Loads `models`, or the fallback when they do not load; returns the models
// loaded.
std::string loadModels(TextRecognizer& engine, const ModelChoice& choice,
                       const std::string& models) {
    try {
        engine.load(models);
        return models;
    } catch (const TextRecognizerError&) {
        const std::string fallback = joinedModels(choice.fallback);
        if (models == fallback) throw;
        engine.load(fallback);
        return fallback;
    }
}

std::string loadForScript(TextRecognizer& engine, const ModelChoice& choice,
                          std::string_view script) {
    return loadModels(engine, choice, modelsForScript(choice, script));
}

// The rows of `image` where ink changes most along the rows, kSampleBandLines
// lines of text and at least kSampleBandParts of its height, grown to the gaps
// between lines. Nothing when the image shows fewer than kSampledPageLines lines.
std::optional<RasterImage> sampleBand(const RasterImage& image) {
    const int channels = image.channels;
    const size_t stride = image.bytesPerRow();
    auto luminance = [&](int x, int y) {
        const uint8_t* pixel = &image.pixels[size_t(y) * stride + size_t(x) * size_t(channels)];
        return channels == 1 ? int(pixel[0]) : (pixel[0] + pixel[1] + pixel[2]) / 3;
    };
    uint64_t sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) sum += uint64_t(luminance(x, y));
    // Ink: darker than three quarters of the page's mean.
    const auto ink = int(sum * 3 / 4 / (uint64_t(image.width) * uint64_t(image.height)));
    std::vector<int64_t> changes(size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        bool dark = false;
        for (int x = 0; x < image.width; ++x) {
            const bool now = luminance(x, y) < ink;
            changes[size_t(y)] += now != dark;
            dark = now;
        }
    }
    // Lines: runs of rows crossing more ink than an eighth of the most any row
    // crosses; their pitch, the median distance from one to the next.
    const int64_t gap = *std::max_element(changes.begin(), changes.end()) / 8;
    std::vector<int> starts;
    for (int y = 0; y < image.height; ++y)
        if (changes[size_t(y)] > gap && (y == 0 || changes[size_t(y - 1)] <= gap))
            starts.push_back(y);
    if (gap == 0 || starts.size() < size_t(kSampledPageLines)) return std::nullopt;
    std::vector<int> pitches;
    for (size_t n = 1; n < starts.size(); ++n) pitches.push_back(starts[n] - starts[n - 1]);
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2),
                     pitches.end());
    const int pitch = pitches[pitches.size() / 2];
    const int rows = std::max(image.height / kSampleBandParts, kSampleBandLines * pitch);
    if (rows >= image.height / 2) return std::nullopt;
    int64_t window = 0, best = -1;
    int top = 0;
    for (int y = 0; y < image.height; ++y) {
        window += changes[size_t(y)];
        if (y >= rows) window -= changes[size_t(y - rows)];
        if (y >= rows - 1 && window > best) {
            best = window;
            top = y - rows + 1;
        }
    }
    // The band grows to the gaps between lines, so that no line is read cut, by
    // at most a line on each side.
    int bottom = top + rows;
    for (int grown = 0; grown < pitch && top > 0 && changes[size_t(top - 1)] > gap; ++grown) --top;
    for (int grown = 0; grown < pitch && bottom < image.height && changes[size_t(bottom)] > gap;
         ++grown)
        ++bottom;
    RasterImage band{image.width, bottom - top, channels, {}};
    band.pixels.assign(image.pixels.begin() + std::ptrdiff_t(size_t(top) * stride),
                       image.pixels.begin() + std::ptrdiff_t(size_t(bottom) * stride));
    return band;
}

// The words of a reading in lower case: runs of letters, any byte past ASCII
// counting as one.
std::vector<std::string> wordsOf(const std::vector<TextRecognizer::Line>& lines) {
    std::vector<std::string> words;
    std::string word;
    for (const auto& line : lines) {
        if (!line.text) continue;
        for (const char c : *line.text + " ") {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalpha(byte) || byte >= 0x80) {
                word += static_cast<char>(std::tolower(byte));
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        }
    }
    return words;
}

// What the common words of a reading tell of its language: the language model
// whose words it shows clearly most, or that it shows enough words of several.
struct Told {
    std::optional<std::string> language;
    bool several = false;
};

Told languageOf(const std::vector<std::string>& words) {
    const std::vector<std::string_view> models = RecognitionModels::modelsWithCommonWords();
    if (models.size() < 2) return {};
    std::vector<double> counts(models.size());
    for (const std::string& word : words) {
        std::vector<size_t> among;
        for (size_t m = 0; m < models.size(); ++m)
            if (RecognitionModels::isCommonWord(models[m], word)) among.push_back(m);
        for (size_t m : among) counts[m] += 1.0 / double(among.size());
    }
    std::vector<size_t> order(models.size());
    for (size_t m = 0; m < order.size(); ++m) order[m] = m;
    std::partial_sort(order.begin(), order.begin() + 2, order.end(),
                      [&](size_t a, size_t b) { return counts[a] > counts[b]; });
    // Shares of a third or a sixth sum to a little less than their whole.
    constexpr double kRounding = 1e-9;
    const double most = counts[order[0]] + kRounding;
    if (most < kMinimumLanguageWords) return {};
    if (most < kLanguageMargin * counts[order[1]]) return {std::nullopt, true};
    return {std::string(models[order[0]]), false};
}

bool isInstalled(const ModelChoice& choice, const std::string& model) {
    return std::find(choice.installed.begin(), choice.installed.end(), model) !=
           choice.installed.end();
}

// The models a page with no language sent is read with, loaded, the script they
// write, and how they were chosen; `reading` when choosing them read the page
// whole already.
struct Chosen {
    enum class From {
        Script,  // by the script the page shows
        Band,    // by the language a band shows, which the whole page may not
        Page,    // by the language the whole page shows
        Guess,   // the default language, for a page that read badly and told
                 // nothing: it may lie on its side, and tells once upright
    };
    std::string models;
    std::string_view script = kDefaultScript;
    From from = From::Script;
    std::optional<TextRecognizer::Reading> reading;
};

// Reads a band of the page with the default language; the language its words
// show is read with when installed, else the models of the script `scriptShown`
// tells.
Chosen chooseModels(TextRecognizer& engine, const ModelChoice& choice, const RasterImage& page,
                    int dpi, TextRecognizer::Deadline deadline,
                    const std::function<std::string_view()>& scriptShown) {
    auto byScript = [&](std::string_view script) {
        return Chosen{loadForScript(engine, choice, script), script};
    };
    const std::string fallback = joinedModels(choice.fallback);
    // Only the default language's model writes the default script: nothing to tell.
    if (modelsForScript(choice, kDefaultScript) == fallback) return byScript(scriptShown());
    try {
        engine.load(fallback);
    } catch (const TextRecognizerError&) {
        return byScript(scriptShown());
    }
    std::optional<RasterImage> band = sampleBand(page);
    TextRecognizer::Reading sample = engine.read(band ? *band : page, dpi, deadline);
    std::vector<std::string> words = wordsOf(sample.lines);
    if (band && words.size() < kMinimumSampleWords) {
        band.reset();
        sample = engine.read(page, dpi, deadline);
        words = wordsOf(sample.lines);
    }
    const Told told = languageOf(words);
    const Chosen::From from = band ? Chosen::From::Band : Chosen::From::Page;
    // A reading of the whole page with the default language is the page's first
    // reading when the page is read with it.
    auto readWhole = [&](Chosen chosen) {
        if (!band && chosen.models == fallback) chosen.reading = std::move(sample);
        return chosen;
    };
    if (told.language && isInstalled(choice, *told.language)) {
        if (*told.language == fallback) return readWhole({fallback, kDefaultScript, from});
        try {
            engine.load(*told.language);
            return {*told.language, kDefaultScript, from};
        } catch (const TextRecognizerError&) {
            return byScript(kDefaultScript);
        }
    }
    if (told.language || told.several || sample.meanConfidence >= kUprightConfidence)
        return readWhole(byScript(scriptShown()));
    if (const std::string_view script = scriptShown(); script != kDefaultScript)
        return byScript(script);
    return readWhole({fallback, kDefaultScript, Chosen::From::Guess});
}

// The letters and marks of a reading, white space aside.
size_t printedCharacters(const TextRecognizer::Reading& reading) {
    size_t count = 0;
    for (const auto& line : reading.lines)
        if (line.text)
            count += size_t(std::count_if(line.text->begin(), line.text->end(), [](char c) {
                return c != ' ' && c != '\n' && c != '\t';
            }));
    return count;
}

// Whether `candidate`, the page read again (turned, or with other models), reads
// better than `first`: surer, or, when both are sure, about as sure and finding
// about as much text. The engine reads a page lying on its side as surely as the page
// turned upright, yet it may take only the lines it turns itself (a fifth of a
// page turned 92 degrees), or take them out of order.
bool readsBetter(const TextRecognizer::Reading& candidate, const TextRecognizer::Reading& first) {
    if (candidate.meanConfidence >= kUprightConfidence &&
        first.meanConfidence >= kUprightConfidence)
        return candidate.meanConfidence >= first.meanConfidence - kSureConfidenceSlack &&
               double(printedCharacters(candidate)) >=
                   kSureTextShare * double(printedCharacters(first));
    return candidate.meanConfidence > first.meanConfidence;
}

}  // namespace

ModelChoice resolveLanguages(const std::vector<std::string>& codes) {
    const std::optional<std::vector<std::string>> installed = RecognitionModels::installed();
    if (!installed)
        throw OCRError::recognitionFailed("could not list the installed recognition models");
    ModelChoice choice;
    if (codes.empty()) {
        choice.installed = *installed;
        choice.fallback = {*RecognitionModels::modelFor(kDefaultLanguage)};
        choice.otherScripts = std::any_of(installed->begin(), installed->end(), [](const auto& m) {
            const std::string_view script = RecognitionModels::scriptOf(m);
            return !script.empty() && script != kDefaultScript;
        });
        return choice;
    }
    // A code is supported when it needs a model that an installed one needs too:
    // "en-GB", "en_US" and "eng" all read with English.
    std::vector<std::string> supported;
    for (const auto& name : *installed)
        if (std::optional<std::string> model = RecognitionModels::modelFor(name))
            supported.push_back(std::move(*model));
    std::vector<std::string> unsupported, models;
    for (const auto& code : codes) {
        const std::optional<std::string> model = RecognitionModels::modelFor(code);
        if (!model || std::find(supported.begin(), supported.end(), *model) == supported.end())
            unsupported.push_back(code);
        else if (std::find(models.begin(), models.end(), *model) == models.end())
            models.push_back(*model);
    }
    if (!unsupported.empty()) throw OCRError::unsupportedLanguages(std::move(unsupported));
    choice.models = joinedModels(models);
    return choice;
}

RecognitionState makeRecognitionState() {
    return {TextRecognizers::makeDefault(), OrientationDetectors::makeDefault(), {}};
}

std::vector<TextRecognizer::Line> readPage(const RasterImage& image, int resolution,
                                           const ModelChoice& choice, RecognitionState& state,
                                           TextRecognizer::Deadline until) {
    if (image.empty() || (image.channels != 1 && image.channels != 3))
        throw TextRecognizerError("the image is empty");
    const TextRecognizer::Deadline deadline =
        std::min(Process::threadTime() + kRecognitionTimePerPage, until);
    TextRecognizer& engine = *state.recognizer;
    const PageSteps& steps = state.steps;
    int dpi = resolution >= 70 && resolution <= 2400 ? resolution : kAssumedResolution;

    // A texture of more components than text shows is read smaller. A
    // photographed sheet is then flattened, else uneven light evened out; any
    // page is then levelled. The steps act only when sure, so the changed page
    // is read first.
    std::optional<PageAtScale> budgeted = steps.withinBudget(image);
    if (budgeted) dpi = std::max(1, dpi / budgeted->divisor);
    const RasterImage& whole = budgeted ? budgeted->image : image;
    std::optional<RasterImage> changed = steps.flattenedPhoto(whole);
    if (!changed) changed = steps.evened(whole);
    const bool wasChanged = changed.has_value();
    auto levelled = [&](std::optional<RasterImage> page) {
        if (std::optional<RasterImage> level = steps.deskewed(page ? *page : whole))
            page = std::move(level);
        return page;
    };
    std::optional<RasterImage> straight = levelled(std::move(changed));
    auto current = [&]() -> const RasterImage& { return straight ? *straight : whole; };

    // The detector tells the script and the orientation at once; it runs at most
    // once per page, and only when one of them is needed.
    std::optional<std::optional<PageOrientation>> detected;
    auto detect = [&]() -> const std::optional<PageOrientation>& {
        if (!detected) detected = state.orientation->detect(current(), dpi);
        return *detected;
    };
    std::string readWith = choice.models;
    std::string_view readScript = kDefaultScript;
    Chosen::From from = Chosen::From::Script;
    std::optional<TextRecognizer::Reading> first;
    if (choice.automatic()) {
        // The detector tells the script before the read only when models of other
        // scripts are installed and the page's words show no language of the
        // default script.
        auto scriptShown = [&]() -> std::string_view {
            if (!choice.otherScripts) return kDefaultScript;
            const std::optional<PageOrientation>& found = detect();
            return found && found->scriptConfidence >= kMinimumScriptConfidence
                       ? std::string_view(found->script)
                       : kDefaultScript;
        };
        Chosen chosen = chooseModels(engine, choice, current(), dpi, deadline, scriptShown);
        readWith = std::move(chosen.models);
        readScript = chosen.script;
        from = chosen.from;
        first = std::move(chosen.reading);
    } else {
        engine.load(readWith);
    }
    // A page read with the language of a part of it, or guessed, is read again
    // with the language the whole reading shows when that is another: a single
    // installed one, else the script's models.
    auto retold = [&](TextRecognizer::Reading& read, const RasterImage& image) {
        const Told told = languageOf(wordsOf(read.lines));
        std::string models;
        if (told.language && isInstalled(choice, *told.language))
            models = *told.language;
        else if (told.language || told.several)
            models = modelsForScript(choice, kDefaultScript);
        if (models.empty() || models == readWith) return;
        readWith = loadModels(engine, choice, models);
        read = engine.read(image, dpi, deadline);
    };
    TextRecognizer::Reading reading =
        first ? std::move(*first) : engine.read(current(), dpi, deadline);
    if (from == Chosen::From::Band) retold(reading, current());
    if (Process::threadTime() >= deadline) return std::move(reading.lines);
    // A changed page that reads badly may have lost what the step cut or
    // whitened: the page as it came, only levelled, is kept when it reads better.
    // A page the detector finds lying on its side reads badly either way; the
    // turn below is its remedy, and the photo as it came is not read.
    auto lying = [&] {
        const std::optional<PageOrientation>& found = detect();
        return found && found->rotation != 0 &&
               found->orientationConfidence >= kMinimumOrientationConfidence;
    };
    if (wasChanged && reading.meanConfidence < kUprightConfidence && !lying()) {
        std::optional<RasterImage> plain = levelled(std::nullopt);
        TextRecognizer::Reading unchanged = engine.read(plain ? *plain : whole, dpi, deadline);
        if (unchanged.meanConfidence > reading.meanConfidence) {
            reading = std::move(unchanged);
            straight = std::move(plain);
        }
        if (Process::threadTime() >= deadline) return std::move(reading.lines);
    }
    const RasterImage& page = current();
    // The engine turns lines that run down a page and reads them, surely, yet it
    // may take only some of them, or take them out of order: a page whose lines
    // run down is checked however well it reads.
    const bool sure = reading.meanConfidence >= kUprightConfidence;
    const bool runDown = steps.linesRunDown(page);
    if (sure && !runDown) return std::move(reading.lines);

    // A page that reads badly may be lying on its side or upside down, or be
    // written in another script. The turn is taken when the detector is sure of
    // it; lines that run down leave two turns, the detector's guess, however
    // unsure, tried first and the other when the first does not read surely. A
    // change is kept only when the page then reads better.
    const std::optional<PageOrientation>& orientation = detect();
    std::vector<int> turns;
    if (orientation && orientation->rotation != 0 &&
        orientation->orientationConfidence >= kMinimumOrientationConfidence) {
        turns = {orientation->rotation};
    } else if (runDown) {
        const int guess =
            orientation && orientation->rotation % 180 == 90 ? orientation->rotation : 90;
        turns = {guess, 360 - guess};
    }
    std::string models = readWith;
    if (!sure && orientation && choice.automatic() &&
        orientation->scriptConfidence >= kMinimumScriptConfidence &&
        orientation->script != readScript)
        models = loadForScript(engine, choice, orientation->script);
    if (turns.empty()) {
        if (models == readWith) return std::move(reading.lines);
        TextRecognizer::Reading again = engine.read(page, dpi, deadline);
        return std::move(readsBetter(again, reading) ? again : reading).lines;
    }
    TextRecognizer::Reading best = std::move(reading);
    for (int turn : turns) {
        RasterImage upright = steps.turned(page, turn);
        // Skew cannot be measured on a page lying on its side.
        if (std::optional<RasterImage> level = steps.deskewed(upright)) upright = std::move(*level);
        TextRecognizer::Reading again = engine.read(upright, dpi, deadline);
        if (from == Chosen::From::Guess && again.meanConfidence >= kUprightConfidence &&
            models == readWith)
            retold(again, upright);
        if (readsBetter(again, best)) best = std::move(again);
        if (best.meanConfidence >= kUprightConfidence || Process::threadTime() >= deadline) break;
    }
    return std::move(best.lines);
}

std::string recognize(const RasterImage& image, int resolution, const ModelChoice& choice,
                      RecognitionState& state, TextRecognizer::Deadline until) {
    const std::vector<TextRecognizer::Line> lines =
        describingFailures([&] { return readPage(image, resolution, choice, state, until); });
    std::string joined;
    for (const auto& line : lines) {
        if (!line.text) continue;
        std::string text = *line.text;
        if (!Unicode::isValidUTF8(text)) text = Unicode::latin1ToUTF8(text);
        // Lines holding only white space (table rules, empty cells, the gaps
        // between blocks) carry no text; they are dropped, also inside a line.
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view part = std::string_view(text).substr(start, end - start);
            if (!Unicode::trimWhiteSpace(part).empty()) {
                if (!joined.empty()) joined += '\n';
                joined += part;
            }
            start = end + 1;
        }
    }
    return std::string(Unicode::trimWhiteSpace(joined));
}

RecognitionState& sharedRecognitionState() {
    static NoDestructor<RecognitionState> shared;
    return *shared;
}

std::string recognizeWithSharedState(const RasterImage& image, int resolution,
                                     const ModelChoice& choice, TextRecognizer::Deadline until) {
    RecognitionState& shared = sharedRecognitionState();
    if (!shared.recognizer) shared = makeRecognitionState();
    try {
        return recognize(image, resolution, choice, shared, until);
    } catch (const OCRError&) {
        throw;
    } catch (...) {
        // The engines may be left half way through a page; the next recognition
        // makes them again.
        shared = {};
        throw;
    }
}

}  // namespace LocalOCRCore
