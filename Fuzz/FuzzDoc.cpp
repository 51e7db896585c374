// The Word 97-2003 reader: a compound file through the package the worker
// opens, or the two streams straight to the piece-table reader.

#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractorDoc.h"
#include "Fuzz/FuzzOldOffice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        if (auto streams = FuzzOldOffice::streams(input)) {
            FuzzOldOffice::check(OfficeFileExtractor::docText(streams->first, streams->second),
                                 size);
        } else if (auto package = FuzzOldOffice::package(input)) {
            FuzzOldOffice::check(OfficeFileExtractor::extractDoc(*package), size);
        }
    } catch (const OfficeFileExtractor::UnreadablePackage&) {
    } catch (const LocalTextExtractionCore::LimitExceeded&) {
    }
    return 0;
}
