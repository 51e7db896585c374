#pragma once

#include <optional>
#include <string_view>

#include "Core/Services/LocalTextExtractionCore.h"

// The wire names of kinds and failures, apart from the readers so that the parent
// side of the protocol can code them.
namespace LocalTextExtractionCore {

const char* name(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);
const char* name(Failure failure);
std::optional<Failure> failureFromName(std::string_view name);

}  // namespace LocalTextExtractionCore
