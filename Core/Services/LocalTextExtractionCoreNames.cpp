/*
 * Converts kinds and failures to text names and back through two constant tables, handing every
 * lookup to EnumNames.
 */
#include "Core/Services/LocalTextExtractionCoreNames.h"

#include "Core/Services/EnumNames.h"

namespace LocalTextExtractionCore {

namespace {
// One table serves both name() and kindFromName(), so a name changed here changes both what is
// written and what is read back.
constexpr EnumNames<Kind, 14> kKindNames{{"pdf", "docx", "xlsx", "html", "plainText", "pptx", "odt",
                                          "ods", "odp", "epub", "rtf", "doc", "xls", "ppt"}};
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
