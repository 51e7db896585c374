#pragma once

// Any thread: these are plain ownership types.

#include <memory>
#include <type_traits>
#include <utility>

// Calls `Free` on a non-null pointer; stateless, so an Owned is one pointer wide.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* pointer) const noexcept {
        if constexpr (std::is_invocable_v<decltype(Free), T**>) {
            Free(&pointer);  // libraries whose release takes the pointer's address
        } else {
            Free(pointer);
        }
    }
};

// One C pointer resource, released by `Free` when the owner goes.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// Runs a callback when the scope ends unless cancelled: for the resources that are not pointers.
template <class Callback>
class [[nodiscard]] ScopeGuard {
  public:
    explicit ScopeGuard(Callback callback) : callback_(std::move(callback)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (armed_) callback_();
    }

    void cancel() { armed_ = false; }

  private:
    Callback callback_;
    bool armed_ = true;
};
