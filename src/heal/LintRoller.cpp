#include "heal/LintRoller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace derodedo::LintRoller {
namespace {

template <typename Flag>
std::vector<Component> componentsOf(std::span<const Flag> mask, int width, int height,
                                    const ShouldContinue& shouldContinue) {
    std::vector<Component> result;
    if (width <= 0 || height <= 0) return result;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (mask.size() < n) return result;
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<int> stack;
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask[i] || visited[i]) continue;
        if ((i & 0xFFFF) == 0 && shouldContinue && !shouldContinue()) return result;
        Component list;
        visited[i] = 1;
        stack.push_back(static_cast<int>(i));
        while (!stack.empty()) {
            const int e = stack.back();
            stack.pop_back();
            list.push_back(e);
            const int x = e % width;
            const int y = e / width;
            // A pixel is marked when pushed, so it is never pushed twice.
            auto visit = [&](int j) {
                if (mask[static_cast<std::size_t>(j)] && !visited[static_cast<std::size_t>(j)]) {
                    visited[static_cast<std::size_t>(j)] = 1;
                    stack.push_back(j);
                }
            };
            if (x > 0) visit(e - 1);
            if (x < width - 1) visit(e + 1);
            if (y > 0) visit(e - width);
            if (y < height - 1) visit(e + width);
        }
        result.push_back(std::move(list));
    }
    return result;
}

inline std::uint8_t quantise(float v) {
    const float r = std::round(v);  // halves away from zero
    if (!(r > 0.0f)) return 0;      // negatives and NaN
    if (r >= 255.0f) return 255;
    return static_cast<std::uint8_t>(r);
}

}  // namespace

std::vector<Component> components(std::span<const bool> mask, int width, int height,
                                  const ShouldContinue& shouldContinue) {
    return componentsOf(mask, width, height, shouldContinue);
}

std::vector<Component> components(std::span<const std::uint8_t> mask, int width, int height,
                                  const ShouldContinue& shouldContinue) {
    return componentsOf(mask, width, height, shouldContinue);
}

std::vector<float> medianBackground(std::span<const float> plane, int width, int height, int radius,
                                    const ShouldContinue& shouldContinue) {
    if (width <= 0 || height <= 0) return {};
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t n = w * static_cast<std::size_t>(height);
    std::vector<float> out(n, 0.0f);
    if (plane.size() < n) return out;
    radius = std::max(radius, 0);

    std::vector<std::uint8_t> q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = quantise(plane[i]);

    std::array<std::uint32_t, 256> fine{};
    std::array<std::uint32_t, 16> coarse{};
    for (int y = 0; y < height; ++y) {
        if ((y & 31) == 0 && shouldContinue && !shouldContinue()) return out;
        const int y0 = std::max(0, y - radius);
        const int y1 = std::min(height - 1, y + radius);
        fine.fill(0);
        coarse.fill(0);
        std::uint32_t count = 0;
        auto addColumn = [&](int x) {
            for (int yy = y0; yy <= y1; ++yy) {
                const std::uint8_t v = q[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(x)];
                ++fine[v];
                ++coarse[v >> 4];
            }
            count += static_cast<std::uint32_t>(y1 - y0 + 1);
        };
        auto removeColumn = [&](int x) {
            for (int yy = y0; yy <= y1; ++yy) {
                const std::uint8_t v = q[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(x)];
                --fine[v];
                --coarse[v >> 4];
            }
            count -= static_cast<std::uint32_t>(y1 - y0 + 1);
        };
        const int firstEnd = std::min(radius, width - 1);
        for (int x = 0; x <= firstEnd; ++x) addColumn(x);

        float* row = out.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                if (x - radius - 1 >= 0) removeColumn(x - radius - 1);
                if (x + radius < width) addColumn(x + radius);
            }
            const std::uint32_t k = count / 2;
            std::uint32_t seen = 0;
            int c = 0;
            while (c < 15 && seen + coarse[static_cast<std::size_t>(c)] <= k) seen += coarse[static_cast<std::size_t>(c++)];
            int v = c * 16;
            while (v < c * 16 + 15 && seen + fine[static_cast<std::size_t>(v)] <= k) seen += fine[static_cast<std::size_t>(v++)];
            row[x] = static_cast<float>(v);
        }
    }
    return out;
}

}  // namespace derodedo::LintRoller
