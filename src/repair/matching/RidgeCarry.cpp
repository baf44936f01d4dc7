// Lines of the picture through wide marks. A filament, a wire, a window bar
// or a letter's stroke that runs under a mark too wide for the lines through
// thin marks is lost in any fill: diffusion and the inpainting model alike
// leave a soft patch there, lifted toward the line's tone by the line's
// pixels on the rim. Each line is found where it meets the mark and traced
// back along the film for its direction, tone, width and cross profile; it is
// paired with the line that leaves the mark on the far side the same way, or
// bent on from it as a filament's coil or a sagging wire bends, of the same
// polarity, tone and width, and the pair is laid through the mark along the
// curve that leaves and meets both in their own directions, with its glow
// or soft shadow and the fill's grain held to the film's. A line the fill already carries is left to it. Where the
// film around such a mark is otherwise plain, the ground between the lines
// is brought back to that film's own level and grain.

#include "repair/matching/LineRepair.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/RidgeEnds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace derodedo::Inpainter {
namespace {

using namespace ridge;

constexpr double kLeastContrast = 24;  // the least a line stands out of the film either side (levels)
constexpr double kGrainContrast = 8;   // ... and of the film's grain, in robust spreads
constexpr double kBusy = 12;           // rim px per line below which the rim is texture, not lines
constexpr double kCarried = 0.6;       // a fill that holds this share of a line's contrast carries it
constexpr double kPastEnd = 2.5;       // how far past its ends a laid line takes the mark's pixels (px)
constexpr double kLooseReach = 8;      // how far into the mark a line that ends inside it is left to the fill (px)
constexpr double kGrainHold = 2.5;     // the fill's grain kept, in the film's robust spreads
constexpr int kGroundReach = 2;        // the radius of the fill's smooth tone the ground is moved by (px)
constexpr std::size_t kLeastGround = 150;  // the least mark whose ground is brought back (px): a blot, not a speck

// The grain a laid line and the ground between keep of the fill: the
// film's own, not the blotches a fill leaves on ground it could not read.
// The fill's texture is scaled to the film's spread where it is rougher,
// and held within kGrainHold spreads.
struct KeptGrain {
    double gain = 1, hold = 8;
    double operator()(double own) const { return std::clamp(gain * own, -hold, hold); }
};

KeptGrain keptGrain(const Scene& s, const Bytes& into, const Mark& m, double grain) {
    std::vector<double> off;
    off.reserve(m.pixels.size());
    for (int p : m.pixels) {
        const auto mean = detail::markMean3x3(into, s.mask, s.width, s.height, p % s.width, p / s.width);
        off.push_back(std::fabs(detail::level3(into, p) - (mean[0] + mean[1] + mean[2]) / 3));
    }
    KeptGrain k;
    k.hold = std::max(kGrainHold * grain, 3.0);
    if (off.empty()) return k;
    std::nth_element(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2), off.end());
    const double fill = 1.4826 * off[off.size() / 2];
    if (fill > std::max(grain, 1.0)) k.gain = std::max(grain, 1.0) / fill;
    return k;
}

// Whether the scan still shows the line nearly all the way through the
// mark, as a line standing out of the pixels beside it: the mark lies on the
// line itself (the strands of a hair cluster a loop cut through, whose ends
// run on past it), which makes the line what was marked, not picture hidden
// under a blot. Under a blot the line's path reads as the blot does beside
// it; under a speck on a wire, not where the speck lies. The curve laid
// between the two ends may pass a pixel or so beside the line it follows.
bool markedLine(const Scene& s, const Entry& a, const Entry& b, const Curve& cv) {
    const double contrast = (a.contrast + b.contrast) / 2, off = std::max(a.half, b.half) + 3;
    const auto inside = [&](P2 p) { return p.x >= 0 && p.y >= 0 && p.x <= s.width - 1 && p.y <= s.height - 1; };
    int along = 0, shown = 0;
    for (std::size_t k = 0; k < cv.at.size(); ++k) {
        const P2 p = cv.at[k];
        if (!s.markAt(p)) continue;
        const P2 normal{-cv.tangent[k].y, cv.tangent[k].x};
        const P2 left = at(p, normal, off), right = at(p, normal, -off);
        if (!inside(left) || !inside(right)) continue;
        ++along;
        double line = -1e9;
        for (double o = -1.5; o <= 1.5; o += 0.5)
            if (const P2 q = at(p, normal, o); inside(q)) line = std::max(line, a.polarity * s.level(q));
        shown += line - a.polarity * (s.level(left) + s.level(right)) / 2 > 0.6 * contrast;
    }
    return along > 0 && 20 * shown >= 17 * along;
}

// What a laid line asks of one mark pixel.
struct Laid {
    double w = 0;       // how much of the target it takes
    double key = -1;    // how far the line stands from its ground there
    std::array<double, 3> target{};
};

// The share of a line's contrast the fill already holds along the curve,
// at its best offset within 2 px, over four fifths of its way through the
// mark: the model may carry a line most of the way and leave a pale smear
// across it for the rest, which a mean along the curve forgives.
double carriedByFill(const Scene& s, const Bytes& into, const Entry& a, const Entry& b, const Curve& cv) {
    double best = -1e9;
    const double contrast = (a.contrast + b.contrast) / 2;
    std::vector<double> held;
    for (int off = -2; off <= 2; ++off) {
        held.clear();
        for (std::size_t i = 0; i < cv.at.size(); ++i) {
            const P2 nrm{-cv.tangent[i].y, cv.tangent[i].x};
            const P2 p = at(cv.at[i], nrm, off);
            if (!s.markAt(p)) continue;
            const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
            const double t = static_cast<double>(i) / static_cast<double>(cv.at.size() - 1);
            double ground = 0;
            for (int c = 0; c < 3; ++c) ground += (1 - t) * a.groundAt(c) + t * b.groundAt(c);
            held.push_back(a.polarity * (detail::level3(into, y * s.width + x) - ground / 3) / contrast);
        }
        if (held.empty()) continue;
        const auto fifth = held.begin() + static_cast<std::ptrdiff_t>(held.size() / 5);
        std::nth_element(held.begin(), fifth, held.end());
        best = std::max(best, *fifth);
    }
    return best;
}

// The targets of one line at the mark's pixels near its curve.
void layLine(const Scene& s, const Bytes& into, const Window& win, const Entry& a, const Entry& b, const Curve& cv,
             const KeptGrain& kept, std::vector<Laid>& laid) {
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
            // Beyond either end of the curve the line is the film's own; but
            // where it meets the mark at a slant, the mark's ragged rim
            // reaches a pixel or two past where its centre leaves the film.
            if ((near == 0 && dot(r, tg) < -kPastEnd) || (near == last && dot(r, tg) > kPastEnd)) continue;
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
                const double grain = kept(into[p * 4 + c] - mean[c]);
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
// plane: per mark pixel, its smooth tone (a box mean of radius 2 over the
// mark's pixels off the lines) is moved to the plane, and what it departs
// from that tone by is kept as grain up to the film's own spread. The fills
// read the lines on the rim as ground and come out lifted toward the lines'
// tone: the diffusion in a soft pale smear with tongues of the lines' glow
// a few pixels wide, which a wider mean would leave half lifted beside
// rims it darkens; the model, over a dark ground lit by filaments, in a
// pale patch with dark blotches that no film grain makes. A fill off the
// plane by more than a share of the lines' contrast is some picture of its
// own and left alone. Returns the mean shift of the ground pixels (0: none
// made).
double restoreGround(const Scene& s, const Bytes& into, const Mark& m, const Window& win, const Plane& plane,
                     const std::vector<Laid>& laid, const std::vector<std::uint8_t>& keep, double contrast,
                     const KeptGrain& kept, std::vector<std::array<double, 3>>& shift) {
    const int W = win.W, H = win.H;
    std::vector<double> sum(static_cast<std::size_t>(W + 1) * (H + 1) * 4, 0.0);
    auto S = [&](int x, int y, int k) -> double& { return sum[(static_cast<std::size_t>(y) * (W + 1) + x) * 4 + k]; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            const std::size_t p = static_cast<std::size_t>(win.y0 + y) * s.width + win.x0 + x;
            const bool ground = s.mask[p] && laid[g].w <= 0 && !keep[g];
            for (int k = 0; k < 4; ++k)
                S(x + 1, y + 1, k) = S(x, y + 1, k) + S(x + 1, y, k) - S(x, y, k) +
                                     (ground ? (k < 3 ? static_cast<double>(into[p * 4 + k]) : 1.0) : 0.0);
        }
    double moved = 0, departed = 0;
    int movedN = 0;
    for (int p : m.pixels) {
        const int x = p % s.width - win.x0, y = p / s.width - win.y0;
        const int ax = std::max(x - kGroundReach, 0), bx = std::min(x + kGroundReach, W - 1);
        const int ay = std::max(y - kGroundReach, 0), by = std::min(y + kGroundReach, H - 1);
        auto box = [&](int k) { return S(bx + 1, by + 1, k) - S(ax, by + 1, k) - S(bx + 1, ay, k) + S(ax, ay, k); };
        const std::size_t g = win.at(p % s.width, p / s.width);
        if (keep[g]) continue;
        const double cnt = box(3);
        // Where the laid lines leave little ground round a pixel (at the
        // edge of a line's glow between two lines), its own 3 × 3 of the
        // fill gives its smooth tone.
        const auto close = cnt >= 6 ? std::array<double, 3>{}
                                    : detail::markMean3x3(into, s.mask, s.width, s.height, p % s.width, p / s.width);
        double smooth = 0;
        for (int c = 0; c < 3; ++c) {
            const double mean = cnt >= 6 ? box(c) / cnt : close[static_cast<std::size_t>(c)];
            const double own = into[static_cast<std::size_t>(p) * 4 + c] - mean;
            shift[g][c] = plane.at(c, p % s.width, p / s.width) - mean - (own - kept(own));
            smooth += plane.at(c, p % s.width, p / s.width) - mean;
        }
        if (laid[g].w <= 0) moved += smooth / 3, departed += std::fabs(smooth / 3), ++movedN;
    }
    const double mean = movedN ? moved / movedN : 0;
    // Only a fill off the plane by a couple of levels or more, and on the
    // whole by no more than a third of the lines' contrast, is brought back.
    if (movedN == 0 || departed / movedN < 2 || std::fabs(mean) > contrast / 3) {
        std::fill(shift.begin(), shift.end(), std::array<double, 3>{});
        return 0;
    }
    return mean;
}

// Marks the window's pixels within `reach` of the points.
void keepAlong(const Window& win, const std::vector<P2>& points, double reach, std::vector<std::uint8_t>& keep) {
    for (const P2& c : points)
        for (int y = static_cast<int>(std::floor(c.y - reach)); y <= static_cast<int>(std::ceil(c.y + reach)); ++y)
            for (int x = static_cast<int>(std::floor(c.x - reach)); x <= static_cast<int>(std::ceil(c.x + reach)); ++x)
                if (win.holds(x, y) && std::hypot(x - c.x, y - c.y) <= reach) keep[win.at(x, y)] = 1;
}

// Keeps to the fill where each line that met the mark but no far end of its
// own goes in; returns how many such lines there are.
std::size_t keepLooseEnds(const Window& win, const std::vector<Entry>& entries, const std::vector<bool>& paired,
                          std::vector<std::uint8_t>& keep) {
    std::size_t loose = 0;
    std::vector<P2> in;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (paired[i]) continue;
        ++loose;
        const Entry& e = entries[i];
        in.clear();
        for (double t = 0; t <= kLooseReach; t += 0.5) in.push_back(at(e.at, e.in, t));
        keepAlong(win, in, e.reach + 0.5, keep);
    }
    return loose;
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
    const KeptGrain kept = keptGrain(s, into, m, grain);
    std::vector<Laid> laid(dist.size());
    // What the ground's return leaves to the fill: a line the fill carries
    // itself, and where a line that meets the mark but no far end of its own
    // goes in (it ends or turns inside; what the fill made of it there is no
    // worse a guess than the film's plane, which would cut it off at the rim).
    std::vector<std::uint8_t> keep(dist.size(), 0);
    std::vector<bool> paired(entries.size(), false);
    double polarity = 0, contrast = 0;
    for (const Pair& pr : pairs) {
        const Entry &a = entries[pr.a], &b = entries[pr.b];
        paired[pr.a] = paired[pr.b] = true;
        const Curve cv = curveOf(a, b);
        if (markedLine(s, a, b, cv)) continue;
        if (carriedByFill(s, into, a, b, cv) >= kCarried) {
            keepAlong(win, cv.at, std::max(a.reach, b.reach) + 0.5, keep);
            continue;
        }
        layLine(s, into, win, a, b, cv, kept, laid);
        ++res.lines;
        polarity += a.polarity;
        contrast += (a.contrast + b.contrast) / 2;
    }
    if (res.lines == 0) return res;
    contrast /= res.lines;
    const std::size_t loose = keepLooseEnds(win, entries, paired, keep);
    // The ground between the lines, on a blot that most lines crossing it
    // run through (among many that end or turn inside it, it is picture of
    // its own), not along a long mark, whose film changes along it more than
    // a plane follows, nor on a speck.
    std::vector<std::array<double, 3>> shift(laid.size(), std::array<double, 3>{});
    const double boxArea = static_cast<double>(m.x1 - m.x0 + 1) * (m.y1 - m.y0 + 1);
    if (std::fabs(polarity) == res.lines && 2 * loose <= entries.size() && m.pixels.size() >= kLeastGround &&
        static_cast<double>(m.pixels.size()) >= 0.3 * boxArea && std::max(m.x1 - m.x0, m.y1 - m.y0) < 2 * kSpan)
        res.groundShift = restoreGround(s, into, m, win, *plane, laid, keep, contrast, kept, shift);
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
