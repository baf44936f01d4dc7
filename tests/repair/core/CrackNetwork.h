#pragma once
// Crack networks as an old print's emulsion cracks: long wandering cracks 2
// to 6 px wide with thinner branches, laid as a cover (how much of each
// pixel the crack hides) and the tone it shows there. Shared by the crack
// repair test and the fill bench's scenes.

#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace derodedo::testing {

// Seeded draws for drawing damage: uniform in [0, 1), a range, and a
// normal by Box–Muller.
struct SeededDraws {
    Inpainter::SeededRNG r;
    explicit SeededDraws(std::uint64_t seed) : r(seed) {}
    double uniform() { return static_cast<double>(r.next() >> 11) / 9007199254740992.0; }
    double range(double a, double b) { return a + (b - a) * uniform(); }
    double normal() {
        const double u1 = std::max(uniform(), 1e-12), u2 = uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
};

struct CrackLayer {
    int w = 0, h = 0;
    std::vector<double> cover, tone;
    CrackLayer(int width, int height)
        : w(width), h(height), cover(static_cast<std::size_t>(width) * height, 0.0), tone(cover.size(), 0.0) {}
};

// One crack and the cracks that branch from it: from (x, y) it wanders on in
// steps of 3 px for `length` px, its width (2 to 6 px) drifting slowly; now
// and then a thinner, shorter crack leaves it at 25 to 70 degrees to either
// side. A pixel keeps the largest cover it gets, with the crack's tone. `r`
// draws as SeededDraws does.
template <typename Rng>
void layCrack(CrackLayer& layer, Rng& r, double x, double y, double angle, double width, double length, double value,
              double opacity, int depth = 0) {
    const int W = layer.w, H = layer.h;
    for (double t = 0; t < length; t += 3) {
        const double nx = x + 3 * std::cos(angle), ny = y + 3 * std::sin(angle);
        const int x0 = std::max(static_cast<int>(std::min(x, nx) - width - 2), 0);
        const int x1 = std::min(static_cast<int>(std::max(x, nx) + width + 2), W - 1);
        const int y0 = std::max(static_cast<int>(std::min(y, ny) - width - 2), 0);
        const int y1 = std::min(static_cast<int>(std::max(y, ny) + width + 2), H - 1);
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                const double dx = nx - x, dy = ny - y;
                const double u = std::clamp(((px - x) * dx + (py - y) * dy) / 9.0, 0.0, 1.0);
                const double d = std::hypot(px - (x + u * dx), py - (y + u * dy));
                const double c = opacity * std::clamp(width / 2 + 0.5 - d, 0.0, 1.0);
                const std::size_t p = static_cast<std::size_t>(py) * W + px;
                if (c > layer.cover[p]) {
                    layer.cover[p] = c;
                    layer.tone[p] = value;
                }
            }
        x = nx;
        y = ny;
        if (x < -20 || y < -20 || x > W + 20 || y > H + 20) return;
        angle += 0.12 * r.normal();
        width = std::clamp(width + 0.12 * r.normal(), 2.0, 6.0);
        if (depth < 3 && r.uniform() < 0.025) {
            const double side = r.uniform() < 0.5 ? -1 : 1;
            layCrack(layer, r, x, y, angle + side * r.range(0.45, 1.2), std::max(2.0, width * r.range(0.6, 0.9)),
                     (length - t) * r.range(0.3, 0.7), value, opacity, depth + 1);
        }
    }
}

// A network: one crack run both ways from (x, y), as a crack runs, `length`
// px in all, with its branches.
template <typename Rng>
void layCrackNetwork(CrackLayer& layer, Rng& r, double x, double y, double angle, double length, double value,
                     double opacity) {
    layCrack(layer, r, x, y, angle, r.range(2, 6), length / 2, value, opacity);
    layCrack(layer, r, x, y, angle + M_PI, r.range(2, 6), length / 2, value, opacity);
}

}  // namespace derodedo::testing
