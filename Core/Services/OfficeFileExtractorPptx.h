#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Services/OfficeFileExtractor.h"

// Built as extractXlsx builds its text: stops once the text is settled, and never
// fails for a part the package names but lacks.
namespace OfficeFileExtractor {

// "[Slide N]" sections in the order of the presentation's slide list, each
// slide's text and tables in document order, then its speaker notes; up to
// Caps::slides slides.
std::optional<std::string> extractPptx(Package& package, int64_t textCharacters = INT64_MAX);

// The relationship ids of the presentation's slide list, in its order.
std::vector<std::string> parsePresentationXML(std::string_view xml);
// The lines of a slide or notes page (see extractPptx).
std::vector<std::string> parseSlideXML(std::string_view xml);

}  // namespace OfficeFileExtractor
