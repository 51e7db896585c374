#pragma once

// Tests only.

#include <cstddef>
#include <cstdint>

// The model sets the recognizer keeps loaded at once: the default language, the
// language of the pages that follow, and the script's whole-script model for
// pages of no language told, so that choosing a page's language per page loads no
// models per page. A set of language models holds a few MiB, a whole-script
// model about 90 MB; the least recently used set is let go before another loads
// when there would be more than kLoadedModelSets, or their model files would sum
// to more than kLoadedModelBytes (two whole-script models).
inline constexpr size_t kLoadedModelSets = 3;
inline constexpr int64_t kLoadedModelBytes = 128 << 20;
