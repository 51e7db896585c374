/*
 * Owns one dlopen handle: a failed open gives nothing, a move leaves the source holding null, and
 * the destructor closes only a non-null handle, so each library is closed once.
 */
#include "Core/Platform/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

std::optional<SharedLibrary> SharedLibrary::open(const std::string& path) {
    // RTLD_NOW resolves every symbol while loading, so a library with an unresolved dependency
    // fails here rather than at a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ::dlerror();  // clear the message; callers only need to know it failed
        return std::nullopt;
    }
    return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary::~SharedLibrary() {
    if (handle_) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
    return ::dlsym(handle_, name);
}
