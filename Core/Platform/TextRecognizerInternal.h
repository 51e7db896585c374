#pragma once

// Tests only.

#include <cstddef>

// The model sets the recognizer keeps loaded at once: the default language and
// the languages of pages that follow each other, so that choosing a page's
// language per page does not load models per page. Each set of language models
// holds a few MiB; the least recently used set is let go.
inline constexpr size_t kLoadedModelSets = 3;
