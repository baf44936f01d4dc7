#pragma once
// Internal pieces of the mask operations shared between their files.

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace derodedo::Inpainter::detail {

// Access to a working plane by image coordinates: whether a pixel belongs
// to the component, whether it is set, and setting it. The three are called
// for every pixel of every window along a bridge, so they are inlined
// rather than held as std::function.
template <class Member, class IsSet, class Set>
struct PlaneAccess {
    Member member;
    IsSet isSet;
    Set set;
};
template <class Member, class IsSet, class Set>
PlaneAccess(Member, IsSet, Set) -> PlaneAccess<Member, IsSet, Set>;

// Island bridging over any plane (the whole mask, or a plane over one
// component's box).
template <class Access>
int bridgeIslandsWith(const Access& a, const std::vector<int>& comp, int width, int height) {
    // Islands: 8-connected groups of set component pixels, found in comp order.
    struct Island {
        double cx, cy;
    };
    std::vector<Island> islands;
    std::unordered_set<int> seen;
    std::vector<int> stack;
    for (int start : comp) {
        const int sx = start % width, sy = start / width;
        if (!a.isSet(sx, sy) || seen.count(start)) continue;
        double sumX = 0, sumY = 0;
        long long count = 0;
        seen.insert(start);
        stack.push_back(start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % width, y = p / width;
            sumX += x;
            sumY += y;
            ++count;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    if (!a.member(nx, ny) || !a.isSet(nx, ny)) continue;
                    const int q = ny * width + nx;
                    if (seen.insert(q).second) stack.push_back(q);
                }
        }
        islands.push_back({sumX / static_cast<double>(count), sumY / static_cast<double>(count)});
    }
    if (islands.size() < 2) return 0;
    double minX = islands[0].cx, maxX = minX, minY = islands[0].cy, maxY = minY;
    for (const Island& i : islands) {
        minX = std::min(minX, i.cx);
        maxX = std::max(maxX, i.cx);
        minY = std::min(minY, i.cy);
        maxY = std::max(maxY, i.cy);
    }
    const bool byX = (maxX - minX) >= (maxY - minY);
    std::stable_sort(islands.begin(), islands.end(),
                     [byX](const Island& l, const Island& r) { return byX ? l.cx < r.cx : l.cy < r.cy; });
    int added = 0;
    for (std::size_t k = 0; k + 1 < islands.size(); ++k) {
        const double xa = islands[k].cx, ya = islands[k].cy;
        const double xb = islands[k + 1].cx, yb = islands[k + 1].cy;
        const long long n = std::llround(std::max(std::fabs(xb - xa), std::fabs(yb - ya)));
        const long long s = n + 1;
        for (long long j = 0; j <= s; ++j) {
            const double jd = static_cast<double>(j), sd = static_cast<double>(s);
            const long long px = std::llround(xa + (xb - xa) * jd / sd);
            const long long py = std::llround(ya + (yb - ya) * jd / sd);
            for (long long y = py - 8; y <= py + 8; ++y) {
                if (y < 0 || y >= height) continue;
                for (long long x = px - 8; x <= px + 8; ++x) {
                    if (x < 0 || x >= width) continue;
                    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
                    if (a.isSet(xi, yi) || !a.member(xi, yi)) continue;
                    a.set(xi, yi);
                    ++added;
                }
            }
        }
    }
    return added;
}

}  // namespace derodedo::Inpainter::detail
