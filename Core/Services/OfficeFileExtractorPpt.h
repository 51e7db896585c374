#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/OfficeFileExtractor.h"

// PowerPoint 97-2003 presentations: the records of the "PowerPoint Document"
// stream, found through the "Current User" stream's last edit and the persist
// directories it chains.
namespace OfficeFileExtractor {

// "[Slide N]" sections in the order of the presentation's slide list, each
// slide's text in the order of its shapes (a table a cell a line), then its
// notes; up to Caps::slides slides. Masters are not read, so their stock
// placeholder text is left out, and so are slide-number, date, header and
// footer fields. Throws UnreadablePackage for an encrypted presentation.
std::optional<std::string> extractPpt(Package& package, int64_t textCharacters = INT64_MAX);

// The same from the two streams ("Current User" may be empty: the slides are
// then read in the order the stream holds them, without notes).
std::optional<std::string> pptText(std::string_view document, std::string_view currentUser,
                                   int64_t textCharacters = INT64_MAX,
                                   const LocalTextExtractionCore::Checkpoint& checkpoint = {});

}  // namespace OfficeFileExtractor
