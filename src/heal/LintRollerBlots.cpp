// Blots the speck finder's median background cannot measure: a patch wider
// than its window, or on ground busier than the grain its gate is told
// against (foliage). Dirt that covers the film is about as dark (or bright)
// all over and is edged steeply all round; that is how it is found, at its
// own level, whatever its size and whatever lies round it.

#include "heal/LintRollerDetail.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace derodedo::LintRoller::detail {
namespace {

// A pixel is flat when its 3 × 3 neighbourhood spans at most this many
// levels, and a patch is one level when neighbours differ by at most half.
constexpr float kFlat = 8;
// Smaller patches are specks, which the median background measures.
constexpr std::size_t kMinCore = 40;
// A blot stands at least this far from the ground round it.
constexpr double kMinContrast = 40;
// How much of the ground round a blot must lie past half its contrast: a
// blot is edged steeply all round; a shadow in foliage fades into the dark
// leaves beside it.
constexpr double kSteepShare = 0.6;
// A blot's outline is round or blotchy, not leafy: its perimeter squared is
// at most this many times that of a disc of its area.
constexpr double kMaxRaggedness = 3.0;
// Longer and thinner than this is a line (a hair, a blade), not a blot.
constexpr double kMaxElongation = 4.0;
// A small patch at one level is as likely picture (a shadow between
// leaves, a pane between bars): up to this size it must be edged steeply
// nearly all round and be about as wide as long (its flat core this size).
constexpr std::size_t kSmallBlot = 200;
constexpr double kSmallSteepShare = 0.85, kSmallElongation = 2.0;
// Dirt has a blotchy outline; a pane, a panel or a sign has straight sides.
// A boundary pixel lies on a straight side when the outline about it (as far
// as half the patch's radius) strays less than this from its line; at most
// kMaxStraightShare of the outline may.
constexpr double kStraightSpread = 0.42, kMaxStraightShare = 0.4;
// The ground is read this far round the blot, past its soft edge.
constexpr int kEdge = 3, kRingFrom = 3, kRingTo = 6;

float levelOf(const std::vector<std::vector<float>>& planes, std::size_t i) {
    return (planes[0][i] + planes[1][i] + planes[2][i]) / 3;
}

float upperMedian(std::vector<float>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Whether each loop pixel's 3 × 3 neighbourhood (clipped to the crop) spans
// at most kFlat levels.
std::vector<std::uint8_t> flatPixels(const std::vector<float>& L, std::span<const std::uint8_t> loop, int cw, int ch) {
    std::vector<std::uint8_t> flat(L.size(), 0);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * cw + x;
            if (!loop[i]) continue;
            float lo = L[i], hi = L[i];
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = x + dx, Y = y + dy;
                    if (X < 0 || Y < 0 || X >= cw || Y >= ch) continue;
                    const float v = L[static_cast<std::size_t>(Y) * cw + X];
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            flat[i] = hi - lo <= kFlat;
        }
    return flat;
}

// The patches of flat pixels at one level: 4-connected, neighbours within
// half kFlat of each other.
std::vector<std::vector<int>> flatPatches(const std::vector<float>& L, const std::vector<std::uint8_t>& flat, int cw,
                                          int ch) {
    std::vector<std::uint8_t> seen(L.size(), 0);
    std::vector<std::vector<int>> patches;
    for (std::size_t start = 0; start < L.size(); ++start) {
        if (!flat[start] || seen[start]) continue;
        seen[start] = 1;
        std::vector<int> patch{static_cast<int>(start)};
        for (std::size_t head = 0; head < patch.size(); ++head) {
            const int p = patch[head], x = p % cw, y = p / cw;
            const int next[4] = {x > 0 ? p - 1 : -1, x < cw - 1 ? p + 1 : -1, y > 0 ? p - cw : -1, y < ch - 1 ? p + cw : -1};
            for (int q : next) {
                if (q < 0 || seen[static_cast<std::size_t>(q)] || !flat[static_cast<std::size_t>(q)] ||
                    std::fabs(L[static_cast<std::size_t>(q)] - L[static_cast<std::size_t>(p)]) > kFlat / 2)
                    continue;
                seen[static_cast<std::size_t>(q)] = 1;
                patch.push_back(q);
            }
        }
        if (patch.size() >= kMinCore) patches.push_back(std::move(patch));
    }
    return patches;
}

// The squared distance of every crop pixel to the nearest pixel of `core`
// within `reach`, or a larger value; over the core's box grown by `reach`.
struct Near {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<int> d2;
    int at(int x, int y) const {
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) return 1 << 20;
        return d2[static_cast<std::size_t>(y - y0) * w + (x - x0)];
    }
};
Near distances(const std::vector<int>& core, int cw, int ch, int reach) {
    int bx0 = cw, by0 = ch, bx1 = -1, by1 = -1;
    for (int p : core) bx0 = std::min(bx0, p % cw), bx1 = std::max(bx1, p % cw), by0 = std::min(by0, p / cw), by1 = std::max(by1, p / cw);
    Near n;
    n.x0 = std::max(0, bx0 - reach), n.y0 = std::max(0, by0 - reach);
    n.w = std::min(cw - 1, bx1 + reach) - n.x0 + 1, n.h = std::min(ch - 1, by1 + reach) - n.y0 + 1;
    n.d2.assign(static_cast<std::size_t>(n.w) * n.h, 1 << 20);
    for (int p : core) {
        const int x = p % cw, y = p / cw;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int X = x + dx, Y = y + dy;
                if (X < n.x0 || Y < n.y0 || X >= n.x0 + n.w || Y >= n.y0 + n.h) continue;
                int& d = n.d2[static_cast<std::size_t>(Y - n.y0) * n.w + (X - n.x0)];
                d = std::min(d, dx * dx + dy * dy);
            }
    }
    return n;
}

// The outline of a patch: its pixels with a 4-neighbour outside it or on
// the crop's border, as (x, y).
std::vector<std::pair<double, double>> outlineOf(const std::vector<int>& px, int cw, int ch) {
    int x0 = cw, y0 = ch, x1 = -1, y1 = -1;
    for (int p : px) x0 = std::min(x0, p % cw), x1 = std::max(x1, p % cw), y0 = std::min(y0, p / cw), y1 = std::max(y1, p / cw);
    const int bw = x1 - x0 + 3;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(bw) * (y1 - y0 + 3), 0);
    const auto at = [&](int x, int y) -> std::uint8_t& { return in[static_cast<std::size_t>(y - y0 + 1) * bw + (x - x0 + 1)]; };
    for (int p : px) at(p % cw, p / cw) = 1;
    std::vector<std::pair<double, double>> outline;
    for (int p : px) {
        const int x = p % cw, y = p / cw;
        if (x == 0 || y == 0 || x == cw - 1 || y == ch - 1 || !at(x - 1, y) || !at(x + 1, y) || !at(x, y - 1) || !at(x, y + 1))
            outline.emplace_back(x, y);
    }
    return outline;
}

// How ragged an outline is: its length squared against that of a disc of
// the patch's area.
double raggedness(const std::vector<std::pair<double, double>>& outline, std::size_t area) {
    const double perimeter = static_cast<double>(outline.size());
    return perimeter * perimeter / (4 * std::numbers::pi * static_cast<double>(area));
}

// The share of the outline that lies on straight sides.
double straightShare(const std::vector<std::pair<double, double>>& outline, std::size_t area) {
    if (outline.size() < 8) return 0;
    const double reach = std::max(4.0, std::sqrt(static_cast<double>(area) / std::numbers::pi) / 2);
    std::size_t straight = 0;
    for (const auto& [bx, by] : outline) {
        const auto near = [&](double x, double y) { return (x - bx) * (x - bx) + (y - by) * (y - by) <= reach * reach; };
        double n = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
        for (const auto& [x, y] : outline)
            if (near(x, y)) n += 1, mx += x, my += y;
        mx /= n, my /= n;
        for (const auto& [x, y] : outline)
            if (near(x, y)) sxx += (x - mx) * (x - mx), syy += (y - my) * (y - my), sxy += (x - mx) * (y - my);
        // The smaller principal spread of the outline about this pixel.
        const double tr = (sxx + syy) / n, det = (sxx * syy - sxy * sxy) / (n * n);
        const double least = tr / 2 - std::sqrt(std::max(0.0, tr * tr / 4 - det));
        straight += std::sqrt(std::max(0.0, least)) < kStraightSpread;
    }
    return static_cast<double>(straight) / static_cast<double>(outline.size());
}

// Whether a patch reaches the loop's edge: it runs on beyond what the user
// circled (the sky past a tree's crown).
bool reachesTheEdge(const std::vector<int>& px, std::span<const std::uint8_t> loop, int cw, int ch) {
    for (int p : px) {
        const int x = p % cw, y = p / cw;
        if (x == 0 || y == 0 || x == cw - 1 || y == ch - 1 || !loop[static_cast<std::size_t>(p - 1)] ||
            !loop[static_cast<std::size_t>(p + 1)] || !loop[static_cast<std::size_t>(p - cw)] ||
            !loop[static_cast<std::size_t>(p + cw)])
            return true;
    }
    return false;
}

// The ground just round a patch (3 to 6 px off it): its level, how much of
// it lies past half the patch's contrast from the patch, and its grain, one
// pixel against the next, which the ground's texture hardly moves.
struct Ground {
    float level = 0;
    double contrast = 0, steepShare = 0, grain = 1;
};
std::optional<Ground> groundRound(const std::vector<float>& L, const Near& near, int cw, float z, int sign) {
    const auto inRing = [](int d2) { return d2 >= kRingFrom * kRingFrom && d2 <= kRingTo * kRingTo; };
    std::vector<float> ring, steps;
    for (int y = near.y0; y < near.y0 + near.h; ++y)
        for (int x = near.x0; x < near.x0 + near.w; ++x) {
            if (!inRing(near.at(x, y))) continue;
            const std::size_t i = static_cast<std::size_t>(y) * cw + x;
            ring.push_back(L[i]);
            if (x + 1 < near.x0 + near.w && inRing(near.at(x + 1, y))) steps.push_back(std::fabs(L[i + 1] - L[i]));
        }
    if (ring.size() < 24) return std::nullopt;
    Ground g;
    std::vector<float> sorted = ring;
    g.level = upperMedian(sorted);
    g.contrast = sign * (z - g.level);
    const auto steep = std::count_if(ring.begin(), ring.end(), [&](float v) { return sign * (v - z) < -g.contrast / 2; });
    g.steepShare = static_cast<double>(steep) / static_cast<double>(ring.size());
    if (steps.size() >= 9) g.grain = std::max(1.4826 * upperMedian(steps) / std::sqrt(2.0), 1.0);
    return g;
}

// Whether a patch has the shape of dirt, read on its flat core (the soft
// edge taken round it in whole pixels would square it off).
bool blotShaped(const std::vector<int>& core, int cw, int ch, bool small) {
    if (componentElongation(core, cw) > (small ? kSmallElongation : kMaxElongation)) return false;
    const auto outline = outlineOf(core, cw, ch);
    return raggedness(outline, core.size()) <= kMaxRaggedness && straightShare(outline, core.size()) <= kMaxStraightShare;
}

// The blot: its flat core and the soft edge round it: the pixels beside the
// core, which hold some of the blot whatever lay beneath (a bright leaf under
// its edge reads no darker than the ground), and those a step or two farther
// that still lie a quarter of the way to it. Ascending.
std::vector<int> withSoftEdge(const std::vector<int>& core, const std::vector<float>& L, const Near& near, int cw,
                              const Ground& g, int sign) {
    std::vector<int> px = core;
    for (int y = near.y0; y < near.y0 + near.h; ++y)
        for (int x = near.x0; x < near.x0 + near.w; ++x) {
            const int d2 = near.at(x, y);
            const std::size_t i = static_cast<std::size_t>(y) * cw + x;
            if (d2 > 0 && (d2 <= 2 || (d2 <= kEdge * kEdge && sign * (L[i] - g.level) > g.contrast / 4)))
                px.push_back(static_cast<int>(i));
        }
    std::sort(px.begin(), px.end());
    px.erase(std::unique(px.begin(), px.end()), px.end());
    return px;
}

}  // namespace

std::vector<Blot> plateauBlots(const std::vector<std::vector<float>>& planes, std::span<const std::uint8_t> loop,
                               int cw, int ch, int sign, std::size_t maxSize) {
    const std::size_t len = static_cast<std::size_t>(cw) * ch;
    std::vector<float> L(len);
    for (std::size_t i = 0; i < len; ++i) L[i] = levelOf(planes, i);
    std::vector<Blot> blots;
    for (auto& core : flatPatches(L, flatPixels(L, loop, cw, ch), cw, ch)) {
        if (core.size() > maxSize || reachesTheEdge(core, loop, cw, ch)) continue;
        std::vector<float> own;
        for (int p : core) own.push_back(L[static_cast<std::size_t>(p)]);
        const float z = upperMedian(own);
        const Near near = distances(core, cw, ch, kRingTo);
        const auto g = groundRound(L, near, cw, z, sign);
        const bool small = core.size() < kSmallBlot;
        if (!g || g->contrast < kMinContrast || g->steepShare < (small ? kSmallSteepShare : kSteepShare) ||
            !blotShaped(core, cw, ch, small))
            continue;
        blots.push_back({withSoftEdge(core, L, near, cw, *g, sign), g->contrast, g->contrast / g->grain});
    }
    return blots;
}

}  // namespace derodedo::LintRoller::detail
