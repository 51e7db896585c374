#include "Core/Platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace FontConfiguration {

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        FcConfig* config = FcConfigCreate();
        if (!config) return;
        // Asked not to complain, the parser reads the system's configuration
        // silently, or finds none and leaves this one empty. Made current now,
        // it is the one fontconfig uses: its own loading, which would complain
        // (also when descriptors have run short by then), never runs.
        FcConfigParseAndLoad(config, nullptr, FcFalse);
        FcConfigSetCurrent(config);  // takes its own reference
        FcConfigDestroy(config);
    });
}

}  // namespace FontConfiguration
