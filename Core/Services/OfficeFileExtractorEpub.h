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

// The chapters of the spine through the HTML reader, apart by blank lines; up
// to Caps::chapters of them. `skipped`: the first characters the caller leaves
// out, which lets the text grow past one answer line (see BudgetedText).
std::optional<std::string> extractEpub(Package& package, int64_t textCharacters = INT64_MAX,
                                       int64_t skipped = -1);

// The package document's path as "META-INF/container.xml" gives it.
std::optional<std::string> parseContainerXML(std::string_view xml);
// The entries of the spine's (X)HTML chapters, in spine order; their links
// resolved against `folder`, the package document's.
std::vector<std::string> parsePackageXML(std::string_view xml, std::string_view folder);

}  // namespace OfficeFileExtractor
