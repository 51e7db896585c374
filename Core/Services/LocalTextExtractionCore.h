#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Services/PageSelection.h"

#include "Core/Services/LocalOCRWorkerWireLimits.h"

namespace LocalTextExtractionCore {

enum class Kind : uint8_t { pdf, docx, xlsx, html, plainText, pptx, odt, ods, odp, epub, rtf };

// Every limit of one extraction, as the parent sends it. Not validated: zero and
// negative values arrive as they are. The last five are carried only.
struct Limits {
    int64_t pdfBytes = 0;
    int64_t officeBytes = 0;
    int64_t htmlBytes = 0;
    int64_t imageBytes = 0;
    int64_t pdfPages = 0;
    int64_t archiveEntryBytes = 0;
    int64_t textCharacters = 0;
    int64_t repositoryFileBytes = 0;
    int64_t repositoryFiles = 0;
    int64_t repositoryBytes = 0;
    double seconds = 0;

    bool operator==(const Limits&) const = default;
};

enum class Failure : uint8_t { timedOut, limit, failed };

// What one extraction gave. All three absent means "no text", not an error.
struct Outcome {
    std::optional<std::string> text;
    std::optional<Failure> failure;
    std::optional<int64_t> measured;  // only with Failure::limit
    // PDF pages read that gave no text (1-based, ascending); only when asked for.
    std::optional<std::vector<int64_t>> emptyPages;

    bool operator==(const Outcome&) const = default;
};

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

// PDF readers accept the signature "%PDF-" anywhere in a file's first kilobyte.
inline constexpr size_t kPdfSignatureWindow = 1024;
inline bool startsAsPdf(std::string_view firstBytes) {
    return firstBytes.substr(0, kPdfSignatureWindow).find("%PDF-") != std::string_view::npos;
}

const char* name(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);
const char* name(Failure failure);
std::optional<Failure> failureFromName(std::string_view name);

using Checkpoint = std::function<void()>;

// What a PDF extraction reads beyond its limits: which pages, and whether the
// outcome lists the pages that gave no text. Other kinds ignore it.
struct PdfPages {
    PageSelection selection;
    bool reportEmpty = false;
};

// The single entry of extraction: checks the file, applies the byte limit of its
// kind, runs the kind's reader and maps every error into the outcome. Never throws.
Outcome extract(const std::string& at, Kind kind, const Limits& limits,
                const Checkpoint& checkpoint = {}, const PdfPages& pages = {});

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

// Readable text of an HTML document, or nothing; counts Unicode scalars plus the
// separators it inserts against limits.textCharacters.
std::optional<std::string> text(std::string_view fromHTML, const Limits& limits);

}  // namespace LocalTextExtractionCore
