#include "Core/Services/EnumNames.h"
#include "Core/Services/LocalTextExtractionCore.h"

// The wire names of kinds and failures, on their own so that the parent side of the
// protocol can code them without the readers.
namespace LocalTextExtractionCore {

namespace {
constexpr EnumNames<Kind, 11> kKindNames{
    {"pdf", "docx", "xlsx", "html", "plainText", "pptx", "odt", "ods", "odp", "epub", "rtf"}};
constexpr EnumNames<Failure, 3> kFailureNames{{"timedOut", "limit", "failed"}};
}  // namespace

const char* name(Kind kind) {
    return kKindNames.name(kind);
}

std::optional<Kind> kindFromName(std::string_view text) {
    return kKindNames.find(text);
}

const char* name(Failure failure) {
    return kFailureNames.name(failure);
}

std::optional<Failure> failureFromName(std::string_view text) {
    return kFailureNames.find(text);
}

}  // namespace LocalTextExtractionCore
