// The statistics the speck finder judges pixels by: Gaussian blurs, robust
// spreads, a mesh of local noise levels and the size-ceiling test.

#include "heal/LintRoller.h"

#include "heal/LintRollerDetail.h"
#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace derodedo::LintRoller {

// A value outside 3 to 120 falls back to 15, and the negated range test sends a NaN the same way.
// A fraction is cut off, so 7.9 gives 7.
int backgroundRadius() {
    const auto v = knob("DERODEDO_LINTBGRADIUS");
    if (!v || !(*v >= 3 && *v <= 120)) return 15;
    return static_cast<int>(*v);
}

// The variable is looked up on each call. Unset or unparsable text gives 4.0. sizeCeilingSuspected
// compares the result with residuals already divided by their spread, so it counts spreads, not
// pixel levels.
double acceptSigma() {
    if (const char* v = std::getenv("DERODEDO_LINTGATE"))
        if (auto d = parseDouble(v)) return *d;
    return 4.0;
}

std::vector<float> blur(std::span<const float> plane, int width, int height, double sigma) {
    std::vector<float> out, tmp;
    detail::blurInto(plane, width, height, sigma, out, tmp);
    return out;
}

// The caller owns out and tmp, so repeated blurs can reuse their capacity. The plane must not be a
// view into either one, because out is emptied before the plane is read and tmp receives the
// horizontal pass.
void detail::blurInto(std::span<const float> plane, int width, int height, double sigma, std::vector<float>& out,
                      std::vector<float>& tmp) {
    out.clear();
    if (width <= 0 || height <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t n = W * static_cast<std::size_t>(height);
    // A plane that is too short still yields n zeros, so a caller can index the result by pixel.
    if (plane.size() < n) {
        out.assign(n, 0.0f);
        return;
    }
    // Zero, negative, NaN and huge sigmas return the plane unblurred. The upper bound also keeps
    // the radius below small enough for an int and for the tap buffer.
    if (!(sigma > 0) || !(sigma < 1e4)) {
        out.assign(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(n));
        return;
    }
    // The kernel is cut at three sigmas: sigma 1.5 gives radius 5 and 11 taps. A tiny sigma still
    // gets radius 1.
    const int r = std::max(1, static_cast<int>(std::round(3 * sigma)));
    std::vector<float> taps(static_cast<std::size_t>(2 * r + 1));
    float sum = 0.0f;
    for (int m = -r; m <= r; ++m) {
        taps[static_cast<std::size_t>(m + r)] = static_cast<float>(std::exp(-static_cast<double>(m) * m / (2 * sigma * sigma)));
        sum += taps[static_cast<std::size_t>(m + r)];
    }
    // Dividing by the sum makes up for the cut tails, so a flat plane keeps its level apart from
    // rounding.
    for (float& t : taps) t /= sum;
    tmp.resize(n);
    out.resize(n);
    // Horizontal pass: the interior accumulates tap by tap across the row
    // (each pixel still adds its taps in order m = −r … r); the edges, where
    // indices clamp, pixel by pixel.
    const int inA = r, inB = width - r;  // interior x in [inA, inB)
    for (int y = 0; y < height; ++y) {
        const float* row = plane.data() + static_cast<std::size_t>(y) * W;
        float* dst = tmp.data() + static_cast<std::size_t>(y) * W;
        // With width 100 and r 5 the interior is 5 to 94. When the width is at most 2r there is no
        // interior, and the clamped loop below handles the whole row.
        if (inB > inA) {
            std::fill(dst + inA, dst + inB, 0.0f);
            for (int m = -r; m <= r; ++m) {
                const float t = taps[static_cast<std::size_t>(m + r)];
                const float* src = row + m;
                for (int x = inA; x < inB; ++x) dst[x] += t * src[x];
            }
        }
        for (int x = 0; x < width; ++x) {
            // Jumps to the last interior pixel, and the loop's own increment then lands on inB,
            // the first pixel of the right edge.
            if (x >= inA && x < inB) {
                x = inB - 1;
                continue;
            }
            float acc = 0.0f;
            for (int m = -r; m <= r; ++m) acc += taps[static_cast<std::size_t>(m + r)] * row[std::clamp(x + m, 0, width - 1)];
            dst[x] = acc;
        }
    }
    // Column sums advanced row by row: each pixel still adds its taps in
    // order m = −r … r.
    for (int y = 0; y < height; ++y) {
        float* dst = out.data() + static_cast<std::size_t>(y) * W;
        std::fill(dst, dst + W, 0.0f);
        for (int m = -r; m <= r; ++m) {
            const float t = taps[static_cast<std::size_t>(m + r)];
            // Rows beyond the top or bottom repeat the edge row, matching the clamping of the
            // horizontal pass. Whole rows are added at a time, so memory is read in sequence
            // rather than down columns.
            const float* src = tmp.data() + static_cast<std::size_t>(std::clamp(y + m, 0, height - 1)) * W;
            for (std::size_t x = 0; x < W; ++x) dst[x] += t * src[x];
        }
    }
}

namespace {

// A per-thread buffer for the selections (the tiles of one sweep may run on
// several threads).
std::vector<std::uint32_t>& scratchKeys() {
    // The buffer keeps its capacity between calls. Its contents last only until the next selection
    // on the same thread.
    thread_local std::vector<std::uint32_t> buffer;
    return buffer;
}

// The float's bits as an unsigned key in the same order as the values.
inline std::uint32_t orderKey(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    // Negative floats grow in magnitude as their bits grow, so all their bits are flipped; the
    // others just get the top bit set. Thus −2 maps to 0x3FFFFFFF, −1 to 0x407FFFFF and 1 to
    // 0xBF800000, in rising order. −0 lands directly below +0.
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}
inline float fromKey(std::uint32_t k) {
    // Undoes orderKey: a set top bit marks a value that was not negative.
    const std::uint32_t u = (k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The element at position k of the ascending order of `values`, found by
// three radix passes on the values' keys: the same value a full sort puts
// there.
float kthSmallest(const std::vector<float>& values, std::size_t k, std::vector<std::uint32_t>& keys) {
    // Needs k < values.size(), otherwise the bin search below has nothing to stop it. The values
    // stay untouched; the keys are overwritten.
    keys.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) keys[i] = orderKey(values[i]);
    std::uint32_t prefix = 0;
    std::size_t size = keys.size();
    // The passes take the top 11 bits, the next 11 and the last 10, which together cover the
    // 32-bit key.
    static constexpr int shifts[3] = {21, 10, 0};
    static constexpr std::uint32_t widths[3] = {0x7FFu, 0x7FFu, 0x3FFu};
    std::uint32_t counts[2048];
    for (int pass = 0; pass < 3; ++pass) {
        const int sh = shifts[pass];
        const std::uint32_t mask = widths[pass];
        std::fill(counts, counts + mask + 1, 0u);
        for (std::size_t i = 0; i < size; ++i) ++counts[(keys[i] >> sh) & mask];
        std::uint32_t bin = 0;
        // Skips bins until the running count passes k. With counts 2, 0, 3 and k = 3 it stops at
        // bin 2 with before = 2, and k becomes 1, the rank inside that bin.
        std::size_t before = 0;
        while (before + counts[bin] <= k) before += counts[bin++];
        k -= before;
        prefix |= bin << sh;
        if (pass == 2) break;
        // Keep only the keys in the chosen bin.
        std::size_t kept = 0;
        // Compacting in place works because kept never runs ahead of i.
        for (std::size_t i = 0; i < size; ++i)
            if (((keys[i] >> sh) & mask) == bin) keys[kept++] = keys[i];
        size = kept;
    }
    return fromKey(prefix);
}

// 1.4826 × MAD of the values (reordered and overwritten); the caller checks
// the count. Medians are the element at count / 2 of the ascending order.
float robustSpread(std::vector<float>& values) {
    const std::size_t n = values.size();
    std::vector<std::uint32_t>& keys = scratchKeys();
    // For 1, 2, 3, 4, 100 the median is 3, the deviations are 2, 1, 0, 1, 97 and their median is
    // 1, so the result is 1.4826 and the outlier has no pull. The factor makes the figure match a
    // standard deviation on normally distributed data.
    const float m = kthSmallest(values, n / 2, keys);
    for (float& v : values) v = std::fabs(v - m);
    return kthSmallest(values, n / 2, keys) * 1.4826f;
}

}  // namespace

float mad(std::span<const float> plane, std::span<const std::uint8_t> selection) {
    std::vector<float> values;
    return detail::madWith(plane, selection, values);
}

// On return, values holds absolute deviations rather than the selected samples if there were at
// least nine of them.
float detail::madWith(std::span<const float> plane, std::span<const std::uint8_t> selection, std::vector<float>& values) {
    values.clear();
    const std::size_t n = std::min(plane.size(), selection.size());
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (selection[i]) values.push_back(plane[i]);
    // Too few samples to judge a spread, so a neutral 1 is returned, which leaves residuals
    // unscaled when divided by it.
    if (values.size() < 9) return 1.0f;
    return robustSpread(values);
}

std::vector<float> meshMAD(std::span<const float> plane, std::span<const std::uint8_t> selection, int width,
                           int height, int cell, float floor, const ShouldContinue& shouldContinue) {
    std::vector<float> out, scratch;
    detail::meshMADInto(plane, selection, width, height, cell, floor, shouldContinue, out, scratch);
    return out;
}

// Measures one spread per tile, evens the tiles out with a median, then interpolates between tile
// centres to give each pixel a level. If shouldContinue says stop, the result is a flat map of the
// global spread, never a half-built mesh.
void detail::meshMADInto(std::span<const float> plane, std::span<const std::uint8_t> selection, int width, int height,
                         int cell, float floor, const ShouldContinue& shouldContinue, std::vector<float>& out,
                         std::vector<float>& values) {
    out.clear();
    if (width <= 0 || height <= 0) return;
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t n = W * static_cast<std::size_t>(height);
    const float g = std::max(floor, madWith(plane, selection, values));
    if (plane.size() < n || selection.size() < n || (shouldContinue && !shouldContinue())) {
        out.assign(n, g);
        return;
    }
    const int c = std::max(1, cell);
    // At least two nodes per axis. Tile borders are scaled from the size, so no remainder is left
    // over: width 100 with cell 32 gives three tiles, 0–32, 33–65 and 66–99.
    const int gx = std::max(2, width / c), gy = std::max(2, height / c);
    // Nodes start at the global spread, and tiles with fewer than nine selected pixels, including
    // empty ones, keep it.
    std::vector<float> nodes(static_cast<std::size_t>(gx) * static_cast<std::size_t>(gy), g);
    for (int j = 0; j < gy; ++j) {
        if (j % 8 == 0 && shouldContinue && !shouldContinue()) {
            out.assign(n, g);
            return;
        }
        const int ya = static_cast<int>(static_cast<long long>(height) * j / gy);
        const int yb = static_cast<int>(static_cast<long long>(height) * (j + 1) / gy);
        for (int i = 0; i < gx; ++i) {
            const int xa = static_cast<int>(static_cast<long long>(width) * i / gx);
            const int xb = static_cast<int>(static_cast<long long>(width) * (i + 1) / gx);
            values.clear();
            for (int y = ya; y < yb; ++y)
                for (int x = xa; x < xb; ++x) {
                    const std::size_t k = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
                    if (selection[k]) values.push_back(plane[k]);
                }
            if (values.size() >= 9)
                nodes[static_cast<std::size_t>(j) * static_cast<std::size_t>(gx) + static_cast<std::size_t>(i)] =
                    std::max(floor, robustSpread(values));
        }
    }
    if (width / c >= 3 && height / c >= 3) {
        // Medians are taken from a copy, so nodes already smoothed don't feed into their
        // neighbours. A window holds 9 nodes inside the mesh, 6 on an edge and 4 in a corner.
        const std::vector<float> before = nodes;
        std::vector<float> window;
        for (int j = 0; j < gy; ++j)
            for (int i = 0; i < gx; ++i) {
                window.clear();
                for (int jj = std::max(j - 1, 0); jj <= std::min(j + 1, gy - 1); ++jj)
                    for (int ii = std::max(i - 1, 0); ii <= std::min(i + 1, gx - 1); ++ii)
                        window.push_back(before[static_cast<std::size_t>(jj) * static_cast<std::size_t>(gx) + static_cast<std::size_t>(ii)]);
                std::sort(window.begin(), window.end());
                nodes[static_cast<std::size_t>(j) * static_cast<std::size_t>(gx) + static_cast<std::size_t>(i)] =
                    window[window.size() / 2];
            }
    }
    auto node = [&](int j, int i) { return nodes[static_cast<std::size_t>(j) * static_cast<std::size_t>(gx) + static_cast<std::size_t>(i)]; };
    std::vector<int> x0s(W), x1s(W);
    std::vector<float> txs(W);
    for (int x = 0; x < width; ++x) {
        // The half shift puts nodes at tile centres. With four tiles over width 400, x = 150 gives
        // 1.0, exactly node 1, and x = 175 gives 1.25, a quarter of the way to node 2. Clamping
        // holds the level flat outside the outermost centres.
        const float fx = std::clamp(static_cast<float>(gx) * static_cast<float>(x) / static_cast<float>(width) - 0.5f, 0.0f,
                                    static_cast<float>(gx - 1));
        x0s[static_cast<std::size_t>(x)] = static_cast<int>(fx);
        x1s[static_cast<std::size_t>(x)] = std::min(gx - 1, x0s[static_cast<std::size_t>(x)] + 1);
        txs[static_cast<std::size_t>(x)] = fx - static_cast<float>(x0s[static_cast<std::size_t>(x)]);
    }
    out.resize(n);
    for (int y = 0; y < height; ++y) {
        const float fy = std::clamp(static_cast<float>(gy) * static_cast<float>(y) / static_cast<float>(height) - 0.5f, 0.0f,
                                    static_cast<float>(gy - 1));
        const int y0 = static_cast<int>(fy), y1 = std::min(gy - 1, y0 + 1);
        const float ty = fy - static_cast<float>(y0);
        for (int x = 0; x < width; ++x) {
            const int a = x0s[static_cast<std::size_t>(x)], b = x1s[static_cast<std::size_t>(x)];
            const float tx = txs[static_cast<std::size_t>(x)];
            const float top = node(y0, a) + tx * (node(y0, b) - node(y0, a));
            const float bottom = node(y1, a) + tx * (node(y1, b) - node(y1, a));
            // The nodes are already at or above the floor; this keeps rounding in the
            // interpolation from dipping under it.
            out[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] = std::max(floor, top + ty * (bottom - top));
        }
    }
}

// Repeats the background measurement with a wider window and looks for a large connected mark.
// False can also mean unusable input or a stop request.
bool sizeCeilingSuspected(const std::vector<std::vector<float>>& planes, std::span<const std::uint8_t> region,
                          int cw, int ch, const ShouldContinue& shouldContinue) {
    const int R = backgroundRadius();
    const int Wr = std::min(120, std::max(3, 4 * R));
    // At a radius of 120 the wide window is capped to the same size and could show nothing new.
    if (R >= Wr) return false;
    if (cw <= 0 || ch <= 0 || planes.size() < 3) return false;
    const std::size_t n = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    if (region.size() < n) return false;
    for (std::size_t p = 0; p < 3; ++p)
        if (planes[p].size() < n) return false;
    // For R = 15, D is 25.5 and A is 510, so a component needs at least 1020 pixels to count
    // below.
    const double D = 1.7 * R;
    const long long A = static_cast<long long>(std::numbers::pi * D * D / 4);
    std::vector<float> z(n, 0.0f), r(n);
    if (shouldContinue && !shouldContinue()) return false;
    for (std::size_t p = 0; p < 3; ++p) {
        const std::vector<float> bg = medianBackground(planes[p], cw, ch, Wr, shouldContinue);
        for (std::size_t i = 0; i < n; ++i) r[i] = planes[p][i] - bg[i];
        // The lower limit of 0.5 stops an almost noiseless plane from blowing tiny residuals up
        // past the gate.
        const float s = std::max(0.5f, mad(r, region));
        for (std::size_t i = 0; i < n; ++i) {
            const float v = r[i] / s;
            // Keeps the strongest deviation of the three planes with its sign: 3 followed by −5
            // leaves −5.
            if (std::fabs(v) > std::fabs(z[i])) z[i] = v;
        }
        if (p < 2 && shouldContinue && !shouldContinue()) return false;
    }
    const float gate = static_cast<float>(acceptSigma());
    std::vector<std::uint8_t> sig(n, 0);
    for (std::size_t i = 0; i < n; ++i) sig[i] = region[i] && std::fabs(z[i]) >= gate;
    for (const auto& comp : components(std::span<const std::uint8_t>(sig), cw, ch)) {
        if (static_cast<long long>(comp.size()) < 2 * A) continue;
        dlog("lintceiling: nothing cleared the gate, but a " + std::to_string(Wr) + "px window sees " +
             std::to_string(comp.size()) + " connected px here—that mark is wider than the " + std::to_string(R) +
             "px window can measure (ceiling ~" + std::to_string(static_cast<long long>(1.7 * R)) + "px across)");
        return true;
    }
    return false;
}

}  // namespace derodedo::LintRoller
