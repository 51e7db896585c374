#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Services/LocalTextExtractionCore.h"
#include "Tools/ClientOptions.h"
#include "Tools/ClientWorker.h"

// extract of one file through a worker, read in windows so that no answer has
// to carry the whole text and the text is passed on as it comes: a PDF a few
// pages at a time (its pages without text recognized), any other kind a
// stretch of characters at a time.
namespace ClientReading {

// Takes each piece of the text as it is read; the pieces joined are the text.
using Emit = std::function<void(std::string_view)>;

// The most characters one window asks for: far below what one answer carries
// for text of any script, so that a window rarely has to be asked again smaller.
inline constexpr int64_t kWindowCharacters = 1'000'000;
// The most pages of a PDF one window asks for. Windows start at one page, so
// that the first page's text is out at once, and double up to this.
inline constexpr int64_t kWindowPages = 32;

// What reading a file gave besides its text.
struct Read {
    // The outcome of the whole file as one extraction would have answered it,
    // without its text: whether text was passed on, and the failure, measure
    // and cut that ended the reading.
    LocalTextExtractionCore::Outcome outcome;
    std::vector<std::string> notes;        // without the file's name
    bool failed = false;                   // a note says why
    bool broken = false;                   // the worker's answers stopped: the text is cut short
    std::vector<std::string> answerLines;  // the extractions' answers, for --json
    std::vector<std::string> recognitionLines;  // the recognitions' answers, for --json
};

// The note for pages a recognition listed in unreadPages (ascending).
std::string unreadNote(const std::vector<int64_t>& pages);

// Reads the file at `path` of kind `kind` under `limits` (those the options
// give, for the whole file), within `budget` of the workers' processor time
// past the first window.
Read read(const ClientOptions::Options& options, const std::string& path,
          LocalTextExtractionCore::Kind kind, const LocalTextExtractionCore::Limits& limits,
          std::chrono::nanoseconds budget, ClientWorker& worker, const Emit& emit);

}  // namespace ClientReading
