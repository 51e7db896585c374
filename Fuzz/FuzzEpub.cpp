// The e-book handlers: the container and the package document, each from its
// own slice of the input, and the folder the package lies in. Every chapter
// entry is a clean path inside the package: no empty, "." or ".." segment, no
// leading or trailing "/", no NUL.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <string_view>

#include "Core/Platform/Unicode.h"
#include "Core/Services/OfficeFileExtractorEpub.h"
#include "Core/Services/OfficeFileExtractorPackage.h"
#include "Fuzz/FuzzSupport.h"

using FuzzSupport::require;

namespace {

bool isCleanEntry(std::string_view entry) {
    if (entry.empty() || entry.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = entry.find('/', start);
        std::string_view segment = entry.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string container = input.ConsumeRandomLengthString(size);
    std::string package = input.ConsumeRemainingBytesAsString();
    std::string folder;
    if (Unicode::isValidUTF8(container)) {
        if (auto path = OfficeFileExtractor::parseContainerXML(container)) {
            std::string entry = OfficeFileExtractor::entryOfPath(*path, "");
            require(entry.empty() || isCleanEntry(entry), "package entry is clean");
            folder = OfficeFileExtractor::folderOf(entry);
        }
    }
    if (!Unicode::isValidUTF8(package)) return 0;
    for (const auto& entry : OfficeFileExtractor::parsePackageXML(package, folder))
        require(isCleanEntry(entry), "chapter entry is clean");
    return 0;
}
