#include "Core/Services/LocalOCRCoreModule.h"

#include <stdexcept>
#include <utility>

#include "Core/Platform/NoDestructor.h"
#include "Core/Platform/Process.h"
#include "Core/Platform/SharedLibrary.h"
#include "Core/Services/LocalOCRCore.h"

namespace LocalOCRCore {
namespace {

struct Loaded {
    SharedLibrary library;
    const Module* module;
};

Loaded load() {
    auto library = SharedLibrary::open(Process::executableFolder() + kModuleFile);
    if (!library) throw std::runtime_error("the recognition module did not load");
    using Entry = const Module* (*)();
    auto entry = reinterpret_cast<Entry>(library->symbol(kModuleEntry));
    if (!entry) throw std::runtime_error("the recognition module has no entry");
    const Module* module = entry();
    return Loaded{std::move(*library), module};
}

}  // namespace

const Module& loadedModule() {
    // Loaded for the rest of the process: its threads and state outlive any call.
    // Held from a static, never closed, so leak checkers see it is still in use. A
    // load that throws leaves the static unmade, so a later call tries again.
    static NoDestructor<Loaded> loaded(load());
    return *loaded->module;
}

}  // namespace LocalOCRCore
