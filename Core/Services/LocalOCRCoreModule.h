#pragma once

// Worker side (quenly_core): loading the recognition module.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Services/LocalOCRCore.h"
#include "Core/Services/PageSelection.h"

namespace LocalOCRCore {

// Recognition lives in its own shared library, libquenly_ocr.so, beside the
// executable. The worker loads it on its first `prepare` or `recognize`, so that
// starting the worker and extracting text never pay for loading the recognizer,
// image and drawing libraries.
struct Module {
    // `most`: the processor time the parent leaves the recognition, if any.
    Result (*recognizeText)(const std::string& at, const std::vector<std::string>& languages,
                            int64_t maxPages, const PageSelection& pages,
                            std::optional<std::chrono::nanoseconds> most);
    void (*prepare)();  // LocalOCRCore::prepareRecognizer()
};

// The module's entry, exported with C linkage under this name.
inline constexpr const char* kModuleEntry = "quenlyLocalOCRModule";
inline constexpr const char* kModuleFile = "libquenly_ocr.so";

// Loads the module once per process and gives its operations. Throws
// std::runtime_error when it cannot be loaded; a later call tries again.
const Module& loadedModule();

}  // namespace LocalOCRCore
