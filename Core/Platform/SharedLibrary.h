#pragma once

// Any thread.

#include <optional>
#include <string>

// A shared library opened with dlopen and closed with its owner.
class SharedLibrary {
  public:
    // Nothing when it cannot be loaded (missing, or a dependency missing).
    static std::optional<SharedLibrary> open(const std::string& path);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    SharedLibrary(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of `name`, or nullptr.
    void* symbol(const char* name) const;

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};
