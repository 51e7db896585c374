#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Tools/ClientOptions.h"
#include "Tools/ClientWorker.h"

// extract of a PDF with --ocr: the pages that gave no text (or every page) are
// recognized, and the text is written page by page under the headers that
// recognize writes.
namespace ClientScannedPages {

struct Pass {
    std::optional<std::string> text;         // the whole text; absent: keep the extraction's
    std::vector<int64_t> recognized;         // the pages recognized, in order
    std::vector<std::string> notes;          // without the file's name
    std::vector<std::string> responseLines;  // the recognitions' answers, for --json
    bool failed = false;
};

// Whether the extraction's answer leaves pages to recognize under `options`.
bool wanted(const ClientOptions::Options& options, const LocalTextExtractionCore::Outcome& outcome);

// Recognizes the pages through `worker` and composes the text. `limits` are those
// of the extraction whose answer is `outcome`.
Pass recognize(const ClientOptions::Options& options, const std::string& path,
               const LocalTextExtractionCore::Limits& limits,
               const LocalTextExtractionCore::Outcome& outcome, ClientWorker& worker);

}  // namespace ClientScannedPages
