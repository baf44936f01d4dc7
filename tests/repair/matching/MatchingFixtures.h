#pragma once
// Fixtures of the matching tests: the component structures of a mask, grey
// pictures painted from a function, environment switches scoped to a test,
// and measures of a picture inside a set of pixels.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/SyntheticFilm.h"

#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace derodedo::testing {

// indices, slot, componentOf and boxes of a mask, as the pipeline labels them.
struct Holes {
    std::vector<int> indices;
    Inpainter::Slot slot;
    std::vector<int> componentOf;
    std::vector<Inpainter::Box> boxes;
};

inline Holes holesOf(const Mask& mask, int width) {
    Holes h;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) h.indices.push_back(static_cast<int>(i));
    h.slot = Inpainter::Slot::of(h.indices);
    auto labels = Inpainter::labelComponents(h.indices, h.slot, width, mask);
    h.componentOf = std::move(labels.componentOf);
    h.boxes = std::move(labels.boxes);
    return h;
}

// A flat grey picture with every pixel set by f(x, y) (R = G = B), alpha 255.
template <typename F>
Film greyFilm(int w, int h, F f) {
    Film film;
    film.w = w;
    film.h = h;
    film.rgba.assign(static_cast<std::size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) film.paint(x, y, f(x, y));
    return film;
}

// Mean and standard deviation of the luma of the listed pixels.
struct Stat {
    double mean = 0;
    double sd = 0;
};
inline Stat lumaStat(const Bytes& rgba, const std::vector<int>& pixels) {
    double s = 0, s2 = 0;
    for (int p : pixels) {
        const double v = Inpainter::luma(rgba, p);
        s += v;
        s2 += v * v;
    }
    Stat st;
    if (pixels.empty()) return st;
    st.mean = s / pixels.size();
    st.sd = std::sqrt(std::max(s2 / pixels.size() - st.mean * st.mean, 0.0));
    return st;
}

// Residual grain: the standard deviation of luma minus its 5 × 5 mean
// (taken over the picture), over the listed pixels.
inline double grainOf(const Bytes& rgba, int w, int h, const std::vector<int>& pixels) {
    double s = 0, s2 = 0;
    for (int p : pixels) {
        const int x = p % w, y = p / w;
        double m = 0;
        int n = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                m += Inpainter::luma(rgba, yy * w + xx);
                ++n;
            }
        const double r = Inpainter::luma(rgba, p) - m / n;
        s += r;
        s2 += r * r;
    }
    if (pixels.empty()) return 0;
    const double mean = s / pixels.size();
    return std::sqrt(std::max(s2 / pixels.size() - mean * mean, 0.0));
}

inline std::vector<int> pixelsOf(const Mask& mask) {
    std::vector<int> out;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) out.push_back(static_cast<int>(i));
    return out;
}

}  // namespace derodedo::testing
