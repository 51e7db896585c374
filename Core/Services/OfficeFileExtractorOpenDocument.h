#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/OfficeFileExtractor.h"

// Built as extractXlsx builds its text: stops once the text is settled, and never
// fails for a part the package names but lacks.
namespace OfficeFileExtractor {

// The text of "content.xml": paragraphs and headings one per line, tables as
// tab-separated rows, each sheet of a spreadsheet under "[name]" and each page
// of a presentation under "[Slide N]". `skipped`: the first characters the
// caller leaves out, which lets the text grow past one answer line (see
// BudgetedText).
std::optional<std::string> extractOpenDocument(Package& package, int64_t textCharacters = INT64_MAX,
                                               int64_t skipped = -1);

// What extractOpenDocument gives for this "content.xml", with the list styles
// and heading numbering of this "styles.xml".
std::optional<std::string> parseOpenDocumentXML(std::string_view xml,
                                                int64_t textCharacters = INT64_MAX,
                                                int64_t skipped = -1, std::string_view styles = {});

}  // namespace OfficeFileExtractor
