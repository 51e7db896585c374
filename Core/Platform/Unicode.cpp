#include "Core/Platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>

namespace Unicode {
namespace {

// One character iterator per thread: making one costs far more than using it.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

// Code points that never join a neighbour of the same sort into one character:
// grapheme cluster break classes Other, Control, CR and LF. Between two of them
// there is always a boundary, except inside CR LF. Everything below U+0300 is one.
bool isSimple(UChar32 c) {
    if (c < 0x300) return true;
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_CR:
        case U_GCB_LF:
            return true;
        default:
            return false;
    }
}

// Boundaries of `span`, which starts and ends at boundaries, by the full rules;
// offsets relative to the span. Returns false when `visit` asked to stop.
template <typename Visit>
bool walkSpanWithICU(std::string_view span, Visit visit) {
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, span.data(), static_cast<int64_t>(span.size()), &status);
    if (!it || U_FAILURE(status)) {
        utext_close(ut);
        return visit(span.size());  // no rules at hand: the span as one character
    }
    it->setText(ut, status);
    bool go = true;
    for (int32_t end = it->next(); go && end != icu::BreakIterator::DONE; end = it->next())
        go = visit(static_cast<size_t>(end));
    it->setText(icu::UnicodeString());  // drop the reference to `ut` before closing it
    utext_close(ut);
    return go;
}

// Walks the characters of `text`; calls `visit(count, offset)` after each one
// until it returns false. Returns the number of characters seen. Boundaries
// between two simple code points are certain and need no rules; the spans
// between certain boundaries that hold anything else go to ICU.
template <typename Visit>
int64_t walkCharacters(std::string_view text, Visit visit) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t count = 0;
    int64_t spanStart = 0;  // a certain boundary
    bool spanIsOneCharacter = true;
    bool previousSimple = false;
    bool previousCR = false;
    // Counts the characters of [spanStart, end), which ends at a boundary.
    auto closeSpan = [&](int64_t end) {
        if (spanIsOneCharacter) return visit(++count, static_cast<size_t>(end));
        size_t base = static_cast<size_t>(spanStart);
        return walkSpanWithICU(text.substr(base, static_cast<size_t>(end - spanStart)),
                               [&](size_t offset) { return visit(++count, base + offset); });
    };
    for (int64_t i = 0; i < length;) {
        // The common case in short: after a simple code point that is no CR,
        // each ASCII byte but CR starts a character of its own.
        if (i > 0 && spanIsOneCharacter && previousSimple && !previousCR) {
            while (i < length && s[i] < 0x80 && s[i] != '\r') {
                if (!visit(++count, static_cast<size_t>(i))) return count;
                spanStart = i++;
            }
            if (i == length) break;
        }
        int64_t start = i;
        UChar32 c = s[i];
        if (c < 0x80)
            ++i;
        else
            U8_NEXT(s, i, length, c);
        bool simple = c >= 0 && isSimple(c);
        if (start > 0) {
            if (previousSimple && simple && !(previousCR && c == '\n')) {
                if (!closeSpan(start)) return count;
                spanStart = start;
                spanIsOneCharacter = true;
            } else {
                spanIsOneCharacter = false;
            }
        }
        previousSimple = simple;
        previousCR = c == '\r';
    }
    if (length > 0) closeSpan(length);
    return count;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = 0;
    size_t offset = 0;
    // U8_NEXT works on int32 offsets; walk in slices so huge inputs stay correct.
    while (offset < bytes.size()) {
        // Skip ASCII eight bytes at a time.
        while (bytes.size() - offset >= 8) {
            uint64_t word;
            std::memcpy(&word, s + offset, 8);
            if (word & 0x8080808080808080ULL) break;
            offset += 8;
        }
        if (offset >= bytes.size()) break;
        if (s[offset] < 0x80) {
            ++offset;
            continue;
        }
        size_t remaining = bytes.size() - offset;
        length = static_cast<int32_t>(remaining < 8 ? remaining : 8);
        int32_t i = 0;
        UChar32 c;
        U8_NEXT(s + offset, i, length, c);
        if (c < 0) return false;
        offset += static_cast<size_t>(i);
    }
    return true;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void removeControls(std::string& text) {
    // In UTF-8 a control is one byte below 0x20 or 0x7F, or 0xC2 and one of
    // 0x80 to 0x9F; no other sequence holds those bytes at those places.
    auto controlAt = [&](size_t i) -> size_t {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return isControl(b) ? 1 : 0;
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            return next >= 0x80 && next <= 0x9F && next != 0x85 ? 2 : 0;
        }
        return 0;
    };
    // Most texts hold none: look before writing anything.
    size_t out = 0;
    while (out < text.size() && !controlAt(out)) ++out;
    for (size_t i = out; i < text.size();) {
        if (size_t length = controlAt(i)) {
            i += length;
            continue;
        }
        text[out++] = text[i++];
    }
    text.resize(out);
}

bool isWhiteSpace(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
    if (c < 0xA0) return false;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isLetterOrDigit(char32_t c) {
    return c <= 0x10FFFF && u_isalnum(static_cast<UChar32>(c)) != 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t begin = 0;
    while (begin < text.size()) {
        int32_t i = 0;
        int32_t length = static_cast<int32_t>(std::min<size_t>(text.size() - begin, 8));
        UChar32 c;
        U8_NEXT(s + begin, i, length, c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        begin += static_cast<size_t>(i);
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back over one code point: at most 4 bytes.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (s[start] & 0xC0) == 0x80) --start;
        int32_t i = 0;
        UChar32 c;
        U8_NEXT(s + start, i, static_cast<int32_t>(end - start), c);
        if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

int64_t countCharacters(std::string_view text, int64_t stopAt) {
    if (stopAt <= 0) return 0;
    return walkCharacters(text, [&](int64_t count, size_t) { return count < stopAt; });
}

std::optional<size_t> cutAfterCharacters(std::string_view text, int64_t limit) {
    if (limit < 0) limit = 0;
    // A character takes at least one byte, so a text no longer than the limit in
    // bytes never needs a cut.
    if (text.size() <= static_cast<uint64_t>(limit)) return std::nullopt;
    if (limit == 0) return text.empty() ? std::nullopt : std::optional<size_t>(0);
    size_t cut = 0;
    bool more = false;
    walkCharacters(text, [&](int64_t count, size_t end) {
        if (count == limit) {
            cut = end;
            more = end < text.size();
            return false;
        }
        return true;
    });
    return more ? std::optional<size_t>(cut) : std::nullopt;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString needle = icu::UnicodeString::fromUTF8(
        icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    haystack.foldCase();
    needle.foldCase();
    return haystack.indexOf(needle) >= 0;
}

}  // namespace Unicode
