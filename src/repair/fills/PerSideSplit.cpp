// The per-side split of a model-bound hole lying across a boundary between
// two flat tones: a dark side and a light side, each filled blind to the
// other.

#include "repair/fills/ClassicalFills.h"

#include "platform/DebugLog.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::Inpainter {

// Each pixel of the hole gets a level from smoothed luma of the unmasked ground around it, and the
// midpoint of those levels parts dark from light. None comes back when the hole is small, the
// input does not fit or the tones do not separate; otherwise both lists are non-empty, keep the
// order of `indices` and together hold all of them.
std::optional<std::pair<std::vector<int>, std::vector<int>>> perSideSplit(const Bytes& rgba, int width, int height,
                                                                          const Mask& mask,
                                                                          const std::vector<int>& indices) {
    if (indices.size() < 400) return std::nullopt;
    const long long npx = static_cast<long long>(width) * height;
    if (width < 1 || height < 1 || static_cast<long long>(rgba.size()) < 4 * npx ||
        static_cast<long long>(mask.size()) < npx)
        return std::nullopt;
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int p : indices) {
        if (p < 0 || p >= npx) {
            dlog("perside: REFUSED—index " + std::to_string(p) + " outside the image");
            return std::nullopt;
        }
        x0 = std::min(x0, p % width);
        x1 = std::max(x1, p % width);
        y0 = std::min(y0, p / width);
        y1 = std::max(y1, p / width);
    }
    x0 = std::max(x0 - 40, 0);
    y0 = std::max(y0 - 40, 0);
    x1 = std::min(x1 + 40, width - 1);
    y1 = std::min(y1 + 40, height - 1);
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    if (bw < 9 || bh < 9) return std::nullopt;
    const std::size_t cells = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    std::vector<float> L(cells, 0.0f), V(cells, 0.0f);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            const std::size_t p = static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x0 + x);
            if (mask[p]) continue;
            const std::size_t c = static_cast<std::size_t>(y) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(x);
            L[c] = 0.299f * rgba[p * 4] + 0.587f * rgba[p * 4 + 1] + 0.114f * rgba[p * 4 + 2];
            V[c] = 1.0f;
        }
    // Luma and coverage go through the same blurs, so L / V is the mean of unmasked pixels alone.
    // With a quarter of the weight on ground of luma 120, L is 30, V is 0.25 and the quotient is
    // 120 again; L by itself would read the hole as dark.
    L = boxBlur(boxBlur(L, bw, bh, 12), bw, bh, 12);
    V = boxBlur(boxBlur(V, bw, bh, 12), bw, bh, 12);
    std::vector<float> N(cells);
    for (std::size_t c = 0; c < cells; ++c) N[c] = V[c] > 0.001f ? L[c] / V[c] : 0.0f;
    auto at = [&](int lx, int ly) { return N[static_cast<std::size_t>(ly) * static_cast<std::size_t>(bw) + static_cast<std::size_t>(lx)]; };
    std::vector<float> levels, grads;
    for (int p : indices) {
        const int lx = p % width - x0, ly = p / width - y0;
        // The central differences read a cell on either side, so cells on the box border are left
        // out. With the margin of 40 that happens where the hole touches the image border; those
        // pixels are still given a side below.
        if (lx < 1 || ly < 1 || lx > bw - 2 || ly > bh - 2) continue;
        levels.push_back(at(lx, ly));
        const float gx = at(lx + 1, ly) - at(lx - 1, ly), gy = at(lx, ly + 1) - at(lx, ly - 1);
        grads.push_back(0.5f * std::sqrt(gx * gx + gy * gy));
    }
    if (levels.size() < 200) return std::nullopt;
    std::sort(levels.begin(), levels.end());
    std::sort(grads.begin(), grads.end());
    // Percentiles keep a few outliers from deciding: of 1,000 levels, entries 100 and 900 are
    // taken. Levels of 80 and 140 give a range of 60, which passes, and a midpoint of 110.
    const float lo = levels[levels.size() / 10], hi = levels[levels.size() * 9 / 10];
    const float grad90 = grads[grads.size() * 9 / 10];
    if (!(hi - lo >= 35 && grad90 <= 6)) return std::nullopt;
    const float mid = (lo + hi) * 0.5f;
    std::vector<int> dark, light;
    for (int p : indices) (at(p % width - x0, p / width - y0) < mid ? dark : light).push_back(p);
    // The smaller side must hold at least 15% of the hole: 140 dark pixels of 1,000 give 0.14 and
    // no split.
    const float share = static_cast<float>(std::min(dark.size(), light.size())) / static_cast<float>(dark.size() + light.size());
    if (share < 0.15f) return std::nullopt;
    char buf[160];
    std::snprintf(buf, sizeof buf, "perside: range %.0f grad90 %.1f mid %.0f -> %d dark / %d light",
                  static_cast<double>(hi - lo), static_cast<double>(grad90), static_cast<double>(mid),
                  static_cast<int>(dark.size()), static_cast<int>(light.size()));
    dlog(buf);
    return std::make_pair(std::move(dark), std::move(light));
}

}  // namespace derodedo::Inpainter
