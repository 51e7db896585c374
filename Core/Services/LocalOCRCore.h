#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace LocalOCRCore {

// Text, page counts and flags of one recognition.
struct Result {
    std::string text;
    int64_t totalPages = 0;
    int64_t processedPages = 0;
    bool pageLimitReached = false;
    bool outputTruncated = false;
    bool hasRecognizedText = false;

    bool operator==(const Result&) const = default;
};

// Why a recognition or preparation was refused or failed. Each case carries one
// payload: a text, or for unsupportedLanguages the list of codes.
class OCRError : public std::exception {
public:
    enum class Case : uint8_t {
        fileNotFound,
        directory,
        unsupportedFile,
        unreadableImage,
        unreadablePDF,
        unsupportedLanguages,
        recognitionFailed,
    };

    static OCRError fileNotFound(std::string path) { return {Case::fileNotFound, std::move(path)}; }
    static OCRError directory(std::string path) { return {Case::directory, std::move(path)}; }
    static OCRError unsupportedFile(std::string name) {
        return {Case::unsupportedFile, std::move(name)};
    }
    static OCRError unreadableImage(std::string name) {
        return {Case::unreadableImage, std::move(name)};
    }
    static OCRError unreadablePDF(std::string name) { return {Case::unreadablePDF, std::move(name)}; }
    static OCRError unsupportedLanguages(std::vector<std::string> codes) {
        return {Case::unsupportedLanguages, std::move(codes)};
    }
    static OCRError recognitionFailed(std::string message) {
        return {Case::recognitionFailed, std::move(message)};
    }

    Case kind() const { return case_; }
    // The text payload; empty for unsupportedLanguages.
    const std::string& text() const;
    // The code list payload; empty for every other case.
    const std::vector<std::string>& codes() const;

    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const OCRError& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }

private:
    using Payload = std::variant<std::string, std::vector<std::string>>;
    OCRError(Case c, Payload p);

    Case case_;
    Payload payload_;
    std::string description_;
};

// The case name as written in JSON ("fileNotFound", ...); and back (false if none).
const char* caseName(OCRError::Case c);
bool caseFromName(std::string_view name, OCRError::Case& out);

// Recognizes the image or PDF at `at` (an absolute path). Normalizes the
// languages and the page budget, then runs the whole file under the compute lock
// on its own thread, which the caller waits for. Throws OCRError.
Result recognizeText(const std::string& at, const std::vector<std::string>& languages,
                     int64_t maxPages);

// Single-flight gate for the recognizer warm-up: one run for all concurrent
// callers, an instant answer after a success, a fresh run after a failure.
class OCRPreparationCoordinator {
public:
    using Work = std::function<void()>;          // throws on failure
    using IsStillReady = std::function<bool()>;  // asked only while ready

    OCRPreparationCoordinator(Work work, IsStillReady isStillReady);
    ~OCRPreparationCoordinator();
    OCRPreparationCoordinator(const OCRPreparationCoordinator&) = delete;
    OCRPreparationCoordinator& operator=(const OCRPreparationCoordinator&) = delete;

    // Returns once a run has succeeded (now or earlier). Rethrows the error of the
    // run it waited for, or throws Cancelled when `cancel` is requested.
    void prepare(std::stop_token cancel = {});

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Thrown by OCRPreparationCoordinator::prepare for a cancelled caller.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

// The process-wide coordinator that the worker's `prepare` requests go through.
OCRPreparationCoordinator& inboxPreparation();

}  // namespace LocalOCRCore
