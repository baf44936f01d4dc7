// What the heal's frame-edge rules share: the switches and graze knobs, the
// walk from a point to the scan's edge over rebate, and the hull of the
// picture around a stroke.

#include "repair/live/LiveHeal.h"

#include "heal/LintRoller.h"
#include "repair/core/Knobs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace derodedo::LiveHeal {
namespace {

// The engine's text rules: a set switch is on unless "0"; an integer knob
// that does not read, or does not fit, keeps its default.
bool onUnlessZero(const char* key) { return !Inpainter::envIs(key, "0"); }

int intKnob(const char* key, int def) {
    auto v = Inpainter::envValue(key);
    if (!v) return def;
    auto parsed = Inpainter::parseIntegerText(*v);
    // The range is tested on the parsed value before the cast, so a number too large for int
    // yields `def` instead of a wrapped value.
    if (!parsed || *parsed < std::numeric_limits<int>::min() || *parsed > std::numeric_limits<int>::max()) return def;
    return static_cast<int>(*parsed);
}

}  // namespace

bool barrierSameSide() { return onUnlessZero("DERODEDO_BARRIER_SAMESIDE"); }
bool rebateModelEnabled() { return onUnlessZero("DERODEDO_REBATE_MODEL"); }

bool grazeGuard() {
    // A function-local static is initialised once even when several threads make the first call
    // together; a later change of the environment is not seen.
    static const bool v = onUnlessZero("DERODEDO_GRAZE");
    return v;
}
int grazePercent() {
    static const int v = intKnob("DERODEDO_GRAZE_PCT", 12);
    return v;
}
int grazeReach() {
    static const int v = intKnob("DERODEDO_GRAZE_REACH", 10);
    return v;
}
int grazeLeak() {
    static const int v = intKnob("DERODEDO_GRAZE_LEAK", 20);
    return v;
}
int grazeDeep() {
    static const int v = intKnob("DERODEDO_GRAZE_DEEP", 40);
    return v;
}
int grazeThin() {
    static const int v = intKnob("DERODEDO_GRAZE_THIN", 12);
    return v;
}

// Scales the direction to unit length, so `t` and `s` are distances in pixels, finds how far the
// edge lies, then samples the way there. The answer carries its reason in `why` on success as well
// as on refusal.
RayAnswer rayToBorderIsSide(const Bytes& rgba, int w, int h, const BorderWalk& walk) {
    const double x = walk.x, y = walk.y, dx = walk.dx, dy = walk.dy;
    const float side = walk.side, bar = walk.bar;
    const std::function<bool(int, int)>& skip = walk.skip;
    // Written as a negated test so that a NaN direction is refused along with a zero one.
    if (!(dx * dx + dy * dy > 0)) return {false, "no direction"};
    const double length = std::sqrt(dx * dx + dy * dy);
    const double ux = dx / length, uy = dy / length;
    // The nearest edge crossing wins: each axis the walk moves along offers a distance and the
    // smaller is kept. An axis with almost no movement is left out, which avoids dividing by zero.
    double t = std::numeric_limits<double>::infinity();
    if (ux > 1e-6) t = ((w - 1) - x) / ux;
    if (ux < -1e-6) t = -x / ux;
    if (uy > 1e-6) t = std::min(t, ((h - 1) - y) / uy);
    if (uy < -1e-6) t = std::min(t, -y / uy);
    // A start already past the edge it heads for gives a negative `t`.
    if (!(t >= 0) || std::isinf(t)) return {false, "outside the scan"};
    // The longest way accepted is a fifth of the scan along the walk's main axis: 600 px for a
    // mostly sideways walk on a scan 3000 wide. An exact diagonal uses the height.
    const double limit = std::fabs(uy) < std::fabs(ux) ? 0.2 * w : 0.2 * h;
    if (t > limit)
        return {false, std::to_string(static_cast<long long>(std::min(t, 9e18))) + " px to the scan's edge (limit " +
                           std::to_string(static_cast<long long>(limit)) + ")"};
    // The first sample would lie 3 px out, so a shorter way has nothing to measure.
    if (t < 3) return {true, "at the scan's edge"};
    const long long n = static_cast<long long>(w) * h;
    const bool pixelsHold = w >= 3 && h >= 3 && static_cast<long long>(rgba.size()) >= 4 * n;
    long long samples = 0, rebate = 0;
    // Samples lie 2 px apart: with `t` = 11 they fall at 3, 5, 7, 9 and 11.
    for (double s = 3; s <= t; s += 2) {
        const int col = static_cast<int>(std::round(x + ux * s));
        const int row = static_cast<int>(std::round(y + uy * s));
        // The whole 3 × 3 block must fit in the scan, so the outermost pixel row or column is
        // never a centre.
        if (col < 1 || col > w - 2 || row < 1 || row > h - 2 || !pixelsHold) continue;
        if (skip && skip(col, row)) continue;
        float sum = 0.0f;
        for (int yy = row - 1; yy <= row + 1; ++yy)
            for (int xx = col - 1; xx <= col + 1; ++xx) {
                const std::size_t k = (static_cast<std::size_t>(yy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(xx)) * 4;
                sum += (static_cast<float>(rgba[k]) + rgba[k + 1] + rgba[k + 2]) / 3.0f;
            }
        ++samples;
        if (std::fabs(sum / 9.0f - side) <= bar) ++rebate;
    }
    if (samples == 0) return {true, "at the scan's edge"};
    // Nine rebate samples of ten pass; eight of nine fail and read as 88%, since the cast cuts the
    // fraction off.
    const double f = static_cast<double>(rebate) / static_cast<double>(samples);
    return {f >= 0.9, std::to_string(static_cast<long long>(f * 100)) + "% of the way to the scan's edge is rebate"};
}

// Collects picture pixels that border something else, wraps them in a convex hull and tests every
// stroke pixel against it. Marks are only added: what `into` already holds stays.
int pictureHullMark(Mask& into, const Mask& strokeMask, const Mask& mask, const std::vector<float>& smooth,
                    float side, float bar, int cw, int ch) {
    if (cw <= 0 || ch <= 0) return 0;
    const std::size_t len = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    if (into.size() < len || strokeMask.size() < len || mask.size() < len || smooth.size() < len) return 0;
    // The box starts inverted, so `maxX` still at -1 afterwards means the stroke is empty.
    int minX = cw, maxX = -1, minY = ch, maxY = -1;
    for (std::size_t i = 0; i < len; ++i)
        if (strokeMask[i]) {
            const int x = static_cast<int>(i % static_cast<std::size_t>(cw)), y = static_cast<int>(i / static_cast<std::size_t>(cw));
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    if (maxX < 0) return 0;
    const int bx0 = std::max(minX - 60, 0), bx1 = std::min(maxX + 60, cw - 1);
    const int by0 = std::max(minY - 60, 0), by1 = std::min(maxY + 60, ch - 1);
    auto at = [cw](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(cw) + static_cast<std::size_t>(x); };
    auto sideLevel = [&](std::size_t i) { return std::fabs(smooth[i] - side) <= bar; };
    struct Pt {
        // Wide integers keep the products in `cross` from overflowing int on large crops.
        long long x, y;
    };
    std::vector<Pt> pts;
    for (int y = by0; y <= by1; ++y)
        for (int x = bx0; x <= bx1; ++x) {
            const std::size_t i = at(x, y);
            // Only picture pixels may shape the hull: unmasked, outside the stroke, and with a
            // smoothed level further than `bar` from the rebate's.
            if (mask[i] || strokeMask[i] || sideLevel(i)) continue;
            // Picture at the window's border counts as boundary, because the loop looks no further
            // and the hull must still reach that far.
            bool boundary = x == bx0 || x == bx1 || y == by0 || y == by1;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4 && !boundary; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= cw || ny[k] >= ch) continue;
                const std::size_t q = at(nx[k], ny[k]);
                if (sideLevel(q) || mask[q]) boundary = true;
            }
            if (boundary) pts.push_back({x, y});
        }
    if (pts.size() < 3) return 0;
    // The hull is built as two chains in one sweep each, which works only on points ordered by x,
    // then y.
    std::sort(pts.begin(), pts.end(), [](const Pt& a, const Pt& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    // Positive when p lies on the inner side of a→b for this hull's winding: a (0,0), b (4,0), p
    // (2,3) gives 12. Zero means the three are in line.
    auto cross = [](const Pt& a, const Pt& b, const Pt& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    std::vector<Pt> lower, upper;
    for (const Pt& p : pts) {
        while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
        // Points that turn the wrong way or lie in line are dropped before p is added: after
        // (0,0), (2,0), the point (4,0) gives 0 and removes (2,0).
        lower.push_back(p);
    }
    for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
        while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
        upper.push_back(*it);
    }
    // Each chain ends where the other begins, so both last points are left off to keep corners
    // from appearing twice.
    std::vector<Pt> hull(lower.begin(), lower.end() - 1);
    hull.insert(hull.end(), upper.begin(), upper.end() - 1);
    // Points all on one line leave just two corners, which enclose nothing.
    if (hull.size() < 3) return 0;
    int count = 0;
    for (std::size_t i = 0; i < len; ++i) {
        // Pixels set before the call are passed over, so the result counts new marks only.
        if (!strokeMask[i] || into[i]) continue;
        const Pt p{static_cast<long long>(i % static_cast<std::size_t>(cw)), static_cast<long long>(i / static_cast<std::size_t>(cw))};
        bool inside = true;
        for (std::size_t k = 0; k < hull.size() && inside; ++k) {
            // The previous corner wraps round, so k = 0 tests the closing edge from the last
            // corner to the first. A pixel exactly on an edge counts as inside.
            const Pt& a = hull[(k + hull.size() - 1) % hull.size()];
            const Pt& b = hull[k];
            if (cross(a, b, p) < 0) inside = false;
        }
        if (inside) {
            into[i] = 1;
            ++count;
        }
    }
    return count;
}

}  // namespace derodedo::LiveHeal
