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

// Whether a scalar is a letter (of any script) or a digit.
bool isLetterOrDigit(char32_t c);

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

// Appends scalar value `c` in UTF-8; a surrogate or a value past U+10FFFF
// becomes U+FFFD.
inline void appendUTF8(std::string& to, char32_t c) {
    if (c < 0x80) {
        to.push_back(static_cast<char>(c));
        return;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    char bytes[4];
    size_t n = 0;
    if (c < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    to.append(bytes, n);
}

// What nextScalar gives for an ill-formed sequence: no scalar value is this large.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

// nextScalar past its ASCII case.
inline char32_t nextMultiByteScalar(std::string_view text, size_t& offset) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    const char32_t lead = s[offset++];
    auto trail = [&](unsigned char low, unsigned char high) {
        if (offset >= size || s[offset] < low || s[offset] > high) return false;
        ++offset;
        return true;
    };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!trail(0x80, 0xBF)) return kIllFormed;
        return ((lead & 0x1F) << 6) | (s[offset - 1] & 0x3F);
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms (E0 A0..) and no surrogates (ED ..9F).
        if (!trail(lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) || !trail(0x80, 0xBF))
            return kIllFormed;
        return ((lead & 0x0F) << 12) | ((s[offset - 2] & 0x3F) << 6) | (s[offset - 1] & 0x3F);
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // No overlong forms (F0 90..) and nothing past U+10FFFF (F4 ..8F).
        if (!trail(lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) || !trail(0x80, 0xBF) ||
            !trail(0x80, 0xBF))
            return kIllFormed;
        return ((lead & 0x07) << 18) | ((s[offset - 3] & 0x3F) << 12) |
               ((s[offset - 2] & 0x3F) << 6) | (s[offset - 1] & 0x3F);
    }
    return kIllFormed;
}

// The scalar value starting at `offset` (< text.size()), moving `offset` past it;
// kIllFormed for an ill-formed sequence, which `offset` then moves past as one maximal
// subpart (the lead byte and the trail bytes that could still have completed it).
// Text walks call it for every character: the ASCII case must stay inline.
[[gnu::always_inline]] inline char32_t nextScalar(std::string_view text, size_t& offset) {
    const auto lead = static_cast<unsigned char>(text.data()[offset]);
    if (lead < 0x80) [[likely]] {
        ++offset;
        return lead;
    }
    return nextMultiByteScalar(text, offset);
}

}  // namespace Unicode
