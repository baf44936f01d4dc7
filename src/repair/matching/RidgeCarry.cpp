// Thin bright lines across wide marks: a filament, a string or a ray of a
// dandelion that runs under a mark too wide for the lines through thin marks
// (whose film beside each mark pixel gives the direction) is lost in the fill,
// or left as a row of soft blotches. Each such line is found where it meets the
// mark, traced a few pixels back along the film to read its direction, and
// followed straight across the mark to the film beyond; where the line goes on
// there, in the same direction and tone, it is laid across the mark along the
// chord between the two, with the cross profile it has on either side and the
// fill's own grain.

#include "repair/matching/LineRepair.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/core/PixelToolkit.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace derodedo::Inpainter {
namespace {

constexpr double kContrast = 60;  // the least a line stands above the film either side of it (levels)
constexpr int kTrace = 8;         // the film a line is read along, back from the mark (px)
constexpr int kLeastTrace = 5;    // the least of it that must hold the line
constexpr double kSpan = 64;      // the widest mark a line is carried across (px)
constexpr double kTurn = 0.2;     // the largest turn (radians) between the two sides and the chord
constexpr double kReach = 2.5;    // how far either side of the line's centre it is laid (px)

struct P2 {
    double x = 0, y = 0;
};

struct Scene {
    const Bytes& rgba;
    int width, height;
    const Mask& mask;

    bool film(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && !mask[static_cast<std::size_t>(y) * width + x];
    }
    // Film at a point between pixels: all four pixels around it are film.
    bool filmAt(P2 p) const {
        const int ix = static_cast<int>(std::floor(p.x)), iy = static_cast<int>(std::floor(p.y));
        return film(ix, iy) && film(ix + 1, iy) && film(ix, iy + 1) && film(ix + 1, iy + 1);
    }
    bool markAt(P2 p) const {
        const int ix = static_cast<int>(std::lround(p.x)), iy = static_cast<int>(std::lround(p.y));
        return ix >= 0 && iy >= 0 && ix < width && iy < height && mask[static_cast<std::size_t>(iy) * width + ix];
    }
    // The scan's channels at a film point, read between its four pixels.
    std::array<double, 3> colour(P2 p) const {
        const int ix = static_cast<int>(std::floor(p.x)), iy = static_cast<int>(std::floor(p.y));
        const double ax = p.x - ix, ay = p.y - iy;
        const std::size_t q = static_cast<std::size_t>(iy) * width + ix;
        std::array<double, 3> v{};
        for (int c = 0; c < 3; ++c)
            v[c] = (1 - ax) * (1 - ay) * rgba[q * 4 + c] + ax * (1 - ay) * rgba[(q + 1) * 4 + c] +
                   (1 - ax) * ay * rgba[(q + width) * 4 + c] + ax * ay * rgba[(q + width + 1) * 4 + c];
        return v;
    }
    double level(P2 p) const {
        const auto v = colour(p);
        return (v[0] + v[1] + v[2]) / 3;
    }
};

P2 at(P2 p, P2 d, double s) { return {p.x + s * d.x, p.y + s * d.y}; }

// How far the film at p stands above the film 2 px either side across n
// (one side where the other is marked); none where p or both sides are not
// film.
std::optional<double> standOut(const Scene& s, P2 p, P2 n) {
    const P2 a = at(p, n, 2), b = at(p, n, -2);
    if (!s.filmAt(p)) return std::nullopt;
    const bool fa = s.filmAt(a), fb = s.filmAt(b);
    if (fa && fb) return s.level(p) - (s.level(a) + s.level(b)) / 2;
    if (fa || fb) return s.level(p) - s.level(fa ? a : b);
    return std::nullopt;
}

// The line's centre near p across n (within a pixel), where it stands out
// by at least `least`.
std::optional<P2> centreNear(const Scene& s, P2 p, P2 n, double least) {
    std::optional<P2> best;
    double top = -1e9;
    for (double o = -1; o <= 1; o += 0.5) {
        const P2 q = at(p, n, o);
        if (!s.filmAt(q)) continue;
        const double v = s.level(q);
        if (v > top) {
            top = v;
            best = q;
        }
    }
    if (!best) return std::nullopt;
    const auto c = standOut(s, *best, n);
    if (!c || *c < least) return std::nullopt;
    return best;
}

// A line traced along the film from a centre, `out` pointing away from the
// mark: its centres (the first the given one) and their mean stand-out.
struct Trace {
    std::vector<P2> centres;
    double contrast = 0;
};

Trace traceBack(const Scene& s, P2 from, P2 out, P2 n, double least) {
    Trace t;
    t.centres.push_back(from);
    P2 p = from;
    for (int k = 1; k <= kTrace; ++k) {
        const auto c = centreNear(s, at(p, out, 1), n, least);
        if (!c) break;
        p = *c;
        t.centres.push_back(p);
        t.contrast += *standOut(s, p, n);
    }
    if (t.centres.size() > 1) t.contrast /= static_cast<double>(t.centres.size() - 1);
    return t;
}

P2 unit(P2 d) {
    const double l = std::hypot(d.x, d.y);
    return l > 0 ? P2{d.x / l, d.y / l} : P2{1, 0};
}

// The line's cross profile at a side: the film across it at the given
// offset, averaged over the first centres of its trace.
std::array<double, 3> profileAt(const Scene& s, const Trace& t, P2 n, double o) {
    std::array<double, 3> sum{};
    int used = 0;
    for (std::size_t k = 0; k < t.centres.size() && k < 3; ++k) {
        const P2 q = at(t.centres[k], n, o);
        if (!s.filmAt(q)) continue;
        const auto v = s.colour(q);
        for (int c = 0; c < 3; ++c) sum[c] += v[c];
        ++used;
    }
    if (used == 0) return s.colour(t.centres[0]);
    for (double& v : sum) v /= used;
    return sum;
}

struct Laid {
    int p;
    std::array<double, 3> v;
};

// The line, if any, that the film pixel (x, y) beside a mark carries into
// the mark: its targets at the mark pixels it crosses go to `laid`.
void carryFrom(const Scene& s, const Bytes& into, int x, int y, std::vector<Laid>& laid) {
    const Bytes& rgba = s.rgba;
    const Mask& mask = s.mask;
    const int width = s.width, height = s.height;
    constexpr double kPi = 3.14159265358979323846;
    // Most of the film beside a mark is no line: it stands above
    // none of the film 2 px around it by the least contrast.
    const auto pixelLevel = [&](int px, int py) {
        const std::size_t k = (static_cast<std::size_t>(py) * width + px) * 4;
        return (static_cast<double>(rgba[k]) + rgba[k + 1] + rgba[k + 2]) / 3;
    };
    double lowest = 1e9;
    for (int dy = -2; dy <= 2; dy += 2)
        for (int dx = -2; dx <= 2; dx += 2)
            if ((dx || dy) && s.film(x + dx, y + dy)) lowest = std::min(lowest, pixelLevel(x + dx, y + dy));
    if (pixelLevel(x, y) - lowest < kContrast) return;
    // The orientation the film at q stands out most across.
    const P2 here{static_cast<double>(x), static_cast<double>(y)};
    double best = kContrast;
    P2 u{}, across{};
    for (int k = 0; k < 16; ++k) {
        const double a = kPi * k / 16;
        const P2 uu{std::cos(a), std::sin(a)}, nn{-uu.y, uu.x};
        const auto c = standOut(s, here, nn);
        if (c && *c > best) {
            best = *c;
            u = uu;
            across = nn;
        }
    }
    if (best <= kContrast) return;
    // Into the mark along the line, and back along the film.
    P2 in = u;
    if (!s.markAt(at(here, u, 1.5)) && !s.markAt(at(here, u, 2.5))) in = {-u.x, -u.y};
    if (!s.markAt(at(here, in, 1.5)) && !s.markAt(at(here, in, 2.5))) return;
    const auto start = centreNear(s, here, across, kContrast);
    if (!start) return;
    const Trace near = traceBack(s, *start, {-in.x, -in.y}, across, kContrast / 2);
    if (static_cast<int>(near.centres.size()) < kLeastTrace) return;
    const P2 dir = unit({near.centres.front().x - near.centres.back().x,
                         near.centres.front().y - near.centres.back().y});
    const P2 normal{-dir.y, dir.x};
    // Straight on across the mark to the film beyond.
    const P2 e = near.centres.front();
    double travelled = 0;
    bool entered = false, landed = false;
    P2 land{};
    for (double t = 0.5; t <= kSpan; t += 0.5) {
        const P2 p = at(e, dir, t);
        if (p.x < 1 || p.y < 1 || p.x >= width - 2 || p.y >= height - 2) break;
        if (!s.filmAt(p)) {
            entered = true;
            continue;
        }
        if (entered) {
            land = p;
            travelled = t;
            landed = true;
            break;
        }
    }
    if (!landed || travelled < 3) return;
    // The line goes on beyond, the same way and of the same tone.
    std::optional<P2> far;
    double farTop = -1e9;
    // A line read over a few pixels may miss by a little more the
    // farther it is carried.
    const double miss = std::clamp(0.1 * travelled, 2.5, 6.0);
    for (double o = -miss; o <= miss; o += 0.5) {
        const P2 p = at(at(land, dir, 1), normal, o);
        if (!s.filmAt(p)) continue;
        const double v = s.level(p);
        if (v > farTop) {
            farTop = v;
            far = p;
        }
    }
    if (!far) return;
    const auto farStart = centreNear(s, *far, normal, kContrast);
    if (!farStart) return;
    const Trace beyond = traceBack(s, *farStart, dir, normal, kContrast / 2);
    if (static_cast<int>(beyond.centres.size()) < 3) return;
    const P2 farDir = unit({beyond.centres.back().x - beyond.centres.front().x,
                            beyond.centres.back().y - beyond.centres.front().y});
    const P2 a = e, b = beyond.centres.front();
    const P2 chord = unit({b.x - a.x, b.y - a.y});
    const auto turn = [](P2 p, P2 q) { return std::acos(std::clamp(p.x * q.x + p.y * q.y, -1.0, 1.0)); };
    if (turn(dir, chord) > kTurn || turn(farDir, chord) > kTurn) return;
    const double peakA = s.level(a), peakB = s.level(b);
    if (std::fabs(peakA - peakB) > std::max(30.0, 0.35 * std::min(near.contrast, beyond.contrast))) return;
    // Laid along the chord: each mark pixel near it takes the cross
    // profile of the two sides at its offset, blended by its place
    // between them, with the fill's grain.
    const P2 cn{-chord.y, chord.x};
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int x0 = static_cast<int>(std::floor(std::min(a.x, b.x) - kReach - 1));
    const int x1 = static_cast<int>(std::ceil(std::max(a.x, b.x) + kReach + 1));
    const int y0 = static_cast<int>(std::floor(std::min(a.y, b.y) - kReach - 1));
    const int y1 = static_cast<int>(std::ceil(std::max(a.y, b.y) + kReach + 1));
    for (int py = std::max(y0, 0); py <= std::min(y1, height - 1); ++py)
        for (int px = std::max(x0, 0); px <= std::min(x1, width - 1); ++px) {
            const std::size_t p = static_cast<std::size_t>(py) * width + px;
            if (!mask[p]) continue;
            const double rx = px - a.x, ry = py - a.y;
            const double along = rx * chord.x + ry * chord.y, o = rx * cn.x + ry * cn.y;
            if (along < 0 || along > length || std::fabs(o) > kReach) continue;
            const double f = along / length;
            const auto pa = profileAt(s, near, cn, o), pb = profileAt(s, beyond, cn, o);
            const double w = std::clamp(kReach - std::fabs(o), 0.0, 1.0);
            Laid e2{static_cast<int>(p), {}};
            const std::array<double, 3> mean = detail::markMean3x3(into, mask, width, height, px, py);
            for (int c = 0; c < 3; ++c) {
                const double grain = std::clamp(into[p * 4 + c] - mean[c], -8.0, 8.0);
                const double target = pa[c] + f * (pb[c] - pa[c]) + grain;
                e2.v[c] = into[p * 4 + c] + w * (target - into[p * 4 + c]);
            }
            laid.push_back(e2);
        }
}

}  // namespace

void carryLinesAcrossMarks(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask) {
    const std::size_t n = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
    if (n == 0 || mask.size() != n || rgba.size() < 4 * n || into.size() < 4 * n) return;
    const bool deep = out16 && out16->size() >= 4 * n;
    const Scene s{rgba, width, height, mask};
    // Every film pixel beside a mark (of its four neighbours) is read once,
    // a band of rows on each core; every target reads the fill as the fills
    // left it, so the bands need nothing of each other.
    constexpr int kBand = 64;
    const int bands = (height + kBand - 1) / kBand;
    std::vector<std::vector<Laid>> found(static_cast<std::size_t>(bands));
    dispatch::concurrentPerform(static_cast<std::size_t>(bands), [&](std::size_t b) {
        const int y1 = std::min(static_cast<int>(b + 1) * kBand, height);
        for (int y = static_cast<int>(b) * kBand; y < y1; ++y) {
            const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * width;
            const std::uint8_t* above = y > 0 ? row - width : nullptr;
            const std::uint8_t* below = y + 1 < height ? row + width : nullptr;
            for (int x = 0; x < width; ++x) {
                if (row[x]) continue;
                const bool beside = (x > 0 && row[x - 1]) || (x + 1 < width && row[x + 1]) || (above && above[x]) ||
                                    (below && below[x]);
                if (beside) carryFrom(s, into, x, y, found[b]);
            }
        }
    });
    std::vector<Laid> laid;
    for (auto& list : found) laid.insert(laid.end(), list.begin(), list.end());
    if (laid.empty()) return;
    // Where lines cross, the brighter wins (the same one whatever order the
    // bands found them in).
    std::sort(laid.begin(), laid.end(), [](const Laid& l, const Laid& r) {
        if (l.p != r.p) return l.p < r.p;
        const double a = l.v[0] + l.v[1] + l.v[2], b = r.v[0] + r.v[1] + r.v[2];
        if (a != b) return a > b;
        return l.v > r.v;
    });
    std::size_t written = 0;
    for (std::size_t k = 0; k < laid.size(); ++k) {
        if (k > 0 && laid[k].p == laid[k - 1].p) continue;
        const std::size_t q = static_cast<std::size_t>(laid[k].p) * 4;
        for (int c = 0; c < 3; ++c) {
            const double v = std::clamp(laid[k].v[c], 0.0, 255.0);
            if (deep) {
                const double shift = v - into[q + c];
                (*out16)[q + c] =
                    static_cast<std::uint16_t>(std::clamp(std::round((*out16)[q + c] + 257 * shift), 0.0, 65535.0));
            }
            into[q + c] = static_cast<std::uint8_t>(std::round(v));
        }
        ++written;
    }
    dlog("ridgecarry: " + std::to_string(written) + " px of thin bright lines carried across wide marks");
}

}  // namespace derodedo::Inpainter
