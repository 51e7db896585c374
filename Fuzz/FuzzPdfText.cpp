// PDF page text through the extraction reader (a scratch file): any bytes give
// an answer, the text is valid UTF-8 within the character limit, and a page
// limit that cut the document short is reported with its page count.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <string>

#include "Core/Platform/PdfDocument.h"
#include "Core/Platform/Unicode.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

// Poppler builds its global state when the first document opens and drops it
// when the last one closes; one document kept open for the whole run spares each
// input that rebuild, which otherwise takes most of the time of a run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const char kOnePage[] =
        "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n";
    const std::string path = FuzzSupport::writeScratch(kOnePage, ".keep.pdf");
    static auto keptOpen = PdfDocument::open(path);
    if (!keptOpen) FuzzSupport::fail("the kept document does not open");
    ::unlink(path.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    LocalTextExtractionCore::Limits limits;
    limits.pdfBytes = int64_t{1} << 30;
    limits.pdfPages = input.ConsumeIntegralInRange<int64_t>(0, 8);
    limits.textCharacters =
        input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(0, 200) : int64_t{1} << 30;
    const std::string path =
        FuzzSupport::writeScratch(input.ConsumeRemainingBytesAsString(), ".pdf");
    auto outcome =
        LocalTextExtractionCore::extract(path, LocalTextExtractionCore::Kind::pdf, limits);
    if (outcome.text) {
        require(!outcome.text->empty(), "text present is not empty");
        require(Unicode::isValidUTF8(*outcome.text), "text is UTF-8");
        require(Unicode::countCharacters(*outcome.text) <= limits.textCharacters,
                "text within the character limit");
    }
    if (outcome.failure == LocalTextExtractionCore::Failure::limit)
        require(outcome.measured.has_value() && *outcome.measured > limits.pdfPages,
                "a page limit reports more pages than allowed");
    else
        require(!outcome.measured.has_value(), "a count only with a limit");
    return 0;
}
