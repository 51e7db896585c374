/*
 * Builds each OCRError's description once, from its case and payload, and maps cases to and from
 * their wire names through one table. text() and codes() return shared empty values when the
 * payload holds the other kind.
 */
#include "Core/Services/EnumNames.h"
#include "Core/Services/LocalOCRCore.h"

// The error cases, their names on the wire and their description texts.
namespace LocalOCRCore {

namespace {
// Names listed in the same order as the Case enumerators.
constexpr EnumNames<OCRError::Case, 7> kCaseNames{{"fileNotFound", "directory", "unsupportedFile",
                                                   "unreadableImage", "unreadablePDF",
                                                   "unsupportedLanguages", "recognitionFailed"}};

std::string describe(OCRError::Case c, const std::string& p,
                     const std::vector<std::string>& codes) {
    switch (c) {
        case OCRError::Case::fileNotFound:
            return "file not found: " + p;
        case OCRError::Case::directory:
            return "'" + p + "' is a directory, not an image or PDF";
        case OCRError::Case::unsupportedFile:
            return "unsupported OCR file '" + p + "'; provide an image or PDF";
        case OCRError::Case::unreadableImage:
            return "could not decode image '" + p + "'";
        case OCRError::Case::unreadablePDF:
            return "could not open PDF '" + p + "'";
        // Joins the codes with commas, so {"en", "xx"} gives "unsupported recognition language(s):
        // en, xx"; with no codes the text ends after the colon.
        case OCRError::Case::unsupportedLanguages: {
            std::string out = "unsupported recognition language(s): ";
            for (size_t i = 0; i < codes.size(); ++i) {
                if (i) out += ", ";
                out += codes[i];
            }
            return out;
        }
        case OCRError::Case::recognitionFailed:
            return "text recognition failed: " + p;
    }
    // Reached only for a Case value outside the enumerators; the description is then empty.
    return {};
}

// Kept at namespace scope so the references that text() and codes() return stay valid after the
// call.
const std::string kNoText;
const std::vector<std::string> kNoCodes;
}  // namespace

OCRError::OCRError(Case c, Payload p) : case_(c), payload_(std::move(p)) {
    // Built once here so that what() can return a pointer into a member that lives as long as the
    // error.
    description_ = describe(case_, text(), codes());
}

OCRError OCRError::ofCase(Case c, Payload payload) {
    return {c, std::move(payload)};
}

const std::string& OCRError::text() const {
    if (auto* s = std::get_if<std::string>(&payload_)) return *s;
    return kNoText;
}

const std::vector<std::string>& OCRError::codes() const {
    if (auto* v = std::get_if<std::vector<std::string>>(&payload_)) return *v;
    return kNoCodes;
}

std::string OCRError::errorDescription() const {
    return description_;
}

const char* caseName(OCRError::Case c) {
    return kCaseNames.name(c);
}

std::optional<OCRError::Case> caseFromName(std::string_view name) {
    return kCaseNames.find(name);
}

}  // namespace LocalOCRCore
