#pragma once

// The extraction itself, worker side (quenly_core): the dispatcher and the errors
// that readers raise to stop early. Each kind's reader has its own header.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Core/Services/PageSelection.h"

namespace OfficeFileExtractor {
class Package;
}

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

// What a PDF extraction reads beyond its limits: which pages, and whether the
// outcome lists the pages that gave no text. Other kinds ignore it.
struct PdfPages {
    PageSelection selection;
    bool reportEmpty = false;
};

// The single entry of extraction: checks the file, applies the byte limit of its
// kind, runs the kind's reader and maps every error into the outcome. Never throws.
// With a `textOffset` the outcome is a window of the text: the first that many
// characters (0 or less: none) are left out, the outcome holds the characters
// from there, up to textCharacters of them, exactly as they are in the whole
// text (white space at a cut kept), and is truncated when the text goes on
// past them.
Outcome extract(const std::string& at, Kind kind, const Limits& limits,
                const Checkpoint& checkpoint = {}, const PdfPages& pages = {},
                std::optional<int64_t> textOffset = std::nullopt);

// Plain text reads four bytes per character allowed, plus four. No answer can
// carry more text than one message line, so a huge limit reads no further than
// that: reading a whole large file would only fill memory before the answer is
// cut anyway.
inline constexpr int64_t kPlainTextMostBytes =
    static_cast<int64_t>(LocalOCRWorkerWire::maximumMessageBytes) + 4;
// Text that shrinks as it is decoded (UTF-16 and UTF-32, control characters
// dropped) can give less than a line from that many bytes: such a file is read
// again up to this many, four bytes of file for each byte of a line, and never
// more than the character limit allows.
inline constexpr int64_t kPlainTextMostBytesShrinking = 4 * kPlainTextMostBytes;
// The bytes plain text reads from the start of a file under `limits` at first.
int64_t plainTextReadBudget(const Limits& limits);

// The largest file of `kind` accepted, by the limit of its kind; no bound for
// plain text.
int64_t byteLimit(Kind kind, const Limits& limits);

// Readers of one kind, for the documents a message carries as well as for files.
//
// The text of the PDF at `at`: the selected pages up to pdfPages, cut to
// textCharacters; failure `limit` with the page count when pages were left
// unread, `failed` when it does not open.
Outcome extractPDF(const std::string& at, const Limits& limits, const Checkpoint& checkpoint,
                   const PdfPages& selected = {});
// The text of an open package of `kind` (DOCX, XLSX, PPTX, OpenDocument,
// EPUB), uncut; nothing for the other kinds. Throws what the package throws.
std::optional<std::string> packageText(OfficeFileExtractor::Package& package, Kind kind,
                                       int64_t characters, int64_t skipped);

}  // namespace LocalTextExtractionCore
