#pragma once
// Frame-sized arrays: a raw plane holds hundreds of megabytes, and a plain
// vector fills it on one thread, faulting every page in on the way. These map
// the pages in on all threads first (as the container does for its samples).

#include "platform/LargeMemory.h"

#include <cstddef>
#include <span>
#include <vector>

namespace derodedo::bigarray {

template <typename T>
std::vector<T> filled(std::size_t n, T value) {
    std::vector<T> v;
    v.reserve(n);
    memory::prefault(v.data(), n * sizeof(T));
    v.assign(n, value);
    return v;
}

template <typename T>
std::vector<T> copied(std::span<const T> from) {
    std::vector<T> v;
    v.reserve(from.size());
    memory::prefault(v.data(), from.size() * sizeof(T));
    v.assign(from.begin(), from.end());
    return v;
}

template <typename T>
std::vector<T> copied(const std::vector<T>& from) {
    return copied(std::span<const T>(from));
}

}  // namespace derodedo::bigarray
