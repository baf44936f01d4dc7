#pragma once
// An allocator that leaves a new element as it finds it: a plane of
// millions of cells is then first written by the threads that fill it,
// rather than cleared on one thread before them.

#include <memory>
#include <new>
#include <utility>

namespace derodedo::Inpainter {

template <class T>
struct LeftAsFound : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = LeftAsFound<U>;
    };
    LeftAsFound() = default;
    template <class U>
    LeftAsFound(const LeftAsFound<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace derodedo::Inpainter
