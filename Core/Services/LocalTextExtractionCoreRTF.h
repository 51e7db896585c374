#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Services/LocalTextExtractionCoreReaders.h"

// The readers behind extract, open to the extraction code and its tests only.
namespace LocalTextExtractionCore {

// Groups nested deeper than this are skipped whole, with their text; the text
// around them is read on. Real documents nest a few dozen deep at most.
inline constexpr size_t kRtfMostGroupDepth = 128;
// Text bytes of one code page are decoded in pieces of this many bytes; a
// multi-byte character split between two pieces is decoded whole.
inline constexpr size_t kRtfDecodeBytes = 64 * 1024;
// The reader calls its checkpoint once per this many bytes of the document.
inline constexpr size_t kRtfCheckpointBytes = 64 * 1024;

// The text of an RTF document: paragraphs and line breaks as line feeds, table
// rows as lines of tab-separated cells, code pages and Unicode escapes decoded,
// control characters left out.
// Stops once more than `characters` characters or an answer line's bytes are
// read (the caller cuts). Nothing when `rtf` does not begin as RTF does
// ("{\rtf", after white space or a UTF-8 byte order mark); an empty string when
// it holds no text. Unterminated documents give the text they hold.
// `skipped`: the first characters the caller leaves out (see BudgetedText).
std::optional<std::string> rtfText(std::string_view rtf, int64_t characters,
                                   const Checkpoint& checkpoint = {}, int64_t skipped = 0);

}  // namespace LocalTextExtractionCore
