// The places of a large plane where a test holds, in ascending order. A
// flood over a whole scan's marks starts only from these instead of walking
// every cell on one thread.

#pragma once

#include "platform/Dispatch.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace derodedo {

// The indices in [0, n) where `test(i)` holds, ascending. The range goes in
// parts to every core; each part keeps its own list, joined in order.
template <class Test>
std::vector<int> indicesWhere(std::size_t n, const Test& test) {
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(n / 65536, 4 * (dispatch::workerCount() + 1)));
    std::vector<std::vector<int>> found(parts);
    dispatch::concurrentPerform(parts, [&](std::size_t b) {
        const std::size_t end = n * (b + 1) / parts;
        for (std::size_t i = n * b / parts; i < end; ++i)
            if (test(i)) found[b].push_back(static_cast<int>(i));
    });
    std::vector<int> all;
    std::size_t total = 0;
    for (const std::vector<int>& part : found) total += part.size();
    all.reserve(total);
    for (const std::vector<int>& part : found) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace derodedo
