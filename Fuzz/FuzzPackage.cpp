// Whole packages, as archives: the input is the ZIP archive itself, read by
// every package reader in turn. Each either gives text or stops with one of
// the errors the dispatcher maps, and no reader inflates past the package's
// bound by more than one piece.

#include <string>

#include "Core/Platform/ZipArchive.h"
#include "Core/Services/LocalTextExtractionCoreReaders.h"
#include "Core/Services/OfficeFileExtractor.h"
#include "Core/Services/OfficeFileExtractorEpub.h"
#include "Core/Services/OfficeFileExtractorOpenDocument.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Core/Services/OfficeFileExtractorPptx.h"
#include "Core/Services/OfficeFileExtractorXlsx.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

using Reader = std::optional<std::string> (*)(OfficeFileExtractor::Package&, int64_t);

std::optional<std::string> docx(OfficeFileExtractor::Package& package, int64_t) {
    return OfficeFileExtractor::extractDocx(package);
}
std::optional<std::string> openDocument(OfficeFileExtractor::Package& package, int64_t cap) {
    return OfficeFileExtractor::extractOpenDocument(package, cap);
}
std::optional<std::string> epub(OfficeFileExtractor::Package& package, int64_t cap) {
    return OfficeFileExtractor::extractEpub(package, cap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    OfficeFileExtractor::PackageLimits limits;
    limits.entryBytes = 1 << 20;
    limits.inflatedBytes = 4 << 20;
    const Reader readers[] = {
        docx, OfficeFileExtractor::extractXlsx, OfficeFileExtractor::extractPptx, openDocument,
        epub};
    for (Reader reader : readers) {
        std::optional<OfficeFileExtractor::Package> package;
        try {
            package.emplace(OfficeFileExtractor::Package::inMemory(bytes, limits));
        } catch (const OfficeFileExtractor::UnreadablePackage&) {
            return 0;
        }
        try {
            auto text = reader(*package, 100'000);
            require(!text || !text->empty(), "no text is nothing, not an empty text");
        } catch (const LocalTextExtractionCore::LimitExceeded& e) {
            require(e.measured > 0, "a limit failure measures what passed it");
        } catch (const OfficeFileExtractor::UnreadablePackage&) {
        }
        require(package->inflatedBytes() <=
                    limits.inflatedBytes + static_cast<int64_t>(ZipArchive::kReadPiece),
                "the package's bound holds");
    }
    return 0;
}
