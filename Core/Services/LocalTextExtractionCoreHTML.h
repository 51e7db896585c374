#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCore.h"

// The HTML reader, also the reader of e-book chapters.
namespace LocalTextExtractionCore {

// Readable text of an HTML document, or nothing. limits.textCharacters counts the
// user-perceived characters of the text, the spaces and line feeds that the walk
// inserts included. `cut`, when given, tells whether that limit left text out.
// `skipped`: for a window of the text, the first characters the caller leaves
// out (see BudgetedText), and white space at a cut is kept; negative: the text
// is read whole, and white space at a cut is trimmed with the rest.
std::optional<std::string> text(std::string_view fromHTML, const Limits& limits,
                                bool* cut = nullptr, int64_t skipped = -1);

}  // namespace LocalTextExtractionCore
