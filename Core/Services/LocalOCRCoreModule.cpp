#include <memory>
#include <mutex>
#include <stdexcept>

#include "Core/Platform/SharedLibrary.h"
#include "Core/Services/LocalOCRCore.h"

namespace LocalOCRCore {

const Module& loadedModule() {
    static std::mutex lock;
    static const Module* module = nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (module) return *module;
    auto library = SharedLibrary::open(SharedLibrary::executableFolder() + kModuleFile);
    if (!library) throw std::runtime_error("the recognition module did not load");
    using Entry = const Module* (*)();
    auto entry = reinterpret_cast<Entry>(library->symbol(kModuleEntry));
    if (!entry) throw std::runtime_error("the recognition module has no entry");
    module = entry();
    // Loaded for the rest of the process: its threads and state outlive any call.
    // Held from a static, never closed, so leak checkers see it is still in use.
    [[maybe_unused]] static const SharedLibrary* kept = new SharedLibrary(std::move(*library));
    return *module;
}

}  // namespace LocalOCRCore
