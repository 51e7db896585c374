// Character counting and cutting agree with the full segmentation rules on
// every mix of simple and joining code points.

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Platform/Unicode.h"

namespace {

// Every boundary offset of `text`, by ICU alone.
std::vector<size_t> referenceBoundaries(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale's character instance splits text into extended grapheme clusters, the same
    // user-perceived characters that Unicode::countCharacters is checked against.
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The UTF-8 text is read in place, so every offset the iterator returns is a byte offset into
    // `text`, the same unit that cutAfterCharacters returns.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    it->setText(ut, status);
    std::vector<size_t> out;
    // next() starts past offset 0, so each entry is the end of one character and the vector's size
    // is the character count; empty text gives DONE at once and an empty vector.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
        out.push_back(static_cast<size_t>(end));
    // The iterator is released before the UText it was set on is closed, so it never outlives that
    // text.
    it.reset();
    utext_close(ut);
    return out;
}

TEST(ExtractionCharacters, CountsAndCutsMatchTheFullRules) {
    // Random strings of these pieces put joining code points next to each other across piece
    // boundaries, such as a CR followed by an LF, a letter followed by a mark, or two regional
    // indicators.
    const std::vector<std::string> pieces = {
        "a",          "Z",          " ",      "\r",
        "\n",         "\r\n",       "\t",     std::string(1, '\0'),
        "\u00e9",     "\u00a9",     "\u00ad", "\u0416",
        "\u65e5",  // simple
        "\u0301",     "\u200d",     "\u200c", "\U0001F469",
        "\U0001F3FD",                // marks, ZWJ, emoji
        "\U0001F1EB", "\U0001F1F7",  // regional indicators
        "\u1100",     "\u1161",     "\u11A8", "\uAC00",
        "\uAC01",  // Hangul L V T LV LVT
        "\u0915",     "\u094D",     "\u0937", "\u0E33",
        "\u0600",     "\u0903",  // Indic, Thai, prepend
    };
    // A fixed seed makes every run build the same 3000 texts, so a round number printed by a
    // failure can be reproduced.
    std::mt19937 rng(42);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Between 0 and 23 pieces, so some rounds test the empty text.
        int length = static_cast<int>(rng() % 24);
        for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
        std::vector<size_t> bounds = referenceBoundaries(text);
        const auto total = static_cast<int64_t>(bounds.size());
        ASSERT_EQ(Unicode::countCharacters(text), total) << round;
        // The loop runs to one past the count, so limits equal to the count and beyond it are both
        // checked.
        for (int64_t limit = 0; limit <= total + 1; ++limit) {
            auto cut = Unicode::cutAfterCharacters(text, limit);
            if (limit >= total) {
                ASSERT_FALSE(cut.has_value()) << round << " limit " << limit;
            } else {
                // Cutting after `limit` characters ends at the end of the limit-th character; with
                // "e", U+0301 and "x" the bounds are {3, 4}, so a limit of 1 cuts at byte 3 and a
                // limit of 0 at byte 0.
                ASSERT_EQ(cut, limit == 0 ? 0 : bounds[static_cast<size_t>(limit - 1)])
                    << round << " limit " << limit;
            }
            // With a limit, counting stops there: 5 characters with a limit of 3 count as 3.
            ASSERT_EQ(Unicode::countCharacters(text, limit), std::min(limit, total));
        }
    }
}

}  // namespace
