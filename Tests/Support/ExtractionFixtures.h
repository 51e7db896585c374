#pragma once

#include <string>
#include <vector>

// Hand-built inputs for the extraction tests that the drawing library cannot make.
namespace ExtractionFixtures {

// A PDF of `objects` (object k + 1 is objects[k], the first the catalog) and a
// cross-reference table with their real offsets; `trailerKeys` adds keys to
// its trailer.
std::string pdfOf(const std::vector<std::string>& objects, const std::string& trailerKeys = "");

// A well-formed PDF whose page tree holds no page.
std::string pdfWithoutPages();

// A PDF behind a user password that is not empty, so it opens locked.
std::string encryptedPdf();

// Copies of `pdf` cut short, with its cross-reference table wrecked, and with
// garbage written over its middle.
std::vector<std::string> damagedCopies(const std::string& pdf);

// `depth` nested div elements around `inner`, after `before`.
std::string deeplyNestedHtml(const std::string& before, int depth, const std::string& inner);

}  // namespace ExtractionFixtures

#include <ostream>

#include "Core/Services/LocalTextExtractionCore.h"

namespace LocalTextExtractionCore {
// Readable failure messages for outcomes.
void PrintTo(const Outcome& outcome, std::ostream* os);
}  // namespace LocalTextExtractionCore
