// Makes the textured scenes of fill_quality_bench: seven pictures drawn here
// from seeded noise (woven cloth, wood grain, thin bright lines on dark, a
// soft out-of-focus area with little grain, grass, sand, hard-edged shapes),
// each given film grain and then soiled with real film damage shapes: dust,
// dirt, spots, hairs, lint and scratches from the film damage sprites (white
// shapes in the alpha of 400 × 400 PNGs), laid in dark as on a positive and
// some light as on a negative, at varied size, turn and opacity.
//
// "water" is flat water between bands of fine ripples under crack networks,
// "mosaic" flat-coloured cells between grout lines.
//
// Three more kinds show what the classical fills cannot carry through a hole:
// "crossings", lines, lettering, filaments and hard edges drawn here, and
// each --photo FILE ("photo-STEM": its middle 1200 × 900, a smaller one
// enlarged to cover it, softened as a scan's optics soften, as the picture
// under the grain); on both, hairs and blobs are laid across the picture's
// edges and lines rather than anywhere; and "blots", wires, filaments,
// window bars and lettering with large blots of dirt, spots, smut and stains
// (50 to 150 px) laid over them. Each --portrait FILE ("portrait-STEM") is
// a photograph as --photo, with three networks of long branching cracks
// 2 to 6 px wide across it as well, as an old print's emulsion cracks; each
// --texture FILE ("texture-STEM") a photographed texture, magnified 1.4
// times and laid in mirrored tiles, soiled as the drawn textures are.
//
// With --held-out the drawn scenes are three others, "truchet" (a truchet
// tiling), "pixels" (pixel art) and "illustration" (a smooth illustration:
// flat hues shaded smoothly, crisp edges), and every scene's draws have seeds of
// their own: the held-out half of the bench, with the sprites given
// (those no training saw) and the pictures no tuning sees.
//
//     build/bench/fill_scenes SPRITES OUTDIR [--held-out] [--photo FILE]... [--portrait FILE]... [--texture FILE]...
//
// SPRITES is the sprites folder (../shared/data/film-damage-sprites); for each
// scene NAME it writes OUTDIR/NAME-clean.tif and NAME-damaged.tif (16-bit
// RGB), NAME-base.tif (the picture before grain and damage, for the grain
// ratio) and NAME-mask.png (the true defect mask, every pixel the damage
// touches, grown by 1 px as Repair grows detections). The same seed gives the
// same files.

#include "imaging/ScanImage.h"
#include "repair/core/CrackNetwork.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace derodedo;
using Inpainter::Bytes;
using Inpainter::Words;
namespace fs = std::filesystem;

constexpr int W = 1200, H = 900;

using Rng = testing::SeededDraws;

// Smooth value noise: a lattice of seeded values every `cell` px,
// interpolated with smoothstep weights; `octaves` halvings summed.
class Noise {
public:
    Noise(std::uint64_t seed, int size = 256) : n_(size), v_(static_cast<std::size_t>(size) * size) {
        Rng r(seed);
        for (double& v : v_) v = r.uniform() * 2 - 1;
    }
    double at(double x, double y) const {
        const double fx = std::floor(x), fy = std::floor(y);
        const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
        auto s = [](double t) { return t * t * (3 - 2 * t); };
        const double tx = s(x - fx), ty = s(y - fy);
        auto g = [&](int a, int b) {
            return v_[static_cast<std::size_t>(((b % n_) + n_) % n_) * n_ + static_cast<std::size_t>(((a % n_) + n_) % n_)];
        };
        const double top = g(ix, iy) + tx * (g(ix + 1, iy) - g(ix, iy));
        const double bottom = g(ix, iy + 1) + tx * (g(ix + 1, iy + 1) - g(ix, iy + 1));
        return top + ty * (bottom - top);
    }
    double fbm(double x, double y, int octaves) const {
        double sum = 0, amp = 1, norm = 0;
        for (int o = 0; o < octaves; ++o) {
            sum += amp * at(x, y);
            norm += amp;
            amp *= 0.5;
            x = x * 2 + 17.3;
            y = y * 2 + 5.1;
        }
        return sum / norm;
    }

private:
    int n_;
    std::vector<double> v_;
};

// A picture in linear-ish 0 … 255 RGB, three planes.
struct Picture {
    std::vector<double> r, g, b;
    Picture() : r(static_cast<std::size_t>(W) * H), g(r.size()), b(r.size()) {}
    void set(int x, int y, double l, const std::array<double, 3>& tint) {
        const std::size_t p = static_cast<std::size_t>(y) * W + x;
        r[p] = l * tint[0];
        g[p] = l * tint[1];
        b[p] = l * tint[2];
    }
};

// Anti-aliased line of `width` px and `value` luma onto a luma plane, with
// coverage blending; `lightenOnly` keeps whatever is lighter already (bright
// lines on a texture), else the line lies over it (dark over light too).
void drawSegment(std::vector<double>& l, double x0, double y0, double x1, double y1, double width, double value,
                 bool lightenOnly = true) {
    const int bx0 = std::max(static_cast<int>(std::min(x0, x1) - width - 2), 0);
    const int bx1 = std::min(static_cast<int>(std::max(x0, x1) + width + 2), W - 1);
    const int by0 = std::max(static_cast<int>(std::min(y0, y1) - width - 2), 0);
    const int by1 = std::min(static_cast<int>(std::max(y0, y1) + width + 2), H - 1);
    const double dx = x1 - x0, dy = y1 - y0, len2 = std::max(dx * dx + dy * dy, 1e-9);
    for (int y = by0; y <= by1; ++y)
        for (int x = bx0; x <= bx1; ++x) {
            const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0);
            const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
            const double d = std::sqrt(ex * ex + ey * ey);
            const double cover = std::clamp(width / 2 + 0.5 - d, 0.0, 1.0);
            if (cover <= 0) continue;
            double& v = l[static_cast<std::size_t>(y) * W + x];
            v = lightenOnly ? std::max(v, v + cover * (value - v)) : v + cover * (value - v);
        }
}

Picture cloth(std::uint64_t seed) {
    Picture p;
    Noise n(seed);
    const double period = 10;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double fold = 18 * n.fbm(x / 260.0, y / 260.0, 3);
            const int cx = static_cast<int>(std::floor(x / period)), cy = static_cast<int>(std::floor(y / period));
            const double ux = x / period - cx, uy = y / period - cy;
            const bool warpOver = (cx + cy) % 2 == 0;
            const double warp = std::pow(std::sin(M_PI * ux), 0.7), weft = std::pow(std::sin(M_PI * uy), 0.7);
            const double fuzz = 6 * n.fbm(x / 3.0, y / 3.0, 2);
            double l = warpOver ? 70 + 80 * warp * (0.55 + 0.45 * weft) : 60 + 85 * weft * (0.55 + 0.45 * warp);
            l += fold + fuzz;
            p.set(x, y, l, warpOver ? std::array{0.85, 0.95, 1.25} : std::array{1.15, 0.95, 0.8});
        }
    return p;
}

Picture wood(std::uint64_t seed) {
    Picture p;
    Noise n(seed), fibre(seed + 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double u = x + 60 * n.fbm(x / 400.0, y / 220.0, 3) + 8 * std::sin(y / 90.0);
            const double ring = 0.5 + 0.5 * std::sin(2 * M_PI * u / 23);
            const double late = std::pow(ring, 4);  // dark late-wood bands, sharp on one side
            const double streak = fibre.fbm(x / 1.6, y / 45.0, 3);
            const double l = 150 - 70 * late + 22 * streak + 10 * n.fbm(x / 60.0, y / 500.0, 2);
            p.set(x, y, l, {1.25, 0.92, 0.62});
        }
    return p;
}

Picture filaments(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    Noise n(seed);
    std::vector<double> l(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) l[static_cast<std::size_t>(y) * W + x] = 28 + 10 * n.fbm(x / 150.0, y / 150.0, 3);
    // Dandelion-like tufts: thin curved rays from a few centres.
    for (int tuft = 0; tuft < 9; ++tuft) {
        const double cx = r.range(100, W - 100), cy = r.range(100, H - 100);
        const int rays = 28;
        for (int k = 0; k < rays; ++k) {
            double a = 2 * M_PI * k / rays + r.range(-0.1, 0.1), x = cx, y = cy;
            const double len = r.range(80, 200), bend = r.range(-0.004, 0.004), value = r.range(170, 235);
            const double width = r.range(0.9, 1.8);
            for (double t = 0; t < len; t += 3) {
                const double nx = x + 3 * std::cos(a), ny = y + 3 * std::sin(a);
                drawSegment(l, x, y, nx, ny, width, value);
                x = nx;
                y = ny;
                a += bend * 3;
            }
        }
    }
    // Strings across the picture and a few specular dots.
    for (int k = 0; k < 7; ++k) {
        const double y0 = r.range(0, H), y1 = r.range(0, H);
        drawSegment(l, 0, y0, W - 1, y1, r.range(1.0, 2.2), r.range(160, 220));
    }
    for (int k = 0; k < 60; ++k) {
        const double x = r.range(0, W), y = r.range(0, H);
        drawSegment(l, x, y, x + r.range(-3, 3), y + r.range(-3, 3), r.range(1.5, 3), 245);
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p.set(x, y, l[static_cast<std::size_t>(y) * W + x], {1.0, 0.98, 0.9});
    return p;
}

Picture soft(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    struct Blob {
        double x, y, s, v;
    };
    std::vector<Blob> blobs;
    for (int k = 0; k < 14; ++k) blobs.push_back({r.range(0, W), r.range(0, H), r.range(80, 260), r.range(-60, 70)});
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double l = 120 + 30.0 * x / W;
            for (const auto& b : blobs) l += b.v * std::exp(-((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (2 * b.s * b.s));
            p.set(x, y, std::clamp(l, 20.0, 235.0), {1.05, 1.0, 0.88});
        }
    return p;
}

Picture grass(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    Noise n(seed);
    std::vector<double> l(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) l[static_cast<std::size_t>(y) * W + x] = 45 + 15 * n.fbm(x / 80.0, y / 80.0, 3);
    for (int k = 0; k < 9000; ++k) {
        const double x = r.range(-10, W + 10), y = r.range(-10, H + 40);
        const double a = -M_PI / 2 + r.range(-0.45, 0.45), len = r.range(18, 60);
        const double value = r.range(70, 190), width = r.range(1.5, 3.2);
        drawSegment(l, x, y, x + len * std::cos(a), y + len * std::sin(a), width, value);
        // Blades are drawn over one another, so the later ones shade the earlier.
        if (k % 3 == 0) drawSegment(l, x + 1.5, y, x + 1.5 + len * std::cos(a), y + len * std::sin(a), 0.9, 35);
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p.set(x, y, l[static_cast<std::size_t>(y) * W + x], {0.75, 1.1, 0.55});
    return p;
}

Picture sand(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    Noise n(seed);
    std::vector<double> l(static_cast<std::size_t>(W) * H);
    std::vector<float> fine(l.size());
    for (float& v : fine) v = static_cast<float>(r.normal());
    Inpainter::blurGaussianF(fine, W, H, 1.1f);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
        l[i] = 165 + 60 * fine[i] + 20 * n.fbm(x / 120.0, y / 120.0, 3) + 12 * std::sin((x + 0.4 * y) / 35.0);
    }
    for (int k = 0; k < 5000; ++k) {
        const double x = r.range(0, W), y = r.range(0, H);
        drawSegment(l, x, y, x + 0.5, y + 0.5, r.range(1.5, 3.5), r.uniform() < 0.5 ? 235 : 90);
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p.set(x, y, l[static_cast<std::size_t>(y) * W + x], {1.12, 1.0, 0.78});
    return p;
}

Picture shapes(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    std::vector<double> l(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) l[static_cast<std::size_t>(y) * W + x] = 90 + 40.0 * y / H;
    // Stripes at an angle, boxes and discs with hard, anti-aliased edges.
    for (int k = 0; k < 12; ++k) {
        const double x0 = r.range(-200, W), y0 = r.range(-100, H), a = r.range(0, M_PI);
        drawSegment(l, x0, y0, x0 + 900 * std::cos(a), y0 + 900 * std::sin(a), r.range(6, 30), r.range(30, 230));
    }
    for (int k = 0; k < 10; ++k) {
        const double cx = r.range(0, W), cy = r.range(0, H), rad = r.range(30, 110), v = r.range(30, 230);
        for (int y = std::max(0, int(cy - rad - 2)); y <= std::min(H - 1, int(cy + rad + 2)); ++y)
            for (int x = std::max(0, int(cx - rad - 2)); x <= std::min(W - 1, int(cx + rad + 2)); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double cover = std::clamp(rad + 0.5 - d, 0.0, 1.0);
                double& o = l[static_cast<std::size_t>(y) * W + x];
                o += cover * (v - o);
            }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p.set(x, y, l[static_cast<std::size_t>(y) * W + x], {1.0, 1.0, 1.05});
    return p;
}

// Open water: flat stretches with only a slow swell, between long bands of
// fine ripples that run one way, as the sea between the waves. Laid under
// crack networks, so one sprawling mark lies on both kinds of ground.
Picture water(std::uint64_t seed) {
    Picture p;
    Noise n(seed), band(seed + 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double swell = 14 * n.fbm(x / 500.0, y / 260.0, 2);
            const double crest = std::clamp((band.fbm(x / 420.0, y / 55.0, 3) - 0.05) / 0.12, 0.0, 1.0);
            const double phase = 2 * M_PI * (y + 6 * n.fbm(x / 90.0, y / 30.0, 2)) / 4.5;
            const double ripple = crest * (26 * std::sin(phase) + 18 * crest);
            p.set(x, y, std::clamp(100 + swell + ripple, 10.0, 245.0), {0.78, 1.0, 1.18});
        }
    return p;
}

// A mosaic: irregular cells some 24 px across (the nearest of seeded points
// jittered on a grid) in a few flat colours, a dark grout line 2 px wide
// between them, as tiles, paving or stained glass.
Picture mosaic(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    constexpr int cell = 24, cols = W / cell + 2, rows = H / cell + 2;
    struct Site {
        double x, y;
        int colour;
    };
    std::vector<Site> sites(static_cast<std::size_t>(cols) * rows);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i)
            sites[static_cast<std::size_t>(j) * cols + i] = {(i + r.range(0.1, 0.9)) * cell, (j + r.range(0.1, 0.9)) * cell,
                                                            static_cast<int>(r.uniform() * 5) % 5};
    const std::array<std::array<double, 4>, 5> palette{{{205, 1.05, 1.0, 0.8},
                                                          {140, 1.3, 0.85, 0.6},
                                                          {110, 0.7, 0.95, 1.4},
                                                          {170, 0.8, 1.15, 0.8},
                                                          {85, 1.1, 0.9, 1.0}}};
    constexpr double grout = 2.0, groutLuma = 45;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const Site* best = nullptr;
            const Site* next = nullptr;
            double d1 = 1e18, d2 = 1e18;
            for (int j = y / cell - 1; j <= y / cell + 1; ++j)
                for (int i = x / cell - 1; i <= x / cell + 1; ++i) {
                    if (i < 0 || j < 0 || i >= cols || j >= rows) continue;
                    const Site& s = sites[static_cast<std::size_t>(j) * cols + i];
                    const double d = (s.x - px) * (s.x - px) + (s.y - py) * (s.y - py);
                    if (d < d1) {
                        d2 = d1, next = best;
                        d1 = d, best = &s;
                    } else if (d < d2) {
                        d2 = d, next = &s;
                    }
                }
            // Distance to the line between the two nearest cells.
            const double gap = std::hypot(best->x - next->x, best->y - next->y);
            const double edge = (d2 - d1) / (2 * std::max(gap, 1e-9));
            const auto& c = palette[static_cast<std::size_t>(best->colour)];
            const double cover = std::clamp(grout / 2 + 0.5 - edge, 0.0, 1.0);
            const double l = c[0] + cover * (groutLuma - c[0]);
            const std::array<double, 3> tint{c[1] + cover * (1 - c[1]), c[2] + cover * (1 - c[2]), c[3] + cover * (1 - c[3])};
            p.set(x, y, l, tint);
        }
    return p;
}

// Capital letters as strokes on a 4 × 6 grid, for lettering.
const std::map<char, std::vector<std::array<double, 4>>>& strokeFont() {
    static const std::map<char, std::vector<std::array<double, 4>>> font = {
        {'A', {{0, 6, 2, 0}, {2, 0, 4, 6}, {1, 3.5, 3, 3.5}}},
        {'E', {{0, 0, 0, 6}, {0, 0, 4, 0}, {0, 3, 3, 3}, {0, 6, 4, 6}}},
        {'H', {{0, 0, 0, 6}, {4, 0, 4, 6}, {0, 3, 4, 3}}},
        {'K', {{0, 0, 0, 6}, {4, 0, 0, 3.5}, {1.2, 2.7, 4, 6}}},
        {'L', {{0, 0, 0, 6}, {0, 6, 4, 6}}},
        {'N', {{0, 6, 0, 0}, {0, 0, 4, 6}, {4, 6, 4, 0}}},
        {'O', {{0, 0, 4, 0}, {4, 0, 4, 6}, {4, 6, 0, 6}, {0, 6, 0, 0}}},
        {'T', {{0, 0, 4, 0}, {2, 0, 2, 6}}},
        {'Z', {{0, 0, 4, 0}, {4, 0, 0, 6}, {0, 6, 4, 6}}},
    };
    return font;
}

void letter(std::vector<double>& l, const std::string& word, double x, double y, double cell, double width,
            double value) {
    for (char c : word) {
        const auto it = strokeFont().find(c);
        if (it != strokeFont().end())
            for (const auto& s : it->second)
                drawSegment(l, x + s[0] * cell, y + s[1] * cell, x + s[2] * cell, y + s[3] * cell, width, value, false);
        x += 6 * cell;
    }
}

// A straight line across the picture, of a width in [wLo, wHi], dark (in
// [dLo, dHi]) or bright (in [bLo, bHi]) as often.
void drawWire(std::vector<double>& l, Rng& r, double wLo, double wHi, double dLo, double dHi, double bLo, double bHi) {
    const double x0 = r.range(-200, W), y0 = r.range(-100, H), a = r.range(0, M_PI);
    drawSegment(l, x0, y0, x0 + 1400 * std::cos(a), y0 + 1400 * std::sin(a), r.range(wLo, wHi),
                r.uniform() < 0.5 ? r.range(dLo, dHi) : r.range(bLo, bHi), false);
}

// A thin lit curve of `steps` segments of 12 px, of a tone in [vLo, 250] and
// a bend of at most `bend` a segment.
void drawFilament(std::vector<double>& l, Rng& r, double vLo, double bend, int steps) {
    double x = r.range(0, W), y = r.range(0, H), a = r.range(0, 2 * M_PI);
    const double width = r.range(1.0, 2.2), v = r.range(vLo, 250), turn = r.range(-bend, bend);
    for (int s = 0; s < steps; ++s) {
        const double nx = x + 12 * std::cos(a), ny = y + 12 * std::sin(a);
        drawSegment(l, x, y, nx, ny, width, v, false);
        x = nx, y = ny, a += turn;
    }
}

// Lines, lettering, filaments and hard edges over a soft ground: the shapes a
// fill has to carry across a hair or a blob.
Picture crossings(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    const Noise n(seed ^ 0x5eed);
    std::vector<double> l(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) l[static_cast<std::size_t>(y) * W + x] = 120 + 30.0 * x / W + 25 * n.fbm(x / 180.0, y / 180.0, 3);
    for (int k = 0; k < 5; ++k) {  // boxes with hard edges
        const double x0 = r.range(0, W - 150), y0 = r.range(0, H - 150), bw = r.range(80, 400), bh = r.range(60, 300);
        const double v = r.range(30, 230);
        for (int y = std::max(0, int(y0)); y < std::min(H, int(y0 + bh)); ++y)
            for (int x = std::max(0, int(x0)); x < std::min(W, int(x0 + bw)); ++x) l[static_cast<std::size_t>(y) * W + x] = v;
    }
    for (int k = 0; k < 8; ++k) drawWire(l, r, 1.5, 7, 10, 50, 200, 245);  // wires, poles, window frames
    for (int k = 0; k < 5; ++k) drawFilament(l, r, 210, 0.03, 60);
    const char* words[] = {"HOTEL", "ZONE", "TAKE", "LANE", "TOKEN", "HALT"};
    for (int k = 0; k < 6; ++k) {  // lettering of signs and prints
        const double cell = r.range(5, 18);
        letter(l, words[k], r.range(0, W - 30 * cell), r.range(0, H - 7 * cell), cell, r.range(0.35, 0.7) * cell,
               r.uniform() < 0.5 ? r.range(10, 40) : r.range(215, 245));
    }
    std::vector<float> f(l.begin(), l.end());
    Inpainter::blurGaussianF(f, W, H, 0.7f);  // a scan's softness
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p.set(x, y, f[static_cast<std::size_t>(y) * W + x], {1.02, 1.0, 0.96});
    return p;
}

// Wires, filaments, window bars and lettering, bright and dark, at their own
// widths over a soft ground: the lines a large blot lies over.
Picture wires(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    const Noise n(seed ^ 0xb107);
    std::vector<double> l(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            l[static_cast<std::size_t>(y) * W + x] = 110 + 40.0 * y / H + 20 * n.fbm(x / 200.0, y / 200.0, 3);
    for (int k = 0; k < 4; ++k) {  // window frames: a grid of bars
        const double x0 = r.range(0, W - 300), y0 = r.range(0, H - 250), cell = r.range(30, 60);
        const double bar = r.range(3, 6), v = r.uniform() < 0.5 ? r.range(20, 50) : r.range(210, 240);
        const int cols = 3 + static_cast<int>(r.uniform() * 3), rows = 2 + static_cast<int>(r.uniform() * 3);
        for (int c = 0; c <= cols; ++c)
            drawSegment(l, x0 + c * cell, y0, x0 + c * cell, y0 + rows * cell, bar, v, false);
        for (int c = 0; c <= rows; ++c)
            drawSegment(l, x0, y0 + c * cell, x0 + cols * cell, y0 + c * cell, bar, v, false);
    }
    for (int k = 0; k < 12; ++k) drawWire(l, r, 1.2, 4.5, 15, 60, 190, 245);  // wires and poles
    for (int k = 0; k < 8; ++k) drawFilament(l, r, 200, 0.02, 70);
    const char* words[] = {"HOTEL", "LANE", "TOKEN"};
    for (int k = 0; k < 3; ++k) {
        const double cell = r.range(8, 16);
        letter(l, words[k], r.range(0, W - 30 * cell), r.range(0, H - 7 * cell), cell, r.range(0.3, 0.5) * cell,
               r.uniform() < 0.5 ? r.range(10, 40) : r.range(215, 245));
    }
    std::vector<float> f(l.begin(), l.end());
    Inpainter::blurGaussianF(f, W, H, 0.7f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p.set(x, y, f[static_cast<std::size_t>(y) * W + x], {1.0, 1.0, 1.04});
    return p;
}

// The picture bilinearly sampled at (x, y) of its own pixels, channel c.
double sampleAt(const ScanImage& img, double x, double y, int c) {
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int ax = static_cast<int>(x), ay = static_cast<int>(y);
    const int bx = std::min(ax + 1, w - 1), by = std::min(ay + 1, h - 1);
    const double tx = x - ax, ty = y - ay;
    auto v = [&](int px, int py) { return static_cast<double>((*img.rgba)[(static_cast<std::size_t>(py) * w + px) * 4 + c]); };
    return (v(ax, ay) * (1 - tx) + v(bx, ay) * tx) * (1 - ty) + (v(ax, by) * (1 - tx) + v(bx, by) * tx) * ty;
}

// Three planes of `at(x, y, c)` over the frame, softened by a Gaussian of
// 0.8 px as the picture under the grain (its own noise and compression
// mostly gone).
template <typename At>
Picture softened(const At& at) {
    Picture p;
    std::vector<double>* planes[3] = {&p.r, &p.g, &p.b};
    std::vector<float> f(static_cast<std::size_t>(W) * H);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) f[static_cast<std::size_t>(y) * W + x] = static_cast<float>(at(x, y, c));
        Inpainter::blurGaussianF(f, W, H, 0.8f);
        planes[c]->assign(f.begin(), f.end());
    }
    return p;
}

// The middle W × H of a photograph, softened as a scan's optics soften. A
// smaller photograph is first enlarged to cover the frame (at most 2.5
// times: a scan at a finer pitch than the print's detail); none when it
// would need more.
std::optional<Picture> photoScene(const fs::path& file) {
    const ScanImage img = ScanImage::load(file);
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    const double scale = std::max({1.0, static_cast<double>(W) / w, static_cast<double>(H) / h});
    if (scale > 2.5) return std::nullopt;
    if (scale == 1.0) {
        const int x0 = (w - W) / 2, y0 = (h - H) / 2;
        return softened([&](int x, int y, int c) {
            return (*img.rgba)[(static_cast<std::size_t>(y0 + y) * w + x0 + x) * 4 + c];
        });
    }
    const double x0 = (w * scale - W) / 2, y0 = (h * scale - H) / 2;
    return softened([&](int x, int y, int c) {
        return sampleAt(img, (x0 + x + 0.5) / scale - 0.5, (y0 + y + 0.5) / scale - 0.5, c);
    });
}

// A photographed texture magnified 1.4 times and laid over the frame in
// mirrored tiles (tiles made to repeat still show a seam where they meet;
// mirrored, none), softened as a photograph is.
std::optional<Picture> textureScene(const fs::path& file) {
    const ScanImage img = ScanImage::load(file);
    const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    if (w < 64 || h < 64) return std::nullopt;
    constexpr double scale = 1.4;
    auto fold = [](double v, int n) {
        const double period = 2.0 * (n - 1);
        v = std::fmod(v, period);
        if (v < 0) v += period;
        return v <= n - 1 ? v : period - v;
    };
    return softened([&](int x, int y, int c) {
        return sampleAt(img, fold((x + 0.5) / scale - 0.5, w), fold((y + 0.5) / scale - 0.5, h), c);
    });
}

// A truchet tiling: tiles of 34 px, each with two quarter-circle bands
// joining the middles of its sides, turned one way or the other at random,
// so that the bands meander across the picture; two tones either side and
// a faint shading.
Picture truchet(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    const Noise n(seed);
    constexpr int cell = 34, cols = W / cell + 1, rows = H / cell + 1;
    std::vector<std::uint8_t> turn(static_cast<std::size_t>(cols) * rows);
    for (auto& t : turn) t = r.uniform() < 0.5;
    const double band = 6;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int tx = x / cell, ty = y / cell;
            double u = (x - tx * cell + 0.5) / cell, v = (y - ty * cell + 0.5) / cell;
            if (turn[static_cast<std::size_t>(ty) * cols + tx]) u = 1 - u;
            const double d = std::min(std::fabs(std::hypot(u, v) - 0.5), std::fabs(std::hypot(1 - u, 1 - v) - 0.5)) * cell;
            const double cover = std::clamp(band / 2 + 0.5 - d, 0.0, 1.0);
            const double ground = 200 + 12 * n.fbm(x / 300.0, y / 300.0, 2);
            const double l = ground + cover * (55 - ground);
            p.set(x, y, l, cover > 0.5 ? std::array{0.75, 0.95, 1.3} : std::array{1.1, 1.0, 0.85});
        }
    return p;
}

// Pixel art: blocks of 6 px in a few flat colours, their shapes the levels
// of a smooth noise, each shape outlined by a row of dark blocks.
Picture pixelArt(std::uint64_t seed) {
    Picture p;
    const Noise n(seed);
    constexpr int block = 6, cols = W / block + 1, rows = H / block + 1;
    const std::array<std::array<double, 4>, 5> palette{{{210, 1.0, 0.95, 0.7},
                                                          {150, 0.6, 1.2, 0.6},
                                                          {95, 0.7, 0.9, 1.5},
                                                          {175, 1.3, 0.9, 0.7},
                                                          {120, 1.0, 1.0, 1.0}}};
    std::vector<int> level(static_cast<std::size_t>(cols) * rows);
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < cols; ++bx) {
            const double v = 0.5 + 0.5 * n.fbm(bx / 14.0, by / 14.0, 3);
            level[static_cast<std::size_t>(by) * cols + bx] = std::clamp(static_cast<int>(v * palette.size()), 0, 4);
        }
    auto at = [&](int bx, int by) {
        return level[static_cast<std::size_t>(std::clamp(by, 0, rows - 1)) * cols + std::clamp(bx, 0, cols - 1)];
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int bx = x / block, by = y / block, k = at(bx, by);
            const bool outline = at(bx + 1, by) > k || at(bx, by + 1) > k || at(bx - 1, by) > k || at(bx, by - 1) > k;
            const auto& c = palette[static_cast<std::size_t>(k)];
            p.set(x, y, outline ? 35 : c[0], outline ? std::array{1.0, 1.0, 1.0} : std::array{c[1], c[2], c[3]});
        }
    std::vector<float> f;
    for (auto* plane : {&p.r, &p.g, &p.b}) {  // a scan's softness
        f.assign(plane->begin(), plane->end());
        Inpainter::blurGaussianF(f, W, H, 0.6f);
        plane->assign(f.begin(), f.end());
    }
    return p;
}

// A smooth illustration, as a printed picture book's landscape: a sky
// shading to pale at the horizon, a sun with a soft glow, rows of rolling
// hills of flat hues shaded smoothly from their crests down, and round
// bushes lit from one side; crisp edges between the shapes, no texture.
Picture illustration(std::uint64_t seed) {
    Picture p;
    Rng r(seed);
    struct Hill {
        double base, a1, f1, p1, a2, f2, p2;
        std::array<double, 3> hue;
        double light;
    };
    std::vector<Hill> hills;
    for (int k = 0; k < 6; ++k)
        hills.push_back({300 + k * 100.0, r.range(20, 60), r.range(90, 220), r.range(0, 6.3), r.range(5, 25),
                         r.range(30, 70), r.range(0, 6.3),
                         {r.range(0.6, 1.3), r.range(0.8, 1.3), r.range(0.5, 1.0)}, r.range(110, 200)});
    struct Bush {
        double x, y, rx, ry, light;
    };
    std::vector<Bush> bushes;
    for (int k = 0; k < 14; ++k) bushes.push_back({r.range(0, W), r.range(450, H), r.range(25, 70), r.range(20, 50), r.range(70, 140)});
    const double sunX = r.range(200, W - 200), sunY = r.range(80, 220), sunR = 55;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double t = std::clamp(y / 500.0, 0.0, 1.0);
            double l = 150 + 70 * t;
            std::array<double, 3> tint{0.75 + 0.3 * t, 0.9 + 0.1 * t, 1.25 - 0.25 * t};
            const double sd = std::hypot(x - sunX, y - sunY);
            const double glow = 40 * std::exp(-sd / 90);
            const double sun = std::clamp(sunR + 0.5 - sd, 0.0, 1.0);
            l = l + glow + sun * (250 - l - glow);
            if (sun > 0.5) tint = {1.05, 1.0, 0.8};
            for (const Hill& h : hills) {
                const double top = h.base + h.a1 * std::sin(x / h.f1 + h.p1) + h.a2 * std::sin(x / h.f2 + h.p2);
                const double cover = std::clamp(y - top + 0.5, 0.0, 1.0);
                if (cover <= 0) continue;
                const double shade = h.light * (1.0 - 0.35 * std::clamp((y - top) / 220.0, 0.0, 1.0));
                l += cover * (shade - l);
                if (cover > 0.5) tint = h.hue;
            }
            for (const Bush& b : bushes) {
                const double u = (x - b.x) / b.rx, v = (y - b.y) / b.ry, d = std::hypot(u, v);
                const double cover = std::clamp((1 - d) * std::min(b.rx, b.ry) + 0.5, 0.0, 1.0);
                if (cover <= 0) continue;
                const double shade = b.light * (1.0 + 0.3 * (-0.6 * u - 0.8 * v) * (1 - d * d / 2));
                l += cover * (shade - l);
                if (cover > 0.5) tint = {0.7, 1.15, 0.6};
            }
            p.set(x, y, l, tint);
        }
    return p;
}

// Where damage laid across the picture's shapes goes: pixels whose luma
// gradient is among the strongest tenth of the picture.
std::vector<int> edgeSites(const Picture& pic) {
    std::vector<double> g(static_cast<std::size_t>(W) * H, 0.0);
    auto luma = [&](int x, int y) {
        const std::size_t p = static_cast<std::size_t>(y) * W + x;
        return 0.299 * pic.r[p] + 0.587 * pic.g[p] + 0.114 * pic.b[p];
    };
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x)
            g[static_cast<std::size_t>(y) * W + x] = std::hypot(luma(x + 1, y) - luma(x - 1, y), luma(x, y + 1) - luma(x, y - 1));
    std::vector<double> sorted = g;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 9 / 10, sorted.end());
    const double bar = std::max(sorted[sorted.size() * 9 / 10], 4.0);
    std::vector<int> out;
    for (std::size_t p = 0; p < g.size(); ++p)
        if (g[p] >= bar) out.push_back(static_cast<int>(p));
    return out;
}

// A damage sprite's shape: the alpha of the PNG, cut to its box.
struct Sprite {
    int w = 0, h = 0;
    std::vector<float> a;
};

std::optional<Sprite> loadSprite(const fs::path& file) {
    try {
        const ScanImage img = ScanImage::load(file);
        const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
        const Bytes& px = *img.rgba;
        int x0 = w, y0 = h, x1 = -1, y1 = -1;
        bool alphaShape = false;
        for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p) alphaShape = alphaShape || px[p * 4 + 3] < 255;
        auto alpha = [&](int x, int y) {
            const std::size_t p = (static_cast<std::size_t>(y) * w + x) * 4;
            return (alphaShape ? px[p + 3] : px[p]) / 255.0f;
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (alpha(x, y) > 0.02f) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        if (x1 < 0) return std::nullopt;
        Sprite s;
        s.w = x1 - x0 + 1;
        s.h = y1 - y0 + 1;
        s.a.resize(static_cast<std::size_t>(s.w) * s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) s.a[static_cast<std::size_t>(y) * s.w + x] = alpha(x0 + x, y0 + y);
        return s;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

void write16(const fs::path& file, const std::vector<double>& r, const std::vector<double>& g,
             const std::vector<double>& b) {
    Words px(static_cast<std::size_t>(W) * H * 4, 65535);
    for (std::size_t p = 0; p < r.size(); ++p) {
        px[p * 4] = Inpainter::to16(std::clamp(r[p], 0.0, 255.0));
        px[p * 4 + 1] = Inpainter::to16(std::clamp(g[p], 0.0, 255.0));
        px[p * 4 + 2] = Inpainter::to16(std::clamp(b[p], 0.0, 255.0));
    }
    ScanImage::write(ScanImage::makeCGImage16(px, W, H), file, std::nullopt, nullptr, std::nullopt, std::nullopt,
                     std::nullopt);
}

// Where a scene's damage goes and what it is.
enum class Damage {
    scattered,  // every kind, anywhere
    across,     // hairs and blobs, more and larger, centred on the picture's edges and lines
    blots,      // large blots of dirt, spots, smut and stains, centred on them
};

// Crack networks of an old print's emulsion: each a long crack from a point
// of the middle of the picture, across faces, clothes and backdrop alike,
// with its branches; light where the paper shows, else dark with dirt.
// Laid over the rest of the damage, each pixel keeping the larger cover.
void layCracks(std::vector<double>& cover, std::vector<double>& tone, Rng& r, int networks) {
    testing::CrackLayer layer(W, H);
    for (int k = 0; k < networks; ++k) {
        const double value = r.uniform() < 0.6 ? r.range(215, 245) : r.range(15, 45);
        const double x = r.range(0.2 * W, 0.8 * W), y = r.range(0.2 * H, 0.8 * H), a = r.range(0, 2 * M_PI);
        const double opacity = r.range(0.8, 1.0), length = r.range(400, 900);
        testing::layCrackNetwork(layer, r, x, y, a, length, value, opacity);
    }
    for (std::size_t p = 0; p < cover.size(); ++p)
        if (layer.cover[p] > cover[p]) {
            cover[p] = layer.cover[p];
            tone[p] = layer.tone[p];
        }
}

// Film grain of `sd` levels (slightly correlated, as film's is), the same
// draw on the three channels with a little chroma noise, then the damage
// (and `cracks` crack networks).
void makeScene(const std::string& name, const Picture& pic, double sd, std::uint64_t seed, const fs::path& sprites,
               const fs::path& out, Damage damage = Damage::scattered, int cracks = 0) {
    Rng r(seed);
    const std::size_t n = static_cast<std::size_t>(W) * H;
    std::vector<float> grain(n), chroma(n);
    for (float& v : grain) v = static_cast<float>(r.normal());
    for (float& v : chroma) v = static_cast<float>(r.normal());
    Inpainter::blurGaussianF(grain, W, H, 0.6f);
    double g2 = 0;
    for (float v : grain) g2 += double(v) * v;
    const double norm = 1 / std::sqrt(g2 / n);
    std::vector<double> cr(n), cg(n), cb(n);
    for (std::size_t p = 0; p < n; ++p) {
        const double gr = sd * norm * grain[p];
        cr[p] = pic.r[p] + gr + 0.3 * sd * chroma[p];
        cg[p] = pic.g[p] + gr;
        cb[p] = pic.b[p] + gr - 0.3 * sd * chroma[p];
    }
    write16(out / (name + "-clean.tif"), cr, cg, cb);
    write16(out / (name + "-base.tif"), pic.r, pic.g, pic.b);

    // Damage: per kind, how many and the size of the shape's longer side.
    struct Kind {
        const char* dir;
        int count;
        double minSide, maxSide;
    };
    const std::vector<Kind> scattered = {{"dots", 10, 5, 14},     {"dirt", 8, 10, 40},  {"spots", 6, 8, 30},
                                         {"sprinkles", 3, 30, 80}, {"hair", 5, 120, 320}, {"hair-short", 5, 40, 120},
                                         {"lint", 3, 30, 90},      {"scratches", 2, 200, 500}};
    const std::vector<Kind> crossing = {{"hair", 8, 120, 320}, {"hair-short", 10, 40, 120}, {"dirt", 8, 20, 60},
                                        {"spots", 6, 15, 50},  {"lint", 4, 30, 90},         {"scratches", 2, 200, 500}};
    const std::vector<Kind> blotting = {{"dirt", 14, 50, 130}, {"spots", 12, 50, 110}, {"smut", 6, 60, 140},
                                        {"stain", 4, 70, 150}};
    const std::vector<int> sites = damage != Damage::scattered ? edgeSites(pic) : std::vector<int>{};
    std::vector<double> cover(n, 0.0), tone(n, 0.0);
    for (const Kind& k : damage == Damage::across ? crossing : damage == Damage::blots ? blotting : scattered) {
        const std::vector<fs::path> files = filesIn(sprites / k.dir);
        if (files.empty()) continue;
        for (int c = 0; c < k.count; ++c) {
            const auto sprite = loadSprite(files[static_cast<std::size_t>(r.uniform() * files.size()) % files.size()]);
            if (!sprite) continue;
            const double side = r.range(k.minSide, k.maxSide);
            const double scale = side / std::max(sprite->w, sprite->h);
            const int turn = static_cast<int>(r.uniform() * 4) % 4;
            const bool flip = r.uniform() < 0.5;
            const double opacity = r.range(0.75, 1.0);
            const double value = r.uniform() < 0.7 ? r.range(8, 35) : r.range(215, 245);
            const int sw = std::max(1, static_cast<int>(sprite->w * scale)), sh = std::max(1, static_cast<int>(sprite->h * scale));
            const int bw = turn % 2 ? sh : sw, bh = turn % 2 ? sw : sh;
            int ox = static_cast<int>(r.range(-bw / 3.0, W - 2 * bw / 3.0));
            int oy = static_cast<int>(r.range(-bh / 3.0, H - 2 * bh / 3.0));
            if (!sites.empty()) {
                const int at = sites[static_cast<std::size_t>(r.uniform() * sites.size()) % sites.size()];
                ox = at % W - bw / 2;
                oy = at / W - bh / 2;
            }
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x) {
                    const int ix = ox + x, iy = oy + y;
                    if (ix < 0 || iy < 0 || ix >= W || iy >= H) continue;
                    int u = turn == 0 ? x : turn == 1 ? y : turn == 2 ? bw - 1 - x : bh - 1 - y;
                    const int v = turn == 0 ? y : turn == 1 ? bw - 1 - x : turn == 2 ? bh - 1 - y : x;
                    if (flip) u = sw - 1 - u;
                    // Bilinear sample of the shape at this scale.
                    const double fx = std::clamp((u + 0.5) / scale - 0.5, 0.0, sprite->w - 1.0);
                    const double fy = std::clamp((v + 0.5) / scale - 0.5, 0.0, sprite->h - 1.0);
                    const int ax = static_cast<int>(fx), ay = static_cast<int>(fy);
                    const int bx = std::min(ax + 1, sprite->w - 1), by = std::min(ay + 1, sprite->h - 1);
                    const double tx = fx - ax, ty = fy - ay;
                    auto A = [&](int sx, int sy) { return sprite->a[static_cast<std::size_t>(sy) * sprite->w + sx]; };
                    const double a = ((1 - tx) * A(ax, ay) + tx * A(bx, ay)) * (1 - ty) +
                                     ((1 - tx) * A(ax, by) + tx * A(bx, by)) * ty;
                    const double alpha = a * opacity;
                    const std::size_t p = static_cast<std::size_t>(iy) * W + ix;
                    if (alpha > cover[p]) {
                        cover[p] = alpha;
                        tone[p] = value;
                    }
                }
        }
    }
    if (cracks > 0) {
        // Their own draw, so that a scene with cracks keeps the rest of its damage.
        Rng crackRng(seed ^ 0xc7ac);
        layCracks(cover, tone, crackRng, cracks);
    }
    Inpainter::Mask mask(n, 0);
    for (std::size_t p = 0; p < n; ++p) {
        if (cover[p] < 0.03) continue;
        mask[p] = 1;
        cr[p] += cover[p] * (tone[p] - cr[p]);
        cg[p] += cover[p] * (tone[p] - cg[p]);
        cb[p] += cover[p] * (tone[p] - cb[p]);
    }
    write16(out / (name + "-damaged.tif"), cr, cg, cb);
    mask = Inpainter::dilate(mask, W, H, 1);
    Bytes m(n * 4, 255);
    for (std::size_t p = 0; p < n; ++p) m[p * 4] = m[p * 4 + 1] = m[p * 4 + 2] = mask[p] ? 255 : 0;
    ScanImage::write(ScanImage::makeCGImage(m, W, H), out / (name + "-mask.png"), std::nullopt, nullptr, std::nullopt,
                     std::nullopt, std::nullopt);
    std::printf("%s: %zu px masked\n", name.c_str(), static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1)));
}

// A scene of each photograph or texture given, named for its file.
void photoScenes(const std::vector<fs::path>& files, const char* prefix, bool texture, int cracks, std::uint64_t& seed,
                 const fs::path& sprites, const fs::path& out) {
    for (const auto& file : files) {
        ++seed;
        try {
            const auto pic = texture ? textureScene(file) : photoScene(file);
            if (!pic) {
                std::fprintf(stderr, "%s: too small for %d x %d, left out\n", file.c_str(), W, H);
                continue;
            }
            makeScene(prefix + file.stem().string(), *pic, 2.5, seed + 100, sprites, out,
                      texture ? Damage::scattered : Damage::across, cracks);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> photos, portraits, textures;
    bool heldOut = false;
    int i = 3;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--held-out") heldOut = true;
        else if (a == "--photo" && i + 1 < argc) photos.push_back(argv[++i]);
        else if (a == "--portrait" && i + 1 < argc) portraits.push_back(argv[++i]);
        else if (a == "--texture" && i + 1 < argc) textures.push_back(argv[++i]);
        else break;
    }
    if (argc < 3 || i != argc) {
        std::fprintf(stderr, "usage: fill_scenes SPRITES OUTDIR [--held-out] [--photo FILE]... [--portrait FILE]... "
                     "[--texture FILE]...\n");
        return 2;
    }
    const fs::path sprites = argv[1], out = argv[2];
    fs::create_directories(out);
    std::uint64_t seed = 7701;
    if (heldOut) {
        // Seeds of their own: no held-out scene shares a draw with a tuned one.
        seed = 9901;
        makeScene("truchet", truchet(seed), 2.5, seed + 100, sprites, out);
        ++seed;
        makeScene("pixels", pixelArt(seed), 2.5, seed + 100, sprites, out);
        // Apart from the rest, so the scenes before it keep their draws.
        makeScene("illustration", illustration(9951), 1.0, 9961, sprites, out);
    } else {
        const std::vector<std::tuple<std::string, std::function<Picture(std::uint64_t)>, double>> scenes = {
            {"cloth", cloth, 3.0},   {"wood", wood, 2.5},   {"filaments", filaments, 2.0}, {"soft", soft, 0.6},
            {"grass", grass, 3.0},   {"sand", sand, 3.0},   {"shapes", shapes, 2.5}};
        for (const auto& [name, make, sd] : scenes) {
            makeScene(name, make(seed), sd, seed + 100, sprites, out);
            ++seed;
        }
        makeScene("crossings", crossings(seed), 2.5, seed + 100, sprites, out, Damage::across);
        makeScene("blots", wires(seed + 50), 2.5, seed + 150, sprites, out, Damage::blots);
    }
    photoScenes(photos, "photo-", false, 0, seed, sprites, out);
    photoScenes(portraits, "portrait-", false, 3, seed, sprites, out);
    photoScenes(textures, "texture-", true, 0, seed, sprites, out);
    // Seeds apart from the rest, so the scenes before it keep their draws.
    if (!heldOut) {
        makeScene("water", water(8801), 2.5, 8901, sprites, out, Damage::scattered, 3);
        makeScene("mosaic", mosaic(8802), 2.5, 8902, sprites, out);
    }
    return 0;
}
