#pragma once

// The extraction itself, worker side (quenly_core): the dispatcher, the HTML
// reader and the errors that readers raise to stop early.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCore.h"

namespace LocalTextExtractionCore {

// The one family of errors inside extraction: what a reader or a checkpoint
// throws to stop early. The dispatcher turns each into its outcome.
struct ExtractionStop {};

// Raised by a reader when a measured quantity went past its limit.
struct LimitExceeded : ExtractionStop {
    explicit LimitExceeded(int64_t bytesOrCount = 0) : measured(bytesOrCount) {}
    int64_t measured = 0;
};

// Raised by a checkpoint when the extraction's deadline has passed.
struct DeadlineExceeded : ExtractionStop {};

using Checkpoint = std::function<void()>;

// The single entry of extraction: checks the file, applies the byte limit of its
// kind, runs the kind's reader and maps every error into the outcome. Never throws.
Outcome extract(const std::string& at, Kind kind, const Limits& limits,
                const Checkpoint& checkpoint = {});

// Readable text of an HTML document, or nothing. limits.textCharacters counts the
// user-perceived characters of the text, the spaces and line feeds that the walk
// inserts included. `cut`, when given, tells whether that limit left text out.
std::optional<std::string> text(std::string_view fromHTML, const Limits& limits,
                                bool* cut = nullptr);

}  // namespace LocalTextExtractionCore
