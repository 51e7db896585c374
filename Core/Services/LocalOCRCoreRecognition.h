#pragma once

// The one recognizer of the process, the languages of a recognition, and the
// reading of a single page.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Platform/OrientationDetector.h"
#include "Core/Platform/PagePreprocessor.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/RasterImage.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/TextRecognizer.h"
#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/LocalOCRCorePageBudget.h"

namespace LocalOCRCore {

using RecognitionModels::ModelSet;

// The language a parent names most, read when a page's script has no installed
// model, and the one the warm-up prepares.
inline constexpr std::string_view kDefaultLanguage = "en-US";

// With no language sent, a band of a page read with the default language tells
// the page's language, and the page is read with that language's model: a
// script's whole-script model reads lines taller, against more letters, at about
// 1.7 times a language model's time. The band is kSampleBandLines lines of text,
// and at least kSampleBandParts of the page's height, where ink changes most
// along the rows; a page shorter than kSampledPageLines lines is read whole
// instead.
inline constexpr int kSampleBandLines = 2;
inline constexpr int kSampleBandParts = 40;
inline constexpr int kSampledPageLines = 12;
// A band that shows fewer words than this is too little to tell a language; the
// page is then read whole with the default language.
inline constexpr size_t kMinimumSampleWords = 15;
// A language is told when at least this many words of a reading are common words
// of it (a word common to several languages counting for each in share), and
// kLanguageMargin times as many as of any other language.
inline constexpr int kMinimumLanguageWords = 3;
inline constexpr int kLanguageMargin = 2;

// A page read with the model of the language its words show is read again with
// the script's models when at least kWeakLines of its lines, and kWeakLineShare
// of them, read kWeakLineGap points less surely than its surest quarter: a part
// in another language of the script, whose letters the first model lacks.
inline constexpr int kWeakLines = 2;
inline constexpr double kWeakLineShare = 0.125;
inline constexpr int kWeakLineGap = 8;

// A reading shows writing when one of its words holds at least this many letters
// or digits: a picture without writing (a star field, paper grain, a texture)
// reads as marks and letters one or two at a time, and is answered as no text.
inline constexpr int kLeastWordCharacters = 3;

// The models one recognition reads with, resolved from the codes sent.
struct ModelChoice {
    // The models the codes name, in their order and without repeats; empty when
    // no code was sent: the models are then chosen per page from the script it
    // shows.
    ModelSet models;
    // For the choice per page: the installed models, the ones read with when no
    // installed model writes the page's script, and whether any installed model
    // writes a script other than the one most pages are written in.
    std::vector<std::string> installed;
    ModelSet fallback;
    bool otherScripts = false;

    bool automatic() const { return models.empty(); }
};

// Resolves trimmed language codes against the installed models. Throws OCRError:
// unsupportedLanguages with the codes whose model is not installed (in order,
// repeats kept), recognitionFailed when the models cannot be listed.
ModelChoice resolveLanguages(const std::vector<std::string>& codes);

// The codes of one recognition, resolved once, on the first read: a file none of
// whose pages can be drawn reads nothing and so never refuses its languages.
class Languages {
  public:
    explicit Languages(std::vector<std::string> codes) : codes_(std::move(codes)) {}
    // Throws as resolveLanguages.
    const ModelChoice& models() {
        if (!resolved_) resolved_ = resolveLanguages(codes_);
        return *resolved_;
    }

  private:
    std::vector<std::string> codes_;
    std::optional<ModelChoice> resolved_;
};

// The processor time one page may take to read; past it, the page is answered
// with the words read until then. The densest page we render (6-point print)
// takes about 7 s.
inline constexpr std::chrono::seconds kRecognitionTimePerPage{15 * Process::kProcessorTimeScale};

// Mean word confidence at or above which a reading is sure: upright text reads
// at about 96, text on its side or upside down at about 40.
inline constexpr int kUprightConfidence = 70;

// A page whose best reading is less sure than this read none of its lines as
// text (text on its side reads at about 40; a page turned by 20 degrees or more,
// unlevelled, reads as nothing): when it shows lines of print, it is answered
// as not read whole rather than as a page without text.
inline constexpr int kReadConfidence = 50;

// Of two sure readings of a page, the one turned upright is kept when it is at
// most kSureConfidenceSlack points less sure and finds at least kSureTextShare of
// the printed characters of the other. Within them, two readings of one page
// differ by the marks (bullets, rules) one takes for characters and the other
// does not; the page turned upright reads its lines in order.
inline constexpr int kSureConfidenceSlack = 2;
inline constexpr double kSureTextShare = 0.9;

// The steps a page may take before it is read, chosen at run time so that tests
// can drive each decision of readPage without images that show it.
struct PageSteps {
    // The page made small enough for layout analysis, or cut into strips.
    std::function<PageBudget(const RasterImage&)> withinBudget = budgetFor;
    // A photographed sheet flattened; nothing when the image shows none.
    std::function<std::optional<RasterImage>(const RasterImage&)> flattenedPhoto =
        PagePreprocessor::flattenedPhoto;
    // The page with uneven light evened out; nothing when its light is even.
    std::function<std::optional<RasterImage>(const RasterImage&)> evened = PagePreprocessor::evened;
    // The page levelled; nothing when it is level or its skew cannot be measured.
    std::function<std::optional<RasterImage>(const RasterImage&)> deskewed =
        PagePreprocessor::deskewed;
    // Whether the page's lines of print run up and down: it lies on its side.
    std::function<bool(const RasterImage&)> linesRunDown = PagePreprocessor::linesRunDown;
    // The image turned clockwise by a multiple of 90 degrees.
    std::function<RasterImage(const RasterImage&, int)> turned = PagePreprocessor::turned;
    // Whether the page shows lines of print at any angle.
    std::function<bool(const RasterImage&)> showsLinesOfPrint = PagePreprocessor::showsLinesOfPrint;
};

// The engines every recognition uses: one per process (made on first use), or one
// per test around doubles.
struct RecognitionState {
    std::unique_ptr<TextRecognizer> recognizer;
    std::unique_ptr<OrientationDetector> orientation;
    PageSteps steps;
};

// The real engines.
RecognitionState makeRecognitionState();

// The state recognizeWithSharedState() reads with: made on first use, and made
// again after a failure that was not the recognizer's own (out of memory). Tests
// put doubles in it.
RecognitionState& sharedRecognitionState();

// One page's reading; `whole` false when something the page shows was left
// unread: a deadline stopped it, strips of it were not read, or it shows lines
// of print that no reading made out (kReadConfidence).
struct PageReading {
    std::vector<TextRecognizer::Line> lines;
    bool whole = true;
    // What its kept reading took before its first word (TextRecognizer::Reading).
    std::chrono::nanoseconds layout{0};
};

// The lines of one page as they read best: flattened when photographed, or its
// light evened out when uneven, levelled, read with the chosen models (a changed
// page that reads badly is read again as it came, levelled, and kept only when
// it reads at least as well), and when it reads badly, read again turned upright
// or with the models of the script it shows, whichever the detector finds; the
// second reading is kept only when it reads better. A page whose lines run down
// is read again turned a quarter however well it reads (the detector's guess
// first, the other way too when that reads badly), and kept turned when that
// reading is nearly as sure and finds nearly as much text (kSureConfidenceSlack,
// kSureTextShare). `resolution` is the image's dots per inch (0 when unknown).
// Throws TextRecognizerError; with no language sent,
// OCRError::unsupportedLanguages naming the model of a script the page is
// believed to be written in when none is installed.
// A page too dense to read whole at a scale where its print reads is read in
// strips (budgetFor), one after the other, each as a page.
PageReading readPage(const RasterImage& image, int resolution, const ModelChoice& choice,
                     RecognitionState& state,
                     TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// The steps of readPage, each on the page's state, in their order.

// How the models a page with no language sent is read with were chosen.
enum class ModelsFrom {
    Script,  // by the script the page shows
    Band,    // by the language a band shows, which the whole page may not
    Page,    // by the language the whole page shows
    Guess,   // the default language, for a page that read badly: it may lie on its
             // side, and tells its language once upright
};

// A page as readPage takes it through its steps.
struct PageState {
    const RasterImage* source = nullptr;  // the page (or strip) as it came
    // The page made smaller for layout analysis, when it had to be.
    std::optional<PageAtScale> budgeted;
    // The page flattened or evened out (`changed`), and levelled.
    std::optional<RasterImage> straight;
    bool changed = false;
    int dpi = 0;  // of the page read
    TextRecognizer::Deadline deadline{};
    // The detector's answer, once asked: it runs at most once per page.
    std::optional<std::optional<PageOrientation>> detected;
    // The models of the reading, the script they write and how they were chosen.
    ModelSet readWith;
    std::string_view readScript;
    ModelsFrom from = ModelsFrom::Script;
    TextRecognizer::Reading reading;

    // The page at the scale it is read.
    const RasterImage& whole() const { return budgeted ? budgeted->image : *source; }
    // The page as it is read: changed and levelled where a step did.
    const RasterImage& current() const { return straight ? *straight : whole(); }
};

// The page (made `smaller` for the budget, when it was), flattened when
// photographed, else its light evened out when uneven, and levelled; nothing
// read yet. The steps act only when sure, so the changed page is read first.
// `dpi` is the resolution of `image`.
PageState preparedPage(const RasterImage& image, int dpi, TextRecognizer::Deadline deadline,
                       std::optional<PageAtScale> smaller, const PageSteps& steps);

// The first reading: with the models sent, or with no language sent, in the
// language a band of the page shows (see chooseModels).
void readFirst(PageState& page, const ModelChoice& choice, RecognitionState& state);

// A changed page that reads badly may have lost what the step cut or whitened:
// the page as it came, only levelled, is read and kept when it reads better.
// True when it was read.
bool readAsItCame(PageState& page, RecognitionState& state);

// A page that reads badly, or whose lines run down, read again turned upright or
// with the models of the script it shows; the reading that reads best is kept.
void readAgainIfUnsure(PageState& page, const ModelChoice& choice, RecognitionState& state);

// One page's text (readPage's lines joined by line feeds, lines of white space
// dropped, trimmed), and whether the page was read whole.
struct PageText {
    std::string text;
    bool whole = true;

    bool operator==(const PageText&) const = default;
};

// The text of one image, as PageText. Throws OCRError (recognitionFailed) for a failure of the
// recognizer; any other exception (std::bad_alloc) passes through.
PageText recognize(const RasterImage& image, int resolution, const ModelChoice& choice,
                   RecognitionState& state,
                   TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// recognize() on `state`, made first when empty, and emptied after a failure
// that was not the recognizer's own (out of memory), so that the next
// recognition makes its engines again.
PageText recognizeWithState(RecognitionState& state, const RasterImage& image, int resolution,
                            const ModelChoice& choice,
                            TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// recognizeWithState() on sharedRecognitionState(). The caller holds the compute lock.
PageText recognizeWithSharedState(const RasterImage& image, int resolution,
                                  const ModelChoice& choice,
                                  TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

}  // namespace LocalOCRCore
