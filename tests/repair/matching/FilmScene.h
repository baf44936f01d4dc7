#pragma once
// A film-like scan with known clean picture: a smooth gradient with a dark
// frame rebate along the left edge, seeded grain, and defects composited
// over it (dust specks, hairs and a long scratch). The noise-free picture is
// kept, so a repair can be judged against it. Shared by the end-to-end test
// and the repair quality benchmark.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace derodedo::testing {

struct FilmScene {
    int w = 0;
    int h = 0;
    std::vector<double> base;       // the clean picture without grain (grey level)
    Inpainter::Bytes clean;         // the clean picture with grain, 8-bit RGBA
    Inpainter::Bytes scan;          // the same with the defects
    Inpainter::Words scan16;        // its 16-bit twin
    Inpainter::Mask mask;           // the defect pixels
};

// The picture: a rebate at level 8 over the first `rebate` columns, then a
// diagonal gradient from about 70 to 190 with a soft bright disc.
inline double filmBase(int x, int y, int w, int h, int rebate) {
    if (x < rebate) return 8;
    const double gx = static_cast<double>(x - rebate) / std::max(w - rebate, 1);
    const double gy = static_cast<double>(y) / std::max(h, 1);
    const double dx = x - 0.6 * w, dy = y - 0.4 * h;
    const double disc = 30 * std::exp(-(dx * dx + dy * dy) / (2 * 0.02 * w * h));
    return 70 + 80 * gx + 40 * gy + disc;
}

// `specks` and `hairs` below 0 scale with the picture (one speck per 2,500
// pixels, one hair per 40,000).
inline FilmScene makeFilmScene(int w, int h, double grainSd, std::uint64_t seed, int specks = -1, int hairs = -1) {
    FilmScene s;
    s.w = w;
    s.h = h;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const int rebate = std::max(w / 20, 4);
    s.base.resize(n);
    s.clean.assign(n * 4, 255);
    s.scan16.resize(n * 4);
    s.mask.assign(n, 0);
    Inpainter::SeededRNG rng(seed);
    auto normal = [&]() {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
        return (sum - 2.0) * std::sqrt(3.0);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            s.base[p] = filmBase(x, y, w, h, rebate);
            const double g = s.base[p] + (x < rebate ? 0.3 : 1.0) * grainSd * normal();
            const double tint[3] = {4, 0, -5};
            for (int c = 0; c < 3; ++c) s.clean[p * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::round(g + tint[c]), 0.0, 255.0));
        }
    s.scan = s.clean;
    auto defect = [&](int x, int y, double grey) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const std::size_t p = static_cast<std::size_t>(y) * w + x;
        s.mask[p] = 1;
        for (int c = 0; c < 3; ++c) s.scan[p * 4 + c] = static_cast<std::uint8_t>(grey);
    };
    // The scratch's column band: other defects keep clear of it, so that each
    // defect is a component of its own.
    const double scratchX = rebate + (w - rebate) * 2.0 / 3.0;
    auto nearScratch = [&](double x, double y) { return std::fabs(x - (scratchX + y / 40.0)) < 14; };
    // Dust: specks of radius 1 … 4, dark or bright, spread over the film.
    if (specks < 0) specks = std::max(8, static_cast<int>(n / 2500));
    for (int k = 0; k < specks; ++k) {
        const int cx = rebate + 8 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(std::max(w - rebate - 16, 1)));
        const int cy = 8 + static_cast<int>(rng.next() % static_cast<std::uint64_t>(std::max(h - 16, 1)));
        const int r = 1 + static_cast<int>(rng.next() % 4);
        const double grey = rng.next() % 2 ? 20 : 235;
        if (nearScratch(cx, cy)) continue;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) defect(x, y, grey);
    }
    // Hairs: gently curved dark lines, 1 or 2 px wide.
    if (hairs < 0) hairs = std::max(2, static_cast<int>(n / 40000));
    for (int k = 0; k < hairs; ++k) {
        const double x0 = rebate + 20 + static_cast<double>(rng.next() % static_cast<std::uint64_t>(std::max(w - rebate - 80, 1)));
        const double y0 = 20 + static_cast<double>(rng.next() % static_cast<std::uint64_t>(std::max(h - 60, 1)));
        const double len = std::min(w, h) * (0.15 + 0.1 * static_cast<double>(rng.next() % 100) / 100.0);
        const double ang = static_cast<double>(rng.next() % 628) / 100.0;
        const int thick = 1 + static_cast<int>(rng.next() % 2);
        for (double t = 0; t <= len; t += 0.5) {
            const double bend = 0.4 * std::sin(t / len * 3.14159);
            const double x = x0 + t * std::cos(ang + bend), y = y0 + t * std::sin(ang + bend);
            if (nearScratch(x, y)) break;
            for (int d = 0; d < thick; ++d) defect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)) + d, 25);
        }
    }
    // A long light scratch running down the picture at a slight slant: a
    // smooth ridge added to the film (the emulsion scraped), tapering at both
    // ends, marked where it lifts the film by more than 6 levels.
    const double sx = scratchX;
    const int top = h / 10, bottom = h * 9 / 10;
    for (int y = top; y < bottom; ++y) {
        const double cx = sx + y / 40.0;
        const double taper = std::min({1.0, (y - top) / 30.0, (bottom - 1 - y) / 30.0});
        for (int x = static_cast<int>(cx) - 6; x <= static_cast<int>(cx) + 7; ++x) {
            if (x < 0 || x >= w) continue;
            const double d = x - cx;
            const double lift = 55 * taper * std::exp(-d * d / (2 * 1.4 * 1.4));
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            for (int c = 0; c < 3; ++c)
                s.scan[p * 4 + c] = static_cast<std::uint8_t>(std::clamp(s.scan[p * 4 + c] + std::round(lift), 0.0, 255.0));
            if (lift > 6) s.mask[p] = 1;
        }
    }
    for (std::size_t i = 0; i < s.scan.size(); ++i) s.scan16[i] = static_cast<std::uint16_t>(s.scan[i] * 257);
    return s;
}

}  // namespace derodedo::testing
