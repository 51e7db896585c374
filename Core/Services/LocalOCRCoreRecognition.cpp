// The one recognizer of the process, the languages of a recognition, and the
// reading of a single page.

#include <algorithm>
#include <exception>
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

// With no language sent, a script's whole-script model is used where installed,
// rather than its installed languages combined: on French, German and Spanish
// pages "Latin" read at 0.02-0.13% character errors, "eng+deu+fra+spa" at up to
// 0.65% (the first language reads accented words with confidence, so the others
// are never tried), for about 1.7 times the time of one language model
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

// Loads the models for `script`, or the fallback when they do not load; returns
// the models loaded.
std::string loadForScript(TextRecognizer& engine, const ModelChoice& choice,
                          std::string_view script) {
    const std::string models = modelsForScript(choice, script);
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
    if (choice.automatic()) {
        // With models of one script alone installed, a page that reads well in them
        // needs no detection: there is nothing else to choose.
        std::string_view script = kDefaultScript;
        if (choice.otherScripts) {
            const std::optional<PageOrientation>& found = detect();
            if (found && found->scriptConfidence >= kMinimumScriptConfidence)
                script = found->script;
        }
        readWith = loadForScript(engine, choice, script);
    } else {
        engine.load(readWith);
    }
    TextRecognizer::Reading reading = engine.read(current(), dpi, deadline);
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
        orientation->scriptConfidence >= kMinimumScriptConfidence)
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
