// Recognition of one image: the languages of a recognition, each decision of the
// page policy against doubles of the engine, the detector and the page steps, text
// assembly, and the real recognizer on pages that show the cases.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <tuple>
#include <variant>

#include "Core/Platform/Process.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/TextRecognizerInternal.h"
#include "Core/Services/LocalOCRCoreInternal.h"
#include "Core/Services/LocalOCRCoreRecognition.h"
#include "Tests/Support/OCRTestImages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalOCRCore::ModelChoice;
using LocalOCRCore::OCRError;
using Strings = std::vector<std::string>;

// An image told apart from the others by its width alone.
RasterImage marked(int width) {
    return {width, 1, 1, std::vector<uint8_t>(static_cast<size_t>(width), 255)};
}

// The engine's double: reads every image as one line naming the image's width and
// the models loaded, with the confidence set for that width (96, upright, unless
// set), and keeps what it was asked.
class FakeEngine : public TextRecognizer {
  public:
    std::map<int, int> confidence;                   // by image width
    std::map<std::string, int> confidenceWith;       // by the models loaded, before those
    Strings failing;                                 // models that do not load
    std::map<int, std::vector<Line>> lines;          // by image width, instead of the one line
    std::map<int, std::vector<Line>> linesByHeight;  // before those by width
    Strings loads;
    std::vector<int> reads;  // widths of the images read
    std::vector<int> heights;
    std::vector<int> resolutions;
    std::vector<TextRecognizer::Deadline> deadlines;
    std::string loaded;
    std::chrono::nanoseconds layout{0};  // what each reading took before its first word

    void load(const RecognitionModels::ModelSet& models) override {
        loads.push_back(models.joined());
        loaded.clear();
        if (std::find(failing.begin(), failing.end(), models.joined()) != failing.end())
            throw TextRecognizerError("cannot load " + models.joined());
        loaded = models.joined();
    }
    Reading read(const RasterImage& image, int resolution, Deadline deadline) override {
        reads.push_back(image.width);
        heights.push_back(image.height);
        resolutions.push_back(resolution);
        deadlines.push_back(deadline);
        Reading reading;
        if (auto tall = linesByHeight.find(image.height); tall != linesByHeight.end())
            reading.lines = tall->second;
        else if (auto found = lines.find(image.width); found != lines.end())
            reading.lines = found->second;
        else
            reading.lines = {{std::to_string(image.width) + " " + loaded, 90}};
        auto found = confidence.find(image.width);
        reading.meanConfidence = found == confidence.end() ? 96 : found->second;
        if (auto with = confidenceWith.find(loaded); with != confidenceWith.end())
            reading.meanConfidence = with->second;
        reading.layout = layout;
        return reading;
    }
};

class FakeDetector : public OrientationDetector {
  public:
    std::optional<PageOrientation> answer;
    std::vector<int> asked;  // widths of the images asked about
    std::optional<PageOrientation> detect(const RasterImage& image, int) override {
        asked.push_back(image.width);
        return answer;
    }
};

// The engines around doubles. The page steps answer by width: a photo is found
// in an image of width 10 when `photo` is set (giving width 20), its light is
// evened when `uneven` is set (giving width 60), levelling maps the widths in
// `levelled`, and a turned image has width 40.
struct Doubles {
    FakeEngine* engine = new FakeEngine;
    FakeDetector* detector = new FakeDetector;
    bool photo = false;
    bool uneven = false;
    std::map<int, int> levelled;
    std::vector<int> turns;     // degrees asked
    std::vector<int> runDown;   // widths of the images whose lines run down
    bool quarterTurns = false;  // a turned image has width 41 (90 degrees) or 43 (270)
    LocalOCRCore::RecognitionState state{std::unique_ptr<TextRecognizer>(engine),
                                         std::unique_ptr<OrientationDetector>(detector),
                                         {}};

    std::optional<LocalOCRCore::PageAtScale> smaller;  // what the budget step gives
    bool photoOnceLevel = false;  // the levelled page (30) shows a sheet on a desk

    Doubles() {
        state.steps.withinBudget = [this](const RasterImage&) {
            return LocalOCRCore::PageBudget{smaller, {}};
        };
        state.steps.flattenedPhoto =
            [this](const RasterImage& image) -> std::optional<RasterImage> {
            if (photo && image.width == 10) return marked(20);
            if (photoOnceLevel && image.width == 30) return marked(70);
            return std::nullopt;
        };
        state.steps.evened = [this](const RasterImage& image) -> std::optional<RasterImage> {
            if (uneven && image.width == 10) return marked(60);
            return std::nullopt;
        };
        state.steps.deskewed = [this](const RasterImage& image) -> std::optional<RasterImage> {
            if (auto found = levelled.find(image.width); found != levelled.end())
                return marked(found->second);
            return std::nullopt;
        };
        state.steps.linesRunDown = [this](const RasterImage& image) {
            return std::find(runDown.begin(), runDown.end(), image.width) != runDown.end();
        };
        state.steps.turned = [this](const RasterImage&, int degrees) {
            turns.push_back(degrees);
            return marked(quarterTurns ? 40 + degrees / 90 : 40);
        };
    }

    // The text read, or the codes of a refusal.
    std::string readOrRefusal(const ModelChoice& choice) {
        try {
            return read(choice);
        } catch (const OCRError& error) {
            std::string codes = "refused:";
            for (const auto& code : error.codes()) codes += " " + code;
            return codes;
        }
    }

    std::string read(const ModelChoice& choice, int resolution = 300,
                     const RasterImage& page = marked(10)) {
        std::string text;
        for (const auto& line : LocalOCRCore::readPage(page, resolution, choice, state).lines)
            text += line.text.value_or("") + "\n";
        return text;
    }
};

ModelChoice explicitModels(std::string models) {
    ModelChoice choice;
    choice.models = {{std::move(models)}};
    return choice;
}

ModelChoice automaticChoice(Strings installed) {
    ModelChoice choice;
    choice.otherScripts = std::any_of(installed.begin(), installed.end(), [](const auto& m) {
        const std::string_view script = RecognitionModels::scriptOf(m);
        return !script.empty() && script != "Latin";
    });
    choice.installed = std::move(installed);
    choice.fallback = {{"eng"}};
    return choice;
}

PageOrientation orientation(int rotation, double confidence, std::string script = "Latin",
                            double scriptConfidence = 15) {
    return {rotation, confidence, std::move(script), scriptConfidence};
}

TEST(OCRPagePolicy, PhotoAndSkewAreStraightenedBeforeTheRead) {
    struct Case {
        bool photo;
        std::map<int, int> levelled;
        int read;  // width of the image read
        bool photoOnceLevel = false;
    };
    for (const Case& c : std::vector<Case>{
             {false, {}, 10},          // a clean, level page is read as it is
             {true, {}, 20},           // the flattened photo
             {false, {{10, 30}}, 30},  // the levelled page
             {true, {{20, 30}}, 30},   // the flattened photo, levelled
             {true, {{10, 50}}, 20},   // levelling looks at the flattened photo
             // a sheet photographed askew is found on the levelled photo
             {false, {{10, 30}}, 70, true},
             {true, {{20, 30}}, 30, true},  // and flattened once only
         }) {
        Doubles d;
        d.photo = c.photo;
        d.photoOnceLevel = c.photoOnceLevel;
        d.levelled = c.levelled;
        EXPECT_EQ(std::to_string(c.read) + " eng\n", d.read(explicitModels("eng")));
        EXPECT_EQ(std::vector<int>{c.read}, d.engine->reads);
        EXPECT_TRUE(d.detector->asked.empty());  // it read well
    }
}

TEST(OCRPagePolicy, AChangedPageIsKeptOnlyWhenItReadsAtLeastAsWellAsThePageAsItCame) {
    struct Case {
        const char* name;
        bool photo, uneven;
        std::map<int, int> levelled;
        std::map<int, int> confidence;  // by width
        std::vector<int> reads;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"flattened photo reads well: read once", true, false, {}, {}, {20}, "20 eng\n"},
        {"evened page reads well: read once", false, true, {}, {}, {60}, "60 eng\n"},
        {"the photo step goes first", true, true, {}, {}, {20}, "20 eng\n"},
        {"flattened reads badly, as it came better",
         true,
         false,
         {},
         {{20, 50}, {10, 90}},
         {20, 10},
         "10 eng\n"},
        {"flattened reads badly, as it came worse",
         true,
         false,
         {},
         {{20, 50}, {10, 40}},
         {20, 10},
         "20 eng\n"},
        {"a tie keeps the changed page",
         false,
         true,
         {},
         {{60, 50}, {10, 50}},
         {60, 10},
         "60 eng\n"},
        {"both levelled before they are read",
         false,
         true,
         {{60, 61}, {10, 11}},
         {{61, 50}, {11, 90}},
         {61, 11},
         "11 eng\n"},
        {"an unchanged page that reads badly is read once",
         false,
         false,
         {},
         {{10, 50}},
         {10},
         "10 eng\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.photo = c.photo;
        d.uneven = c.uneven;
        d.levelled = c.levelled;
        d.engine->confidence = c.confidence;
        EXPECT_EQ(c.text, d.read(explicitModels("eng")));
        EXPECT_EQ(c.reads, d.engine->reads);
    }
    // A flattened photo that the detector finds lying on its side is turned, and
    // the photo as it came is not read.
    Doubles lying;
    lying.photo = true;
    lying.engine->confidence = {{20, 50}, {40, 90}};
    lying.detector->answer = orientation(90, 15);
    EXPECT_EQ("40 eng\n", lying.read(explicitModels("eng")));
    EXPECT_EQ((std::vector<int>{20, 40}), lying.engine->reads);
}

TEST(OCRPagePolicy, BadReadingAsksTheDetectorAndKeepsATurnOnlyWhenItReadsBetter) {
    struct Case {
        const char* name;
        std::optional<PageOrientation> detected;
        int turnedConfidence;
        std::map<int, int> levelled;
        std::vector<int> reads;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing detected", std::nullopt, 90, {}, {10}, "10 eng\n"},
        {"upright already", orientation(0, 15), 90, {}, {10}, "10 eng\n"},
        {"unsure turn", orientation(90, 2.9), 90, {}, {10}, "10 eng\n"},
        {"turn reads better", orientation(90, 3), 90, {}, {10, 40}, "40 eng\n"},
        {"turn reads worse", orientation(270, 15), 30, {}, {10, 40}, "10 eng\n"},
        {"turn reads the same", orientation(180, 15), 40, {}, {10, 40}, "10 eng\n"},
        {"turned page levelled", orientation(90, 15), 90, {{40, 50}}, {10, 50}, "50 eng\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.detector->answer = c.detected;
        d.levelled = c.levelled;
        d.engine->confidence = {{10, 40}, {40, c.turnedConfidence}, {50, c.turnedConfidence}};
        EXPECT_EQ(c.text, d.read(explicitModels("eng")));
        EXPECT_EQ(c.reads, d.engine->reads);
        EXPECT_EQ(std::vector<int>{10}, d.detector->asked);
        if (c.reads.size() > 1) {
            EXPECT_EQ(std::vector<int>{c.detected->rotation}, d.turns);
        }
        EXPECT_EQ(Strings{"eng"}, d.engine->loads);
    }
    // At the confidence taken for upright the detector is never asked.
    Doubles d;
    d.engine->confidence = {{10, 70}};
    d.detector->answer = orientation(90, 15);
    d.read(explicitModels("eng"));
    EXPECT_TRUE(d.detector->asked.empty());
}

TEST(OCRPagePolicy, APageWhoseLinesRunDownIsTurnedAQuarterHoweverSurelyItReads) {
    // A line of `n` printed characters (and spaces, which do not count).
    auto printed = [](size_t n) {
        return std::vector<TextRecognizer::Line>{{std::string(n, 'x') + "   ", 95}};
    };
    // The first reading finds 100 characters; the turned page at least this many
    // is kept.
    const size_t least = size_t(std::ceil(LocalOCRCore::kSureTextShare * 100));
    const int slack = LocalOCRCore::kSureConfidenceSlack;
    struct Case {
        const char* name;
        std::optional<PageOrientation> detected;
        int turnedConfidence;
        size_t turnedCharacters;
        std::vector<int> reads;
        int kept;  // width of the image whose reading is answered
    };
    const std::vector<Case> cases = {
        {"turned finds more", orientation(270, 15), 95, 400, {10, 40}, 40},
        {"turned finds the least share", orientation(90, 3), 95, least, {10, 40}, 40},
        {"turned finds less", orientation(270, 15), 95, least - 1, {10, 40}, 10},
        {"turned nearly as sure", orientation(270, 15), 95 - slack, 400, {10, 40}, 40},
        {"turned less sure", orientation(270, 15), 95 - slack - 1, 400, {10, 40}, 10},
        {"turned reads unsure", orientation(270, 15), 60, 400, {10, 40}, 10},
        // Lines that run down leave a quarter turn either way: the detector's
        // guess, however unsure, else a quarter clockwise.
        {"detector unsure", orientation(270, 0.1), 95, 400, {10, 40}, 40},
        {"detector finds it upright", orientation(0, 15), 95, 400, {10, 40}, 40},
        {"nothing detected", std::nullopt, 95, 400, {10, 40}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.runDown = {10};
        d.detector->answer = c.detected;
        d.engine->lines = {{10, printed(100)}, {40, printed(c.turnedCharacters)}};
        d.engine->confidence = {{10, 95}, {40, c.turnedConfidence}};
        const std::string text = d.read(explicitModels("eng"));
        EXPECT_EQ(c.reads, d.engine->reads);
        EXPECT_EQ(std::vector<int>{10}, d.detector->asked);
        const size_t keptCharacters = c.kept == 40 ? c.turnedCharacters : 100;
        EXPECT_EQ(std::string(keptCharacters, 'x') + "   \n", text);
    }
    // A page read badly whose lines run down, its turn unsure: the guess first, and
    // the other quarter turn only when the guess does not read surely.
    struct Unsure {
        const char* name;
        std::optional<PageOrientation> detected;
        std::map<int, int> confidence;  // by width: 41 turned 90 degrees, 43 turned 270
        std::vector<int> turns;
        std::string text;
    };
    for (const Unsure& c : std::vector<Unsure>{
             {"guess reads surely", orientation(270, 0.1), {{43, 90}}, {270}, "43 eng\n"},
             {"guess wrong", orientation(270, 0.1), {{43, 30}, {41, 90}}, {270, 90}, "41 eng\n"},
             {"no guess", std::nullopt, {{41, 30}, {43, 90}}, {90, 270}, "43 eng\n"},
             {"neither sure, the better kept",
              orientation(90, 1),
              {{41, 60}, {43, 50}},
              {90, 270},
              "41 eng\n"},
             {"neither better than as it lay",
              orientation(90, 1),
              {{41, 30}, {43, 30}},
              {90, 270},
              "10 eng\n"},
         }) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.runDown = {10};
        d.quarterTurns = true;
        d.detector->answer = c.detected;
        d.engine->confidence = c.confidence;
        d.engine->confidence[10] = 40;
        EXPECT_EQ(c.text, d.read(explicitModels("eng")));
        EXPECT_EQ(c.turns, d.turns);
    }
    // Lines that run across, read surely: nothing more is asked.
    Doubles upright;
    upright.detector->answer = orientation(90, 15);
    upright.read(explicitModels("eng"));
    EXPECT_TRUE(upright.detector->asked.empty());
    EXPECT_EQ(std::vector<int>{10}, upright.engine->reads);
    // A sure reading keeps its models whatever script the detector names: with
    // Latin models alone installed, a sideways page is never refused for Cyrillic.
    Doubles latin;
    latin.runDown = {10};
    latin.detector->answer = orientation(90, 15, "Cyrillic", 15);
    EXPECT_EQ("40 Latin\n", latin.readOrRefusal(automaticChoice({"Latin", "eng"})));
    EXPECT_EQ((Strings{"eng", "Latin"}), latin.engine->loads);
}

TEST(OCRPagePolicy, WithoutLanguagesTheScriptChoosesTheModels) {
    const Strings mixed{"Latin", "deu", "eng", "fra", "rus", "ukr"};
    struct Case {
        const char* name;
        Strings installed;
        std::optional<PageOrientation> detected;
        Strings failing;
        Strings loads;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"script model", mixed, orientation(0, 15, "Latin"), {}, {"eng", "Latin"}, "10 Latin\n"},
        {"languages of the script",
         mixed,
         orientation(0, 15, "Cyrillic"),
         {},
         {"eng", "rus+ukr"},
         "10 rus+ukr\n"},
        {"no model of the script installed",
         mixed,
         orientation(0, 15, "Han"),
         {},
         {"eng"},
         "refused: HanS"},
        {"no model writes the script",
         mixed,
         orientation(0, 15, "Ogham"),
         {},
         {"eng", "eng"},
         "10 eng\n"},
        {"script not believed",
         mixed,
         orientation(0, 15, "Han", 1.9),
         {},
         {"eng", "Latin"},
         "10 Latin\n"},
        {"script believed",
         mixed,
         orientation(0, 15, "Cyrillic", 2),
         {},
         {"eng", "rus+ukr"},
         "10 rus+ukr\n"},
        {"nothing detected", mixed, std::nullopt, {}, {"eng", "Latin"}, "10 Latin\n"},
        {"models that fail to load",
         mixed,
         orientation(0, 15, "Cyrillic"),
         {"rus+ukr"},
         {"eng", "rus+ukr", "eng"},
         "10 eng\n"},
        {"fallback leads",
         {"deu", "eng", "fra"},
         std::nullopt,
         {},
         {"eng", "eng+deu+fra"},
         "10 eng+deu+fra\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.detector->answer = c.detected;
        d.engine->failing = c.failing;
        const ModelChoice choice = automaticChoice(c.installed);
        EXPECT_EQ(c.text, d.readOrRefusal(choice));
        EXPECT_EQ(c.loads, d.engine->loads);
        // The page is first read with the default language, which tells no
        // language here; detection runs before the read only when there is a
        // script to choose.
        EXPECT_EQ(choice.otherScripts ? 1u : 0u, d.detector->asked.size());
    }
}

// A white page 100 pixels wide showing `count` lines of text-like stripes, each
// 9 rows tall and 3 rows apart, from row 20.
RasterImage stripedPage(int height, int count) {
    RasterImage page{100, height, 1, std::vector<uint8_t>(size_t(100 * height), 255)};
    for (int y = 20; y < std::min(height, 20 + 12 * count); ++y)
        if ((y - 20) % 12 < 9)
            for (int x = 0; x < 100; x += 4) page.pixels[size_t(y * 100 + x)] = 0;
    return page;
}

// `count` words taken in turn from `words`, as one line.
std::vector<TextRecognizer::Line> wordsLine(const std::string& words, size_t count) {
    std::vector<std::string> list;
    std::istringstream in(words);
    for (std::string word; in >> word;) list.push_back(word);
    std::string line;
    for (size_t n = 0; n < count; ++n) line += (n ? " " : "") + list[n % list.size()];
    return {{line, 90}};
}

TEST(OCRPagePolicy, WithoutLanguagesAPageIsReadInTheLanguageABandOfItShows) {
    using LocalOCRCore::kMinimumSampleWords;
    using LocalOCRCore::kSampledPageLines;
    const std::string english = "the and of to is that for with this are";
    const std::string french = "le les des est une dans pour qui du pas";
    const std::string italian = "il della che di sono gli nel alla dei delle";
    const std::string german = "der und das ist nicht den mit ein eine von";
    const Strings installed{"Latin", "deu", "eng", "fra"};
    const int height = 600;
    struct Case {
        const char* name;
        std::string band;
        size_t bandWords;
        std::string page;  // the words of the whole page, whatever reads it
        Strings loads;
        size_t reads;
    };
    const size_t enough = kMinimumSampleWords;
    const std::vector<Case> cases = {
        {"French", french, enough, french, {"eng", "fra"}, 2},
        {"English", english, enough, english, {"eng"}, 2},
        {"a language with no model installed", italian, enough, italian, {"eng", "Latin"}, 2},
        // The band shows one language, the whole page another: the page is read
        // again with that one, or with the script's model for several or one with
        // no model installed.
        {"a band of English on a page of French", english, enough, french, {"eng", "fra"}, 3},
        {"a band of French on a page of French and German",
         french,
         enough,
         french + " " + german,
         {"eng", "fra", "Latin"},
         3},
        {"a band of English on a page of English and French alike",
         english,
         enough,
         english + " " + french,
         {"eng", "fra"},
         3},
        {"a band of French on a page of Italian",
         french,
         enough,
         italian,
         {"eng", "fra", "Latin"},
         3},
        // Too few words in the band: the page is read whole with the default
        // language, and that reading is the answer when it shows that language.
        {"a sparse English page", english, enough - 1, english, {"eng"}, 2},
        {"a sparse French page", english, enough - 1, french, {"eng", "fra"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        const RasterImage page = stripedPage(height, kSampledPageLines);
        d.engine->linesByHeight[height] = wordsLine(c.page, 100);
        d.engine->lines[100] = wordsLine(c.band, c.bandWords);
        d.read(automaticChoice(installed), 300, page);
        EXPECT_EQ(c.loads, d.engine->loads);
        ASSERT_EQ(c.reads, d.engine->heights.size());
        // The band first: two or three lines of the 12-row pitch, then the page.
        EXPECT_GE(d.engine->heights.front(), LocalOCRCore::kSampleBandLines * 12);
        EXPECT_LE(d.engine->heights.front(), (LocalOCRCore::kSampleBandLines + 2) * 12);
        EXPECT_EQ(height, d.engine->heights.back());
    }

    // A page of fewer lines is read whole with the default language first.
    Doubles few;
    few.engine->lines[100] = wordsLine(french, 100);
    few.read(automaticChoice(installed), 300, stripedPage(height, kSampledPageLines - 1));
    EXPECT_EQ((std::vector<int>{height, height}), few.engine->heights);
    EXPECT_EQ((Strings{"eng", "fra"}), few.engine->loads);
    // A band that reads badly with the default language and the script's model
    // tells nothing: the page is read with the default language, and once turned
    // upright, its language is told again (here from the whole page, too short
    // to sample).
    Doubles lying;
    lying.engine->confidence = {{100, 40}};
    lying.engine->lines[40] = wordsLine(french, 30);
    lying.detector->answer = orientation(90, 15);
    EXPECT_EQ(lying.engine->lines[40].front().text.value_or("") + "\n",
              lying.read(automaticChoice(installed), 300, stripedPage(height, kSampledPageLines)));
    EXPECT_EQ((Strings{"eng", "Latin", "eng", "eng", "fra"}), lying.engine->loads);
    EXPECT_EQ((std::vector<int>{100, 100, 100, 40, 40}), lying.engine->reads);
}

TEST(OCRPagePolicy, WithoutLanguagesAPageTheDefaultLanguageReadsBadlyIsReadWithTheScriptsModel) {
    // A language of the script the default language does not know (its letters
    // read unsurely) reads surely with the script's model, whose reading of the
    // band then shows the page's language where it has common words.
    const std::string french = "le les des est une dans pour qui du pas";
    const std::string unknown = "hogy nem egy meg csak vagy mint";
    const int height = 600;
    struct Case {
        const char* name;
        std::string band;
        std::map<std::string, int> confidence;
        Strings loads;
        std::vector<int> heights;  // of the images read: the band's, or the page's (600)
    };
    const std::vector<Case> cases = {
        {"a language with no common words", unknown, {{"eng", 40}}, {"eng", "Latin"}, {0, 0, 600}},
        {"a language the script model's reading shows",
         french,
         {{"eng", 40}},
         {"eng", "Latin", "fra"},
         {0, 0, 600}},
        {"the script's model reads it badly too",
         unknown,
         {{"eng", 40}, {"Latin", 40}},
         {"eng", "Latin", "eng"},
         {0, 0, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.engine->lines[100] = wordsLine(c.band, LocalOCRCore::kMinimumSampleWords);
        d.engine->linesByHeight[height] = wordsLine(c.band, 100);
        d.engine->confidenceWith = c.confidence;
        d.read(automaticChoice({"Latin", "deu", "eng", "fra"}), 300,
               stripedPage(height, LocalOCRCore::kSampledPageLines));
        EXPECT_EQ(c.loads, d.engine->loads);
        ASSERT_EQ(c.heights.size(), d.engine->heights.size());
        for (size_t i = 0; i < c.heights.size(); ++i)
            if (c.heights[i])
                EXPECT_EQ(c.heights[i], d.engine->heights[i]) << i;
            else
                EXPECT_LT(d.engine->heights[i], height) << i;
    }
}

TEST(OCRPagePolicy, APageToldByItsWordsWithAPartReadLessSurelyIsReadWithTheScriptsModel) {
    // A page of Dutch with a Polish paragraph: the band shows Dutch, yet the
    // Polish lines read less surely with Dutch's model than the rest; the
    // script's model reads the page again and is kept when it reads more surely.
    using Line = TextRecognizer::Line;
    const std::string dutch = "de en van het een dat die niet zijn met voor";
    const Strings installed{"Latin", "eng", "nld", "pol"};
    const int height = 600;
    auto page = [&](int weakLines, float weakConfidence) {
        std::vector<Line> lines;
        for (int i = 0; i < 16; ++i) lines.push_back(wordsLine(dutch, 8).front());
        for (int i = 0; i < weakLines; ++i)
            lines.push_back({"w nim sie nie jest tylko", weakConfidence});
        for (Line& line : lines)
            if (line.confidence == 90) line.confidence = 96;
        return lines;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::map<std::string, int> confidence;
        Strings loads;
        std::string readWith;
    };
    const int gap = LocalOCRCore::kWeakLineGap;
    const std::vector<Case> cases = {
        {"the script's model reads it more surely",
         page(4, 96 - gap - 1),
         {{"nld", 90}, {"Latin", 94}},
         {"eng", "nld", "Latin"},
         "Latin"},
        {"the language's model reads it more surely",
         page(4, 96 - gap - 1),
         {{"nld", 94}, {"Latin", 90}},
         {"eng", "nld", "Latin", "nld"},
         "nld"},
        {"lines within the gap",
         page(4, 96 - gap),
         {{"nld", 90}, {"Latin", 94}},
         {"eng", "nld"},
         "nld"},
        {"a single weaker line", page(1, 50), {{"nld", 90}, {"Latin", 94}}, {"eng", "nld"}, "nld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Doubles d;
        d.engine->lines[100] = wordsLine(dutch, LocalOCRCore::kMinimumSampleWords);
        d.engine->linesByHeight[height] = c.lines;
        d.engine->confidenceWith = c.confidence;
        d.read(automaticChoice(installed), 300,
               stripedPage(height, LocalOCRCore::kSampledPageLines));
        EXPECT_EQ(c.loads, d.engine->loads);
        EXPECT_EQ(c.readWith, d.engine->loaded);
    }
}

TEST(OCRPagePolicy, CommonWordsTellALanguageOnlyWhenClear) {
    using LocalOCRCore::kLanguageMargin;
    using LocalOCRCore::kMinimumLanguageWords;
    const size_t least = kMinimumLanguageWords;
    // "dans" is French alone, "nicht" German alone; "la" is common in French,
    // Spanish and Italian, and counts a third for each.
    auto times = [](const char* word, size_t n) {
        return n ? wordsLine(word, n).front().text.value_or("") : std::string();
    };
    struct Case {
        std::string words;
        std::string readWith;
    };
    const std::vector<Case> cases = {
        {times("dans", least), "fra"},
        {times("dans", least - 1), "Latin"},
        {times("dans", least - 1) + " " + times("la", 3), "fra"},
        {times("dans", least - 1) + " " + times("la", 2), "Latin"},
        {times("dans", kLanguageMargin * least) + " " + times("nicht", least), "fra"},
        {times("dans", kLanguageMargin * least - 1) + " " + times("nicht", least), "Latin"},
        {"DANS Dans dans, (dans)", "fra"},
        // Two languages about as much: the other's model when one is the default.
        {times("the", least) + " " + times("dans", least), "fra"},
        {times("the", least) + " " + times("dans", 2 * least), "fra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        Doubles d;
        d.engine->lines[10] = {{c.words, 90}};
        d.read(automaticChoice({"Latin", "deu", "eng", "fra"}));
        EXPECT_EQ(c.readWith, d.engine->loaded);
    }
    // The words of an unsure reading tell nothing: read so, a page lying on its
    // side or of another script shows words of two letters of some language.
    Doubles unsure;
    unsure.engine->lines[10] = {{times("dans", 4 * least), 90}};
    unsure.engine->confidence = {{10, LocalOCRCore::kUprightConfidence - 1}};
    unsure.read(automaticChoice({"Latin", "deu", "eng", "fra"}));
    EXPECT_EQ("eng", unsure.engine->loaded);
}

TEST(OCRPagePolicy, BadReadingWithoutLanguagesTriesTheDetectedScriptOnce) {
    // One script installed: a page that reads badly with the default language and
    // the script's models and shows no language is answered as the default
    // language read it, and the detector is asked only after those reads.
    Doubles d;
    d.engine->confidence = {{10, 40}};
    d.detector->answer = orientation(0, 15, "Ogham");  // a script no model reads
    ModelChoice choice = automaticChoice({"eng", "fra"});
    EXPECT_EQ("10 eng\n", d.read(choice));
    EXPECT_EQ((Strings{"eng", "eng+fra", "eng", "eng"}), d.engine->loads);
    EXPECT_EQ((std::vector<int>{10, 10}), d.engine->reads);
    EXPECT_EQ(std::vector<int>{10}, d.detector->asked);

    // Other scripts installed: the one detection serves both decisions.
    Doubles turned;
    turned.engine->confidence = {{10, 40}, {40, 90}};
    turned.detector->answer = orientation(90, 15, "Cyrillic");
    EXPECT_EQ("40 rus\n", turned.read(automaticChoice({"eng", "rus"})));
    EXPECT_EQ(Strings{"rus"}, turned.engine->loads);
    EXPECT_EQ(std::vector<int>{10}, turned.detector->asked);

    // A page that reads badly in a script no installed model reads is refused,
    // unless the detector is unsure of it.
    for (const auto& [scriptConfidence, answer] :
         std::vector<std::pair<double, std::string>>{{2, "refused: Greek"}, {1.9, "10 eng\n"}}) {
        Doubles greek;
        greek.engine->confidence = {{10, 40}};
        greek.detector->answer = orientation(0, 15, "Greek", scriptConfidence);
        EXPECT_EQ(answer, greek.readOrRefusal(automaticChoice({"eng"})));
    }
}

TEST(OCRPagePolicy, APictureThatReadsAsNothingIsReadOnceAndNeverRefused) {
    // A texture shows no line of text, read as it lies or turned; the detector
    // may still name a script for it, surely, and its lines may seem to run down.
    for (const ModelChoice& choice :
         {explicitModels("eng"), automaticChoice({"eng"}), automaticChoice({"Latin", "eng"})}) {
        Doubles d;
        d.engine->lines[10] = {{" ", 0}};
        d.engine->confidence = {{10, 0}};
        d.runDown = {10};
        d.detector->answer = orientation(90, 15, "Cyrillic", 15);
        EXPECT_EQ("", d.readOrRefusal(choice)) << choice.models.joined();
        EXPECT_EQ(std::vector<int>{10}, d.engine->reads) << choice.models.joined();
    }
    // A picture without writing (a star field) reads as marks and letters one or
    // two at a time: answered as nothing, and not read again turned or with other
    // models. A word of kLeastWordCharacters letters or digits, in any script, is
    // writing.
    const std::string marks = ". : e 7 a se re \u00b0 bd \u00ab \u201c4";
    struct Case {
        std::string text;
        bool writing;
    };
    const std::vector<Case> cases = {
        {marks, false},
        {marks + " abc", true},
        {marks + " 2024", true},
        {marks + " \u00e9t\u00e9", true},
        {"\u6587\u5b57\u5217", true},
        {marks + " a.b.c", false},
    };
    for (const Case& c : cases)
        for (const ModelChoice& choice :
             {explicitModels("eng"), automaticChoice({"Latin", "eng"})}) {
            SCOPED_TRACE(c.text + " " + choice.models.joined());
            Doubles d;
            d.engine->lines[10] = {{c.text, 30}};
            d.engine->confidence = {{10, 30}};
            // Writing that reads this badly would be turned as the detector says.
            if (!c.writing) d.detector->answer = orientation(180, 15, "Cyrillic", 15);
            EXPECT_EQ(c.writing ? c.text + "\n" : "", d.readOrRefusal(choice));
            if (!c.writing) {
                EXPECT_EQ(std::vector<int>{10}, d.engine->reads);
            }
        }
}

TEST(OCRPagePolicy, ImagesWithoutACredibleDensityAreReadAtTheAssumedOne) {
    for (const auto& [given, used] :
         std::vector<std::pair<int, int>>{{0, 144}, {69, 144}, {70, 70}, {300, 300}, {2401, 144}}) {
        Doubles d;
        d.read(explicitModels("eng"), given);
        EXPECT_EQ(std::vector<int>{used}, d.engine->resolutions) << given;
    }
}

TEST(OCRPagePolicy, ATextureOverTheBudgetIsReadSmallerAndEveryReadSharesTheDeadline) {
    Doubles d;
    d.smaller = LocalOCRCore::PageAtScale{marked(10), 4};
    d.levelled = {{10, 30}};
    d.engine->confidence = {{30, 40}, {40, 90}};
    d.detector->answer = orientation(90, 15);
    const auto before = Process::threadTime();
    EXPECT_EQ("40 eng\n", d.read(explicitModels("eng"), 300));
    EXPECT_EQ((std::vector<int>{30, 40}), d.engine->reads);  // levelled after the budget
    EXPECT_EQ((std::vector<int>{75, 75}), d.engine->resolutions);
    ASSERT_EQ(2u, d.engine->deadlines.size());
    EXPECT_EQ(d.engine->deadlines[0], d.engine->deadlines[1]);
    EXPECT_LE(before + LocalOCRCore::kRecognitionTimePerPage, d.engine->deadlines[0]);
    EXPECT_GE(Process::threadTime() + LocalOCRCore::kRecognitionTimePerPage,
              d.engine->deadlines[0]);
}

// A gray image of `width` x `height`, white but for the ink drawn by `ink(x, y)`.
RasterImage drawn(int width, int height, const std::function<bool(int, int)>& ink) {
    RasterImage image{width, height, 1, std::vector<uint8_t>(size_t(width) * size_t(height), 255)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (ink(x, y)) image.pixels[size_t(y) * size_t(width) + size_t(x)] = 0;
    return image;
}

TEST(OCRPageBudget, InkComponentsAreCountedSideBySide) {
    struct Case {
        const char* name;
        RasterImage image;
        int64_t components;
    };
    const std::vector<Case> cases = {
        {"blank", drawn(9, 9, [](int, int) { return false; }), 0},
        {"all ink", drawn(9, 9, [](int, int) { return true; }), 1},
        {"corners touch", drawn(4, 4, [](int x, int y) { return (x + y) % 2 == 0; }), 8},
        {"ring", drawn(5, 5, [](int x, int y) { return x == 0 || y == 0 || x == 4 || y == 4; }), 1},
        {"comb joined at the foot", drawn(9, 6, [](int x, int y) { return x % 2 == 0 || y == 5; }),
         1},
        {"U and its mirror joined",
         drawn(7, 5, [](int x, int y) { return x == 0 || x == 6 || (x == 3 && y < 4) || y == 4; }),
         1},
        {"2-pixel checkerboard", drawn(64, 64, [](int x, int y) { return (x / 2 + y / 2) % 2; }),
         64 * 64 / 8},
        {"dark RGB", RasterImage{2, 1, 3, {0, 0, 0, 255, 255, 255}}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.components, LocalOCRCore::inkComponents(c.image, 1 << 30)) << c.name;
    // Past the bound the count may stop early, above it.
    const RasterImage dots = drawn(200, 200, [](int x, int y) { return x % 2 == 0 && y % 2 == 0; });
    EXPECT_EQ(10'000, LocalOCRCore::inkComponents(dots, 1 << 30));
    EXPECT_GT(LocalOCRCore::inkComponents(dots, 100), 100);
}

TEST(OCRPageBudget, APageOverTheComponentBudgetIsHalvedUntilWithin) {
    // One-pixel dots two pixels apart: each is a component, and halving blurs them
    // to light gray.
    constexpr int64_t kBudget = LocalOCRCore::kMostComponentsPerPage;
    auto dots = [](int64_t count) {
        const int columns = 500;
        const int rows = static_cast<int>((count + columns - 1) / columns);
        return drawn(2 * columns, 2 * rows, [&](int x, int y) {
            return x % 2 == 0 && y % 2 == 0 && int64_t(y / 2) * columns + x / 2 < count;
        });
    };
    EXPECT_FALSE(LocalOCRCore::withinComponentBudget(dots(kBudget)).has_value());
    const std::optional<LocalOCRCore::PageAtScale> over =
        LocalOCRCore::withinComponentBudget(dots(kBudget + 1));
    ASSERT_TRUE(over);
    EXPECT_EQ(2, over->divisor);
    EXPECT_EQ(500, over->image.width);
    EXPECT_EQ(0, LocalOCRCore::inkComponents(over->image, 1 << 30));

    // Squares of 4 pixels stay apart at half and a quarter of their size, and blur
    // to gray at an eighth.
    const int side = 2048;
    const RasterImage squares =
        drawn(side, side, [](int x, int y) { return (x / 4 + y / 4) % 2 == 0; });
    ASSERT_GT(LocalOCRCore::inkComponents(squares, 1 << 30), kBudget);
    const std::optional<LocalOCRCore::PageAtScale> texture =
        LocalOCRCore::withinComponentBudget(squares);
    ASSERT_TRUE(texture);
    EXPECT_EQ(8, texture->divisor);
    EXPECT_LE(LocalOCRCore::inkComponents(texture->image, 1 << 30), kBudget);
}

TEST(OCRPageBudget, PrintThatWouldNotReadHalvedIsReadInStripsCutBetweenLines) {
    // Blocks of `tall` pixels, `wide` apart, in lines `tall` + 4 pixels apart: as
    // many components as letters of print that size.
    auto print = [](int tall, int width, int lines) {
        return drawn(width, lines * (tall + 4),
                     [=](int x, int y) { return x % 6 < 4 && y % (tall + 4) < tall; });
    };
    struct Case {
        const char* name;
        RasterImage page;
        int divisor;  // 1: read at its size
    };
    const std::vector<Case> cases = {
        // Letters 10 pixels tall would be 5 once halved: read at their size.
        {"small print", print(10, 1800, 230), 1},
        // Letters 20 pixels tall read halved, not at a quarter.
        {"larger print", print(20, 1800, 230), 2},
    };
    for (const Case& c : cases) {
        const int64_t count = LocalOCRCore::inkComponents(c.page, 1 << 30);
        ASSERT_GT(count, LocalOCRCore::kMostComponentsPerPage) << c.name;
        const LocalOCRCore::PageBudget budget = LocalOCRCore::budgetFor(c.page);
        EXPECT_EQ(c.divisor, budget.smaller ? budget.smaller->divisor : 1) << c.name;
        const int tall = c.name == std::string("small print") ? 10 : 20;
        const int pitch = (tall + 4) / c.divisor;
        ASSERT_EQ(size_t((count + LocalOCRCore::kComponentsPerStrip - 1) /
                         LocalOCRCore::kComponentsPerStrip),
                  budget.strips.size())
            << c.name;
        EXPECT_EQ(0, budget.strips.front()) << c.name;
        for (size_t i = 1; i < budget.strips.size(); ++i) {
            EXPECT_GT(budget.strips[i], budget.strips[i - 1]) << c.name;
            // In the gap between two lines, not through one.
            EXPECT_GE(budget.strips[i] % pitch, tall / c.divisor) << c.name << " cut " << i;
        }
    }
}

// A strip, or another reading of a page, starts only when the time left covers
// the layout analysis before its first word, which no deadline stops: the page's
// reading so far took that long before its first word.
TEST(OCRPagePolicy, StripsAreReadInOrderUntilThePageTimeIsSpent) {
    using std::chrono::hours;
    const RasterImage page{10, 4, 1, std::vector<uint8_t>(40, 255)};
    struct Case {
        const char* what;
        bool spent;              // the deadline now, else in an hour
        hours layout;            // what each reading takes before its first word
        std::vector<int> reads;  // heights of the images read
    };
    const Case cases[] = {
        {"time left", false, hours{0}, {1, 2, 1}},
        {"time spent", true, hours{0}, {1}},
        {"too little left for a layout", false, hours{2}, {1}},
    };
    for (const Case& c : cases) {
        Doubles d;
        d.engine->layout = c.layout;
        d.state.steps.withinBudget = [](const RasterImage&) {
            return LocalOCRCore::PageBudget{std::nullopt, {0, 1, 3}};
        };
        const LocalOCRCore::PageReading reading =
            LocalOCRCore::readPage(page, 300, explicitModels("eng"), d.state,
                                   Process::threadTime() + (c.spent ? hours{0} : hours{1}));
        // Each strip read once, as a page of its rows.
        EXPECT_EQ(c.reads, d.engine->heights) << c.what;
        EXPECT_EQ(d.engine->heights.size(), reading.lines.size()) << c.what;
        EXPECT_EQ(c.reads.size() == 3, reading.whole) << c.what;
    }
    // A page that reads badly lying on its side is read again turned only when
    // that reading's layout fits; otherwise it answers as read, not whole.
    for (const hours layout : {hours{0}, hours{2}}) {
        Doubles d;
        d.runDown = {10};
        d.engine->confidence[10] = 40;
        d.engine->layout = layout;
        const LocalOCRCore::PageReading reading = LocalOCRCore::readPage(
            marked(10), 300, explicitModels("eng"), d.state, Process::threadTime() + hours{1});
        EXPECT_EQ(layout == hours{0}, d.engine->reads.size() > 1) << layout.count();
        EXPECT_EQ(layout == hours{0}, reading.whole) << layout.count();
    }
}

TEST(OCRRecognition, LanguagesResolveToInstalledModels) {
    using Resolved = std::variant<std::string, OCRError>;  // models, or the refusal
    const Strings installed = RecognitionModels::installed().value_or(Strings{});
    for (const char* model : {"eng", "fra", "deu", "spa"})
        ASSERT_NE(installed.end(), std::find(installed.begin(), installed.end(), model)) << model;
    struct Case {
        Strings codes;
        Resolved resolved;
    };
    const std::vector<Case> cases = {
        {{"en-US"}, "eng"},
        {{"en-GB", "en_US", "EN-us", "eng"}, "eng"},
        {{"fr-CA", "en-US", "fr-FR"}, "fra+eng"},
        {{"de-AT", "es-419", "es_MX.UTF-8", "deu"}, "deu+spa"},
        {{"Latin"}, "Latin"},
        {{"en-US", "xx", "xx"}, OCRError::unsupportedLanguages({"xx", "xx"})},
        {{"osd", "en-", "eng+fra", "../eng", "tlh"},
         OCRError::unsupportedLanguages({"osd", "en-", "eng+fra", "../eng", "tlh"})},
    };
    for (const Case& c : cases) {
        Resolved resolved;
        try {
            resolved = LocalOCRCore::resolveLanguages(c.codes).models.joined();
        } catch (const OCRError& error) {
            resolved = error;
        }
        EXPECT_EQ(c.resolved, resolved) << c.codes[0];
    }
    const ModelChoice automatic = LocalOCRCore::resolveLanguages({});
    EXPECT_TRUE(automatic.automatic());
    EXPECT_EQ(installed, automatic.installed);
    EXPECT_EQ(Strings{"eng"}, automatic.fallback.names);
}

TEST(OCRRecognition, LinesAreJoinedAndTrimmed) {
    using Line = TextRecognizer::Line;
    struct Case {
        std::vector<Line> lines;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"  Hello"}, {std::nullopt}, {"World \xE2\x80\xA8"}}, "Hello\nWorld"},
        {{{std::nullopt}, {"only"}, {std::nullopt}}, "only"},
        {{{" \t"}, {"\n"}, {"\xC2\x85"}}, ""},
        {{{"one  two"}, {""}, {"six\nten"}}, "one  two\nsix\nten"},
        {{{"red\n \n\tsea"}, {" \xE2\x80\x83 "}, {"\r"}, {"sky"}}, "red\n\tsea\nsky"},
    };
    for (const Case& c : cases) {
        Doubles d;
        d.engine->lines[10] = c.lines;
        EXPECT_EQ(c.expected,
                  LocalOCRCore::recognize(marked(10), 0, explicitModels("eng"), d.state).text);
    }
}

TEST(OCRRecognition, EngineFailureIsARecognitionFailure) {
    Doubles d;
    d.engine->failing = {"eng"};
    auto errorOf = [&](const RasterImage& image) -> std::optional<OCRError> {
        try {
            LocalOCRCore::recognize(image, 0, explicitModels("eng"), d.state);
        } catch (const OCRError& error) {
            return error;
        }
        return std::nullopt;
    };
    EXPECT_EQ(OCRError::recognitionFailed("cannot load eng"), errorOf(marked(10)));
    EXPECT_EQ(OCRError::recognitionFailed("the image is empty"), errorOf(RasterImage{}));
}

TEST(OCRRecognition, RealReadingPastItsDeadlineKeepsWhatItRead) {
    const RasterImage page = OCRTestImages::raster({{"Morning river walk"}, 900, 200, 40});
    std::unique_ptr<TextRecognizer> engine = TextRecognizers::makeDefault();
    engine->load({{"eng"}});
    auto text = [&](TextRecognizer::Deadline deadline) {
        std::string joined;
        for (const auto& line : engine->read(page, 144, deadline).lines)
            joined += line.text.value_or("");
        return joined;
    };
    const auto now = Process::threadTime();
    EXPECT_EQ(std::string::npos, text(now).find("river"));  // stopped, not failed
    EXPECT_NE(std::string::npos, text(now + LocalOCRCore::kRecognitionTimePerPage).find("river"));
}

// Points the recognizer at a folder of its own while it lives: the installed
// models linked in, some replaced by copies cut short.
struct ModelFolder {
    TestSupport::TempDir dir;
    explicit ModelFolder(const Strings& damaged, const Strings& kept) {
        const std::string installed = RecognitionModels::folder();
        for (const auto& model : kept)
            std::filesystem::create_symlink(installed + "/" + model + ".traineddata",
                                            dir.file(model + ".traineddata"));
        for (const auto& model : damaged) {
            const std::string whole =
                TestSupport::readFile(installed + "/" + model + ".traineddata");
            TestSupport::writeFile(dir.file(model + ".traineddata"),
                                   std::string_view(whole).substr(0, whole.size() / 2));
        }
        RecognitionModels::setFolderForTests(dir.path());
    }
    ~ModelFolder() { RecognitionModels::setFolderForTests({}); }
};

TEST(OCRRecognition, ADamagedModelFailsTheRecognitionAndLeavesNothingBehind) {
    TestSupport::TempDir dir;
    const std::string path = dir.file("note.png");
    OCRTestImages::writeImage(path, {{"Morning river walk"}, 900, 200, 40});
    struct Case {
        const char* name;
        Strings damaged, kept, languages;
    };
    const std::vector<Case> cases = {
        {"named", {"eng"}, {"osd"}, {"en-US"}},
        {"second of two named", {"fra"}, {"eng", "osd"}, {"en-US", "fr-FR"}},
        {"first of two named", {"fra"}, {"eng", "osd"}, {"fr-FR", "en-US"}},
        {"no language", {"eng"}, {"osd"}, {}},
        {"no language, its fallback damaged", {"eng"}, {"osd", "fra"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ModelFolder folder(c.damaged, c.kept);
            try {
                const LocalOCRCore::Result result =
                    LocalOCRCore::recognizeText(path, c.languages, 1);
                ADD_FAILURE() << "answered " << result.text;
            } catch (const OCRError& error) {
                EXPECT_EQ(OCRError::Case::recognitionFailed, error.kind());
            }
        }
        // The next request, with the models whole, reads as if nothing happened.
        for (const Strings& languages : {Strings{}, Strings{"en-US"}})
            EXPECT_EQ("Morning river walk", LocalOCRCore::recognizeText(path, languages, 1).text);
    }
}

// Throws what it is given on every read.
struct ThrowingEngine : TextRecognizer {
    void load(const RecognitionModels::ModelSet&) override {}
    Reading read(const RasterImage&, int, Deadline) override { throw std::bad_alloc(); }
};

TEST(OCRRecognition, OutOfMemoryPassesThroughAndTheEnginesAreMadeAgain) {
    TestSupport::TempDir dir;
    const std::string path = dir.file("note.png");
    OCRTestImages::writeImage(path, {{"Morning river walk"}, 900, 200, 40});
    auto& shared = LocalOCRCore::sharedRecognitionState();
    shared = LocalOCRCore::makeRecognitionState();
    shared.recognizer = std::make_unique<ThrowingEngine>();
    // Not a recognizer failure with the exception's text: the worker answers it
    // with its fixed message.
    EXPECT_THROW(LocalOCRCore::recognizeText(path, {"en-US"}, 1), std::bad_alloc);
    EXPECT_EQ(nullptr, shared.recognizer);
    EXPECT_EQ("Morning river walk", LocalOCRCore::recognizeText(path, {"en-US"}, 1).text);
}

TEST(OCRRecognition, LanguageTagsNameTheirModels) {
    struct Case {
        const char* code;
        std::optional<std::string> model;
    };
    for (const Case& c : std::vector<Case>{{"en-US", "eng"},
                                           {"en", "eng"},
                                           {"EN-gb", "eng"},
                                           {"en_US.UTF-8", "eng"},
                                           {"de_DE@euro", "deu"},
                                           {"fr-CA", "fra"},
                                           {"pt-BR", "por"},
                                           {"nb-NO", "nor"},
                                           {"he", "heb"},
                                           {"zh", "chi_sim"},
                                           {"zh-Hans", "chi_sim"},
                                           {"zh-Hant", "chi_tra"},
                                           {"zh-TW", "chi_tra"},
                                           {"zh-HK", "chi_tra"},
                                           {"zh-Hans-HK", "chi_sim"},
                                           {"sr-Latn-RS", "srp_latn"},
                                           {"sr-Latn", "srp_latn"},
                                           {"sr", "srp"},
                                           {"en-Latn-US-x-private", "eng"},
                                           {"fra", "fra"},
                                           {"chi_sim", "chi_sim"},
                                           {"Latin", "Latin"},
                                           {"xx", "xx"},
                                           {"qq-US", std::nullopt},
                                           {"en--US", std::nullopt},
                                           {"../eng", std::nullopt},
                                           {"eng+fra", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(c.model, RecognitionModels::modelFor(c.code)) << c.code;
    // Scripts as the detector names them; the model is a code the client can
    // name a package for.
    for (const Case& c : std::vector<Case>{{"Cyrillic", "Cyrillic"},
                                           {"Greek", "Greek"},
                                           {"Han", "HanS"},
                                           {"Korean", "Hangul"},
                                           {"Latin", "Latin"},
                                           {"Ogham", std::nullopt},
                                           {"", std::nullopt}}) {
        EXPECT_EQ(c.model, RecognitionModels::modelForScript(c.code)) << c.code;
        if (c.model) {
            EXPECT_EQ(c.model, RecognitionModels::modelFor(*c.model));
            EXPECT_TRUE(RecognitionModels::debianPackage(*c.model)) << *c.model;
        }
    }
}
TEST(OCRRecognition, PageInAScriptNoInstalledModelReadsIsRefusedNamingTheModel) {
    const Strings installed = RecognitionModels::installed().value_or(Strings{});
    for (const char* model : {"Greek", "ell"})
        if (std::find(installed.begin(), installed.end(), model) != installed.end())
            GTEST_SKIP() << model << " is installed";
    TestSupport::TempDir dir;
    const std::string path = dir.file("μήνυμα.png");
    OCRTestImages::writeImage(path,
                              {{"Δεν υπάρχει διεύθυνση συσχετισμένη με το όνομα κόμβου",
                                "Η συμβολοσειρά των παραμέτρων δεν είναι κωδικοποιημένη σωστά",
                                "Η επεξεργασία της αίτησης είναι σε εξέλιξη"},
                               1224,
                               400,
                               32});
    try {
        const std::string text = LocalOCRCore::recognizeText(path, {}, 1).text;
        ADD_FAILURE() << "answered as text: " << text;
    } catch (const OCRError& error) {
        EXPECT_EQ(OCRError::unsupportedLanguages({"Greek"}), error);
    }
    // Languages sent are read as sent.
    EXPECT_NO_THROW(LocalOCRCore::recognizeText(path, {"en-US"}, 1));
}

TEST(OCRRecognition, EachModelSetReadsAsItsOwnWhateverWasLoadedBefore) {
    // More sets than the recognizer keeps loaded, and two whole-script models
    // over the bytes it keeps loaded (the second a copy of the first under another
    // name), each read again after the others, read as a recognizer that loaded
    // that set alone reads.
    const std::string installed = RecognitionModels::folder();
    ModelFolder folder({}, {"fra", "eng", "deu", "Latin", "spa"});
    std::filesystem::create_symlink(installed + "/Latin.traineddata",
                                    folder.dir.file("Cyrillic.traineddata"));
    const Strings sets{"fra", "eng", "Latin", "deu", "Cyrillic", "spa"};
    ASSERT_GT(sets.size(), kLoadedModelSets);
    auto bytes = [&](const std::string& model) {
        return static_cast<int64_t>(
            std::filesystem::file_size(installed + "/" + model + ".traineddata"));
    };
    ASSERT_LE(bytes("Latin") + bytes("eng") + bytes("fra"), kLoadedModelBytes);
    ASSERT_GT(2 * bytes("Latin"), kLoadedModelBytes);
    const RasterImage page = OCRTestImages::raster({{"Le château était très beau."}, 700, 120, 36});
    auto read = [&](TextRecognizer& engine, const std::string& model) {
        engine.load({{model}});
        std::string text;
        for (const auto& line :
             engine.read(page, 144, Process::threadTime() + std::chrono::seconds(60)).lines)
            text += line.text.value_or("");
        return text;
    };
    std::map<std::string, std::string> alone;
    for (const std::string& models : sets)
        alone[models] = read(*TextRecognizers::makeDefault(), models);
    EXPECT_NE(std::string::npos, alone["fra"].find("château")) << alone["fra"];
    EXPECT_NE(alone["fra"], alone["eng"]);
    std::unique_ptr<TextRecognizer> engine = TextRecognizers::makeDefault();
    for (int round = 0; round < 2; ++round)
        for (const std::string& models : sets)
            EXPECT_EQ(alone[models], read(*engine, models)) << models << " in round " << round;
}

TEST(OCRRecognition, FrenchPageReadsItsAccentsWithOrWithoutItsLanguage) {
    // With no language sent, the models come from the script the page shows; a
    // model of English alone reads "même" as "méme" and drops other accents.
    TestSupport::TempDir dir;
    const std::string path = dir.file("lettre.png");
    OCRTestImages::writeImage(
        path, {{"Le château était très beau, même en hiver.",
                "Nous sommes arrivés à la gare où attendait", "déjà notre frère avec sa voiture."},
               1100,
               400,
               36});
    for (const Strings& languages : {Strings{"fr-FR"}, Strings{}}) {
        const std::string text = LocalOCRCore::recognizeText(path, languages, 1).text;
        for (const char* word :
             {"château", "était", "très", "même", "arrivés", "où", "déjà", "frère"})
            EXPECT_NE(std::string::npos, text.find(word))
                << word << " with " << languages.size() << " languages: " << text;
    }
}

// The real recognizer, keeping the models it was asked to load.
class RecordingEngine : public TextRecognizer {
  public:
    Strings loads;
    void load(const RecognitionModels::ModelSet& models) override {
        loads.push_back(models.joined());
        engine_->load(models);
    }
    Reading read(const RasterImage& image, int resolution, Deadline deadline) override {
        return engine_->read(image, resolution, deadline);
    }

  private:
    std::unique_ptr<TextRecognizer> engine_ = TextRecognizers::makeDefault();
};

TEST(OCRRecognition, APageOfManyLinesReadsWithNoLanguageAsWithItsOwn) {
    // A page long enough to be told by a band of it is read with its language's
    // model after the band: the same text as with its language sent.
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> pages = {
        {"fr-FR",
         "fra",
         {"Le château était très beau, même en hiver.", "Nous sommes arrivés à la gare où",
          "attendait déjà notre frère avec sa voiture.", "Il faisait froid et la route était",
          "longue, mais personne ne se plaignait.", "Les enfants chantaient dans la voiture",
          "pendant que les parents parlaient de la", "maison qui les attendait au bout du",
          "chemin, près de la forêt et du lac.", "Le soir, nous avons dîné ensemble.",
          "La soupe était chaude et le pain frais.", "Après le repas, chacun est allé se",
          "coucher, fatigué mais très content."}},
        {"en-US",
         "eng",
         {"The castle was very beautiful, even in", "winter. We arrived at the station where",
          "our brother was already waiting with his", "car. It was cold and the road was long,",
          "but nobody complained about it at all.", "The children sang songs in the car while",
          "the parents talked about the house that", "was waiting for them at the end of the",
          "path, near the forest and the quiet lake.", "In the evening we had dinner together.",
          "The soup was hot and the bread was fresh.", "After the meal, everyone went to bed,",
          "tired but very happy with the day."}},
    };
    for (const auto& [tag, model, lines] : pages) {
        SCOPED_TRACE(tag);
        ASSERT_GE(lines.size(), size_t(LocalOCRCore::kSampledPageLines));
        const RasterImage page = OCRTestImages::raster({lines, 1300, 1400, 34});
        auto read = [&](const ModelChoice& choice, Strings* loads = nullptr) {
            auto* engine = new RecordingEngine;
            LocalOCRCore::RecognitionState state = LocalOCRCore::makeRecognitionState();
            state.recognizer.reset(engine);
            std::string text;
            for (const auto& line : LocalOCRCore::readPage(page, 144, choice, state).lines)
                text += line.text.value_or("") + "\n";
            if (loads) *loads = engine->loads;
            return text;
        };
        Strings loads;
        const std::string automatic = read(LocalOCRCore::resolveLanguages({}), &loads);
        EXPECT_EQ(read(LocalOCRCore::resolveLanguages({tag})), automatic);
        EXPECT_EQ("eng", loads.front());
        EXPECT_EQ(model, loads.back());
    }
}

TEST(OCRRecognition, BlocksApartGiveNoWhiteSpaceOnlyLines) {
    // Separate blocks come back from the recognizer with empty lines between them.
    TestSupport::TempDir dir;
    const std::string path = dir.file("blocks.png");
    OCRTestImages::writeImage(
        path, {{"Quarterly report for the northern office", "", "", "",
                "Revenue grew by twelve percent", "", "", "", "Name", "", "", "Rent 1200"},
               1000,
               900,
               30});
    const std::string text = LocalOCRCore::recognizeText(path, {"en-US"}, 1).text;
    EXPECT_EQ(
        "Quarterly report for the northern office\nRevenue grew by twelve percent\nName\nRent "
        "1200",
        text);
}

}  // namespace
