#pragma once

// Tests only.

#include <cstddef>
#include <cstdint>

// The model sets the recognizer keeps loaded at once: the default language and
// the languages of pages that follow each other, so that choosing a page's
// language per page does not load models per page. Each set of language models
// holds a few MiB; the least recently used set is let go, and so is any set but
// the one read with once the sets' model files sum to more than kLoadedModelBytes
// (a whole-script model, at about 90 MB, is kept only while it is read with).
inline constexpr size_t kLoadedModelSets = 3;
inline constexpr int64_t kLoadedModelBytes = 32 << 20;
