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

// With no language sent, a page of the default script is read with the model of
// the language a band of it shows (kSampleBandLines); when its words show no
// installed language, with the script's whole-script model where installed
// rather than its installed languages combined: on French, German and Spanish
// pages "Latin" read at 0.02-0.13% character errors, "eng+deu+fra+spa" at up to
// 0.65% (the first language reads accented words with confidence, so the others
// are never tried) (Benchmarks/OCRLanguagesBench.py).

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
// lines of text and at least kSampleBandParts of its height, cut between lines.
// Nothing when the image is shorter than kSampledPageLines lines.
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
    std::vector<double> changes(size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        bool dark = false;
        for (int x = 0; x < image.width; ++x) {
            const bool now = luminance(x, y) < ink;
            changes[size_t(y)] += now != dark;
            dark = now;
        }
    }
    // The pitch of the lines: the shift at which the rows' changes match
    // themselves best, past the first shift at which they stop matching (the
    // height of a line's own ink); lines set close share rows of ascenders and
    // descenders, so no threshold on a row tells lines apart. It is sought over
    // the rows from the first to the last that cross ink, which span
    // kSampledPageLines - 1 pitches and a line on a page of as many lines.
    int first = 0, last = image.height - 1;
    while (first < last && changes[size_t(first)] == 0) ++first;
    while (last > first && changes[size_t(last)] == 0) --last;
    const int mostPitch = (last + 1 - first) / (kSampledPageLines - 1);
    double mean = 0;
    for (int y = first; y <= last; ++y) mean += changes[size_t(y)];
    mean /= double(last + 1 - first);
    for (double& c : changes) c -= mean;
    auto match = [&](int shift) {
        double total = 0;
        for (int y = first; y + shift <= last; ++y)
            total += changes[size_t(y)] * changes[size_t(y + shift)];
        return total;
    };
    // A best shift at the end of the range may be a line's part of a longer one.
    int pitch = 0;
    double best = 0;
    bool apart = false;
    for (int shift = 1; shift <= mostPitch + 1; ++shift) {
        const double matched = match(shift);
        apart = apart || matched < 0;
        if (apart && matched > best) {
            best = matched;
            pitch = shift;
        }
    }
    if (pitch == 0 || pitch > mostPitch) return std::nullopt;
    const int rows = std::max(image.height / kSampleBandParts, kSampleBandLines * pitch);
    double window = 0, most = 0;
    int top = -1;
    for (int y = 0; y < image.height; ++y) {
        window += changes[size_t(y)];
        if (y >= rows) window -= changes[size_t(y - rows)];
        if (y >= rows - 1 && (top < 0 || window > most)) {
            most = window;
            top = y - rows + 1;
        }
    }
    // Each edge moves to the row of fewest changes within half a line of it: the
    // gap between two lines.
    auto between = [&](int edge) {
        int at = edge;
        for (int y = std::max(0, edge - pitch / 2);
             y <= std::min(image.height - 1, edge + pitch / 2); ++y)
            if (changes[size_t(y)] < changes[size_t(at)]) at = y;
        return at;
    };
    const int from = between(top);
    const int to = std::max(from + 1, between(std::min(top + rows, image.height - 1)));
    RasterImage band{image.width, to - from, channels, {}};
    band.pixels.assign(image.pixels.begin() + std::ptrdiff_t(size_t(from) * stride),
                       image.pixels.begin() + std::ptrdiff_t(size_t(to) * stride));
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

// The models that read the language a page's words show, from the common words
// of a sure reading of it (an unsure one shows words of one or two letters by
// chance): the installed model of the language they show clearly most; for two
// languages about as much, one of them the default, the other's model, which
// also writes the default's letters; for others, or a language with no model
// installed, the script's. Nothing when they show too few common words.
std::optional<std::string> modelsShown(const ModelChoice& choice,
                                       const TextRecognizer::Reading& reading) {
    if (reading.meanConfidence < kUprightConfidence) return std::nullopt;
    const std::vector<std::string_view> models = RecognitionModels::modelsWithCommonWords();
    if (models.size() < 2) return std::nullopt;
    std::vector<double> counts(models.size());
    for (const std::string& word : wordsOf(reading.lines)) {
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
    if (counts[order[0]] + kRounding < kMinimumLanguageWords) return std::nullopt;
    const auto installed = [&](std::string_view model) {
        return std::find(choice.installed.begin(), choice.installed.end(), model) !=
               choice.installed.end();
    };
    std::string_view shown = models[order[0]];
    if (counts[order[0]] + kRounding < kLanguageMargin * counts[order[1]]) {
        const std::string fallback = joinedModels(choice.fallback);
        shown = models[order[0]] == fallback   ? models[order[1]]
                : models[order[1]] == fallback ? models[order[0]]
                                               : std::string_view();
    }
    if (!shown.empty() && installed(shown)) return std::string(shown);
    return modelsForScript(choice, kDefaultScript);
}

// The models a page with no language sent is read with, loaded, the script they
// write, and how they were chosen; `reading` when choosing them read the page
// whole already.
struct Chosen {
    enum class From {
        Script,  // by the script the page shows
        Band,    // by the language a band shows, which the whole page may not
        Page,    // by the language the whole page shows
        Guess,   // the default language, for a page that read badly: it may lie
                 // on its side, and tells its language once upright
    };
    std::string models;
    std::string_view script = kDefaultScript;
    From from = From::Script;
    std::optional<TextRecognizer::Reading> reading;
};

// Reads a band of the page with the default language; the models its words show
// are read with, else those of the script `scriptShown` tells.
Chosen chooseModels(TextRecognizer& engine, const ModelChoice& choice, const RasterImage& page,
                    int dpi, TextRecognizer::Deadline deadline,
                    const std::function<std::string_view()>& scriptShown) {
    auto byScript = [&](std::string_view script) {
        return Chosen{loadForScript(engine, choice, script), script, Chosen::From::Script,
                      std::nullopt};
    };
    const std::string fallback = joinedModels(choice.fallback);
    const std::string scriptModels = modelsForScript(choice, kDefaultScript);
    // Only the default language's model writes the default script: nothing to tell.
    if (scriptModels == fallback) return byScript(scriptShown());
    try {
        engine.load(fallback);
    } catch (const TextRecognizerError&) {
        return byScript(scriptShown());
    }
    std::optional<RasterImage> band = sampleBand(page);
    TextRecognizer::Reading sample = engine.read(band ? *band : page, dpi, deadline);
    if (band && wordsOf(sample.lines).size() < kMinimumSampleWords) {
        band.reset();
        sample = engine.read(page, dpi, deadline);
    }
    // A reading of the whole page with the default language is the page's first
    // reading when the page is read with it.
    auto readWhole = [&](Chosen chosen) {
        if (!band && chosen.models == fallback) chosen.reading = std::move(sample);
        return chosen;
    };
    if (std::optional<std::string> shown = modelsShown(choice, sample)) {
        const bool language = *shown != scriptModels;
        const Chosen::From from = !language ? Chosen::From::Script
                                  : band    ? Chosen::From::Band
                                            : Chosen::From::Page;
        const std::string models =
            *shown == fallback ? fallback : loadModels(engine, choice, *shown);
        return readWhole({models, kDefaultScript, from, std::nullopt});
    }
    if (sample.meanConfidence >= kUprightConfidence) return readWhole(byScript(scriptShown()));
    if (const std::string_view script = scriptShown(); script != kDefaultScript)
        return byScript(script);
    return readWhole({fallback, kDefaultScript, Chosen::From::Guess, std::nullopt});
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

PageReading readPage(const RasterImage& image, int resolution, const ModelChoice& choice,
                     RecognitionState& state, TextRecognizer::Deadline until) {
    if (image.empty() || (image.channels != 1 && image.channels != 3))
        throw TextRecognizerError("the image is empty");
    const TextRecognizer::Deadline deadline =
        std::min(Process::threadTime() + kRecognitionTimePerPage, until);
    // A reading the deadline stopped left the rest of the page unread.
    auto answer = [&](TextRecognizer::Reading& kept) {
        return PageReading{std::move(kept.lines), Process::threadTime() < deadline};
    };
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
    // With no language sent, a page is read in the language a band of it shows;
    // one read with the language of a part of it is read again in the language
    // its whole reading shows when that is another.
    auto readInItsLanguage = [&](const RasterImage& sheet,
                                 const std::function<std::string_view()>& scriptShown) {
        Chosen chosen = chooseModels(engine, choice, sheet, dpi, deadline, scriptShown);
        readWith = std::move(chosen.models);
        readScript = chosen.script;
        from = chosen.from;
        TextRecognizer::Reading read =
            chosen.reading ? std::move(*chosen.reading) : engine.read(sheet, dpi, deadline);
        if (from == Chosen::From::Band)
            if (std::optional<std::string> shown = modelsShown(choice, read);
                shown && *shown != readWith) {
                readWith = loadModels(engine, choice, *shown);
                read = engine.read(sheet, dpi, deadline);
            }
        return read;
    };
    TextRecognizer::Reading reading;
    if (choice.automatic()) {
        // The detector tells the script before the read only when models of other
        // scripts are installed and the page's words show no language of the
        // default script.
        reading = readInItsLanguage(current(), [&]() -> std::string_view {
            if (!choice.otherScripts) return kDefaultScript;
            const std::optional<PageOrientation>& found = detect();
            return found && found->scriptConfidence >= kMinimumScriptConfidence
                       ? std::string_view(found->script)
                       : kDefaultScript;
        });
    } else {
        engine.load(readWith);
        reading = engine.read(current(), dpi, deadline);
    }
    if (Process::threadTime() >= deadline) return answer(reading);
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
        if (Process::threadTime() >= deadline) return answer(reading);
    }
    const RasterImage& page = current();
    // The engine turns lines that run down a page and reads them, surely, yet it
    // may take only some of them, or take them out of order: a page whose lines
    // run down is checked however well it reads.
    const bool sure = reading.meanConfidence >= kUprightConfidence;
    const bool runDown = steps.linesRunDown(page);
    if (sure && !runDown) return answer(reading);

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
        if (models == readWith) return answer(reading);
        TextRecognizer::Reading again = engine.read(page, dpi, deadline);
        return answer(readsBetter(again, reading) ? again : reading);
    }
    TextRecognizer::Reading best = std::move(reading);
    for (int turn : turns) {
        RasterImage upright = steps.turned(page, turn);
        // Skew cannot be measured on a page lying on its side.
        if (std::optional<RasterImage> level = steps.deskewed(upright)) upright = std::move(*level);
        // A page whose language was guessed tells it once turned upright.
        TextRecognizer::Reading again =
            from == Chosen::From::Guess && models == readWith
                ? readInItsLanguage(upright, [] { return kDefaultScript; })
                : engine.read(upright, dpi, deadline);
        if (readsBetter(again, best)) best = std::move(again);
        if (best.meanConfidence >= kUprightConfidence || Process::threadTime() >= deadline) break;
    }
    return answer(best);
}

PageText recognize(const RasterImage& image, int resolution, const ModelChoice& choice,
                   RecognitionState& state, TextRecognizer::Deadline until) {
    const PageReading reading =
        describingFailures([&] { return readPage(image, resolution, choice, state, until); });
    std::string joined;
    for (const auto& line : reading.lines) {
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
    return {std::string(Unicode::trimWhiteSpace(joined)), reading.whole};
}

RecognitionState& sharedRecognitionState() {
    static NoDestructor<RecognitionState> shared;
    return *shared;
}

PageText recognizeWithSharedState(const RasterImage& image, int resolution,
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
