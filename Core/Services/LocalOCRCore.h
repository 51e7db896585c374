#pragma once

// The recognition records as they travel on the wire, built into quenly_wire, which the
// client links: Result and OCRError (the worker and protocol make, catch and encode it
// without loading recognition). The worker loads recognition through
// LocalOCRCoreModule.h; the rest, LocalOCRCoreInternal.h, is built into libquenly_ocr.so,
// which exports only kModuleEntry.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Core/Services/PageSelection.h"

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
class [[gnu::visibility("default")]] OCRError : public std::exception {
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

    static OCRError fileNotFound(std::string path) {
        return {Case::fileNotFound, std::move(path)};
    }
    static OCRError directory(std::string path) {
        return {Case::directory, std::move(path)};
    }
    static OCRError unsupportedFile(std::string name) {
        return {Case::unsupportedFile, std::move(name)};
    }
    static OCRError unreadableImage(std::string name) {
        return {Case::unreadableImage, std::move(name)};
    }
    static OCRError unreadablePDF(std::string name) {
        return {Case::unreadablePDF, std::move(name)};
    }
    static OCRError unsupportedLanguages(std::vector<std::string> codes) {
        return {Case::unsupportedLanguages, std::move(codes)};
    }
    static OCRError recognitionFailed(std::string message) {
        return {Case::recognitionFailed, std::move(message)};
    }

    // Any case from its payload, which must be the case's own: the codes for
    // unsupportedLanguages, a text for every other case.
    using Payload = std::variant<std::string, std::vector<std::string>>;
    static OCRError ofCase(Case c, Payload payload);

    Case kind() const {
        return case_;
    }
    // The text payload; empty for unsupportedLanguages.
    const std::string& text() const;
    // The code list payload; empty for every other case.
    const std::vector<std::string>& codes() const;

    std::string errorDescription() const;
    const char* what() const noexcept override {
        return description_.c_str();
    }

    bool operator==(const OCRError& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }

  private:
    OCRError(Case c, Payload p);

    Case case_;
    Payload payload_;
    std::string description_;
};

// How recognition lays out the pages of a PDF: each under its header, neighbours
// apart by a blank line.
inline std::string pageHeader(int64_t page) {
    return "--- Page " + std::to_string(page) + " ---\n";
}
inline constexpr const char* kPageSeparator = "\n\n";


// The case name as written in JSON ("fileNotFound", ...); and back.
const char* caseName(OCRError::Case c);
std::optional<OCRError::Case> caseFromName(std::string_view name);

}  // namespace LocalOCRCore
