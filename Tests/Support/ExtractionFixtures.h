#pragma once

#include <string>
#include <vector>

// Hand-built inputs for the extraction tests that the drawing library cannot make.
namespace ExtractionFixtures {

// A PDF of `objects` (object k + 1 is objects[k], the first the catalog) and a
// cross-reference table with their real offsets; `trailerKeys` adds keys to
// its trailer.
std::string pdfOf(const std::vector<std::string>& objects, const std::string& trailerKeys = "");

// `pages` US Letter pages, slow to draw from a few hundred bytes: each draws
// form 1 `fanOut` times and then `text` (Helvetica, 24 points); form k fills the
// page light gray in a transparency group of its own and draws form k + 1
// `fanOut` times, `levels` forms deep. Every page is under each work bound of
// one page while fanOut + fanOut^2 + ... + fanOut^levels fills are composited.
std::string groupFillsPdf(int pages, int levels, int fanOut, const std::string& text = "");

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
