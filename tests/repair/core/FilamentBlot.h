#pragma once
// A large blot lying over thin lines of the picture: three lit filaments of
// their own width and tone, at three angles, on dim grainy film, under a dark
// blot some 64 px across; or, inverted, three dark wires on a light sky under
// a light blot. Whichever fill takes the blot, each line must run on through
// it: along each line's path inside the hole the repaired tone is the
// line's, not the ground's.

#include "repair/core/SyntheticFilm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace derodedo::testing {

struct FilamentBlot {
    static constexpr int W = 260, H = 220, cx = 130, cy = 110, radius = 33;
    // The picture inverted: dark lines on light ground.
    const bool wires;
    const double ground;
    struct Line {
        double angle;   // radians, of the line's direction
        double offset;  // its distance from the blot's centre, signed
        double width;   // px
        double tone;    // luma at its centre
    };
    // Sides of a triangle round the blot's centre: no two meet inside it.
    static constexpr std::array<Line, 3> lines{{{0.3, 25, 1.6, 196}, {2.394, 25, 2.0, 214}, {4.489, 25, 1.8, 182}}};

    static double distanceTo(const Line& l, double x, double y) {
        const double nx = -std::sin(l.angle), ny = std::cos(l.angle);
        return std::fabs((x - cx) * nx + (y - cy) * ny - l.offset);
    }
    static double filaments(int x, int y) {
        double v = 42 + 6 * std::sin(x / 37.0) * std::cos(y / 29.0);
        for (const Line& l : lines) {
            const double cover = std::clamp(l.width / 2 + 0.5 - distanceTo(l, x, y), 0.0, 1.0);
            v = std::max(v, v + cover * (l.tone - v));
        }
        return v;
    }

    Film clean;
    Film film;
    Mask mask;
    explicit FilamentBlot(bool darkWires = false)
        : wires(darkWires), ground(darkWires ? 250 - 42 : 42),
          clean(makeFilm(W, H, [darkWires](int x, int y) { return darkWires ? 250 - filaments(x, y) : filaments(x, y); },
                         2.5, 104)),
          film(clean), mask(film.emptyMask()) {
        // A blot of dirt, a little uneven at its edge, grown by a pixel as
        // Repair grows detections.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double a = std::atan2(y - cy, x - cx);
                const double edge = radius + 2.5 * std::sin(3 * a) + 1.5 * std::cos(5 * a);
                const double d = std::hypot(x - cx, y - cy);
                if (d <= edge) film.paint(x, y, wires ? 240 : 14);
                if (d <= edge + 1) mask[static_cast<std::size_t>(film.at(x, y))] = 1;
            }
    }

    // The mean luma of the repair along line k's centre inside the hole,
    // 2 px or more from its rim.
    double alongLine(const Bytes& out, std::size_t k) const {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (distanceTo(lines[k], x, y) > 0.5 || !deepInside(x, y)) continue;
                sum += Inpainter::luma(out, film.at(x, y));
                ++n;
            }
        return n ? sum / n : 0;
    }
    // The mean luma of the repair inside the hole 4 px or more from every line.
    double offLines(const Bytes& out) const {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!deepInside(x, y)) continue;
                bool near = false;
                for (const Line& l : lines) near = near || distanceTo(l, x, y) < 4;
                if (near) continue;
                sum += Inpainter::luma(out, film.at(x, y));
                ++n;
            }
        return n ? sum / n : 0;
    }
    // Of line k, how far its tone inside the hole has come from the ground
    // to its own: 0 the ground's, 1 the line's.
    double carried(const Bytes& out, std::size_t k) const {
        return (alongLine(out, k) - ground) / (alongLine(clean.rgba, k) - ground);
    }

private:
    bool deepInside(int x, int y) const {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= W || yy >= H || !mask[static_cast<std::size_t>(film.at(xx, yy))]) return false;
            }
        return true;
    }
};

}  // namespace derodedo::testing
