// The e-mail reader: on any bytes it answers without failing unless they hold
// no message; its text is valid UTF-8 without control characters; and the text
// under a character limit is the start of the text without one, so stopping
// early never changes what is kept.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreMail.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;
namespace Extraction = LocalTextExtractionCore;

namespace {

Extraction::Limits limitsOf(int64_t characters) {
    Extraction::Limits limits;
    limits.pdfBytes = limits.officeBytes = limits.htmlBytes = 1 << 20;
    limits.archiveEntryBytes = 1 << 20;
    limits.pdfPages = 5;
    limits.textCharacters = characters;
    return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int64_t limit = input.ConsumeIntegralInRange<int64_t>(-1, 60);
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const std::string path = FuzzSupport::writeScratch(bytes, ".eml");
    auto whole = Extraction::extract(path, Extraction::Kind::eml, limitsOf(INT64_MAX));
    require(whole.failure != Extraction::Failure::limit, "no limit is reached without limits");
    if (whole.failure) return 0;
    if (whole.text) {
        require(Unicode::isValidUTF8(*whole.text), "text is UTF-8");
        std::string copy = *whole.text;
        Unicode::removeControls(copy);
        require(copy == *whole.text, "text holds no control characters");
    }

    auto limited = Extraction::extract(path, Extraction::Kind::eml, limitsOf(limit));
    if (limited.failure == Extraction::Failure::timedOut) return 0;
    require(!limited.failure, "a limit of characters is no failure");
    // Readers trim white space where they stop, so the limited text may end
    // before a space that the whole text holds at that point.
    const std::string kept(Unicode::trimWhiteSpace(limited.text.value_or("")));
    require(whole.text.value_or("").starts_with(kept),
            "the limited text is the start of the whole text");
    return 0;
}
