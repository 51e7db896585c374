#include "Core/Services/LocalTextExtractionCore.h"

// The wire names of kinds and failures, on their own so that the parent side of the
// protocol can code them without the readers.
namespace LocalTextExtractionCore {

namespace {
constexpr const char* kKindNames[] = {"pdf", "docx", "xlsx", "html", "plainText"};
constexpr const char* kFailureNames[] = {"timedOut", "limit", "failed"};
}  // namespace

const char* name(Kind kind) {
    return kKindNames[static_cast<int>(kind)];
}

std::optional<Kind> kindFromName(std::string_view text) {
    for (int i = 0; i < 5; ++i)
        if (text == kKindNames[i]) return static_cast<Kind>(i);
    return std::nullopt;
}

const char* name(Failure failure) {
    return kFailureNames[static_cast<int>(failure)];
}

std::optional<Failure> failureFromName(std::string_view text) {
    for (int i = 0; i < 3; ++i)
        if (text == kFailureNames[i]) return static_cast<Failure>(i);
    return std::nullopt;
}

}  // namespace LocalTextExtractionCore
