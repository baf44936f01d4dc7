// Crossing line fix: thin marks that lay along or across a hard tonal edge
// are often filled with a blur where the edge should run through. Each such
// mark is eased toward the straight continuation of the edge: bridged across
// the mark between the film on its two sides (checked against the film
// further out), or, along an edge, continued from the film beyond the mark's
// ends.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "platform/IndicesWhere.h"
#include "platform/TaskGraph.h"
#include "repair/core/ComponentGraph.h"
#include "repair/core/FilmTests.h"
#include "repair/core/Knobs.h"
#include "repair/matching/LineRepair.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace derodedo::Inpainter {
namespace {

using detail::fmt;

struct V2 {
    double x = 0, y = 0;
};

// One planned change of a mark pixel: its two sides with their distances,
// and the bridging direction (none for an end continuation).
struct Entry {
    int p;
    int a, b;  // side pixels
    int da, db;
    bool hasDir;
    V2 dir;
};

int roundInt(double v) { return static_cast<int>(std::round(v)); }

// The images of the call and the pixel tests every stage shares.
struct Scene {
    Bytes& into;
    Words* out16;
    const Bytes& rgba;
    const Words* rgba16;
    int width, height;
    const Mask& mask;
    bool deep;

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool isMask(int x, int y) const { return mask[static_cast<std::size_t>(y) * width + x] != 0; }
    double meanRGB(int p) const {
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        return (static_cast<double>(rgba[k]) + rgba[k + 1] + rgba[k + 2]) / 3;
    }
};

// An 8-connected group of mask pixels (in fill order) with its box.
struct Mark {
    std::vector<int> pixels;
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    int count = 0;
};

// The mark's elongation and axis.
struct Shape {
    double mx = 0, my = 0;
    double r = 0;
    double ct = 0, st = 0;
    V2 u;  // across the mark
    int xbar = 0, ybar = 0;
};

// What the film ring around a mark says: its box (the mark's widened by 10),
// whether the mark lies along a hard edge and may be continued from its ends,
// the ring's tonal range, and integral images of its gradient samples.
struct Ring {
    int x0 = 0, y0 = 0, W = 0, H = 0;
    bool alongEdge = false, endsAllowed = false;
    double p10 = 0, p90 = 0;
    std::vector<double> iXX, iYY, iXY, iN;

    // Sum over [ax, bx] × [ay, by] in box coordinates, clipped.
    double rect(const std::vector<double>& I, int ax, int ay, int bx, int by) const {
        ax = std::max(ax, 0);
        ay = std::max(ay, 0);
        bx = std::min(bx, W - 1);
        by = std::min(by, H - 1);
        if (ax > bx || ay > by) return 0.0;
        const std::size_t s = static_cast<std::size_t>(W) + 1;
        return I[(by + 1) * s + bx + 1] - I[ay * s + bx + 1] - I[(by + 1) * s + ax] + I[ay * s + ax];
    }

    // The edge normal near a pixel from the ring samples within `radius`.
    std::optional<V2> localNormal(int px, int py, int radius) const {
        if (iN.empty()) return std::nullopt;
        const int ax = px - x0 - radius, bxx = px - x0 + radius, ay = py - y0 - radius, byy = py - y0 + radius;
        const double N = rect(iN, ax, ay, bxx, byy);
        if (N < 12) return std::nullopt;
        const double a = rect(iXX, ax, ay, bxx, byy), b = rect(iYY, ax, ay, bxx, byy), c = rect(iXY, ax, ay, bxx, byy);
        const double tr = a + b, disc = std::sqrt(((a - b) / 2) * ((a - b) / 2) + c * c);
        const double e1 = tr / 2 + disc, e2 = tr / 2 - disc;
        const double coherence = e1 + e2 > 0 ? (e1 - e2) / (e1 + e2) : 0;
        if (coherence < 0.5) return std::nullopt;
        const double psi = std::atan2(2 * c, a - b) / 2;
        return V2{std::cos(psi), std::sin(psi)};
    }
};

// Sums over the ring samples.
struct RingSums {
    double sgxx = 0, sgyy = 0, sgxy = 0;
    int N = 0, dark = 0;
    std::vector<double> ringM;
    double sideA = 0, sideB = 0;
    int nA = 0, nB = 0;
};

// ---- Marks and their shape.

// The 8-connected mark of `start` and its box.
void collectMark(const Scene& sc, std::size_t start, std::vector<bool>& visited, std::vector<int>& stack,
                 Mark& mark) {
    const int width = sc.width, height = sc.height;
    mark.pixels.clear();
    stack.assign(1, static_cast<int>(start));
    visited[start] = true;
    int bx0 = width, by0 = height, bx1 = -1, by1 = -1;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        mark.pixels.push_back(p);
        const int x = p % width, y = p / width;
        bx0 = std::min(bx0, x);
        bx1 = std::max(bx1, x);
        by0 = std::min(by0, y);
        by1 = std::max(by1, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy) continue;
                const int xx = x + dx, yy = y + dy;
                if (!sc.inside(xx, yy)) continue;
                const std::size_t q = static_cast<std::size_t>(yy) * width + xx;
                if (sc.mask[q] && !visited[q]) {
                    visited[q] = true;
                    stack.push_back(static_cast<int>(q));
                }
            }
    }
    mark.bx0 = bx0;
    mark.by0 = by0;
    mark.bx1 = bx1;
    mark.by1 = by1;
    mark.count = static_cast<int>(mark.pixels.size());
}

// Elongation and axis from the second moments; false for a mark that is
// not elongated enough to be a line.
bool measureShape(const Mark& mark, int width, Shape& sh) {
    const int count = mark.count;
    double mx = 0, my = 0;
    for (int p : mark.pixels) {
        mx += p % width;
        my += p / width;
    }
    mx /= count;
    my /= count;
    double sxx = 0, syy = 0, sxy = 0;
    for (int p : mark.pixels) {
        const double dx = p % width - mx, dy = p / width - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    const double hm = (sxx + syy) / 2, hr = std::sqrt(std::max(((sxx - syy) / 2) * ((sxx - syy) / 2) + sxy * sxy, 0.0));
    const double l1 = hm + hr, l2 = hm - hr;
    if (!(l1 > 0)) return false;
    const double r = l2 / l1;
    if (r >= 0.4) return false;
    const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
    sh.mx = mx;
    sh.my = my;
    sh.r = r;
    sh.ct = std::cos(theta);
    sh.st = std::sin(theta);
    sh.u = V2{-sh.st, sh.ct};
    sh.xbar = static_cast<int>(mx);
    sh.ybar = static_cast<int>(my);
    return true;
}

// ---- Ring measurement.

// The mean RGB plane `m` over the box and `s`, `m` smoothed twice by a
// 5 × 5 mean.
void ringPlanes(const Scene& sc, const Ring& ring, std::vector<double>& m, std::vector<double>& s) {
    const int W = ring.W, H = ring.H;
    const std::size_t cells = static_cast<std::size_t>(W) * H;
    m.resize(cells);
    s.resize(cells);
    std::vector<double> t(cells);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            m[static_cast<std::size_t>(y) * W + x] = sc.meanRGB((ring.y0 + y) * sc.width + ring.x0 + x);
    s = m;
    for (int pass = 0; pass < 2; ++pass) {
        t = s;
        for (int y = 2; y < H - 2; ++y)
            for (int x = 2; x < W - 2; ++x) {
                double sum = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) sum += s[static_cast<std::size_t>(y + dy) * W + x + dx];
                t[static_cast<std::size_t>(y) * W + x] = sum / 25;
            }
        s.swap(t);
    }
}

// Distance from the mark over the box, 8 passes of the 4-neighbour rule
// (99 beyond).
std::vector<int> ringDistance(const Mark& mark, const Ring& ring, int width) {
    const int W = ring.W, H = ring.H;
    const std::size_t cells = static_cast<std::size_t>(W) * H;
    std::vector<int> D(cells, 99), D2(cells);
    for (int p : mark.pixels) D[static_cast<std::size_t>(p / width - ring.y0) * W + (p % width - ring.x0)] = 0;
    for (int pass = 0; pass < 8; ++pass) {
        D2 = D;
        for (int y = 1; y < H - 1; ++y)
            for (int x = 1; x < W - 1; ++x) {
                const std::size_t g = static_cast<std::size_t>(y) * W + x;
                const int nb = std::min({D[g - 1], D[g + 1], D[g - static_cast<std::size_t>(W)], D[g + static_cast<std::size_t>(W)]});
                D2[g] = std::min(D[g], 1 + nb);
            }
        D.swap(D2);
    }
    return D;
}

// Ring samples (2 ≤ D ≤ 8): their levels by side of the mark's axis, and,
// at least 3 from the box border, their gradients, summed and laid into the
// integral images for `localNormal`.
RingSums sampleRing(Ring& ring, const Shape& sh, const std::vector<double>& m, const std::vector<double>& s,
                    const std::vector<int>& D) {
    const int W = ring.W, H = ring.H;
    const std::size_t is = static_cast<std::size_t>(W + 1) * (H + 1);
    ring.iXX.assign(is, 0.0);
    ring.iYY.assign(is, 0.0);
    ring.iXY.assign(is, 0.0);
    ring.iN.assign(is, 0.0);
    std::vector<double>& iXX = ring.iXX;
    std::vector<double>& iYY = ring.iYY;
    std::vector<double>& iXY = ring.iXY;
    std::vector<double>& iN = ring.iN;
    RingSums sums;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t g = static_cast<std::size_t>(y) * W + x;
            double gxx = 0, gyy = 0, gxy = 0, one = 0;
            if (D[g] >= 2 && D[g] <= 8) {
                sums.ringM.push_back(m[g]);
                const double ix = ring.x0 + x, iy = ring.y0 + y;
                if (sh.ct * (iy - sh.my) > sh.st * (ix - sh.mx)) {
                    sums.sideA += m[g];
                    ++sums.nA;
                } else {
                    sums.sideB += m[g];
                    ++sums.nB;
                }
                if (x >= 3 && y >= 3 && x < W - 3 && y < H - 3) {
                    const double gx = (s[g + 1] - s[g - 1]) / 2;
                    const double gy = (s[g + static_cast<std::size_t>(W)] - s[g - static_cast<std::size_t>(W)]) / 2;
                    gxx = gx * gx;
                    gyy = gy * gy;
                    gxy = gx * gy;
                    one = 1;
                    sums.sgxx += gxx;
                    sums.sgyy += gyy;
                    sums.sgxy += gxy;
                    ++sums.N;
                    if (m[g] < 16) ++sums.dark;
                }
            }
            const std::size_t sw = static_cast<std::size_t>(W) + 1;
            const std::size_t at = (static_cast<std::size_t>(y) + 1) * sw + x + 1;
            iXX[at] = gxx + iXX[at - 1] + iXX[at - sw] - iXX[at - sw - 1];
            iYY[at] = gyy + iYY[at - 1] + iYY[at - sw] - iYY[at - sw - 1];
            iXY[at] = gxy + iXY[at - 1] + iXY[at - sw] - iXY[at - sw - 1];
            iN[at] = one + iN[at - 1] + iN[at - sw] - iN[at - sw - 1];
        }
    return sums;
}

// Whether the ring shows one strong, coherent edge running along the mark;
// logs the ring's coherence when it comes near.
bool liesAlongEdge(const RingSums& sums, const Shape& sh, const Mark& mark) {
    const int N = sums.N;
    const double a = sums.sgxx / N, b = sums.sgyy / N, c = sums.sgxy / N;
    const double disc = std::sqrt(((a - b) / 2) * ((a - b) / 2) + c * c);
    const double e1 = (a + b) / 2 + disc, e2 = (a + b) / 2 - disc;
    const double kappa = e1 + e2 > 0 ? (e1 - e2) / (e1 + e2) : 0;
    const double sigma = std::sqrt(std::max(e1 + e2, 0.0));
    const double phi = std::atan2(2 * c, a - b) / 2;
    const double alpha = std::fabs(sh.ct * std::sin(phi) - sh.st * std::cos(phi));
    const bool alongEdge = kappa >= 0.8 && alpha >= 0.85 && sigma >= 3;
    if (alongEdge || (kappa >= 0.6 && alpha >= 0.7))
        dlog(fmt("crossing: mark at %d,%d (%d px) ring coherence %.2f, gradient to normal %.2f, strength "
                 "%.1f%s",
                 sh.xbar, sh.ybar, mark.count, kappa, alpha, sigma,
                 alongEdge ? " -- along a hard edge, joined straight across" : ""));
    return alongEdge;
}

// Along an edge, whether the edge may be continued from the mark's ends:
// not on a band (sides alike) and not where the edge turns along the mark.
bool endContinuationAllowed(const Ring& ring, const Shape& sh, const Mark& mark, int width, double contrast) {
    if (contrast < 0.4) {
        dlog(fmt("crossing: mark at %d,%d sits on a band (sides differ by %.2f of the ring's range); "
                 "no continuation from the ends",
                 sh.xbar, sh.ybar, contrast));
        return false;
    }
    std::vector<double> angles;
    for (std::size_t i = 0; i < mark.pixels.size(); i += 4)
        if (auto nv = ring.localNormal(mark.pixels[i] % width, mark.pixels[i] / width, 16)) {
            double ang = std::atan2(nv->y, nv->x);
            ang = std::fmod(ang, std::numbers::pi);
            if (ang < 0) ang += std::numbers::pi;
            angles.push_back(ang);
        }
    if (angles.size() >= 4) {
        std::sort(angles.begin(), angles.end());
        double gap = angles.front() + std::numbers::pi - angles.back();
        for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
        const double turn = std::numbers::pi - gap;
        if (turn > std::numbers::pi / 6) {
            dlog(fmt("crossing: mark at %d,%d turns %.0f degrees along its length; no "
                     "continuation from the ends",
                     sh.xbar, sh.ybar, turn * 180 / std::numbers::pi));
            return false;
        }
    }
    return true;
}

// The ring around the mark over its box widened by 10: planes, distance,
// samples, then range and sides, the rebate refusal, the edge along the
// mark and whether its ends may continue it.
Ring measureRing(const Scene& sc, const Mark& mark, const Shape& sh) {
    Ring ring;
    ring.x0 = std::max(mark.bx0 - 10, 0);
    const int x1 = std::min(mark.bx1 + 10, sc.width - 1);
    ring.y0 = std::max(mark.by0 - 10, 0);
    const int y1 = std::min(mark.by1 + 10, sc.height - 1);
    ring.W = x1 - ring.x0 + 1;
    ring.H = y1 - ring.y0 + 1;
    if (!(ring.W >= 7 && ring.H >= 7)) return ring;
    std::vector<double> m, s;
    ringPlanes(sc, ring, m, s);
    const std::vector<int> D = ringDistance(mark, ring, sc.width);
    RingSums sums = sampleRing(ring, sh, m, s, D);
    if (sums.N < 40) return ring;
    std::sort(sums.ringM.begin(), sums.ringM.end());
    const std::size_t rn = sums.ringM.size();
    ring.p10 = sums.ringM[rn / 10];
    ring.p90 = sums.ringM[9 * rn / 10];
    const double contrast = sums.nA == 0 || sums.nB == 0 || ring.p90 <= ring.p10
                                ? 0
                                : std::fabs(sums.sideA / sums.nA - sums.sideB / sums.nB) / (ring.p90 - ring.p10);
    if (static_cast<double>(sums.dark) / sums.N > 0.05) {
        dlog(fmt("crossing: mark at %d,%d (%d px) ring is %.0f%% rebate black, left to the rebate rules", sh.xbar,
                 sh.ybar, mark.count, 100.0 * sums.dark / sums.N));
        return ring;
    }
    ring.alongEdge = liesAlongEdge(sums, sh, mark);
    if (ring.alongEdge) ring.endsAllowed = endContinuationAllowed(ring, sh, mark, sc.width, contrast);
    return ring;
}

// ---- Bridging.

// The first pixel outside the mask along `d` within 20 steps, or -1.
int reach(const Scene& sc, int x, int y, V2 d, int& dist) {
    for (int k = 1; k <= 20; ++k) {
        const int xx = roundInt(x + k * d.x), yy = roundInt(y + k * d.y);
        if (!sc.inside(xx, yy)) return -1;
        if (sc.isMask(xx, yy)) continue;
        dist = k;
        return yy * sc.width + xx;
    }
    return -1;
}

// Mean over up to three pixels: the side and one and two steps on.
double sideMean(const Scene& sc, int side, V2 d, int c, bool sixteen) {
    const int sx = side % sc.width, sy = side / sc.width;
    double sum = 0;
    int taken = 0;
    for (int k = 0; k <= 2; ++k) {
        const int xx = roundInt(sx + k * d.x), yy = roundInt(sy + k * d.y);
        if (!sc.inside(xx, yy) || sc.isMask(xx, yy)) break;
        const std::size_t q = (static_cast<std::size_t>(yy) * sc.width + xx) * 4 + static_cast<std::size_t>(c);
        sum += sixteen ? (*sc.rgba16)[q] : sc.rgba[q];
        ++taken;
    }
    return taken ? sum / taken : 0.0;
}

// Whether the film on the two sides spans the ring's edge.
bool sidesSpanEdge(const Scene& sc, const Ring& ring, int A, int B, V2 d) {
    if (ring.p90 - ring.p10 < 40) return false;
    double ma = 0, mb = 0;
    for (int c = 0; c < 3; ++c) {
        ma += sideMean(sc, A, d, c, false);
        mb += sideMean(sc, B, V2{-d.x, -d.y}, c, false);
    }
    ma /= 3;
    mb /= 3;
    const double darker = std::min(ma, mb), lighter = std::max(ma, mb), span = ring.p90 - ring.p10;
    return darker <= ring.p10 + 0.25 * span && lighter >= ring.p10 + 0.5 * span;
}

// Whether the straight line between the two sides agrees with the film
// 4 pixels further out.
bool agrees(const Scene& sc, V2 u, int x, int y, int A, int B, int dA, int dB) {
    const int p1x = roundInt(x + (dA + 4) * u.x), p1y = roundInt(y + (dA + 4) * u.y);
    const int p2x = roundInt(x - (dB + 4) * u.x), p2y = roundInt(y - (dB + 4) * u.y);
    if (!sc.inside(p1x, p1y) || !sc.inside(p2x, p2y) || sc.isMask(p1x, p1y) || sc.isMask(p2x, p2y)) return false;
    const double D = dA + dB;
    for (int c = 0; c < 3; ++c) {
        auto v = [&](int p) { return static_cast<double>(sc.rgba[static_cast<std::size_t>(p) * 4 + c]); };
        const double a = v(A), b = v(B), q1 = v(p1y * sc.width + p1x), q2 = v(p2y * sc.width + p2x);
        if (std::fabs(a + (dA / D) * (b - a) - (q1 + ((dA + 4) / (D + 8)) * (q2 - q1))) > 12) return false;
    }
    return true;
}

// The first clean film pixel along the mark beyond its end within 60 steps,
// or -1.
int reachFilm(const Scene& sc, int x, int y, V2 t, V2 nn, int& steps) {
    for (int k = 1; k <= 60; ++k) {
        const int qx = roundInt(x + k * t.x), qy = roundInt(y + k * t.y);
        if (!sc.inside(qx, qy)) return -1;
        if (sc.isMask(qx, qy)) continue;
        const int ax = roundInt(qx + 2 * nn.x), ay = roundInt(qy + 2 * nn.y);
        const int bx = roundInt(qx - 2 * nn.x), by = roundInt(qy - 2 * nn.y);
        const int q = qy * sc.width + qx;
        if (!sc.inside(ax, ay) || !sc.inside(bx, by) ||
            std::fabs(sc.meanRGB(q) - (sc.meanRGB(ay * sc.width + ax) + sc.meanRGB(by * sc.width + bx)) / 2) <= 30) {
            steps = k;
            return q;
        }
        if (sc.isMask(ax, ay) || sc.isMask(bx, by)) {
            steps = k;
            return q;
        }
    }
    return -1;
}

// An end continuation of pixel (x, y): the film beyond both ends of the
// mark, each replaced by the pixel twice as far out when that resembles it;
// false without both ends.
bool endEntry(const Scene& sc, int p, int x, int y, V2 nn, Entry& entry) {
    const V2 t{-nn.y, nn.x};
    int s1 = 0, s2 = 0;
    int E1 = reachFilm(sc, x, y, t, nn, s1);
    int E2 = E1 >= 0 ? reachFilm(sc, x, y, V2{-t.x, -t.y}, nn, s2) : -1;
    if (E1 < 0 || E2 < 0) return false;
    auto mirror = [&](int E, double sgn, int si) {
        const int mx2 = roundInt(x + sgn * 2 * si * t.x), my2 = roundInt(y + sgn * 2 * si * t.y);
        if (!sc.inside(mx2, my2) || sc.isMask(mx2, my2)) return E;
        const int q = my2 * sc.width + mx2;
        return std::fabs(sc.meanRGB(q) - sc.meanRGB(E)) <= 60 ? q : E;
    };
    E1 = mirror(E1, 1, s1);
    E2 = mirror(E2, -1, s2);
    entry = {p, E1, E2, s1, s2, false, {}};
    return true;
}

// Entries for every pixel of the mark that can be bridged across it or
// continued from its ends; false (logged) when too few pixels reach film.
bool bridgeEntries(const Scene& sc, const Mark& mark, const Shape& sh, const Ring& ring, bool crossing,
                   std::vector<Entry>& entries) {
    int endPixels = 0;
    for (int p : mark.pixels) {
        const int x = p % sc.width, y = p / sc.width;
        V2 nn = sh.u;
        if (ring.alongEdge) {
            if (auto v = ring.localNormal(x, y, 7))
                nn = *v;
            else if (auto v16 = ring.localNormal(x, y, 16))
                nn = *v16;
        }
        int dA = 0, dB = 0;
        const int A = reach(sc, x, y, nn, dA);
        const int B = reach(sc, x, y, V2{-nn.x, -nn.y}, dB);
        const bool both = A >= 0 && B >= 0;
        if (crossing) {
            if (both && dA + dB < 25 && agrees(sc, sh.u, x, y, A, B, dA, dB))
                entries.push_back({p, A, B, dA, dB, true, sh.u});
            continue;
        }
        if (both && dA + dB < 9) {
            if (sidesSpanEdge(sc, ring, A, B, nn)) entries.push_back({p, A, B, dA, dB, true, nn});
            continue;
        }
        if (!ring.endsAllowed) continue;
        Entry entry{};
        if (!endEntry(sc, p, x, y, nn, entry)) continue;
        entries.push_back(entry);
        ++endPixels;
    }
    const int count = mark.count;
    if (endPixels > 0)
        dlog("crossing: " + std::to_string(endPixels) + " px of " + std::to_string(count) +
             " continue the edge from the hole's ends");
    const bool covered = crossing ? 5 * entries.size() >= 4 * static_cast<std::size_t>(count)
                                  : 3 * entries.size() >= static_cast<std::size_t>(count);
    if (!covered) {
        dlog("crossing: " + std::to_string(count) + " px at " + std::to_string(mark.bx0) + "," +
             std::to_string(mark.by0) + " too wide to bridge (" + std::to_string(entries.size()) +
             " px reach both sides)");
        return false;
    }
    return true;
}

// ---- Easing.

// One pixel's easing: its weight, the bridged target (8- and 16-bit) and
// its own grain.
struct Change {
    int p;
    double w;
    double T[3], G[3], T16[3];
};

// Easing toward the bridged line plus the pixel's own grain; every value is
// worked out before any is written.
struct EasingPlan {
    std::vector<Change> changes;
    int over15 = 0;
    double worst = 0;
};

EasingPlan planEasing(const Scene& sc, const Ring& ring, const std::vector<Entry>& entries) {
    const int width = sc.width;
    const Bytes& into = sc.into;
    EasingPlan plan;
    for (const Entry& e : entries) {
        const bool meanSides = ring.alongEdge && e.hasDir;
        const double f = static_cast<double>(e.da) / (e.da + e.db);
        Change ch{e.p, 0, {}, {}, {}};
        double S = 0;
        const std::size_t k = static_cast<std::size_t>(e.p) * 4;
        for (int c = 0; c < 3; ++c) {
            auto side = [&](int s, V2 d, bool sixteen) {
                if (meanSides) return sideMean(sc, s, d, c, sixteen);
                const std::size_t q = static_cast<std::size_t>(s) * 4 + static_cast<std::size_t>(c);
                return sixteen ? static_cast<double>((*sc.rgba16)[q]) : static_cast<double>(sc.rgba[q]);
            };
            const double tA = side(e.a, e.dir, false), tB = side(e.b, V2{-e.dir.x, -e.dir.y}, false);
            ch.T[c] = tA + f * (tB - tA);
            if (sc.deep) {
                const double a16 = side(e.a, e.dir, true), b16 = side(e.b, V2{-e.dir.x, -e.dir.y}, true);
                ch.T16[c] = a16 + f * (b16 - a16);
            }
            S = std::max(S, std::fabs(into[k + c] - ch.T[c]));
            if (e.hasDir) {
                const int x = e.p % width, y = e.p / width;
                double sum = 0;
                int cnt = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (!sc.inside(xx, yy) || !sc.isMask(xx, yy)) continue;
                        // Only pixels of this mark: the 8-connected group
                        // holds every mask pixel of the 3 × 3 block.
                        sum += into[(static_cast<std::size_t>(yy) * width + xx) * 4 + c];
                        ++cnt;
                    }
                ch.G[c] = std::clamp(into[k + c] - sum / std::max(cnt, 1), -12.0, 12.0);
            }
        }
        if (S <= 4) continue;
        ch.w = std::min(1.0, (S - 4) / 8);
        if (S > 15) ++plan.over15;
        plan.worst = std::max(plan.worst, S);
        plan.changes.push_back(ch);
    }
    return plan;
}

void writeEasing(Scene& sc, const std::vector<Change>& changes) {
    Bytes& into = sc.into;
    for (const Change& ch : changes) {
        const std::size_t k = static_cast<std::size_t>(ch.p) * 4;
        for (int c = 0; c < 3; ++c) {
            if (sc.deep) {
                const double o = (*sc.out16)[k + c];
                (*sc.out16)[k + c] = static_cast<std::uint16_t>(
                    detail::roundClamp(ch.w * (ch.T16[c] + 257 * ch.G[c] - o) + o, 0, 65535));
            }
            const double v = into[k + c] + ch.w * (ch.T[c] + ch.G[c] - into[k + c]);
            into[k + c] = static_cast<std::uint8_t>(detail::roundClamp(v, 0, 255));
        }
    }
}

}  // namespace

void crossingLineFix(Bytes& into, Words* out16, const Bytes& rgba, const Words* rgba16, int width, int height,
                     const Mask& mask, const ShouldContinue& shouldContinue) {
    if (envIs("DERODEDO_CROSSING_LINE", "0")) return;
    const std::size_t n = detail::pixelCount(width, height);
    if (n == 0 || mask.size() != n || rgba.size() != 4 * n || into.size() != 4 * n) return;
    const bool deep = out16 && rgba16 && out16->size() == 4 * n && rgba16->size() == 4 * n;
    Scene sc{into, out16, rgba, rgba16, width, height, mask, deep};

    // The marks first. A mark's fix reads the fill at its own pixels only
    // (its sides and ring come from the scan) and writes its own pixels, so
    // the marks are fixed at once with the result of fixing them in turn.
    // A mark starts at its first pixel in raster order: the floods go from
    // the mask's pixels, found on every core, skipping those already taken.
    // Visits are bits, so a whole scan's worth is not cleared for a few marks.
    std::vector<Mark> marks;
    {
        std::vector<bool> visited(n, false);
        Mark mark;
        std::vector<int> stack;
        for (const int seed : indicesWhere(n, [&](std::size_t i) { return mask[i] != 0; })) {
            const auto start = static_cast<std::size_t>(seed);
            if (visited[start]) continue;
            collectMark(sc, start, visited, stack, mark);
            if (mark.count < 24 || mark.count > 20000) continue;
            marks.push_back(std::move(mark));
            mark = Mark{};
        }
    }
    const Progress none;
    SharedProgress shared(shouldContinue, none, 1.0);
    dispatch::performGraph(marks.size(), std::vector<std::vector<std::size_t>>(marks.size()), [&](std::size_t i) {
        if (!shared.keepGoing()) return;
        const Mark& mark = marks[i];
        Shape sh;
        if (!measureShape(mark, width, sh)) return;
        const Ring ring = measureRing(sc, mark, sh);
        // Off an edge along the mark only a very thin mark across an edge
        // is bridged.
        bool crossing = false;
        if (!ring.alongEdge) {
            const Box box{mark.bx0, mark.by0, mark.bx1, mark.by1, mark.count};
            if (sh.r < 0.15 && straddlesEdge(rgba, width, height, mask, box, true))
                crossing = true;
            else
                return;
        }
        std::vector<Entry> entries;
        if (!bridgeEntries(sc, mark, sh, ring, crossing, entries)) return;
        const EasingPlan plan = planEasing(sc, ring, entries);
        if (plan.over15 == 0) return;
        writeEasing(sc, plan.changes);
        dlog(fmt("crossing: thin mark at %d,%d (%d px) across a hard edge; %d px eased toward the line across it, %d "
                 "of them more than 15 levels off (worst %.0f)",
                 sh.xbar, sh.ybar, mark.count, static_cast<int>(plan.changes.size()), plan.over15, plan.worst));
    }, repairLanes());
}

}  // namespace derodedo::Inpainter
