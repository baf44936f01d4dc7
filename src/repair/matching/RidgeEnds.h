#pragma once
// The lines of the picture met at the rims of wide marks, for the pass that
// carries them through: each line where it meets a mark (its direction,
// tone, width and cross profile, read along the film beside the mark) and
// the pairs of them that are the two ends of one line through it. Internal
// to the line passes.

#include "repair/core/Inpainter.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace derodedo::Inpainter::ridge {

constexpr int kTrace = 10;             // the film a line is read along, back from the mark (px)
constexpr int kLeastTrace = 6;         // the least of it that must hold the line
constexpr double kOffMiddle = 0.5;     // how far a centre beside the mark may sit off the line behind it (px)
constexpr double kSpan = 160;          // the longest a line is carried (px)
constexpr double kTurn = 0.2;          // the largest turn (radians) between a side and the chord
constexpr double kBend = 0.5;          // ... and for a line that bends through the mark (a filament's coil)
constexpr std::array<int, 4> kScales{2, 3, 4, 6};  // half the widths a line is looked for at (px)
constexpr int kRing = 8;               // the film read around a mark for its ground (px)
constexpr double kGlow = 8;            // the farthest a line's glow or soft shadow is read across (px)
constexpr double kGlowFall = 2;        // ... while it falls off by this much a pixel (levels)

struct P2 {
    double x = 0, y = 0;
};
inline P2 at(P2 p, P2 d, double s) { return {p.x + s * d.x, p.y + s * d.y}; }
inline P2 unit(P2 d) {
    const double l = std::hypot(d.x, d.y);
    return l > 0 ? P2{d.x / l, d.y / l} : P2{1, 0};
}
inline double dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
inline double turn(P2 a, P2 b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }

// The scan and the mask the lines are read from.
struct Scene {
    const Bytes& rgba;
    int width, height;
    const Mask& mask;

    bool film(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && !mask[static_cast<std::size_t>(y) * width + x];
    }
    // Film at a point between pixels: every pixel it is read from is film.
    bool filmAt(P2 p) const {
        const int ix = static_cast<int>(std::floor(p.x)), iy = static_cast<int>(std::floor(p.y));
        const bool wx = p.x - ix > 1e-6, wy = p.y - iy > 1e-6;
        return film(ix, iy) && (!wx || film(ix + 1, iy)) && (!wy || film(ix, iy + 1)) &&
               (!wx || !wy || film(ix + 1, iy + 1));
    }
    bool markAt(P2 p) const {
        const int ix = static_cast<int>(std::lround(p.x)), iy = static_cast<int>(std::lround(p.y));
        return ix >= 0 && iy >= 0 && ix < width && iy < height && mask[static_cast<std::size_t>(iy) * width + ix];
    }
    // The scan's channels at a film point, read between the pixels around it.
    std::array<double, 3> colour(P2 p) const {
        const int ix = static_cast<int>(std::floor(p.x)), iy = static_cast<int>(std::floor(p.y));
        const double ax = p.x - ix, ay = p.y - iy;
        const std::size_t q = static_cast<std::size_t>(iy) * width + ix;
        const std::size_t qx = ax > 1e-6 ? q + 1 : q, qy = ay > 1e-6 ? q + width : q;
        const std::size_t qxy = ax > 1e-6 ? qy + 1 : qy;
        std::array<double, 3> v{};
        for (int c = 0; c < 3; ++c)
            v[c] = (1 - ax) * (1 - ay) * rgba[q * 4 + c] + ax * (1 - ay) * rgba[qx * 4 + c] +
                   (1 - ax) * ay * rgba[qy * 4 + c] + ax * ay * rgba[qxy * 4 + c];
        return v;
    }
    double level(P2 p) const {
        const auto v = colour(p);
        return (v[0] + v[1] + v[2]) / 3;
    }
    double pixelLevel(int x, int y) const { return detail::level3(rgba, y * width + x); }
};

// A line where it meets a mark: its centre on the film beside the mark, the
// direction into the mark, and what it looks like across.
struct Entry {
    P2 at, in;
    double polarity = 1, contrast = 0, tone = 0, half = 1;
    std::vector<P2> centres;  // traced back from the mark
    // The cross profile per channel at offsets -reach … reach in half
    // pixels along the normal (-in.y, in.x) of the direction into the mark.
    double reach = 0;
    std::array<std::vector<double>, 3> profile;

    int samples() const { return static_cast<int>(profile[0].size()); }
    // The profile's channel c at offset o, the sign of o along `normal`.
    double profileAt(int c, double o) const {
        const double f = std::clamp((o + reach) * 2, 0.0, samples() - 1.0);
        const int i = std::min(static_cast<int>(f), samples() - 2);
        const double t = f - i;
        return (1 - t) * profile[c][static_cast<std::size_t>(i)] + t * profile[c][static_cast<std::size_t>(i) + 1];
    }
    double groundAt(int c) const { return (profile[c].front() + profile[c].back()) / 2; }
};

// One mark (8-connected), its pixels and box.
struct Mark {
    std::vector<int> pixels;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A mark's window: its box grown by the ring.
struct Window {
    int x0, y0, W, H;
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y - y0) * W + (x - x0); }
    bool holds(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + W && y < y0 + H; }
};

// A line laid through a mark: from entry a to entry b along the cubic that
// leaves a in a's direction and meets b in b's.
struct Pair {
    std::size_t a, b;
    double cost;
};

struct Curve {
    std::vector<P2> at, tangent;
};

// Every mark of the mask, 8-connected, in the order of its first pixel.
std::vector<Mark> collectMarks(const Mask& mask, int width, int height);
// The robust spread of the film's grain round a mark, from the differences
// between neighbours across on the film within `kRing` px of its box.
double ringGrain(const Scene& s, const Mark& m);
Window windowOf(const Scene& s, const Mark& m);
// The lines meeting a mark that stand out by `least` or more, one entry per
// line; `rim` counts the film pixels beside the mark.
std::vector<Entry> entriesOf(const Scene& s, const Mark& m, const Window& win, double least, int& rim);
// The cubic from a to b that leaves a and meets b along their directions.
Curve curveOf(const Entry& a, const Entry& b);
// Each entry paired with the one that fits it best, best fits first; an
// entry left over is paired with its line's far end found across the mark
// (appended to the entries).
std::vector<Pair> pairEntries(const Scene& s, std::vector<Entry>& entries, double least);

}  // namespace derodedo::Inpainter::ridge
