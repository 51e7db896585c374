// The recognizer warm-up and the gate in front of it.

#include "Core/Platform/CaptionRenderer.h"
#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRCoreInternal.h"

namespace LocalOCRCore {

namespace {

constexpr const char* kCouldNotInitialize = "Could not initialize local text recognition.";
constexpr const char* kDidNotComplete = "Local text recognition initialization did not complete.";
constexpr const char* kCaptionWord = "Quenly";

CaptionRenderer::Caption warmUpCaption() {
    CaptionRenderer::Caption caption;
    caption.text = "Quenly local text recognition";
    caption.fontFamily = "Helvetica";
    caption.fontSize = 28;
    caption.width = 600;
    caption.height = 120;
    caption.x = 20;
    caption.y = 50;
    return caption;
}

// The caption is drawn at one pixel per point.
constexpr int kCaptionResolution = 72;

}  // namespace

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return Unicode::containsIgnoringCase(text, word);
}

void warmUp() {
    std::optional<RasterImage> image = CaptionRenderer::render(warmUpCaption());
    if (!image) throw OCRError::recognitionFailed(kCouldNotInitialize);
    // The models of a named language: those chosen per page for requests that
    // name none are larger, and load when such a request first needs them.
    const std::string text = recognizeWithSharedState(
        *image, kCaptionResolution, resolveLanguages({std::string(kDefaultLanguage)}));
    if (!containsIgnoringCase(text, kCaptionWord))
        throw OCRError::recognitionFailed(kDidNotComplete);
}

void PreparationGate::prepare() {
    if (ready_) return;
    work_();
    ready_ = true;
}

void prepareRecognizer() {
    // Made once and never destroyed, like the recognizer it prepares.
    static NoDestructor<PreparationGate> gate(warmUp);
    gate->prepare();
}

}  // namespace LocalOCRCore
