// Lines of the picture through wide marks. A filament, a wire, a window bar
// or a letter's stroke that runs under a mark too wide for the lines through
// thin marks is lost in any fill: diffusion and the inpainting model alike
// leave a soft patch there, lifted toward the line's tone by the line's
// pixels on the rim. Each line is found where it meets the mark and traced
// back along the film for its direction, tone, width and cross profile; it is
// paired with the line that leaves the mark on the far side the same way, of
// the same polarity, tone and width, and the pair is laid through the mark
// along the curve that leaves and meets both in their own directions, with
// the fill's grain. A line the fill already carries is left to it. Where the
// film around such a mark is otherwise plain, the ground between the lines
// is brought back to that film's own level.

#include "repair/matching/LineRepair.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/IndicesWhere.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace derodedo::Inpainter {
namespace {

constexpr double kLeastContrast = 24;  // the least a line stands out of the film either side (levels)
constexpr double kGrainContrast = 8;   // ... and of the film's grain, in robust spreads
constexpr int kTrace = 10;             // the film a line is read along, back from the mark (px)
constexpr int kLeastTrace = 6;         // the least of it that must hold the line
constexpr double kSpan = 160;          // the longest a line is carried (px)
constexpr double kTurn = 0.2;          // the largest turn (radians) between a side and the chord
constexpr double kBusy = 12;           // rim px per line below which the rim is texture, not lines
constexpr double kCarried = 0.6;       // a fill that holds this share of a line's contrast carries it
constexpr std::array<int, 4> kScales{2, 3, 4, 6};  // half the widths a line is looked for at (px)
constexpr int kRing = 8;               // the film read around a mark for its ground (px)

struct P2 {
    double x = 0, y = 0;
};
P2 at(P2 p, P2 d, double s) { return {p.x + s * d.x, p.y + s * d.y}; }
P2 unit(P2 d) {
    const double l = std::hypot(d.x, d.y);
    return l > 0 ? P2{d.x / l, d.y / l} : P2{1, 0};
}
double dot(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
double turn(P2 a, P2 b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }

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

// How far the film at p stands out, bright for polarity +1 and dark for -1,
// of the film s px either side across n (one side where the other is not
// film); none where p or both sides are not film.
std::optional<double> standOut(const Scene& s, P2 p, P2 n, double scale, double polarity) {
    if (!s.filmAt(p)) return std::nullopt;
    const P2 a = at(p, n, scale), b = at(p, n, -scale);
    const bool fa = s.filmAt(a), fb = s.filmAt(b);
    double side;
    if (fa && fb) side = (s.level(a) + s.level(b)) / 2;
    else if (fa || fb) side = s.level(fa ? a : b);
    else return std::nullopt;
    return polarity * (s.level(p) - side);
}

// The line's centre near p across n (within a pixel, refined between the
// samples), where it stands out by at least `least`.
std::optional<P2> centreNear(const Scene& s, P2 p, P2 n, double scale, double polarity, double least) {
    int best = 99;
    double top = -1e9, vals[5] = {};
    for (int k = -2; k <= 2; ++k) {
        const P2 q = at(p, n, 0.5 * k);
        if (!s.filmAt(q)) {
            vals[k + 2] = -1e9;
            continue;
        }
        vals[k + 2] = polarity * s.level(q);
        if (vals[k + 2] > top) top = vals[k + 2], best = k;
    }
    if (best == 99) return std::nullopt;
    double o = 0.5 * best;
    if (best > -2 && best < 2 && vals[best + 1] > -1e8 && vals[best + 3] > -1e8) {
        const double l = vals[best + 1], c = vals[best + 2], r = vals[best + 3], curve = l - 2 * c + r;
        if (curve < 0) o += std::clamp(0.25 * (l - r) / curve, -0.25, 0.25);
    }
    const P2 centre = at(p, n, o);
    const auto c = standOut(s, centre, n, scale, polarity);
    if (!c || *c < least) return std::nullopt;
    return centre;
}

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

// The line traced from a centre back along the film (`out` pointing away
// from the mark): its centres and their mean stand-out.
void traceBack(const Scene& s, Entry& e, P2 out, P2 n, double scale, double least) {
    e.centres.assign(1, e.at);
    P2 p = e.at;
    double sum = 0;
    for (int k = 1; k <= kTrace; ++k) {
        const auto c = centreNear(s, at(p, out, 1), n, scale, e.polarity, least);
        if (!c) break;
        sum += *standOut(s, *c, n, scale, e.polarity);
        p = *c;
        e.centres.push_back(p);
    }
    if (e.centres.size() > 1) e.contrast = sum / static_cast<double>(e.centres.size() - 1);
}

// The line's half width at half its stand-out, on the film across it at the
// first centres, and its cross profile out to a pixel and a half beyond that.
// Where the line meets the mark at a slant, one side of the first centres lies
// in the mark: that side is read at the centres further back, or else taken
// from the other side.
void measureAcross(const Scene& s, Entry& e, P2 n, double scale) {
    const std::size_t use = std::min<std::size_t>(e.centres.size(), 6);
    auto across = [&](double o, std::array<double, 3>& v) {
        v = {};
        int used = 0;
        for (std::size_t k = 0; k < use && used < 3; ++k) {
            const P2 q = at(e.centres[k], n, o);
            if (!s.filmAt(q)) continue;
            const auto c = s.colour(q);
            for (int ch = 0; ch < 3; ++ch) v[ch] += c[ch];
            ++used;
        }
        if (used == 0) return false;
        for (double& x : v) x /= used;
        return true;
    };
    std::array<double, 3> v{};
    across(0, v);
    e.tone = (v[0] + v[1] + v[2]) / 3;
    const double base = e.tone - e.polarity * e.contrast, halfway = e.tone - e.polarity * e.contrast / 2;
    double half = scale;
    for (double o = 0.5; o <= scale + 1; o += 0.5) {
        std::array<double, 3> a{}, b{};
        const bool fa = across(o, a), fb = across(-o, b);
        if (!fa && !fb) break;
        const double la = fa ? (a[0] + a[1] + a[2]) / 3 : base, lb = fb ? (b[0] + b[1] + b[2]) / 3 : base;
        if (e.polarity * ((la + lb) / 2 - halfway) < 0) {
            half = o;
            break;
        }
    }
    e.half = std::max(half, 0.75);
    e.reach = std::ceil(2 * (e.half + 1.5)) / 2;
    const int k = static_cast<int>(std::lround(2 * e.reach));
    std::vector<std::array<double, 3>> prof(static_cast<std::size_t>(2 * k + 1));
    std::vector<bool> have(prof.size(), false);
    for (int i = -k; i <= k; ++i) have[static_cast<std::size_t>(i + k)] = across(0.5 * i, prof[static_cast<std::size_t>(i + k)]);
    for (int i = -k; i <= k; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + k), mirror = static_cast<std::size_t>(k - i);
        if (have[at]) continue;
        if (have[mirror]) prof[at] = prof[mirror];
        else prof[at] = {base, base, base};
    }
    for (int ch = 0; ch < 3; ++ch) {
        e.profile[ch].clear();
        for (const auto& p : prof) e.profile[ch].push_back(p[ch]);
    }
}

// The straight line through the traced centres (their principal axis): the
// direction into the mark, and the line's centre where it meets the mark on
// that line, so that a centre read a little to one side does not turn it.
void fitTrace(Entry& e) {
    double mx = 0, my = 0;
    for (const P2& c : e.centres) mx += c.x, my += c.y;
    const double n = static_cast<double>(e.centres.size());
    mx /= n, my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (const P2& c : e.centres) {
        sxx += (c.x - mx) * (c.x - mx);
        syy += (c.y - my) * (c.y - my);
        sxy += (c.x - mx) * (c.y - my);
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    P2 d{std::cos(angle), std::sin(angle)};
    const P2 rough{e.centres.front().x - e.centres.back().x, e.centres.front().y - e.centres.back().y};
    if (dot(d, rough) < 0) d = {-d.x, -d.y};
    e.in = d;
    const double along = (e.centres.front().x - mx) * d.x + (e.centres.front().y - my) * d.y;
    e.at = {mx + along * d.x, my + along * d.y};
}

// The direction the film runs in round (x, y): across its strongest
// gradients, over the 7 × 7 block of film; none where the film has no one way.
std::optional<P2> runOfFilm(const Scene& s, int x, int y) {
    double xx = 0, yy = 0, xy = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if (!s.film(qx, qy) || !s.film(qx - 1, qy) || !s.film(qx + 1, qy) || !s.film(qx, qy - 1) ||
                !s.film(qx, qy + 1))
                continue;
            const double gx = (s.pixelLevel(qx + 1, qy) - s.pixelLevel(qx - 1, qy)) / 2;
            const double gy = (s.pixelLevel(qx, qy + 1) - s.pixelLevel(qx, qy - 1)) / 2;
            xx += gx * gx, yy += gy * gy, xy += gx * gy;
        }
    const double sum = xx + yy, diff = std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy);
    if (sum <= 0 || diff < 0.3 * sum) return std::nullopt;
    const double across = 0.5 * std::atan2(2 * xy, xx - yy);
    return P2{-std::sin(across), std::cos(across)};
}

// The line, if any, that the film pixel (x, y) beside a mark carries into it.
std::optional<Entry> entryAt(const Scene& s, int x, int y, double least) {
    // Most of the film beside a mark is no line: it stands out of none of
    // the film 2 to 6 px around it by the least contrast.
    const double here = s.pixelLevel(x, y);
    double lo = 1e9, hi = -1e9;
    for (int r : {2, 4, 6})
        for (int dy = -r; dy <= r; dy += r)
            for (int dx = -r; dx <= r; dx += r)
                if ((dx || dy) && s.film(x + dx, y + dy)) {
                    const double v = s.pixelLevel(x + dx, y + dy);
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
    const bool bright = here - lo >= least, dark = hi - here >= least;
    if (!bright && !dark) return std::nullopt;
    const P2 p{static_cast<double>(x), static_cast<double>(y)};
    // The way the film runs here, from its gradients round the pixel: a
    // line's run across it. (Read from one pixel's sides alone, the film
    // beside a curved rim stands out of its one film side whichever way.)
    const auto u = runOfFilm(s, x, y);
    if (!u) return std::nullopt;
    const P2 across{-u->y, u->x};
    double best = least, polarity = 0, scale = 0;
    for (double pol : {1.0, -1.0}) {
        if ((pol > 0 && !bright) || (pol < 0 && !dark)) continue;
        // The narrowest scale that holds most of the line's stand-out.
        double top = 0;
        int narrowest = 0;
        for (int sc : kScales) {
            const auto c = standOut(s, p, across, sc, pol);
            if (c && *c > 1.15 * top) top = *c, narrowest = sc;
        }
        if (top > best) best = top, polarity = pol, scale = narrowest;
    }
    if (polarity == 0) return std::nullopt;
    // Into the mark along the line, and back along the film.
    auto meets = [&](P2 d) {
        for (double t = 1.5; t <= 4; t += 1) if (s.markAt(at(p, d, t))) return true;
        return false;
    };
    P2 in = *u;
    if (!meets(in)) in = {-u->x, -u->y};
    if (!meets(in)) return std::nullopt;
    Entry e;
    e.polarity = polarity;
    const auto start = centreNear(s, p, across, scale, polarity, least);
    if (!start) return std::nullopt;
    e.at = *start;
    traceBack(s, e, {-in.x, -in.y}, across, scale, least / 2);
    if (static_cast<int>(e.centres.size()) < kLeastTrace) return std::nullopt;
    fitTrace(e);
    // Read across the traced direction: the profile's offsets are along its normal.
    measureAcross(s, e, {-e.in.y, e.in.x}, scale);
    // A line has the same ground either side; a bright rim along an edge
    // between two tones is no line to carry.
    const auto sideLevel = [&](std::size_t i) {
        return (e.profile[0][i] + e.profile[1][i] + e.profile[2][i]) / 3;
    };
    const double sideA = sideLevel(0), sideB = sideLevel(e.profile[0].size() - 1);
    const double alike = std::max(12.0, 0.3 * e.contrast);
    if (std::fabs(sideA - sideB) > alike) return std::nullopt;
    // And its sides are the ground round it, and it stands out of that: the
    // dark film left between two lit lines that meet, or a lit gap between
    // two dark ones, stands out of its sides but is the ground itself.
    std::vector<double> around;
    const int cx = static_cast<int>(std::lround(e.at.x)), cy = static_cast<int>(std::lround(e.at.y));
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx)
            if (s.film(cx + dx, cy + dy)) around.push_back(s.pixelLevel(cx + dx, cy + dy));
    if (around.size() < 40) return std::nullopt;
    const auto mid = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
    std::nth_element(around.begin(), mid, around.end());
    const double ground = *mid;
    if (std::fabs((sideA + sideB) / 2 - ground) > alike || e.polarity * (e.tone - ground) < e.contrast / 2)
        return std::nullopt;
    return e;
}

// One mark (8-connected), its pixels and box.
struct Mark {
    std::vector<int> pixels;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::vector<Mark> collectMarks(const Mask& mask, int width, int height) {
    const std::size_t n = mask.size();
    std::vector<bool> visited(n, false);
    std::vector<Mark> marks;
    std::vector<int> stack;
    for (const int seed : indicesWhere(n, [&](std::size_t i) { return mask[i] != 0; })) {
        if (visited[static_cast<std::size_t>(seed)]) continue;
        Mark m;
        m.x0 = width, m.y0 = height, m.x1 = -1, m.y1 = -1;
        stack.assign(1, seed);
        visited[static_cast<std::size_t>(seed)] = true;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            m.pixels.push_back(p);
            const int x = p % width, y = p / width;
            m.x0 = std::min(m.x0, x), m.x1 = std::max(m.x1, x), m.y0 = std::min(m.y0, y), m.y1 = std::max(m.y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if ((!dx && !dy) || xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const std::size_t q = static_cast<std::size_t>(yy) * width + xx;
                    if (mask[q] && !visited[q]) {
                        visited[q] = true;
                        stack.push_back(static_cast<int>(q));
                    }
                }
        }
        marks.push_back(std::move(m));
    }
    return marks;
}

// The robust spread of the film's grain round a mark, from the differences
// between neighbours across on the film within `kRing` px of its box.
double ringGrain(const Scene& s, const Mark& m) {
    std::vector<double> d;
    const int x0 = std::max(m.x0 - kRing, 0), x1 = std::min(m.x1 + kRing, s.width - 2);
    const int y0 = std::max(m.y0 - kRing, 0), y1 = std::min(m.y1 + kRing, s.height - 1);
    const int step = std::max(1, (x1 - x0 + y1 - y0) / 200);
    for (int y = y0; y <= y1; y += step)
        for (int x = x0; x <= x1; x += step)
            if (s.film(x, y) && s.film(x + 1, y)) d.push_back(std::fabs(s.pixelLevel(x, y) - s.pixelLevel(x + 1, y)));
    if (d.size() < 16) return 0;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return 1.4826 * d[d.size() / 2] / std::sqrt(2.0);
}

// A mark's window: its box grown by the ring.
struct Window {
    int x0, y0, W, H;
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y - y0) * W + (x - x0); }
    bool holds(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + W && y < y0 + H; }
};

Window windowOf(const Scene& s, const Mark& m) {
    const int x0 = std::max(m.x0 - kRing, 0), y0 = std::max(m.y0 - kRing, 0);
    return {x0, y0, std::min(m.x1 + kRing, s.width - 1) - x0 + 1, std::min(m.y1 + kRing, s.height - 1) - y0 + 1};
}

// The lines meeting a mark, one entry per line: of the entries the rim
// pixels (the film beside the mark) give for the same line, the one that
// stands out most. `rim` counts the rim pixels.
std::vector<Entry> entriesOf(const Scene& s, const Mark& m, const Window& win, double least, int& rim) {
    std::vector<Entry> found;
    std::vector<bool> seen(static_cast<std::size_t>(win.W) * win.H, false);
    rim = 0;
    for (int p : m.pixels) {
        const int x = p % s.width, y = p / s.width;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb) {
            if (!s.film(q[0], q[1]) || !win.holds(q[0], q[1]) || seen[win.at(q[0], q[1])]) continue;
            seen[win.at(q[0], q[1])] = true;
            ++rim;
            if (auto e = entryAt(s, q[0], q[1], least)) found.push_back(std::move(*e));
        }
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        if (a.contrast != b.contrast) return a.contrast > b.contrast;
        if (a.at.y != b.at.y) return a.at.y < b.at.y;
        return a.at.x < b.at.x;
    });
    std::vector<Entry> kept;
    for (auto& e : found) {
        bool same = false;
        // The same line read a few pixels further along it.
        for (const Entry& k : kept) {
            const P2 d{e.at.x - k.at.x, e.at.y - k.at.y};
            same = same || (k.polarity == e.polarity && turn(k.in, e.in) < 0.5 &&
                            std::fabs(d.x * k.in.y - d.y * k.in.x) <= std::max(2.5, k.half + 1.5) &&
                            std::fabs(dot(d, k.in)) <= kTrace);
        }
        if (!same) kept.push_back(std::move(e));
    }
    return kept;
}

// A line laid through a mark: from entry a to entry b along the cubic that
// leaves a in a's direction and meets b in b's.
struct Pair {
    std::size_t a, b;
    double cost;
};

struct Curve {
    std::vector<P2> at, tangent;
};

Curve curveOf(const Entry& a, const Entry& b) {
    // The ends' directions, read over a few pixels of film, are held to
    // halfway between themselves and the chord: a straight line's small
    // misreadings bend it by half as much, a curve bends a little less.
    const double L = std::hypot(b.at.x - a.at.x, b.at.y - a.at.y);
    const P2 chord = unit({b.at.x - a.at.x, b.at.y - a.at.y});
    const P2 ta = unit({a.in.x + chord.x, a.in.y + chord.y}), tb = unit({chord.x - b.in.x, chord.y - b.in.y});
    const P2 m0{ta.x * L, ta.y * L}, m1{tb.x * L, tb.y * L};
    const int n = std::max(2, static_cast<int>(std::ceil(L * 2)));
    Curve c;
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n, t2 = t * t, t3 = t2 * t;
        const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
        c.at.push_back({h00 * a.at.x + h10 * m0.x + h01 * b.at.x + h11 * m1.x,
                        h00 * a.at.y + h10 * m0.y + h01 * b.at.y + h11 * m1.y});
        const double d00 = 6 * t2 - 6 * t, d10 = 3 * t2 - 4 * t + 1, d01 = -6 * t2 + 6 * t, d11 = 3 * t2 - 2 * t;
        c.tangent.push_back(unit({d00 * a.at.x + d10 * m0.x + d01 * b.at.x + d11 * m1.x,
                                  d00 * a.at.y + d10 * m0.y + d01 * b.at.y + d11 * m1.y}));
    }
    return c;
}

// Whether a and b are the two ends of one line through the mark, and how
// well they fit (lower is better).
std::optional<double> pairCost(const Scene& s, const Entry& a, const Entry& b, double least) {
    if (a.polarity != b.polarity) return std::nullopt;
    const P2 d{b.at.x - a.at.x, b.at.y - a.at.y};
    const double L = std::hypot(d.x, d.y);
    if (L < 3 || L > kSpan) return std::nullopt;
    const P2 c = unit(d);
    const double ta = turn(a.in, c), tb = turn(b.in, {-c.x, -c.y});
    if (ta > kTurn || tb > kTurn) return std::nullopt;
    // Off a's line by no more than its width and the error its direction,
    // read over a few pixels, makes over the distance; and b's likewise.
    const double missA = std::fabs(d.x * a.in.y - d.y * a.in.x), missB = std::fabs(d.x * b.in.y - d.y * b.in.x);
    if (missA > std::max(2.0, a.half + 1) + 0.04 * L || missB > std::max(2.0, b.half + 1) + 0.04 * L)
        return std::nullopt;
    if (std::fabs(a.tone - b.tone) > std::max(24.0, 0.35 * std::min(a.contrast, b.contrast))) return std::nullopt;
    if (std::max(a.half, b.half) > 2 * std::min(a.half, b.half) + 0.5) return std::nullopt;
    // Through the mark, or where it passes over film between, along the
    // line the film shows there.
    const Curve cv = curveOf(a, b);
    int astray = 0;
    for (std::size_t i = 0; i < cv.at.size(); ++i) {
        const P2 p = cv.at[i];
        if (std::hypot(p.x - a.at.x, p.y - a.at.y) <= 3 || std::hypot(p.x - b.at.x, p.y - b.at.y) <= 3 || s.markAt(p))
            continue;
        const auto c = standOut(s, p, {-cv.tangent[i].y, cv.tangent[i].x}, 2, a.polarity);
        if (!c || *c < least / 2) ++astray;
    }
    if (astray > 2) return std::nullopt;
    return ta + tb + 0.5 * std::fabs(a.tone - b.tone) / std::max(a.contrast, b.contrast) +
           0.25 * std::fabs(std::log(a.half / b.half));
}

// The far end of a line met at `a` whose far side gave no entry of its own
// (among a tuft of lines the film there is no plain ground): straight on
// across the mark to the film beyond, and the line of a's polarity found
// there within the error a's direction makes, traced on along the film.
std::optional<Entry> farEntry(const Scene& s, const Entry& a, double least) {
    const P2 across{-a.in.y, a.in.x};
    bool entered = false;
    double travelled = 0;
    P2 land{};
    for (double t = 0.5; t <= kSpan && travelled == 0; t += 0.5) {
        const P2 p = at(a.at, a.in, t);
        if (p.x < 1 || p.y < 1 || p.x >= s.width - 2 || p.y >= s.height - 2) return std::nullopt;
        if (!s.filmAt(p)) entered = true;
        else if (entered) land = p, travelled = t;
    }
    if (travelled < 3) return std::nullopt;
    const double miss = std::max(2.0, a.half + 1) + 0.04 * travelled;
    std::optional<P2> best;
    double top = -1e9;
    for (double o = -miss; o <= miss; o += 0.5) {
        const P2 p = at(at(land, a.in, 1), across, o);
        if (!s.filmAt(p)) continue;
        const double v = a.polarity * s.level(p);
        if (v > top) top = v, best = p;
    }
    if (!best) return std::nullopt;
    const double scale = std::clamp(std::round(a.half + 1), 2.0, 6.0);
    const auto start = centreNear(s, *best, across, scale, a.polarity, least);
    if (!start) return std::nullopt;
    Entry b;
    b.polarity = a.polarity;
    b.at = *start;
    traceBack(s, b, a.in, across, scale, least / 2);
    if (static_cast<int>(b.centres.size()) < kLeastTrace / 2 + 1) return std::nullopt;
    fitTrace(b);
    measureAcross(s, b, {-b.in.y, b.in.x}, scale);
    return b;
}

// Each entry paired with the one that fits it best, best fits first; an
// entry left over is paired with its line's far end found across the mark
// (appended to the entries).
std::vector<Pair> pairEntries(const Scene& s, std::vector<Entry>& entries, double least) {
    std::vector<Pair> all;
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            if (auto c = pairCost(s, entries[i], entries[j], least)) all.push_back({i, j, *c});
    std::sort(all.begin(), all.end(), [](const Pair& l, const Pair& r) {
        return l.cost != r.cost ? l.cost < r.cost : (l.a != r.a ? l.a < r.a : l.b < r.b);
    });
    std::vector<bool> used(entries.size(), false);
    std::vector<Pair> out;
    for (const Pair& p : all) {
        if (used[p.a] || used[p.b]) continue;
        used[p.a] = used[p.b] = true;
        out.push_back(p);
    }
    const std::size_t met = entries.size();
    for (std::size_t i = 0; i < met; ++i) {
        if (used[i]) continue;
        auto b = farEntry(s, entries[i], least);
        if (!b) continue;
        const auto c = pairCost(s, entries[i], *b, least);
        if (!c) continue;
        entries.push_back(std::move(*b));
        out.push_back({i, entries.size() - 1, *c});
    }
    return out;
}

// What a laid line asks of one mark pixel.
struct Laid {
    double w = 0;       // how much of the target it takes
    double key = -1;    // how far the line stands from its ground there
    std::array<double, 3> target{};
};

// The share of a line's contrast the fill already holds along the curve,
// at its best offset within 2 px.
double carriedByFill(const Scene& s, const Bytes& into, const Entry& a, const Entry& b, const Curve& cv) {
    double best = -1e9;
    const double contrast = (a.contrast + b.contrast) / 2;
    for (int off = -2; off <= 2; ++off) {
        double sum = 0;
        int n = 0;
        for (std::size_t i = 0; i < cv.at.size(); ++i) {
            const P2 nrm{-cv.tangent[i].y, cv.tangent[i].x};
            const P2 p = at(cv.at[i], nrm, off);
            if (!s.markAt(p)) continue;
            const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
            const double t = static_cast<double>(i) / static_cast<double>(cv.at.size() - 1);
            double ground = 0;
            for (int c = 0; c < 3; ++c) ground += (1 - t) * a.groundAt(c) + t * b.groundAt(c);
            sum += a.polarity * (detail::level3(into, y * s.width + x) - ground / 3);
            ++n;
        }
        if (n > 0) best = std::max(best, sum / n / contrast);
    }
    return best;
}

// The targets of one line at the mark's pixels near its curve.
void layLine(const Scene& s, const Bytes& into, const Window& win, const Entry& a, const Entry& b, const Curve& cv,
             std::vector<Laid>& laid) {
    const double reach = std::max(a.reach, b.reach);
    double bx0 = 1e9, by0 = 1e9, bx1 = -1e9, by1 = -1e9;
    for (const P2& p : cv.at) bx0 = std::min(bx0, p.x), bx1 = std::max(bx1, p.x), by0 = std::min(by0, p.y), by1 = std::max(by1, p.y);
    const int x0 = std::max(static_cast<int>(std::floor(bx0 - reach - 1)), win.x0);
    const int x1 = std::min(static_cast<int>(std::ceil(bx1 + reach + 1)), win.x0 + win.W - 1);
    const int y0 = std::max(static_cast<int>(std::floor(by0 - reach - 1)), win.y0);
    const int y1 = std::min(static_cast<int>(std::ceil(by1 + reach + 1)), win.y0 + win.H - 1);
    const std::size_t last = cv.at.size() - 1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * s.width + x;
            if (!s.mask[p]) continue;
            std::size_t near = 0;
            double d2 = 1e18;
            for (std::size_t i = 0; i <= last; ++i) {
                const double dx = x - cv.at[i].x, dy = y - cv.at[i].y, dd = dx * dx + dy * dy;
                if (dd < d2) d2 = dd, near = i;
            }
            const P2 tg = cv.tangent[near], nrm{-tg.y, tg.x};
            const P2 r{x - cv.at[near].x, y - cv.at[near].y};
            // Beyond either end of the curve the line is the film's own.
            if ((near == 0 && dot(r, tg) < -0.5) || (near == last && dot(r, tg) > 0.5)) continue;
            const double o = dot(r, nrm);
            const double w = std::clamp(reach + 0.5 - std::fabs(o), 0.0, 1.0);
            if (w <= 0) continue;
            const double t = static_cast<double>(near) / static_cast<double>(last);
            Laid l;
            l.w = w;
            const std::array<double, 3> mean = detail::markMean3x3(into, s.mask, s.width, s.height, x, y);
            double lv = 0, gv = 0;
            for (int c = 0; c < 3; ++c) {
                // b's profile was read across its own way into the mark,
                // the other way round from a's.
                const double target = (1 - t) * a.profileAt(c, o) + t * b.profileAt(c, -o);
                const double grain = std::clamp(into[p * 4 + c] - mean[c], -8.0, 8.0);
                l.target[c] = target + grain;
                lv += target;
                gv += (1 - t) * a.groundAt(c) + t * b.groundAt(c);
            }
            l.key = std::fabs(lv - gv) / 3;
            Laid& slot = laid[win.at(x, y)];
            if (l.key > slot.key) slot = l;
        }
}

// A plane a + b·x + c·y fitted to values at points, per channel.
struct Plane {
    std::array<std::array<double, 3>, 3> coef{};
    double at(int c, double x, double y) const { return coef[c][0] + coef[c][1] * x + coef[c][2] * y; }
};

std::optional<Plane> fitPlane(const std::vector<P2>& pts, const std::vector<std::array<double, 3>>& vals, P2 origin) {
    if (pts.size() < 24) return std::nullopt;
    double m[3][3] = {}, r[3][3] = {};
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double f[3] = {1, pts[i].x - origin.x, pts[i].y - origin.y};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) m[a][b] += f[a] * f[b];
            for (int c = 0; c < 3; ++c) r[c][a] += f[a] * vals[i][c];
        }
    }
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-9) return std::nullopt;
    Plane pl;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            double mk[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) mk[a][b] = b == k ? r[c][a] : m[a][b];
            const double dk = mk[0][0] * (mk[1][1] * mk[2][2] - mk[1][2] * mk[2][1]) -
                              mk[0][1] * (mk[1][0] * mk[2][2] - mk[1][2] * mk[2][0]) +
                              mk[0][2] * (mk[1][0] * mk[2][1] - mk[1][1] * mk[2][0]);
            pl.coef[c][k] = dk / det;
        }
    // Back to image coordinates.
    for (int c = 0; c < 3; ++c) pl.coef[c][0] -= pl.coef[c][1] * origin.x + pl.coef[c][2] * origin.y;
    return pl;
}

// The film's ground round a mark, lines left out, as a plane; none when that
// ground is not plain (a picture of its own beside the lines).
std::optional<Plane> plainGround(const Scene& s, const Window& win, const std::vector<int>& dist, double least,
                                 double grain) {
    std::vector<P2> pts;
    std::vector<std::array<double, 3>> vals;
    std::vector<double> levels;
    for (int y = win.y0; y < win.y0 + win.H; ++y)
        for (int x = win.x0; x < win.x0 + win.W; ++x) {
            const int d = dist[win.at(x, y)];
            if (d < 2 || d > kRing) continue;
            levels.push_back(s.pixelLevel(x, y));
        }
    if (levels.size() < 48) return std::nullopt;
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // Lines stand out by the least contrast: what stands out by half of it
    // is no ground.
    for (int y = win.y0; y < win.y0 + win.H; ++y)
        for (int x = win.x0; x < win.x0 + win.W; ++x) {
            const int d = dist[win.at(x, y)];
            if (d < 2 || d > kRing || std::fabs(s.pixelLevel(x, y) - median) > least / 2) continue;
            const std::size_t q = (static_cast<std::size_t>(y) * s.width + x) * 4;
            pts.push_back({static_cast<double>(x), static_cast<double>(y)});
            vals.push_back({static_cast<double>(s.rgba[q]), static_cast<double>(s.rgba[q + 1]), static_cast<double>(s.rgba[q + 2])});
        }
    if (pts.size() * 2 < levels.size()) return std::nullopt;
    const auto pl = fitPlane(pts, vals, {win.x0 + win.W / 2.0, win.y0 + win.H / 2.0});
    if (!pl) return std::nullopt;
    std::vector<double> res;
    for (std::size_t i = 0; i < pts.size(); ++i)
        res.push_back(std::fabs((vals[i][0] + vals[i][1] + vals[i][2]) / 3 -
                                (pl->at(0, pts[i].x, pts[i].y) + pl->at(1, pts[i].x, pts[i].y) + pl->at(2, pts[i].x, pts[i].y)) / 3));
    std::nth_element(res.begin(), res.begin() + static_cast<std::ptrdiff_t>(res.size() / 2), res.end());
    if (1.4826 * res[res.size() / 2] > std::max(2.5 * grain, 4.0)) return std::nullopt;
    return pl;
}

struct Written {
    int p;
    std::array<double, 3> v;
};

struct MarkResult {
    std::vector<Written> changes;
    int lines = 0, entries = 0;
    double groundShift = 0;
};

// A line that runs along a long mark is the mark's own: the rest of a
// scratch or hair beyond the part marked, or beyond a stroke painted over
// it. Only lines across such a mark are carried through it.
void dropAlongTheMark(const Mark& m, int width, const std::vector<Entry>& entries, std::vector<Pair>& pairs) {
    double mx = 0, my = 0;
    for (int p : m.pixels) mx += p % width, my += p / width;
    const double n = static_cast<double>(m.pixels.size());
    mx /= n, my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int p : m.pixels) {
        const double dx = p % width - mx, dy = p / width - my;
        sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
    }
    const double mean = (sxx + syy) / 2, root = std::sqrt(std::max(0.0, (sxx - syy) * (sxx - syy) / 4 + sxy * sxy));
    if (mean + root <= 0 || (mean - root) / (mean + root) > 0.4) return;
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const P2 axis{std::cos(angle), std::sin(angle)};
    std::erase_if(pairs, [&](const Pair& pr) {
        const P2 c = unit({entries[pr.b].at.x - entries[pr.a].at.x, entries[pr.b].at.y - entries[pr.a].at.y});
        return std::fabs(dot(c, axis)) > 0.94;
    });
}

// The 4-distance of the window's film from the mark, to kRing (99 beyond).
std::vector<int> distanceFromMark(const Scene& s, const Window& win, const Mark& m) {
    std::vector<int> dist(static_cast<std::size_t>(win.W) * win.H, 99);
    std::vector<std::size_t> front, next;
    for (int p : m.pixels) {
        const std::size_t g = win.at(p % s.width, p / s.width);
        dist[g] = 0;
        front.push_back(g);
    }
    for (int d = 1; d <= kRing && !front.empty(); ++d) {
        next.clear();
        for (std::size_t g : front) {
            const int gx = static_cast<int>(g % win.W), gy = static_cast<int>(g / win.W);
            const int nb[4][2] = {{gx - 1, gy}, {gx + 1, gy}, {gx, gy - 1}, {gx, gy + 1}};
            for (const auto& q : nb) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= win.W || q[1] >= win.H) continue;
                const std::size_t h = static_cast<std::size_t>(q[1]) * win.W + q[0];
                if (dist[h] <= d || s.mask[static_cast<std::size_t>(win.y0 + q[1]) * s.width + win.x0 + q[0]]) continue;
                dist[h] = d;
                next.push_back(h);
            }
        }
        front.swap(next);
    }
    return dist;
}

// The fill's ground between the laid lines moved onto the plain film's
// plane: per mark pixel, the shift of its smooth tone (a box mean of radius
// 5 over the mark's pixels off the lines) to the plane. The fills read the
// lines on the rim as ground and come out lifted toward the lines' tone; a
// fill off the plane the other way, or by more than a share of the lines'
// contrast, is some picture of its own and left alone. Returns the mean
// shift of the ground pixels (0: none made).
double restoreGround(const Scene& s, const Bytes& into, const Mark& m, const Window& win, const Plane& plane,
                     const std::vector<Laid>& laid, double polarity, double contrast,
                     std::vector<std::array<double, 3>>& shift) {
    const int W = win.W, H = win.H;
    std::vector<double> sum(static_cast<std::size_t>(W + 1) * (H + 1) * 4, 0.0);
    auto S = [&](int x, int y, int k) -> double& { return sum[(static_cast<std::size_t>(y) * (W + 1) + x) * 4 + k]; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            const std::size_t p = static_cast<std::size_t>(win.y0 + y) * s.width + win.x0 + x;
            const bool ground = s.mask[p] && laid[g].w <= 0;
            for (int k = 0; k < 4; ++k)
                S(x + 1, y + 1, k) = S(x, y + 1, k) + S(x + 1, y, k) - S(x, y, k) +
                                     (ground ? (k < 3 ? static_cast<double>(into[p * 4 + k]) : 1.0) : 0.0);
        }
    double moved = 0;
    int movedN = 0;
    for (int p : m.pixels) {
        const int x = p % s.width - win.x0, y = p / s.width - win.y0;
        const int ax = std::max(x - 5, 0), bx = std::min(x + 5, W - 1), ay = std::max(y - 5, 0), by = std::min(y + 5, H - 1);
        auto box = [&](int k) { return S(bx + 1, by + 1, k) - S(ax, by + 1, k) - S(bx + 1, ay, k) + S(ax, ay, k); };
        const double cnt = box(3);
        if (cnt < 8) continue;
        const std::size_t g = win.at(p % s.width, p / s.width);
        for (int c = 0; c < 3; ++c) shift[g][c] = plane.at(c, p % s.width, p / s.width) - box(c) / cnt;
        if (laid[g].w <= 0) moved += (shift[g][0] + shift[g][1] + shift[g][2]) / 3, ++movedN;
    }
    const double mean = movedN ? moved / movedN : 0;
    // Only a fill lifted toward the lines, by a couple of levels or more and
    // by no more than a third of their contrast, is brought back.
    if (polarity * mean > -2 || std::fabs(mean) > contrast / 3) {
        std::fill(shift.begin(), shift.end(), std::array<double, 3>{});
        return 0;
    }
    return mean;
}

// The lines carried through one mark and its ground, as new values of its pixels.
MarkResult carryThroughMark(const Scene& s, const Bytes& into, const Mark& m) {
    MarkResult res;
    // Marks thin enough for the lines through thin marks are theirs.
    if (m.pixels.size() < 40 || std::min(m.x1 - m.x0, m.y1 - m.y0) < 4) return res;
    const double grain = ringGrain(s, m);
    const double least = std::max(kLeastContrast, kGrainContrast * grain);
    const Window win = windowOf(s, m);
    int rim = 0;
    std::vector<Entry> entries = entriesOf(s, m, win, least, rim);
    res.entries = static_cast<int>(entries.size());
    if (entries.size() < 2 || static_cast<double>(entries.size()) * kBusy > rim) return res;
    std::vector<Pair> pairs = pairEntries(s, entries, least);
    dropAlongTheMark(m, s.width, entries, pairs);
    if (pairs.empty()) return res;
    // Lines on plain film only: on picture texture or among other shapes a
    // line met at two sides of a mark is no sure guide to what lies between.
    const std::vector<int> dist = distanceFromMark(s, win, m);
    const auto plane = plainGround(s, win, dist, least, grain);
    if (!plane) return res;
    std::vector<Laid> laid(dist.size());
    double polarity = 0, contrast = 0;
    for (const Pair& pr : pairs) {
        const Entry &a = entries[pr.a], &b = entries[pr.b];
        const Curve cv = curveOf(a, b);
        if (carriedByFill(s, into, a, b, cv) >= kCarried) continue;
        layLine(s, into, win, a, b, cv, laid);
        ++res.lines;
        polarity += a.polarity;
        contrast += (a.contrast + b.contrast) / 2;
    }
    if (res.lines == 0) return res;
    contrast /= res.lines;
    // The ground between the lines, on a blot that every line crossing it
    // runs through (a stroke that ends or turns inside it is picture of its
    // own there), not along a long mark, whose film changes along it more
    // than a plane follows, nor on a speck.
    std::vector<std::array<double, 3>> shift(laid.size(), std::array<double, 3>{});
    const double boxArea = static_cast<double>(m.x1 - m.x0 + 1) * (m.y1 - m.y0 + 1);
    if (std::fabs(polarity) == res.lines && 2 * pairs.size() == entries.size() + (entries.size() - res.entries) &&
        m.pixels.size() >= 400 &&
        static_cast<double>(m.pixels.size()) >= 0.3 * boxArea && std::max(m.x1 - m.x0, m.y1 - m.y0) < 2 * kSpan)
        res.groundShift = restoreGround(s, into, m, win, *plane, laid, polarity / res.lines, contrast, shift);
    for (int p : m.pixels) {
        const std::size_t g = win.at(p % s.width, p / s.width);
        const Laid& l = laid[g];
        const std::array<double, 3>& sh = shift[g];
        if (l.w <= 0 && sh[0] == 0 && sh[1] == 0 && sh[2] == 0) continue;
        Written w{p, {}};
        for (int c = 0; c < 3; ++c) {
            const double base = into[static_cast<std::size_t>(p) * 4 + c] + sh[c];
            w.v[c] = base + l.w * (l.target[c] - base);
        }
        res.changes.push_back(w);
    }
    return res;
}

}  // namespace

void carryLinesAcrossMarks(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask) {
    const std::size_t n = width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0;
    if (n == 0 || mask.size() != n || rgba.size() < 4 * n || into.size() < 4 * n) return;
    const bool deep = out16 && out16->size() >= 4 * n;
    const Scene s{rgba, width, height, mask};
    // Marks are 8-connected: no mark reads or writes a pixel of another, so
    // they are carried at once, each into its own result.
    const std::vector<Mark> marks = collectMarks(mask, width, height);
    std::vector<MarkResult> results(marks.size());
    dispatch::concurrentPerform(marks.size(), [&](std::size_t k) { results[k] = carryThroughMark(s, into, marks[k]); });
    int lines = 0, through = 0;
    std::size_t written = 0;
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const MarkResult& r = results[k];
        if (r.lines == 0) continue;
        lines += r.lines;
        ++through;
        for (const Written& w : r.changes) {
            const std::size_t q = static_cast<std::size_t>(w.p) * 4;
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(w.v[c], 0.0, 255.0);
                if (deep) {
                    const double shift = v - into[q + c];
                    (*out16)[q + c] =
                        static_cast<std::uint16_t>(std::clamp(std::round((*out16)[q + c] + 257 * shift), 0.0, 65535.0));
                }
                into[q + c] = static_cast<std::uint8_t>(std::round(v));
            }
        }
        written += r.changes.size();
        const Mark& m = marks[k];
        dlog(detail::fmt("ridgecarry: mark at %d,%d (%zu px): %d of %d line ends joined through it, ground moved %+.1f",
                         m.x0, m.y0, m.pixels.size(), 2 * r.lines, r.entries, r.groundShift));
    }
    if (through > 0)
        dlog("ridgecarry: " + std::to_string(lines) + " lines carried through " + std::to_string(through) +
             " wide marks, " + std::to_string(written) + " px");
}

}  // namespace derodedo::Inpainter
