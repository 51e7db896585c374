// The one recognizer of the process, the languages of a recognition, and the
// reading of a single page.

#include "Core/Services/LocalOCRCoreRecognition.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <string_view>

#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/Unicode.h"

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

// The installed models that write `script`: its whole-script model where there is
// one, else its language models, the fallback's leading. A script that a model
// we know writes but none installed is refused with that model's name, so that a
// page in it is never answered as text read in another script; for any other
// script, the fallback.
ModelSet modelsForScript(const ModelChoice& choice, std::string_view script) {
    std::vector<std::string> languages;
    std::string scriptModel;
    for (const auto& model : choice.installed) {
        if (RecognitionModels::scriptOf(model) != script) continue;
        if (RecognitionModels::isScriptModel(model))
            scriptModel = model;
        else
            languages.push_back(model);
    }
    if (!scriptModel.empty()) return {{scriptModel}};
    if (languages.empty())
        if (std::optional<std::string> missing = RecognitionModels::modelForScript(script))
            throw OCRError::unsupportedLanguages({std::move(*missing)});
    // The engine tries its languages in order.
    const std::vector<std::string>& fallback = choice.fallback.names;
    std::stable_partition(languages.begin(), languages.end(), [&](const std::string& m) {
        return std::find(fallback.begin(), fallback.end(), m) != fallback.end();
    });
    return languages.empty() ? choice.fallback : ModelSet{std::move(languages)};
}

// Loads `models`, or the fallback when they do not load; returns the models
// loaded.
ModelSet loadModels(TextRecognizer& engine, const ModelChoice& choice, const ModelSet& models) {
    try {
        engine.load(models);
        return models;
    } catch (const TextRecognizerError&) {
        if (models == choice.fallback) throw;
        engine.load(choice.fallback);
        return choice.fallback;
    }
}

ModelSet loadForScript(TextRecognizer& engine, const ModelChoice& choice, std::string_view script) {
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
std::optional<ModelSet> modelsShown(const ModelChoice& choice,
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
        shown = choice.fallback.isOnly(models[order[0]])   ? models[order[1]]
                : choice.fallback.isOnly(models[order[1]]) ? models[order[0]]
                                                           : std::string_view();
    }
    if (!shown.empty() && installed(shown)) return ModelSet{{std::string(shown)}};
    return modelsForScript(choice, kDefaultScript);
}

// Whether some lines of a sure reading read clearly less surely than most of
// them: at least kWeakLines of them, and a kWeakLineShare of its lines of text,
// kWeakLineGap points below the confidence that a quarter of its lines reach.
bool showsWeakerPart(const TextRecognizer::Reading& reading) {
    if (reading.meanConfidence < kUprightConfidence) return false;
    std::vector<float> confidences;
    for (const auto& line : reading.lines)
        if (line.text && !Unicode::trimWhiteSpace(*line.text).empty())
            confidences.push_back(line.confidence);
    if (confidences.size() < size_t(kWeakLines)) return false;
    std::sort(confidences.begin(), confidences.end());
    const float upperQuartile = confidences[confidences.size() * 3 / 4];
    const auto weak = size_t(std::count_if(confidences.begin(), confidences.end(), [&](float c) {
        return c < upperQuartile - float(kWeakLineGap);
    }));
    return weak >= size_t(kWeakLines) &&
           double(weak) >= kWeakLineShare * double(confidences.size());
}

// Whether a reading shows a word of kLeastWordCharacters letters or digits.
bool showsWriting(const TextRecognizer::Reading& reading) {
    for (const auto& line : reading.lines) {
        if (!line.text) continue;
        const std::string_view text = *line.text;
        int run = 0;
        for (size_t at = 0; at < text.size();) {
            const char32_t c = Unicode::nextScalar(text, at);
            run = Unicode::isLetterOrDigit(c) ? run + 1 : 0;
            if (run >= kLeastWordCharacters) return true;
        }
    }
    return false;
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

// The models a page with no language sent is read with, loaded, the script they
// write, and how they were chosen; `reading` when choosing them read the page
// whole already.
struct Chosen {
    ModelSet models;
    std::string_view script = kDefaultScript;
    ModelsFrom from = ModelsFrom::Script;
    std::optional<TextRecognizer::Reading> reading;
};

// The detector's answer for the page as it is read, asked once per page.
const std::optional<PageOrientation>& detectedOrientation(PageState& page,
                                                          OrientationDetector& detector) {
    if (!page.detected) page.detected = detector.detect(page.current(), page.dpi);
    return *page.detected;
}

// The script a page with no language sent shows: the detector's, when models of
// other scripts are installed and it is sure of it; else the default script.
// With no detector, the default script.
std::string_view scriptShown(PageState& page, const ModelChoice& choice,
                             OrientationDetector* detector) {
    if (!detector || !choice.otherScripts) return kDefaultScript;
    const std::optional<PageOrientation>& found = detectedOrientation(page, *detector);
    return found && found->scriptConfidence >= kMinimumScriptConfidence
               ? std::string_view(found->script)
               : kDefaultScript;
}

// A reading of the whole page with the default language (`readWhole`) is the
// page's first reading when the page is read with it.
Chosen keepingWholeReading(Chosen chosen, const ModelSet& fallback, bool readWhole,
                           TextRecognizer::Reading&& sample) {
    if (readWhole && chosen.models == fallback) chosen.reading = std::move(sample);
    return chosen;
}

// Reads a band of `sheet` with the default language; the models its words show
// are read with, else those of the script the page shows (scriptShown: asked only
// when needed, since it may run the detector).
Chosen chooseModels(TextRecognizer& engine, const ModelChoice& choice, const RasterImage& sheet,
                    PageState& page, OrientationDetector* detector) {
    auto byScript = [&](std::string_view script) {
        return Chosen{loadForScript(engine, choice, script), script, ModelsFrom::Script,
                      std::nullopt};
    };
    const ModelSet& fallback = choice.fallback;
    const ModelSet scriptModels = modelsForScript(choice, kDefaultScript);
    // Only the default language's model writes the default script: nothing to tell.
    if (scriptModels == fallback) return byScript(scriptShown(page, choice, detector));
    try {
        engine.load(fallback);
    } catch (const TextRecognizerError&) {
        return byScript(scriptShown(page, choice, detector));
    }
    std::optional<RasterImage> band = sampleBand(sheet);
    TextRecognizer::Reading sample = engine.read(band ? *band : sheet, page.dpi, page.deadline);
    if (band && wordsOf(sample.lines).size() < kMinimumSampleWords) {
        band.reset();
        sample = engine.read(sheet, page.dpi, page.deadline);
    }
    const bool readWhole = !band;
    // A page that reads as no writing shows no text (see readAgainIfUnsure): no
    // other models are loaded for it.
    if (readWhole && !showsWriting(sample))
        return keepingWholeReading({fallback, kDefaultScript, ModelsFrom::Page, std::nullopt},
                                   fallback, readWhole, std::move(sample));
    if (std::optional<ModelSet> shown = modelsShown(choice, sample)) {
        const bool language = *shown != scriptModels;
        const ModelsFrom from = !language ? ModelsFrom::Script
                                : band    ? ModelsFrom::Band
                                          : ModelsFrom::Page;
        ModelSet models = *shown == fallback ? fallback : loadModels(engine, choice, *shown);
        return keepingWholeReading({std::move(models), kDefaultScript, from, std::nullopt},
                                   fallback, readWhole, std::move(sample));
    }
    if (sample.meanConfidence >= kUprightConfidence)
        return keepingWholeReading(byScript(scriptShown(page, choice, detector)), fallback,
                                   readWhole, std::move(sample));
    if (const std::string_view script = scriptShown(page, choice, detector);
        script != kDefaultScript)
        return byScript(script);
    // The default language reads it badly: a page in a language of the script
    // that it does not know (Hungarian, Vietnamese) reads surely with the
    // script's models, and then shows its language; a page lying on its side
    // reads badly with them too, and is guessed.
    ModelSet models = loadModels(engine, choice, scriptModels);
    TextRecognizer::Reading again = engine.read(band ? *band : sheet, page.dpi, page.deadline);
    if (again.meanConfidence >= kUprightConfidence) {
        std::optional<ModelSet> shown = modelsShown(choice, again);
        if (shown && *shown != models) {
            const ModelsFrom from = band ? ModelsFrom::Band : ModelsFrom::Page;
            return {loadModels(engine, choice, *shown), kDefaultScript, from, std::nullopt};
        }
        Chosen chosen{std::move(models), kDefaultScript, ModelsFrom::Script, std::nullopt};
        if (readWhole) chosen.reading = std::move(again);
        return chosen;
    }
    engine.load(fallback);
    return keepingWholeReading({fallback, kDefaultScript, ModelsFrom::Guess, std::nullopt},
                               fallback, readWhole, std::move(sample));
}

// Whether the page's time is spent: what was read answers.
bool spent(const PageState& page) {
    return Process::threadTime() >= page.deadline;
}

// With no language sent, `sheet` read in the language a band of it shows; one
// read with the language of a part of it is read again in the language its whole
// reading shows when that is another. The models, their script and how they were
// chosen become the page's.
TextRecognizer::Reading readInItsLanguage(PageState& page, const ModelChoice& choice,
                                          TextRecognizer& engine, const RasterImage& sheet,
                                          OrientationDetector* detector) {
    Chosen chosen = chooseModels(engine, choice, sheet, page, detector);
    page.readWith = std::move(chosen.models);
    page.readScript = chosen.script;
    page.from = chosen.from;
    TextRecognizer::Reading read =
        chosen.reading ? std::move(*chosen.reading) : engine.read(sheet, page.dpi, page.deadline);
    if (page.from == ModelsFrom::Band)
        if (std::optional<ModelSet> shown = modelsShown(choice, read);
            shown && *shown != page.readWith) {
            page.readWith = loadModels(engine, choice, *shown);
            read = engine.read(sheet, page.dpi, page.deadline);
        }
    // A page told by its words may hold parts in another language of the script,
    // which a language's model reads worse than the script's (a Polish paragraph
    // read with Dutch drops its letters): lines of such parts read less surely
    // than the rest, and the page read with the script's models is kept when it
    // reads more surely.
    if ((page.from == ModelsFrom::Band || page.from == ModelsFrom::Page) && !spent(page) &&
        showsWeakerPart(read)) {
        const ModelSet scriptModels = modelsForScript(choice, kDefaultScript);
        if (scriptModels != page.readWith) {
            ModelSet models = loadModels(engine, choice, scriptModels);
            TextRecognizer::Reading again = engine.read(sheet, page.dpi, page.deadline);
            if (again.meanConfidence > read.meanConfidence) {
                page.readWith = std::move(models);
                page.from = ModelsFrom::Script;
                read = std::move(again);
            } else {
                engine.load(page.readWith);
            }
        }
    }
    return read;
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

// Whether the page shows lines of print that its best reading did not make out:
// turned past what levelling finds, or print too small or blurred to read.
bool printLeftUnread(const PageState& page, const PageSteps& steps) {
    return page.reading.meanConfidence < kReadConfidence && steps.showsLinesOfPrint(page.current());
}

// Whether another reading of the page would pass its deadline before its first
// word: its layout analysis, which no deadline stops, takes about what the
// reading kept so far took before its first.
bool noTimeForAnother(const PageState& page) {
    return Process::threadTime() + page.reading.layout >= page.deadline;
}

}  // namespace

ModelChoice resolveLanguages(const std::vector<std::string>& codes) {
    const std::optional<std::vector<std::string>> installed = RecognitionModels::installed();
    if (!installed)
        throw OCRError::recognitionFailed("could not list the installed recognition models");
    ModelChoice choice;
    if (codes.empty()) {
        choice.installed = *installed;
        choice.fallback = {{*RecognitionModels::modelFor(kDefaultLanguage)}};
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
    choice.models = {std::move(models)};
    return choice;
}

RecognitionState makeRecognitionState() {
    return {TextRecognizers::makeDefault(), OrientationDetectors::makeDefault(), {}};
}

PageState preparedPage(const RasterImage& image, int dpi, TextRecognizer::Deadline deadline,
                       std::optional<PageAtScale> smaller, const PageSteps& steps) {
    PageState page;
    page.source = &image;
    page.deadline = deadline;
    page.dpi = dpi;
    page.readScript = kDefaultScript;
    page.budgeted = std::move(smaller);
    if (page.budgeted) page.dpi = std::max(1, page.dpi / page.budgeted->divisor);
    page.straight = steps.flattenedPhoto(page.whole());
    if (!page.straight) page.straight = steps.evened(page.whole());
    page.changed = page.straight.has_value();
    if (std::optional<RasterImage> level = steps.deskewed(page.current())) {
        // A sheet photographed askew, its outline cut by the picture's edges,
        // shows whole on its desk once level.
        if (!page.changed)
            if (std::optional<RasterImage> flat = steps.flattenedPhoto(*level)) {
                level = std::move(flat);
                page.changed = true;
            }
        page.straight = std::move(level);
    }
    return page;
}

void readFirst(PageState& page, const ModelChoice& choice, RecognitionState& state) {
    TextRecognizer& engine = *state.recognizer;
    page.readWith = choice.models;
    if (choice.automatic()) {
        // The detector tells the script before the read only when models of other
        // scripts are installed and the page's words show no language of the
        // default script.
        page.reading =
            readInItsLanguage(page, choice, engine, page.current(), state.orientation.get());
    } else {
        engine.load(page.readWith);
        page.reading = engine.read(page.current(), page.dpi, page.deadline);
    }
}

bool readAsItCame(PageState& page, RecognitionState& state) {
    // A page the detector finds lying on its side reads badly either way; the
    // turn is its remedy, and the photo as it came is not read.
    if (!page.changed || page.reading.meanConfidence >= kUprightConfidence) return false;
    const std::optional<PageOrientation>& found = detectedOrientation(page, *state.orientation);
    if (found && found->rotation != 0 &&
        found->orientationConfidence >= kMinimumOrientationConfidence)
        return false;
    std::optional<RasterImage> plain = state.steps.deskewed(page.whole());
    TextRecognizer::Reading unchanged =
        state.recognizer->read(plain ? *plain : page.whole(), page.dpi, page.deadline);
    if (unchanged.meanConfidence > page.reading.meanConfidence) {
        page.reading = std::move(unchanged);
        page.straight = std::move(plain);
    }
    return true;
}

void readAgainIfUnsure(PageState& page, const ModelChoice& choice, RecognitionState& state) {
    TextRecognizer& engine = *state.recognizer;
    const PageSteps& steps = state.steps;
    const RasterImage& sheet = page.current();
    // The engine turns lines that run down a page and reads them, surely, yet it
    // may take only some of them, or take them out of order: a page whose lines
    // run down is checked however well it reads.
    // A reading that found nothing printed found no line of text: a page on its
    // side, upside down or in another script still reads as some letters. A
    // texture (a checkerboard) reads as nothing; reading it again turned or with
    // the models of a script the detector guesses for it would only spend the
    // budget, or refuse a language for a picture without text.
    if (printedCharacters(page.reading) == 0) return;
    const bool sure = page.reading.meanConfidence >= kUprightConfidence;
    const bool runDown = steps.linesRunDown(sheet);
    if (sure && !runDown) return;
    // Marks read one or two at a time, on lines that run across: a picture
    // without writing (a page upside down or in another script reads as words).
    if (!runDown && !showsWriting(page.reading)) return;

    // A page that reads badly may be lying on its side or upside down, or be
    // written in another script. The turn is taken when the detector is sure of
    // it; lines that run down leave two turns, the detector's guess, however
    // unsure, tried first and the other when the first does not read surely. A
    // change is kept only when the page then reads better.
    const std::optional<PageOrientation>& orientation =
        detectedOrientation(page, *state.orientation);
    std::vector<int> turns;
    if (orientation && orientation->rotation != 0 &&
        orientation->orientationConfidence >= kMinimumOrientationConfidence) {
        turns = {orientation->rotation};
    } else if (runDown) {
        const int guess =
            orientation && orientation->rotation % 180 == 90 ? orientation->rotation : 90;
        turns = {guess, 360 - guess};
    }
    ModelSet models = page.readWith;
    if (!sure && orientation && choice.automatic() &&
        orientation->scriptConfidence >= kMinimumScriptConfidence &&
        orientation->script != page.readScript)
        models = loadForScript(engine, choice, orientation->script);
    if (turns.empty()) {
        if (models == page.readWith) return;
        TextRecognizer::Reading again = engine.read(sheet, page.dpi, page.deadline);
        if (readsBetter(again, page.reading)) page.reading = std::move(again);
        return;
    }
    for (int turn : turns) {
        RasterImage upright = steps.turned(sheet, turn);
        // Skew cannot be measured on a page lying on its side.
        if (std::optional<RasterImage> level = steps.deskewed(upright)) upright = std::move(*level);
        // A page whose language was guessed tells it once turned upright.
        TextRecognizer::Reading again =
            page.from == ModelsFrom::Guess && models == page.readWith
                ? readInItsLanguage(page, choice, engine, upright, nullptr)
                : engine.read(upright, page.dpi, page.deadline);
        if (readsBetter(again, page.reading)) page.reading = std::move(again);
        if (page.reading.meanConfidence >= kUprightConfidence || noTimeForAnother(page)) break;
    }
}

namespace {

// The steps of readPage on one page or strip; not whole when its time ran out,
// or left too little for the next step to begin reading.
PageReading readWhole(PageState page, const ModelChoice& choice, RecognitionState& state) {
    readFirst(page, choice, state);
    bool cut = noTimeForAnother(page);
    if (!cut && !(readAsItCame(page, state) && (cut = noTimeForAnother(page))))
        readAgainIfUnsure(page, choice, state);
    const bool whole = !cut && !spent(page) && !printLeftUnread(page, state.steps);
    const std::chrono::nanoseconds layout = page.reading.layout;
    // Marks read where there is no writing are no text.
    if (!showsWriting(page.reading)) page.reading.lines.clear();
    return {std::move(page.reading.lines), whole, layout};
}

// Rows `from` to `to` (excluded) of `image`.
RasterImage rowsOf(const RasterImage& image, int from, int to) {
    const size_t stride = image.bytesPerRow();
    RasterImage part{image.width, to - from, image.channels, {}};
    part.pixels.assign(image.pixels.begin() + std::ptrdiff_t(size_t(from) * stride),
                       image.pixels.begin() + std::ptrdiff_t(size_t(to) * stride));
    return part;
}

}  // namespace

PageReading readPage(const RasterImage& image, int resolution, const ModelChoice& choice,
                     RecognitionState& state, TextRecognizer::Deadline until) {
    if (image.empty() || (image.channels != 1 && image.channels != 3))
        throw TextRecognizerError("the image is empty");
    const TextRecognizer::Deadline deadline =
        std::min(Process::threadTime() + kRecognitionTimePerPage, until);
    const int dpi = resolution >= 70 && resolution <= 2400 ? resolution : kAssumedResolution;
    // A texture of more components than text shows is read smaller; print too
    // dense to read whole, in strips.
    PageBudget budget = state.steps.withinBudget(image);
    if (budget.strips.empty())
        return readWhole(preparedPage(image, dpi, deadline, std::move(budget.smaller), state.steps),
                         choice, state);
    const RasterImage& scaled = budget.smaller ? budget.smaller->image : image;
    const int stripDpi = budget.smaller ? std::max(1, dpi / budget.smaller->divisor) : dpi;
    PageReading reading;
    for (size_t i = 0; i < budget.strips.size(); ++i) {
        // The first strip is read however late, as a whole page would be; the
        // next only when the time left covers its layout analysis, which no
        // deadline stops (the strip before took as long).
        if (i > 0 && Process::threadTime() + reading.layout >= deadline) {
            reading.whole = false;
            break;
        }
        const int to = i + 1 < budget.strips.size() ? budget.strips[i + 1] : scaled.height;
        const RasterImage strip = rowsOf(scaled, budget.strips[i], to);
        PageReading part = readWhole(
            preparedPage(strip, stripDpi, deadline, std::nullopt, state.steps), choice, state);
        reading.whole = reading.whole && part.whole;
        reading.layout = part.layout;
        std::move(part.lines.begin(), part.lines.end(), std::back_inserter(reading.lines));
    }
    return reading;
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

PageText recognizeWithState(RecognitionState& state, const RasterImage& image, int resolution,
                            const ModelChoice& choice, TextRecognizer::Deadline until) {
    if (!state.recognizer) state = makeRecognitionState();
    try {
        return recognize(image, resolution, choice, state, until);
    } catch (const OCRError&) {
        throw;
    } catch (...) {
        // The engines may be left half way through a page; the next recognition
        // makes them again.
        state = {};
        throw;
    }
}

PageText recognizeWithSharedState(const RasterImage& image, int resolution,
                                  const ModelChoice& choice, TextRecognizer::Deadline until) {
    return recognizeWithState(sharedRecognitionState(), image, resolution, choice, until);
}

}  // namespace LocalOCRCore
