#include "Core/Platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace {

const FcChar8 kFallbackConfiguration[] =
    "<fontconfig><dir>/usr/share/fonts</dir><dir>/usr/local/share/fonts</dir>"
    "<cachedir>/var/cache/fontconfig</cachedir></fontconfig>";

bool hasFontFolder(FcConfig* config) {
    FcStrList* folders = FcConfigGetFontDirs(config);
    if (!folders) return false;
    const bool any = FcStrListNext(folders) != nullptr;
    FcStrListDone(folders);
    return any;
}

}  // namespace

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
        // Without a system configuration the config names no font folder, and a
        // PDF's standard fonts, which it does not embed, would draw nothing. Stand
        // in the folders fontconfig itself falls back to, as quietly.
        if (!hasFontFolder(config))
            FcConfigParseAndLoadFromMemory(config, kFallbackConfiguration, FcFalse);
        FcConfigSetCurrent(config);  // takes its own reference
        FcConfigDestroy(config);
    });
}

}  // namespace FontConfiguration
