// The networks among the large marks: thin lines joined at many places, as
// a print's crazing or a web of cracks is, which the second look leaves
// unasked (see isThinNetwork in Verifier.h).

#include "detection/BlotWindow.h"
#include "detection/Verifier.h"
#include "heal/MaskDistance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace derodedo::Verifier {
namespace {

// The mark in its box, one pixel wider on each side (the distances and the
// thinning need the ground round it), and the window's indices of its pixels.
struct Window {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint8_t> on;
    std::vector<int> pixels;
};

Window frame(const Candidate& c, int width) {
    Window win;
    win.x0 = c.x0 - 1, win.y0 = c.y0 - 1;
    win.w = c.x1 - c.x0 + 3, win.h = c.y1 - c.y0 + 3;
    win.on.assign(static_cast<std::size_t>(win.w) * static_cast<std::size_t>(win.h), 0);
    win.pixels.reserve(c.pixels.size());
    for (const int p : c.pixels) {
        const int k = (p / width - win.y0) * win.w + (p % width - win.x0);
        win.on[static_cast<std::size_t>(k)] = 1;
        win.pixels.push_back(k);
    }
    return win;
}

// Whether nearly all of it lies within `depth` of its edge: thin lines, not
// a body.
bool thinLines(const Window& win, int depth) {
    const std::uint8_t cap = static_cast<std::uint8_t>(std::min(depth + 1, 254));
    std::vector<std::uint8_t> d(win.on.size(), 0);
    for (const int k : win.pixels) d[static_cast<std::size_t>(k)] = cap;
    MaskDistance::chessboard(d, win.w, win.h, cap);
    const auto thin = std::count_if(win.pixels.begin(), win.pixels.end(),
                                    [&](int k) { return d[static_cast<std::size_t>(k)] <= depth; });
    return static_cast<double>(thin) >= networkThinShare * static_cast<double>(win.pixels.size());
}

// Its skeleton's junctions, each group of touching junction pixels one.
int junctionCount(Window& win) {
    std::vector<int> bones = win.pixels, scratch;
    BlotWindow::thin(win.on, win.w, win.h, bones, scratch);
    const std::vector<int> knots = BlotWindow::junctionPixels(win.on, win.w, win.h, bones);
    for (const int k : knots) win.on[static_cast<std::size_t>(k)] = 2;
    int groups = 0;
    std::vector<int> stack;
    for (const int seed : knots) {
        if (win.on[static_cast<std::size_t>(seed)] != 2) continue;
        ++groups;
        win.on[static_cast<std::size_t>(seed)] = 3;
        stack.assign(1, seed);
        while (!stack.empty()) {
            const int k = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = k % win.w + dx, y = k / win.w + dy;
                    if (x < 0 || y < 0 || x >= win.w || y >= win.h) continue;
                    std::uint8_t& v = win.on[static_cast<std::size_t>(y) * static_cast<std::size_t>(win.w) + x];
                    if (v == 2) v = 3, stack.push_back(y * win.w + x);
                }
        }
    }
    return groups;
}

}  // namespace

bool isThinNetwork(const Candidate& c, int width, int height) {
    if (c.pixels.empty() || c.x1 < c.x0 || c.y1 < c.y0) return false;
    const double scale = std::max(1.0, static_cast<double>(std::max(width, height)) / networkSide);
    const int depth = static_cast<int>(std::lround(networkThinDepth * scale));
    Window win = frame(c, width);
    return thinLines(win, depth) && junctionCount(win) >= networkJunctions;
}

}  // namespace derodedo::Verifier
