#pragma once
// Small helpers shared by the roll-line sources (not part of the interface).

#include "detection/extras/RollLines.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace derodedo::RollLines::detail {

// The same value as RollLines::median (middle value, or the mean of the two
// middle values), by partial selection; reorders values.
inline float quickMedian(std::vector<float>& values) {
    const std::size_t n = values.size();
    if (n == 0) return 0;
    auto mid = values.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(values.begin(), mid, values.end());
    if (n % 2 == 1) return *mid;
    const float lower = *std::max_element(values.begin(), mid);
    return (lower + *mid) * 0.5f;
}

// N: extent across the lines of an axis; L: length along them.
inline int across(const Frame& f, Axis axis) { return axis == Axis::rows ? f.h : f.w; }
inline int alongLength(const Frame& f, Axis axis) { return axis == Axis::rows ? f.w : f.h; }

inline std::string format(const char* fmt, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

}  // namespace derodedo::RollLines::detail
