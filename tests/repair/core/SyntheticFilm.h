#pragma once
// Small synthetic scans for the repair tests: film of a given level with
// seeded grain, defects painted on it, and masks.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace derodedo::testing {

using Inpainter::Bytes;
using Inpainter::Mask;
using Inpainter::Words;

struct Film {
    int w = 0;
    int h = 0;
    Bytes rgba;

    int at(int x, int y) const { return y * w + x; }
    std::uint8_t& ch(int x, int y, int c) { return rgba[static_cast<std::size_t>(at(x, y)) * 4 + c]; }
    double lumaAt(int x, int y) const { return Inpainter::luma(rgba, at(x, y)); }
    // Sets R, G, B of a pixel to the same grey.
    void paint(int x, int y, double grey) {
        for (int c = 0; c < 3; ++c) ch(x, y, c) = static_cast<std::uint8_t>(std::clamp(std::round(grey), 0.0, 255.0));
    }
    Words twin() const {
        Words t(rgba.size());
        for (std::size_t i = 0; i < rgba.size(); ++i) t[i] = static_cast<std::uint16_t>(rgba[i] * 257);
        return t;
    }
    Mask emptyMask() const { return Mask(static_cast<std::size_t>(w) * h, 0); }
};

// Film whose grey level at (x, y) is base(x, y) plus seeded grain of the given
// strength (sum of uniforms, close to normal), slightly warm in colour.
inline Film makeFilm(int w, int h, const std::function<double(int, int)>& base, double grain, std::uint64_t seed) {
    Film f;
    f.w = w;
    f.h = h;
    f.rgba.assign(static_cast<std::size_t>(w) * h * 4, 255);
    Inpainter::SeededRNG rng(seed);
    auto normal = [&]() {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
        return (s - 2.0) * std::sqrt(3.0);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double g = base(x, y) + grain * normal();
            const double tint[3] = {3, 0, -4};
            for (int c = 0; c < 3; ++c)
                f.ch(x, y, c) = static_cast<std::uint8_t>(std::clamp(std::round(g + tint[c]), 0.0, 255.0));
        }
    return f;
}

inline Film flatFilm(int w, int h, double level, double grain, std::uint64_t seed) {
    return makeFilm(w, h, [level](int, int) { return level; }, grain, seed);
}

// A filled disc of the mask (and, when `grey` >= 0, painted on the film).
inline void disc(Film& f, Mask& m, int cx, int cy, int r, double grey = -1) {
    for (int y = std::max(0, cy - r); y <= std::min(f.h - 1, cy + r); ++y)
        for (int x = std::max(0, cx - r); x <= std::min(f.w - 1, cx + r); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                m[static_cast<std::size_t>(f.at(x, y))] = 1;
                if (grey >= 0) f.paint(x, y, grey);
            }
}

// A filled rectangle [x0, x1] × [y0, y1] of the mask, optionally painted.
inline void rect(Film& f, Mask& m, int x0, int y0, int x1, int y1, double grey = -1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            m[static_cast<std::size_t>(f.at(x, y))] = 1;
            if (grey >= 0) f.paint(x, y, grey);
        }
}

inline int countSet(const Mask& m) { return static_cast<int>(std::count(m.begin(), m.end(), std::uint8_t{1})); }

}  // namespace derodedo::testing
