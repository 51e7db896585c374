// The one recognizer of the process, and the recognition of a single image.

#include <algorithm>
#include <exception>
#include <thread>

#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/RecognitionModels.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalOCRCoreInternal.h"

namespace LocalOCRCore {

namespace {

// The process-wide recognition state: empty until the first recognition, then
// kept for the life of the process.
struct SharedState {
    std::mutex lock;
    std::unique_ptr<RecognitionState> state;
};

SharedState& recognitionState() {
    static NoDestructor<SharedState> shared;  // outlives every thread that uses it
    return *shared;
}

// A recognizer failure becomes recognitionFailed with its description.
template <typename Body>
auto describingFailures(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const OCRError&) {
        throw;
    } catch (const std::exception& error) {
        throw OCRError::recognitionFailed(error.what());
    }
}

}  // namespace

RecognitionState::RecognitionState(std::unique_ptr<TextRecognizer> request)
    : request_(std::move(request)), defaultLanguages_(request_->defaultLanguages()) {}

std::string recognize(const RasterImage& image, int resolution,
                      const std::vector<std::string>& languages, RecognitionState& owned) {
    const bool differs = owned.requestedLanguages_ != languages;
    if (differs && !languages.empty()) {
        const std::vector<std::string> supported =
            describingFailures([&] { return owned.request().supportedLanguages(); });
        // A code is supported when it needs a model that one of the supported
        // entries needs too: "en-GB", "en_US" and "eng" all read with English.
        std::vector<std::string> models;
        for (const auto& entry : supported)
            if (std::optional<std::string> model = RecognitionModels::modelFor(entry))
                models.push_back(std::move(*model));
        std::vector<std::string> unsupported;
        for (const auto& code : languages) {
            const std::optional<std::string> model = RecognitionModels::modelFor(code);
            if (!model || std::find(models.begin(), models.end(), *model) == models.end())
                unsupported.push_back(code);
        }
        if (!unsupported.empty()) throw OCRError::unsupportedLanguages(std::move(unsupported));
    }
    if (differs) {
        // The recognizer runs on the CPU alone, so there is no device to choose.
        describingFailures([&] {
            owned.request().setLanguages(languages.empty() ? owned.defaultLanguages() : languages,
                                         languages.empty());
        });
        owned.requestedLanguages_ = languages;
    }

    const std::vector<TextRecognizer::Observation> observations =
        describingFailures([&] { return owned.request().perform(image, resolution); });
    std::string joined;
    for (const auto& observation : observations) {
        if (!observation.text) continue;
        std::string text = *observation.text;
        if (!Unicode::isValidUTF8(text)) text = Unicode::latin1ToUTF8(text);
        // Lines holding only white space (table rules, empty cells, the gaps
        // between blocks) carry no text; they are dropped, also inside a line.
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (!Unicode::trimWhiteSpace(line).empty()) {
                if (!joined.empty()) joined += '\n';
                joined += line;
            }
            start = end + 1;
        }
    }
    return std::string(Unicode::trimWhiteSpace(joined));
}

std::string recognizeWithSharedState(const RasterImage& image, int resolution,
                                     const std::vector<std::string>& languages) {
    SharedState& shared = recognitionState();
    std::lock_guard<std::mutex> hold(shared.lock);
    if (!shared.state)
        shared.state = std::make_unique<RecognitionState>(TextRecognizers::makeDefault());
    return recognize(image, resolution, languages, *shared.state);
}

void runSeparately(const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread unit([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    unit.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace LocalOCRCore
