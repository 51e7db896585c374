#pragma once

// The extraction records as they travel on the wire; their names are in
// LocalTextExtractionCoreNames.h (quenly_wire, which the client links). The
// readers that make an Outcome are declared in LocalTextExtractionCoreReaders.h
// (quenly_core).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Services/LocalOCRWorkerWireLimits.h"

namespace LocalTextExtractionCore {

enum class Kind : uint8_t {
    pdf,
    docx,
    xlsx,
    html,
    plainText,
    pptx,
    odt,
    ods,
    odp,
    epub,
    rtf,
    doc,
    xls,
    ppt
};

// Every limit of one extraction, as the parent sends it. Not validated: zero and
// negative values arrive as they are. Byte limits apply to the file of their kind
// before it is read; textCharacters counts user-perceived characters of the text.
struct Limits {
    int64_t pdfBytes = 0;
    int64_t officeBytes = 0;
    int64_t htmlBytes = 0;
    int64_t imageBytes = 0;  // no kind reads images: carried for the parent only
    int64_t pdfPages = 0;
    int64_t archiveEntryBytes = 0;
    int64_t textCharacters = 0;
    // Limits of the parent's own walk over a folder: carried for it only.
    int64_t repositoryFileBytes = 0;
    int64_t repositoryFiles = 0;
    int64_t repositoryBytes = 0;
    double seconds = 0;  // the deadline of this extraction; 0 or less: none

    bool operator==(const Limits&) const = default;
};

enum class Failure : uint8_t { timedOut, limit, failed };

// What one extraction gave. Text, failure and measured all absent means "no text",
// not an error.
struct Outcome {
    std::optional<std::string> text;
    std::optional<Failure> failure;
    std::optional<int64_t> measured;  // only with Failure::limit
    // PDF pages read that gave no text (1-based, ascending); only when asked for.
    std::optional<std::vector<int64_t>> emptyPages;
    // textCharacters left text out: the text, if any, is the document's first
    // textCharacters characters. On the wire only when true.
    bool truncated = false;

    bool operator==(const Outcome&) const = default;
};

// PDF readers accept the signature "%PDF-" anywhere in a file's first kilobyte.
inline constexpr size_t kPdfSignatureWindow = 1024;
inline bool startsAsPdf(std::string_view firstBytes) {
    return firstBytes.substr(0, kPdfSignatureWindow).find("%PDF-") != std::string_view::npos;
}

}  // namespace LocalTextExtractionCore
