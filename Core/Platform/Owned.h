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
        if constexpr (requires(T * p) { Free(p); }) {
            Free(pointer);
        } else {
            Free(&pointer);  // libraries whose release takes the pointer's address
        }
    }
};

// One C pointer resource, released by `Free` when the owner goes.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// Lets a C function that returns its result through a `T**` fill an Owned: the
// owner takes the pointer when the full expression ends.
template <class Owner>
class OutPointer {
  public:
    explicit OutPointer(Owner& owner) : owner_(owner) {}
    OutPointer(const OutPointer&) = delete;
    OutPointer& operator=(const OutPointer&) = delete;
    ~OutPointer() { owner_.reset(raw_); }
    operator typename Owner::pointer *() { return &raw_; }

  private:
    Owner& owner_;
    typename Owner::pointer raw_ = nullptr;
};

template <class Owner>
OutPointer<Owner> outPointer(Owner& owner) {
    return OutPointer<Owner>(owner);
}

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
