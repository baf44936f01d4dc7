#pragma once
// Busy picture ground for the detection tests, made here: leaves (soft
// overlapping ellipses of many greens and browns with dark gaps between) or
// a machine's parts (bands of metal shading, bolts, edges), under film grain,
// and opaque blots and thin lines laid over it as dust, hairs and scratches
// lie on film. Deterministic by seed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace derodedo::testing {

struct Picture {
    int w = 0, h = 0;
    std::vector<float> rgb;  // 3 floats a pixel, 0..255

    Picture(int width, int height) : w(width), h(height), rgb(static_cast<std::size_t>(width) * height * 3, 0.0f) {}
    float* at(int x, int y) { return rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3; }

    std::vector<std::uint8_t> rgba() const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
            for (int c = 0; c < 3; ++c)
                out[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(rgb[i * 3 + c]), 0L, 255L));
            out[i * 4 + 3] = 255;
        }
        return out;
    }
};

struct Point {
    float x, y;
};

inline float distanceToSegment(Point p, Point a, Point b) {
    const float vx = b.x - a.x, vy = b.y - a.y;
    const float t = std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / std::max(1e-6f, vx * vx + vy * vy), 0.0f, 1.0f);
    return std::hypot(p.x - a.x - t * vx, p.y - a.y - t * vy);
}

// A line `width` px wide along the points, laid at `level` with a pixel's
// soft edge. Returns the pixels at least half covered.
inline std::vector<int> layStroke(Picture& p, const std::vector<Point>& line, float width, float level) {
    std::vector<int> on;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const Point at{static_cast<float>(x), static_cast<float>(y)};
            float d = 1e9f;
            for (std::size_t k = 0; k + 1 < line.size(); ++k) d = std::min(d, distanceToSegment(at, line[k], line[k + 1]));
            const float cover = std::clamp(width / 2 + 0.5f - d, 0.0f, 1.0f);
            if (cover <= 0) continue;
            float* v = p.at(x, y);
            for (int c = 0; c < 3; ++c) v[c] += cover * (level - v[c]);
            if (cover >= 0.5f) on.push_back(y * p.w + x);
        }
    return on;
}

// Plain ground at one level, every channel.
inline Picture plain(int w, int h, float level) {
    Picture p(w, h);
    for (float& v : p.rgb) v = level;
    return p;
}

// A box (corners inclusive) laid at one colour.
inline void fillBox(Picture& p, int x0, int y0, int x1, int y1, float r, float g, float b) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float* v = p.at(x, y);
            v[0] = r, v[1] = g, v[2] = b;
        }
}

// An ellipse of semi-axes a and b, its long axis at `angle` radians, laid
// `opacity` of the way to `level`; its edge ramps over `ramp` px (1: a
// sharp edge a pixel wide). Returns its centre pixel.
inline int lay_ellipse(Picture& p, float cx, float cy, float a, float b, float angle, float level, float opacity,
                       float ramp = 1.0f) {
    const int reach = static_cast<int>(2 * std::max(a, b) + ramp) + 2;
    const float c = std::cos(angle), s = std::sin(angle);
    for (int y = static_cast<int>(cy) - reach; y <= static_cast<int>(cy) + reach; ++y)
        for (int x = static_cast<int>(cx) - reach; x <= static_cast<int>(cx) + reach; ++x) {
            if (x < 0 || y < 0 || x >= p.w || y >= p.h) continue;
            const float u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            // The distance along the ray to the long axis's scale: the
            // radius itself on a circle.
            const float r = std::sqrt(u * u / (a * a) + v * v / (b * b)) * a;
            const float cover = std::clamp((a + ramp / 2 - r) / ramp, 0.0f, 1.0f);
            float* px = p.at(x, y);
            for (int k = 0; k < 3; ++k) px[k] += (level - px[k]) * cover * opacity;
        }
    return static_cast<int>(cy) * p.w + static_cast<int>(cx);
}

// Leaves: a dark ground of shadow with thousands of lit ellipses over it.
inline Picture foliage(int w, int h, unsigned seed) {
    Picture p(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* v = p.at(x, y);
            v[0] = 30, v[1] = 45, v[2] = 25;
        }
    const int leaves = w * h / 60;
    for (int k = 0; k < leaves; ++k) {
        const float cx = u(rng) * w, cy = u(rng) * h, a = 3 + 7 * u(rng), b = 2 + 3 * u(rng), t = 3.1416f * u(rng);
        const float lit = 0.4f + 0.6f * u(rng);
        const float col[3] = {(60 + 90 * u(rng)) * lit, (90 + 110 * u(rng)) * lit, (30 + 50 * u(rng)) * lit};
        const int r = static_cast<int>(a) + 2;
        for (int y = std::max(0, static_cast<int>(cy) - r); y <= std::min(h - 1, static_cast<int>(cy) + r); ++y)
            for (int x = std::max(0, static_cast<int>(cx) - r); x <= std::min(w - 1, static_cast<int>(cx) + r); ++x) {
                const float dx = x - cx, dy = y - cy;
                const float ex = (dx * std::cos(t) + dy * std::sin(t)) / a, ey = (-dx * std::sin(t) + dy * std::cos(t)) / b;
                const float cover = std::clamp((1.0f - std::sqrt(ex * ex + ey * ey)) * a, 0.0f, 1.0f);
                float* v = p.at(x, y);
                for (int c = 0; c < 3; ++c) v[c] += (col[c] - v[c]) * cover;
            }
    }
    return p;
}

// A machine: horizontal and upright bands of painted and bare metal, each
// shaded across as a curved part in side light, with bolts and dark seams.
inline Picture machine(int w, int h, unsigned seed) {
    Picture p(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<int> cuts = {0};
    while (cuts.back() < h) cuts.push_back(cuts.back() + 12 + static_cast<int>(40 * u(rng)));
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const bool painted = u(rng) < 0.5f;
        const float base[3] = {painted ? 150 + 80 * u(rng) : 120 + 60 * u(rng), painted ? 30 + 40 * u(rng) : 120,
                               painted ? 30 + 40 * u(rng) : 125};
        for (int y = cuts[k]; y < std::min(h, cuts[k + 1]); ++y) {
            const float across = static_cast<float>(y - cuts[k]) / (cuts[k + 1] - cuts[k]);
            const float shade = 0.55f + 0.6f * std::sin(3.1416f * across);
            for (int x = 0; x < w; ++x) {
                const float along = 0.9f + 0.1f * std::sin(x / (9.0f + 20.0f * static_cast<float>(k % 3)));
                float* v = p.at(x, y);
                for (int c = 0; c < 3; ++c) v[c] = std::min(250.0f, base[c] * shade * along);
                if (y == cuts[k]) v[0] = v[1] = v[2] = 20;  // the seam between parts
            }
        }
    }
    const int bolts = w * h / 900;
    for (int k = 0; k < bolts; ++k) {
        const float cx = u(rng) * w, cy = u(rng) * h, r = 2 + 2 * u(rng);
        for (int y = std::max(0, static_cast<int>(cy - r - 1)); y <= std::min(h - 1, static_cast<int>(cy + r + 1)); ++y)
            for (int x = std::max(0, static_cast<int>(cx - r - 1)); x <= std::min(w - 1, static_cast<int>(cx + r + 1)); ++x) {
                const float d = std::hypot(x - cx, y - cy);
                if (d > r + 0.5f) continue;
                float* v = p.at(x, y);
                const float lit = 200.0f - 120.0f * std::clamp((x - cx + y - cy) / (2 * r) + 0.5f, 0.0f, 1.0f);
                v[0] = v[1] = v[2] = lit;
            }
    }
    return p;
}

// Film grain of `levels` deviation, clumped by a 3 x 3 mean.
inline void grain(Picture& p, float levels, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> g(static_cast<std::size_t>(p.w) * p.h);
    for (float& v : g) v = n(rng);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            float s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    s += g[static_cast<std::size_t>(std::clamp(y + dy, 0, p.h - 1)) * p.w + std::clamp(x + dx, 0, p.w - 1)];
            float* v = p.at(x, y);
            for (int c = 0; c < 3; ++c) v[c] += s / 3.0f * levels;
        }
}

// An opaque blot of about `area` px at (cx, cy): a few discs run together,
// its edge a pixel soft, laid at `level` over the picture. Returns its
// pixels (those at least half covered).
inline std::vector<int> lay_blot(Picture& p, float cx, float cy, float area, float level, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float r0 = std::sqrt(area / 3.1416f);
    struct Disc {
        float x, y, r;
    };
    std::vector<Disc> discs = {{cx, cy, r0 * 0.8f}};
    for (int k = 0; k < 4; ++k) {
        const float t = 6.2832f * u(rng);
        discs.push_back({cx + std::cos(t) * r0 * 0.5f, cy + std::sin(t) * r0 * 0.5f, r0 * (0.35f + 0.25f * u(rng))});
    }
    std::vector<int> own;
    const int reach = static_cast<int>(2 * r0) + 2;
    for (int y = std::max(0, static_cast<int>(cy) - reach); y <= std::min(p.h - 1, static_cast<int>(cy) + reach); ++y)
        for (int x = std::max(0, static_cast<int>(cx) - reach); x <= std::min(p.w - 1, static_cast<int>(cx) + reach); ++x) {
            float cover = 0;
            for (const Disc& d : discs) cover = std::max(cover, std::clamp(d.r + 0.5f - std::hypot(x - d.x, y - d.y), 0.0f, 1.0f));
            if (cover <= 0) continue;
            float* v = p.at(x, y);
            for (int c = 0; c < 3; ++c) v[c] += (level - v[c]) * cover;
            if (cover >= 0.5f) own.push_back(y * p.w + x);
        }
    return own;
}

}  // namespace derodedo::testing
