// Recognition of one image: language validation and configuration against a
// recognizer double, text assembly, and the real recognizer's languages.

#include <gtest/gtest.h>

#include <optional>

#include "Core/Platform/RecognitionModels.h"
#include "Core/Services/LocalOCRCoreInternal.h"
#include "Tests/Support/OCRTestImages.h"
#include "Tests/Support/TestSupport.h"

namespace {

using LocalOCRCore::OCRError;
using Strings = std::vector<std::string>;

// Stands in where the real recognizer cannot show a case: a fixed supported
// list, a failing language query, lines without a candidate.
class FakeRecognizer : public TextRecognizer {
  public:
    Strings supported{"en-US", "fr-FR"};
    bool failQuery = false;
    std::vector<Observation> observations;
    int queries = 0;
    int configurations = 0;
    Strings configured;
    bool automatic = false;

    Strings defaultLanguages() const override { return {"en-US"}; }
    Strings supportedLanguages() const override {
        ++const_cast<FakeRecognizer*>(this)->queries;
        if (failQuery) throw TextRecognizerError("language list unavailable");
        return supported;
    }
    void setLanguages(const Strings& languages, bool automatically) override {
        ++configurations;
        configured = languages;
        automatic = automatically;
    }
    std::vector<Observation> perform(const RasterImage&, int) override { return observations; }
};

struct Fixture {
    FakeRecognizer* fake = new FakeRecognizer;
    LocalOCRCore::RecognitionState state{std::unique_ptr<TextRecognizer>(fake)};
    RasterImage image{1, 1, 1, {255}};

    std::optional<OCRError> run(const Strings& languages) {
        try {
            LocalOCRCore::recognize(image, 0, languages, state);
            return std::nullopt;
        } catch (const OCRError& error) {
            return error;
        }
    }
};

TEST(OCRRecognition, ValidatesAndConfiguresOnlyWhenTheListChanges) {
    struct Step {
        Strings languages;
        std::optional<OCRError> error;
        int queries;         // supported-language queries made by this call
        int configurations;  // configurations made by this call
        std::optional<Strings> requestedAfter;
    };
    const std::vector<Step> steps = {
        {{}, std::nullopt, 0, 1, Strings{}},
        {{}, std::nullopt, 0, 0, Strings{}},
        {{"en-US", "xx", "xx"}, OCRError::unsupportedLanguages({"xx", "xx"}), 1, 0, Strings{}},
        {{"en-GB", "de-AT", "fr_CA", "de"},
         OCRError::unsupportedLanguages({"de-AT", "de"}),
         1,
         0,
         Strings{}},
        {{"en-US"}, std::nullopt, 1, 1, Strings{"en-US"}},
        {{"en-US"}, std::nullopt, 0, 0, Strings{"en-US"}},
        {{"en-US", "fr-FR"}, std::nullopt, 1, 1, Strings{"en-US", "fr-FR"}},
        {{"fr-FR", "en-US"}, std::nullopt, 1, 1, Strings{"fr-FR", "en-US"}},
        {{}, std::nullopt, 0, 1, Strings{}},
    };
    Fixture f;
    EXPECT_FALSE(f.state.requestedLanguages());
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const int queries = f.fake->queries, configurations = f.fake->configurations;
        EXPECT_EQ(step.error, f.run(step.languages)) << "step " << i;
        EXPECT_EQ(step.queries, f.fake->queries - queries) << "step " << i;
        EXPECT_EQ(step.configurations, f.fake->configurations - configurations) << "step " << i;
        EXPECT_EQ(step.requestedAfter, f.state.requestedLanguages()) << "step " << i;
    }
}

TEST(OCRRecognition, EmptyListConfiguresTheDefaultsWithAutomaticDetection) {
    Fixture f;
    f.run({});
    EXPECT_EQ(Strings{"en-US"}, f.fake->configured);
    EXPECT_TRUE(f.fake->automatic);
    f.run({"fr-FR"});
    EXPECT_EQ(Strings{"fr-FR"}, f.fake->configured);
    EXPECT_FALSE(f.fake->automatic);
}

TEST(OCRRecognition, FailingLanguageQueryIsARecognitionFailure) {
    Fixture f;
    f.fake->failQuery = true;
    EXPECT_EQ(OCRError::recognitionFailed("language list unavailable"), f.run({"en-US"}));
    EXPECT_FALSE(f.state.requestedLanguages());
    f.fake->failQuery = false;
    EXPECT_EQ(std::nullopt, f.run({"en-US"}));
}

TEST(OCRRecognition, LinesAreJoinedAndTrimmed) {
    using Observation = TextRecognizer::Observation;
    struct Case {
        std::vector<Observation> observations;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"  Hello"}, {std::nullopt}, {"World \xE2\x80\xA8"}}, "Hello\nWorld"},
        {{{std::nullopt}, {"only"}, {std::nullopt}}, "only"},
        {{{" \t"}, {"\n"}, {"\xC2\x85"}}, ""},
        {{{"a  b"}, {""}, {"c\nd"}}, "a  b\nc\nd"},
        {{{"x\n \n\ty"}, {" \xE2\x80\x83 "}, {"\r"}, {"z"}}, "x\n\ty\nz"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.fake->observations = c.observations;
        EXPECT_EQ(c.expected, LocalOCRCore::recognize(f.image, 0, {}, f.state));
    }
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
                                           {"zh-Hans-HK", "chi_sim"},
                                           {"sr-Latn-RS", "srp_latn"},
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
}

TEST(OCRRecognition, InstalledModelsDecideWhichTagsAreSupported) {
    std::unique_ptr<TextRecognizer> recognizer = TextRecognizers::makeDefault();
    const Strings supported = recognizer->supportedLanguages();
    for (const char* model : {"eng", "fra", "deu", "spa"})
        EXPECT_NE(supported.end(), std::find(supported.begin(), supported.end(), model)) << model;
    for (const char* model : {"osd", "equ"})
        EXPECT_EQ(supported.end(), std::find(supported.begin(), supported.end(), model)) << model;
    EXPECT_EQ(Strings{"en-US"}, recognizer->defaultLanguages());

    LocalOCRCore::RecognitionState state(std::move(recognizer));
    const RasterImage blank{8, 8, 1, std::vector<unsigned char>(64, 255)};
    for (const char* code : {"en",    "en-GB",  "en_US",       "EN-us", "fr-CA",   "fr-FR", "de-AT",
                             "de-CH", "es-419", "es_MX.UTF-8", "eng",   "deu",     "osd",   "xx",
                             "it-IT", "ko",     "zh-Hant",     "en-",   "eng+fra", "tlh"}) {
        const std::string model = RecognitionModels::modelFor(code).value_or("");
        const bool installed =
            !model.empty() && model != "osd" &&
            std::find(supported.begin(), supported.end(), model) != supported.end();
        std::optional<OCRError> error;
        try {
            LocalOCRCore::recognize(blank, 0, {code}, state);
        } catch (const OCRError& e) {
            error = e;
        }
        EXPECT_EQ(installed ? std::nullopt : std::optional(OCRError::unsupportedLanguages({code})),
                  error)
            << code;
    }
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
