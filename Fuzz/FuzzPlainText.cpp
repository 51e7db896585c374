// Plain-text decoding and the character cut. Through the reader (a scratch file):
// the text is valid UTF-8, holds at most the limit's characters, and holds exactly
// that many when the decoded file had more. Directly: the character count and the
// cut agree with ICU's break iterator run over UTF-16, a path that shares none of
// the fast paths of our own walk.

#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "Core/Platform/TextEncoding.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

// UTF-8 byte offsets of every character end in `utf8`, by ICU over UTF-16.
std::vector<size_t> referenceEnds(const std::string& utf8) {
    static std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) FuzzSupport::fail("no character break iterator");
        return made;
    }();
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    it->setText(text);
    std::vector<size_t> ends;
    int32_t previous = 0;
    size_t bytes = 0;
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        std::string piece;
        text.tempSubStringBetween(previous, end).toUTF8String(piece);
        bytes += piece.size();
        ends.push_back(bytes);
        previous = end;
    }
    return ends;
}

void checkCut(const std::string& text, int64_t limit) {
    auto ends = referenceEnds(text);
    const auto total = static_cast<int64_t>(ends.size());
    require(Unicode::countCharacters(text) == total, "count agrees with ICU");
    if (limit >= 0)
        require(Unicode::countCharacters(text, limit) == std::min(total, limit),
                "stopped count agrees with ICU");
    auto cut = Unicode::cutAfterCharacters(text, limit);
    const int64_t kept = std::max<int64_t>(limit, 0);
    if (total <= kept) {
        require(!cut.has_value(), "no cut when the text fits");
    } else {
        require(cut.has_value(), "a cut when the text is longer");
        size_t expected = kept == 0 ? 0 : ends[static_cast<size_t>(kept - 1)];
        require(*cut == expected, "cut at ICU's boundary");
    }
}

void checkReader(const std::string& bytes, int64_t limit) {
    const std::string path = FuzzSupport::writeScratch(bytes, ".txt");
    LocalTextExtractionCore::Limits limits;
    limits.textCharacters = limit;
    auto outcome =
        LocalTextExtractionCore::extract(path, LocalTextExtractionCore::Kind::plainText, limits);
    require(!outcome.failure.has_value(), "plain text never fails on a readable file");
    if (!outcome.text) return;
    const std::string& text = *outcome.text;
    const int64_t kept = std::max<int64_t>(limit, 0);
    // A zero limit keeps the text present but empty; any other limit keeps some.
    require(!text.empty() || kept == 0, "text present is not empty");
    require(Unicode::isValidUTF8(text), "text is UTF-8");
    require(Unicode::countCharacters(text) <= kept, "text within the character limit");
    // The whole file decoded the way the reader decodes it, controls dropped, for
    // the exact count.
    std::string decoded =
        TextEncoding::toUTF8(bytes, TextEncoding::Declarations::xmlOnly, /*cutShort=*/false);
    Unicode::removeControls(decoded);
    // The reader reads four bytes per allowed character, so only a file within
    // that budget is sure to give the limit's full count.
    if (bytes.size() <= static_cast<size_t>(kept) * 4 + 4 &&
        Unicode::countCharacters(decoded) > kept)
        require(Unicode::countCharacters(text) == kept, "a cut text holds the limit's characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool throughReader = input.ConsumeBool();
    const int64_t limit = input.ConsumeIntegralInRange<int64_t>(-1, 40);
    std::string bytes = input.ConsumeRemainingBytesAsString();
    if (throughReader) {
        checkReader(bytes, limit);
    } else {
        std::string text = Unicode::isValidUTF8(bytes) ? bytes : Unicode::latin1ToUTF8(bytes);
        checkCut(text, limit);
    }
    return 0;
}
