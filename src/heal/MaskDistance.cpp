/*
 * Two sweeps update one buffer in place: the first carries distances in from the left and the row
 * above, the second from the right and the row below.
 */
#include "heal/MaskDistance.h"

#include <algorithm>
#include <cstddef>

namespace derodedo::MaskDistance {

void chessboard(std::vector<std::uint8_t>& dist, int w, int h, std::uint8_t cap) {
    const auto relax = [&](int x, int y, int dx, int dy, std::uint8_t& d) {
        const int u = x + dx, v = y + dy;
        if (u < 0 || v < 0 || u >= w || v >= h) return;
        // Held as int, so 255 + 1 is 256 and loses to cap instead of wrapping to 0.
        const int via = dist[static_cast<std::size_t>(v) * w + u] + 1;
        d = static_cast<std::uint8_t>(std::min<int>({d, via, cap}));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto& d = dist[static_cast<std::size_t>(y) * w + x];
            relax(x, y, -1, 0, d), relax(x, y, -1, -1, d), relax(x, y, 0, -1, d), relax(x, y, 1, -1, d);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            auto& d = dist[static_cast<std::size_t>(y) * w + x];
            relax(x, y, 1, 0, d), relax(x, y, 1, 1, d), relax(x, y, 0, 1, d), relax(x, y, -1, 1, d);
        }
}

}  // namespace derodedo::MaskDistance
