// The RTF reader: on any bytes it answers without failing unless they do not
// begin as RTF does; its text is valid UTF-8 without control characters; and the
// text under a character limit is exactly the first that many characters of the
// text without one, so stopping early never changes or loses what is kept.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/LocalTextExtractionCoreRTF.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;
namespace Extraction = LocalTextExtractionCore;

namespace {

bool hasControls(const std::string& text) {
    std::string copy = text;
    Unicode::removeControls(copy);
    return copy.size() != text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int64_t limit = input.ConsumeIntegralInRange<int64_t>(-1, 60);
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    auto whole = Extraction::rtfText(bytes, INT64_MAX);
    if (whole) {
        require(Unicode::isValidUTF8(*whole), "text is UTF-8");
        require(!hasControls(*whole), "text holds no control characters");
    }

    const std::string path = FuzzSupport::writeScratch(bytes, ".rtf");
    Extraction::Limits limits;
    limits.officeBytes = 1 << 20;
    limits.textCharacters = limit;
    auto outcome = Extraction::extract(path, Extraction::Kind::rtf, limits);
    if (!whole) {
        require(outcome.failure == Extraction::Failure::failed && !outcome.text,
                "a file that is no RTF fails");
        return 0;
    }
    require(!outcome.failure, "RTF never fails");
    std::string expected = *whole;
    if (auto cut = Unicode::cutAfterCharacters(expected, limit)) expected.resize(*cut);
    if (whole->empty()) {
        require(!outcome.text, "a document without text gives none");
    } else {
        require(outcome.text.has_value(), "a document with text gives some");
        require(*outcome.text == expected, "the limited text is the start of the whole text");
    }
    return 0;
}
