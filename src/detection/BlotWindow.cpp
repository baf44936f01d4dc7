/*
 * Measures the shape of one blot in a small window: the pixels it encloses, its thickest part, and
 * a thin skeleton with the places where it forks. The first two read dist, where 0 is the blot;
 * the other two read on, where non-zero is the blot. thin must run before junctionPixels, which
 * expects lines a pixel wide. Nothing is kept between calls, and the scratch vectors are
 * overwritten.
 */
#include "detection/BlotWindow.h"

#include <algorithm>
#include <cstddef>

namespace derodedo::BlotWindow {

int holePixels(const std::vector<std::uint8_t>& dist, int w, int h, std::vector<std::uint8_t>& seen,
               std::vector<int>& stack) {
    seen.assign(dist.size(), 0);
    stack.clear();
    // Marks on push, so a pixel enters the stack once at most. It checks no bounds; the window
    // needs at least one row and one column.
    const auto push = [&](int x, int y) {
        const std::size_t k = static_cast<std::size_t>(y) * w + x;
        if (dist[k] == 0 || seen[k]) return;
        seen[k] = 1;
        stack.push_back(static_cast<int>(k));
    };
    for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
    for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
    while (!stack.empty()) {
        const int k = stack.back();
        stack.pop_back();
        const int x = k % w, y = k / w;
        if (x > 0) push(x - 1, y);
        if (x + 1 < w) push(x + 1, y);
        if (y > 0) push(x, y - 1);
        if (y + 1 < h) push(x, y + 1);
    }
    int hole = 0;
    // The flood spreads by sides only, so pixels touching at corners still close a hole: a 3 x 3
    // window with the blot on its four side pixels gives 1.
    for (std::size_t k = 0; k < dist.size(); ++k) hole += dist[k] != 0 && !seen[k];
    return hole;
}

double widestRadius(const std::vector<std::uint8_t>& dist, int w, int h, std::vector<int>& scratch) {
    std::vector<int>& d = scratch;
    constexpr int far = 1 << 20;
    d.assign(dist.size(), 0);
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = dist[k] == 0 ? far : 0;
    const auto at = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h ? 0 : d[static_cast<std::size_t>(y) * w + x];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int& v = d[static_cast<std::size_t>(y) * w + x];
            // A side step costs 3, a corner step 4, and past the window counts as 0. The second
            // pass adds the neighbours below and to the right; only then is v final.
            if (v) v = std::min({v, at(x - 1, y) + 3, at(x - 1, y - 1) + 4, at(x, y - 1) + 3, at(x + 1, y - 1) + 4});
        }
    int widest = 0;
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            int& v = d[static_cast<std::size_t>(y) * w + x];
            if (v) v = std::min({v, at(x + 1, y) + 3, at(x + 1, y + 1) + 4, at(x, y + 1) + 3, at(x - 1, y + 1) + 4});
            widest = std::max(widest, v);
        }
    // Back to pixels: a lone pixel gives 3 / 3 = 1, the centre of a 3 x 3 block 6 / 3 = 2.
    return widest / 3.0;
}

void thin(std::vector<std::uint8_t>& on, int w, int h, std::vector<int>& pixels, std::vector<int>& scratch) {
    const auto at = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && on[static_cast<std::size_t>(y) * w + x] != 0;
    };
    std::vector<int>& taken = scratch;
    for (bool changed = true; changed;) {
        changed = false;
        for (int step = 0; step < 2; ++step) {
            taken.clear();
            for (const int k : pixels) {
                const int x = k % w, y = k / w;
                // Clockwise from north: p[0] north, p[2] east, p[4] south, p[6] west.
                const bool p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y),     at(x + 1, y + 1),
                                   at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
                int count = 0, rises = 0;
                for (int i = 0; i < 8; ++i) count += p[i], rises += !p[i] && p[(i + 1) % 8];
                // Keeps ends, inner pixels and links: the middle of a west-east line has two
                // rises, and taking it would cut the line.
                if (count < 2 || count > 6 || rises != 1) continue;
                // The first step takes from the south and east, the second from the north and
                // west, so a two-pixel line is not eaten from both sides at once.
                const bool keep = step == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                                            : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]);
                if (!keep) taken.push_back(k);
            }
            if (taken.empty()) continue;
            // Cleared only after the whole list is judged, so each decision in a step sees the
            // same shape.
            for (const int k : taken) on[static_cast<std::size_t>(k)] = 0;
            pixels.erase(std::remove_if(pixels.begin(), pixels.end(),
                                        [&](int k) { return on[static_cast<std::size_t>(k)] == 0; }),
                         pixels.end());
            changed = true;
        }
    }
}

std::vector<int> junctionPixels(const std::vector<std::uint8_t>& on, int w, int h, const std::vector<int>& pixels) {
    const auto at = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && on[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] != 0;
    };
    std::vector<int> out;
    for (const int k : pixels) {
        const int x = k % w, y = k / w;
        const bool p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y), at(x + 1, y + 1),
                           at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
        int branches = 0;
        // North, east and west on give 3, a junction; west, north and north-east are also three
        // neighbours but give 2.
        for (int i = 0; i < 8; ++i) branches += !p[i] && p[(i + 1) % 8];
        if (branches >= 3) out.push_back(k);
    }
    return out;
}

}  // namespace derodedo::BlotWindow
