#pragma once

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
#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/RasterImage.h"
#include "Core/Platform/TextRecognizer.h"
#include "Core/Services/CostLimits.h"
#include "Core/Services/LocalOCRCore.h"

// The pieces of recognition behind the module's entry, built into
// libquenly_ocr.so with hidden visibility: open to the recognition code and its
// tests (which compile the same objects in), never to the worker.
namespace LocalOCRCore {

// Recognizes the image or PDF at `at` (an absolute path). Normalizes the
// languages and the page budget, then runs the whole file.
// `pages` chooses the pages of a PDF; the budget counts the pages visited.
// Throws OCRError.
Result recognizeText(const std::string& at, const std::vector<std::string>& languages,
                     int64_t maxPages, const PageSelection& pages = {});

// Limits of one file recognition.
inline constexpr int64_t kMinimumPages = 1;
inline constexpr int64_t kMaximumPages = 100;
inline constexpr int64_t kOutputLimit = 50'000;  // characters
inline constexpr int kPageRenderBound = 4096;    // pixels, longest side
inline constexpr double kPageScaleCap = 2.0;

// The blocking body of recognizeText, for a resolved path, trimmed languages and a
// clamped budget.
Result recognizeTextSynchronously(const std::string& at, const std::vector<std::string>& languages,
                                  int64_t maxPages, const PageSelection& pages = {});

// The selected pages of an opened PDF of at least one page, up to `maxPages` of
// them: each under its header with its page number, recognized, or a placeholder
// when it has no text or cannot be rendered. The rest of
// recognizeTextSynchronously for a PDF.
Result recognizePages(const PdfDocument& document, const std::vector<std::string>& languages,
                      int64_t maxPages, const PageSelection& pages = {},
                      TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// Called with the path of an image after its checks by path and before it is
// opened; tests change the file there. Unset in the worker.
inline std::function<void(const std::string&)> beforeImageOpen;

// Cuts valid UTF-8 `text` to its first kOutputLimit characters; true when it was cut.
bool cutToOutputLimit(std::string& text);

// Pixel size of a page rendered for recognition: its longest side bounded, never
// above twice its size in points. Nothing for an empty or invalid media box.
struct PageRenderSize {
    int width = 0;
    int height = 0;
    double scale = 0;
};
std::optional<PageRenderSize> pageRenderSize(double width, double height);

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

// The models one recognition reads with, resolved from the codes sent.
struct ModelChoice {
    // The models the codes name, in their order and without repeats ("eng+fra");
    // empty when no code was sent: the models are then chosen per page from the
    // script it shows.
    std::string models;
    // For the choice per page: the installed models, the ones read with when no
    // installed model writes the page's script, and whether any installed model
    // writes a script other than the one most pages are written in.
    std::vector<std::string> installed;
    std::vector<std::string> fallback;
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

// The recognizer's layout analysis takes time in proportion to the dark
// components a page shows, whether or not they are letters: a 4096 x 4096
// checkerboard of 2-pixel squares (2,097,152 of them) held it 60 to 100 s and
// 800 MB on a busy machine, of 8-pixel squares (131,072) 3 s. Pages of text show
// far fewer: 1,000 to 2,000 for a
// page of prose scanned or photographed, 15,000 for the densest page we render
// (6-point print at twice its size). A page showing more is read at half its
// size, again until it shows no more (at most a sixteenth): a fine texture blurs
// to gray, and large print stays readable.
inline constexpr int64_t kMostComponentsPerPage = 60'000;

// The dark components of an image (its pixels below mid-gray, joined side by side,
// not corner to corner); once more than `stopAbove` are certain, a number above
// it, without looking further.
int64_t inkComponents(const RasterImage& image, int64_t stopAbove);

// An image made smaller, and by how much each side was divided.
struct PageAtScale {
    RasterImage image;
    int divisor = 1;
};

// The image halved until it shows at most kMostComponentsPerPage components;
// nothing when it shows no more already.
std::optional<PageAtScale> withinComponentBudget(const RasterImage& image);

// The processor time one page may take to read; past it, the page is answered
// with the words read until then. The densest page we render (6-point print)
// takes about 7 s.
inline constexpr std::chrono::seconds kRecognitionTimePerPage{15};

// The processor time one recognition may take, its pages together (their
// drawing included), from the one table of costs. Once it is spent, the page
// being read answers with the words read so far and no further page is read.
inline constexpr std::chrono::milliseconds kRecognitionTimeFloor = CostLimits::recognitionTimeFloor;
inline constexpr std::chrono::milliseconds kRecognitionTimePerKiB =
    CostLimits::recognitionTimePerKiB;
std::chrono::nanoseconds recognitionTimeFor(int64_t fileBytes);

// Mean word confidence at or above which a reading is sure: upright text reads
// at about 96, text on its side or upside down at about 40.
inline constexpr int kUprightConfidence = 70;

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
    // The page made small enough for layout analysis; nothing when it is.
    std::function<std::optional<PageAtScale>(const RasterImage&)> withinBudget =
        withinComponentBudget;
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
std::vector<TextRecognizer::Line> readPage(
    const RasterImage& image, int resolution, const ModelChoice& choice, RecognitionState& state,
    TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// The text of one image: readPage's lines joined by line feeds, lines of white
// space dropped, trimmed. Throws OCRError (recognitionFailed) for a failure of the
// recognizer; any other exception (std::bad_alloc) passes through.
std::string recognize(const RasterImage& image, int resolution, const ModelChoice& choice,
                      RecognitionState& state,
                      TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// recognize() on sharedRecognitionState().
std::string recognizeWithSharedState(
    const RasterImage& image, int resolution, const ModelChoice& choice,
    TextRecognizer::Deadline until = TextRecognizer::Deadline::max());

// The recognizer warm-up: draws the known caption and recognizes it. Throws
// OCRError when the caption does not come back.
void warmUp();

// Whether `text` holds `word`, letter case aside.
bool containsIgnoringCase(std::string_view text, std::string_view word);

// Gate in front of the recognizer warm-up: after a success later callers return
// at once, after a failure the next caller runs it again. One caller at a time:
// the worker asks one request at a time.
class PreparationGate {
  public:
    using Work = std::function<void()>;  // throws on failure

    explicit PreparationGate(Work work) : work_(std::move(work)) {}

    // Returns once a run has succeeded, now or earlier; rethrows the error of a
    // run that fails.
    void prepare();

  private:
    Work work_;
    bool ready_ = false;
};

// The worker's `prepare` request: warmUp() through the process's one gate.
void prepareRecognizer();

}  // namespace LocalOCRCore
