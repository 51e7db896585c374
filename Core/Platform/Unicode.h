#pragma once

// Any thread: the iterators it keeps are per thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 checks, Latin-1 decoding, white space and user-perceived characters
// (extended grapheme clusters), over ICU.
namespace Unicode {

bool isValidUTF8(std::string_view bytes);

// Each byte becomes the character of the same code (U+0000 to U+00FF).
std::string latin1ToUTF8(std::string_view bytes);

// C0 and C1 control characters and DEL, except those that are white space:
// tab, the line breaks U+000A to U+000D and U+0085. Never text.
inline bool isControl(char32_t c) {
    if (c < 0x20) return c < 0x09 || c > 0x0D;
    return c == 0x7F || (c >= 0x80 && c <= 0x9F && c != 0x85);
}

// `text` without its control characters (isControl). `text` must be valid UTF-8.
void removeControls(std::string& text);

// General category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhiteSpace(char32_t c);

// `text` without white space at either end. `text` must be valid UTF-8.
std::string_view trimWhiteSpace(std::string_view text);

// The number of characters in `text`, counting stops at `stopAt` (the result is
// then stopAt). `text` must be valid UTF-8.
int64_t countCharacters(std::string_view text, int64_t stopAt = INT64_MAX);

// When `text` holds more than `limit` characters, the byte length of its first
// `limit` characters; otherwise nothing. A negative limit counts as 0.
std::optional<size_t> cutAfterCharacters(std::string_view text, int64_t limit);

// Whether `word` occurs in `text` once both are case-folded (full folding: "STRASSE"
// finds "straße"). Ill-formed UTF-8 counts as U+FFFD.
bool containsIgnoringCase(std::string_view text, std::string_view word);

// nextScalar past ASCII; call nextScalar.
std::optional<char32_t> nextMultiByteScalar(std::string_view text, size_t& offset);

// The scalar value starting at `offset` (< text.size()), moving `offset` past it;
// nothing for an ill-formed sequence, which `offset` then moves past as one maximal
// subpart. ASCII stays inline: text walks meet it on almost every byte.
inline std::optional<char32_t> nextScalar(std::string_view text, size_t& offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    return nextMultiByteScalar(text, offset);
}

}  // namespace Unicode
