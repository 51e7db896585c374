#include "Core/Platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace FontConfiguration {

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        FcConfig* config = FcConfigCreate();
        if (!config) return;
        // Asked not to complain, the parser reads the default configuration
        // silently; it found one when it lists a file it read.
        FcConfigParseAndLoad(config, nullptr, FcFalse);
        bool found = false;
        if (FcStrList* files = FcConfigGetConfigFiles(config)) {
            found = FcStrListNext(files) != nullptr;
            FcStrListDone(files);
        }
        // With one found, it loads on first use as ever.
        if (!found) FcConfigSetCurrent(config);  // takes its own reference
        FcConfigDestroy(config);
    });
}

}  // namespace FontConfiguration
