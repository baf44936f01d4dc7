// Crossing line fix: thin marks that lay along or across a hard tonal edge
// are often filled with a blur where the edge should run through. Each such
// mark is eased toward the straight continuation of the edge: bridged across
// the mark between the film on its two sides (checked against the film
// further out), or, along an edge, continued from the film beyond the mark's
// ends.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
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

}  // namespace

void crossingLineFix(Bytes& into, Words* out16, const Bytes& rgba, const Words* rgba16, int width, int height,
                     const Mask& mask, const ShouldContinue& shouldContinue) {
    if (envIs("DERODEDO_CROSSING_LINE", "0")) return;
    const std::size_t n = detail::pixelCount(width, height);
    if (n == 0 || mask.size() != n || rgba.size() != 4 * n || into.size() != 4 * n) return;
    const bool deep = out16 && rgba16 && out16->size() == 4 * n && rgba16->size() == 4 * n;

    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
    auto meanRGB = [&](int p) {
        const std::size_t k = static_cast<std::size_t>(p) * 4;
        return (static_cast<double>(rgba[k]) + rgba[k + 1] + rgba[k + 2]) / 3;
    };

    std::vector<std::uint8_t> visited(n, 0);
    std::vector<int> mark, stack;
    for (std::size_t start = 0; start < n; ++start) {
        if (!mask[start] || visited[start]) continue;
        if (!keepGoing(shouldContinue)) return;
        // The 8-connected mark and its box.
        mark.clear();
        stack.assign(1, static_cast<int>(start));
        visited[start] = 1;
        int bx0 = width, by0 = height, bx1 = -1, by1 = -1;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            mark.push_back(p);
            const int x = p % width, y = p / width;
            bx0 = std::min(bx0, x);
            bx1 = std::max(bx1, x);
            by0 = std::min(by0, y);
            by1 = std::max(by1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int xx = x + dx, yy = y + dy;
                    if (!inside(xx, yy)) continue;
                    const std::size_t q = static_cast<std::size_t>(yy) * width + xx;
                    if (mask[q] && !visited[q]) {
                        visited[q] = 1;
                        stack.push_back(static_cast<int>(q));
                    }
                }
        }
        const int count = static_cast<int>(mark.size());
        if (count < 24 || count > 20000) continue;

        // Shape.
        double mx = 0, my = 0;
        for (int p : mark) {
            mx += p % width;
            my += p / width;
        }
        mx /= count;
        my /= count;
        double sxx = 0, syy = 0, sxy = 0;
        for (int p : mark) {
            const double dx = p % width - mx, dy = p / width - my;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
        const double hm = (sxx + syy) / 2, hr = std::sqrt(std::max(((sxx - syy) / 2) * ((sxx - syy) / 2) + sxy * sxy, 0.0));
        const double l1 = hm + hr, l2 = hm - hr;
        if (!(l1 > 0)) continue;
        const double r = l2 / l1;
        if (r >= 0.4) continue;
        const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
        const double ct = std::cos(theta), st = std::sin(theta);
        const V2 u{-st, ct};
        const int xbar = static_cast<int>(mx), ybar = static_cast<int>(my);

        // Ring measurement over the box widened by 10.
        const int x0 = std::max(bx0 - 10, 0), x1 = std::min(bx1 + 10, width - 1);
        const int y0 = std::max(by0 - 10, 0), y1 = std::min(by1 + 10, height - 1);
        const int W = x1 - x0 + 1, H = y1 - y0 + 1;
        bool alongEdge = false, endsAllowed = false;
        double ringP10 = 0, ringP90 = 0;
        // Integral images of the ring's gradient samples, for localNormal.
        std::vector<double> iXX, iYY, iXY, iN;
        auto rect = [&](const std::vector<double>& I, int ax, int ay, int bx, int by) {
            // Sum over [ax, bx] × [ay, by] in box coordinates, clipped.
            ax = std::max(ax, 0);
            ay = std::max(ay, 0);
            bx = std::min(bx, W - 1);
            by = std::min(by, H - 1);
            if (ax > bx || ay > by) return 0.0;
            const std::size_t s = static_cast<std::size_t>(W) + 1;
            return I[(by + 1) * s + bx + 1] - I[ay * s + bx + 1] - I[(by + 1) * s + ax] + I[ay * s + ax];
        };
        auto localNormal = [&](int px, int py, int radius) -> std::optional<V2> {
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
        };
        if (W >= 7 && H >= 7) {
            const std::size_t cells = static_cast<std::size_t>(W) * H;
            std::vector<double> m(cells), s(cells), t(cells);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) m[static_cast<std::size_t>(y) * W + x] = meanRGB((y0 + y) * width + x0 + x);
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
            std::vector<int> D(cells, 99), D2(cells);
            for (int p : mark) D[static_cast<std::size_t>(p / width - y0) * W + (p % width - x0)] = 0;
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
            const std::size_t is = static_cast<std::size_t>(W + 1) * (H + 1);
            iXX.assign(is, 0.0);
            iYY.assign(is, 0.0);
            iXY.assign(is, 0.0);
            iN.assign(is, 0.0);
            double sgxx = 0, sgyy = 0, sgxy = 0;
            int N = 0, dark = 0;
            std::vector<double> ringM;
            double sideA = 0, sideB = 0;
            int nA = 0, nB = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t g = static_cast<std::size_t>(y) * W + x;
                    double gxx = 0, gyy = 0, gxy = 0, one = 0;
                    if (D[g] >= 2 && D[g] <= 8) {
                        ringM.push_back(m[g]);
                        const double ix = x0 + x, iy = y0 + y;
                        if (ct * (iy - my) > st * (ix - mx)) {
                            sideA += m[g];
                            ++nA;
                        } else {
                            sideB += m[g];
                            ++nB;
                        }
                        if (x >= 3 && y >= 3 && x < W - 3 && y < H - 3) {
                            const double gx = (s[g + 1] - s[g - 1]) / 2;
                            const double gy = (s[g + static_cast<std::size_t>(W)] - s[g - static_cast<std::size_t>(W)]) / 2;
                            gxx = gx * gx;
                            gyy = gy * gy;
                            gxy = gx * gy;
                            one = 1;
                            sgxx += gxx;
                            sgyy += gyy;
                            sgxy += gxy;
                            ++N;
                            if (m[g] < 16) ++dark;
                        }
                    }
                    const std::size_t sw = static_cast<std::size_t>(W) + 1;
                    const std::size_t at = (static_cast<std::size_t>(y) + 1) * sw + x + 1;
                    iXX[at] = gxx + iXX[at - 1] + iXX[at - sw] - iXX[at - sw - 1];
                    iYY[at] = gyy + iYY[at - 1] + iYY[at - sw] - iYY[at - sw - 1];
                    iXY[at] = gxy + iXY[at - 1] + iXY[at - sw] - iXY[at - sw - 1];
                    iN[at] = one + iN[at - 1] + iN[at - sw] - iN[at - sw - 1];
                }
            if (N >= 40) {
                std::sort(ringM.begin(), ringM.end());
                const std::size_t rn = ringM.size();
                ringP10 = ringM[rn / 10];
                ringP90 = ringM[9 * rn / 10];
                const double contrast =
                    nA == 0 || nB == 0 || ringP90 <= ringP10 ? 0 : std::fabs(sideA / nA - sideB / nB) / (ringP90 - ringP10);
                if (static_cast<double>(dark) / N > 0.05) {
                    dlog(fmt("crossing: mark at %d,%d (%d px) ring is %.0f%% rebate black, left to the rebate rules", xbar,
                             ybar, count, 100.0 * dark / N));
                } else {
                    const double a = sgxx / N, b = sgyy / N, c = sgxy / N;
                    const double disc = std::sqrt(((a - b) / 2) * ((a - b) / 2) + c * c);
                    const double e1 = (a + b) / 2 + disc, e2 = (a + b) / 2 - disc;
                    const double kappa = e1 + e2 > 0 ? (e1 - e2) / (e1 + e2) : 0;
                    const double sigma = std::sqrt(std::max(e1 + e2, 0.0));
                    const double phi = std::atan2(2 * c, a - b) / 2;
                    const double alpha = std::fabs(ct * std::sin(phi) - st * std::cos(phi));
                    alongEdge = kappa >= 0.8 && alpha >= 0.85 && sigma >= 3;
                    if (alongEdge || (kappa >= 0.6 && alpha >= 0.7))
                        dlog(fmt("crossing: mark at %d,%d (%d px) ring coherence %.2f, gradient to normal %.2f, strength "
                                 "%.1f%s",
                                 xbar, ybar, count, kappa, alpha, sigma,
                                 alongEdge ? " -- along a hard edge, joined straight across" : ""));
                    if (alongEdge) {
                        if (contrast < 0.4) {
                            dlog(fmt("crossing: mark at %d,%d sits on a band (sides differ by %.2f of the ring's range); "
                                     "no continuation from the ends",
                                     xbar, ybar, contrast));
                        } else {
                            std::vector<double> angles;
                            for (std::size_t i = 0; i < mark.size(); i += 4)
                                if (auto nv = localNormal(mark[i] % width, mark[i] / width, 16)) {
                                    double ang = std::atan2(nv->y, nv->x);
                                    ang = std::fmod(ang, std::numbers::pi);
                                    if (ang < 0) ang += std::numbers::pi;
                                    angles.push_back(ang);
                                }
                            endsAllowed = true;
                            if (angles.size() >= 4) {
                                std::sort(angles.begin(), angles.end());
                                double gap = angles.front() + std::numbers::pi - angles.back();
                                for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
                                const double turn = std::numbers::pi - gap;
                                if (turn > std::numbers::pi / 6) {
                                    dlog(fmt("crossing: mark at %d,%d turns %.0f degrees along its length; no "
                                             "continuation from the ends",
                                             xbar, ybar, turn * 180 / std::numbers::pi));
                                    endsAllowed = false;
                                }
                            }
                        }
                    }
                }
            }
        }
        bool crossing = false;
        if (!alongEdge) {
            const Box box{bx0, by0, bx1, by1, count};
            if (r < 0.15 && straddlesEdge(rgba, width, height, mask, box, true))
                crossing = true;
            else
                continue;
        }

        // Bridging: entries for every pixel of the mark.
        auto isMask = [&](int x, int y) { return mask[static_cast<std::size_t>(y) * width + x] != 0; };
        auto reach = [&](int x, int y, V2 d, int& dist) -> int {
            for (int k = 1; k <= 20; ++k) {
                const int xx = roundInt(x + k * d.x), yy = roundInt(y + k * d.y);
                if (!inside(xx, yy)) return -1;
                if (isMask(xx, yy)) continue;
                dist = k;
                return yy * width + xx;
            }
            return -1;
        };
        // Mean over up to three pixels: the side and one and two steps on.
        auto sideMean = [&](int side, V2 d, int c, bool sixteen) {
            const int sx = side % width, sy = side / width;
            double sum = 0;
            int taken = 0;
            for (int k = 0; k <= 2; ++k) {
                const int xx = roundInt(sx + k * d.x), yy = roundInt(sy + k * d.y);
                if (!inside(xx, yy) || isMask(xx, yy)) break;
                const std::size_t q = (static_cast<std::size_t>(yy) * width + xx) * 4 + static_cast<std::size_t>(c);
                sum += sixteen ? (*rgba16)[q] : rgba[q];
                ++taken;
            }
            return taken ? sum / taken : 0.0;
        };
        auto sidesSpanEdge = [&](int A, int B, V2 d) {
            if (ringP90 - ringP10 < 40) return false;
            double ma = 0, mb = 0;
            for (int c = 0; c < 3; ++c) {
                ma += sideMean(A, d, c, false);
                mb += sideMean(B, V2{-d.x, -d.y}, c, false);
            }
            ma /= 3;
            mb /= 3;
            const double darker = std::min(ma, mb), lighter = std::max(ma, mb), span = ringP90 - ringP10;
            return darker <= ringP10 + 0.25 * span && lighter >= ringP10 + 0.5 * span;
        };
        auto agrees = [&](int x, int y, int A, int B, int dA, int dB) {
            const int p1x = roundInt(x + (dA + 4) * u.x), p1y = roundInt(y + (dA + 4) * u.y);
            const int p2x = roundInt(x - (dB + 4) * u.x), p2y = roundInt(y - (dB + 4) * u.y);
            if (!inside(p1x, p1y) || !inside(p2x, p2y) || isMask(p1x, p1y) || isMask(p2x, p2y)) return false;
            const double D = dA + dB;
            for (int c = 0; c < 3; ++c) {
                auto v = [&](int p) { return static_cast<double>(rgba[static_cast<std::size_t>(p) * 4 + c]); };
                const double a = v(A), b = v(B), q1 = v(p1y * width + p1x), q2 = v(p2y * width + p2x);
                if (std::fabs(a + (dA / D) * (b - a) - (q1 + ((dA + 4) / (D + 8)) * (q2 - q1))) > 12) return false;
            }
            return true;
        };
        auto reachFilm = [&](int x, int y, V2 t, V2 nn, int& steps) -> int {
            for (int k = 1; k <= 60; ++k) {
                const int qx = roundInt(x + k * t.x), qy = roundInt(y + k * t.y);
                if (!inside(qx, qy)) return -1;
                if (isMask(qx, qy)) continue;
                const int ax = roundInt(qx + 2 * nn.x), ay = roundInt(qy + 2 * nn.y);
                const int bx = roundInt(qx - 2 * nn.x), by = roundInt(qy - 2 * nn.y);
                const int q = qy * width + qx;
                if (!inside(ax, ay) || !inside(bx, by) ||
                    std::fabs(meanRGB(q) - (meanRGB(ay * width + ax) + meanRGB(by * width + bx)) / 2) <= 30) {
                    steps = k;
                    return q;
                }
                if (isMask(ax, ay) || isMask(bx, by)) {
                    steps = k;
                    return q;
                }
            }
            return -1;
        };
        std::vector<Entry> entries;
        int endPixels = 0;
        for (int p : mark) {
            const int x = p % width, y = p / width;
            V2 nn = u;
            if (alongEdge) {
                if (auto v = localNormal(x, y, 7))
                    nn = *v;
                else if (auto v16 = localNormal(x, y, 16))
                    nn = *v16;
            }
            int dA = 0, dB = 0;
            const int A = reach(x, y, nn, dA);
            const int B = reach(x, y, V2{-nn.x, -nn.y}, dB);
            const bool both = A >= 0 && B >= 0;
            if (crossing) {
                if (both && dA + dB < 25 && agrees(x, y, A, B, dA, dB)) entries.push_back({p, A, B, dA, dB, true, u});
                continue;
            }
            if (both && dA + dB < 9) {
                if (sidesSpanEdge(A, B, nn)) entries.push_back({p, A, B, dA, dB, true, nn});
                continue;
            }
            if (!endsAllowed) continue;
            const V2 t{-nn.y, nn.x};
            int s1 = 0, s2 = 0;
            int E1 = reachFilm(x, y, t, nn, s1);
            int E2 = E1 >= 0 ? reachFilm(x, y, V2{-t.x, -t.y}, nn, s2) : -1;
            if (E1 < 0 || E2 < 0) continue;
            auto mirror = [&](int E, double sgn, int si) {
                const int mx2 = roundInt(x + sgn * 2 * si * t.x), my2 = roundInt(y + sgn * 2 * si * t.y);
                if (!inside(mx2, my2) || isMask(mx2, my2)) return E;
                const int q = my2 * width + mx2;
                return std::fabs(meanRGB(q) - meanRGB(E)) <= 60 ? q : E;
            };
            E1 = mirror(E1, 1, s1);
            E2 = mirror(E2, -1, s2);
            entries.push_back({p, E1, E2, s1, s2, false, {}});
            ++endPixels;
        }
        if (endPixels > 0)
            dlog("crossing: " + std::to_string(endPixels) + " px of " + std::to_string(count) +
                 " continue the edge from the hole's ends");
        const bool covered = crossing ? 5 * entries.size() >= 4 * static_cast<std::size_t>(count)
                                      : 3 * entries.size() >= static_cast<std::size_t>(count);
        if (!covered) {
            dlog("crossing: " + std::to_string(count) + " px at " + std::to_string(bx0) + "," + std::to_string(by0) +
                 " too wide to bridge (" + std::to_string(entries.size()) + " px reach both sides)");
            continue;
        }

        // Easing toward the bridged line plus the pixel's own grain; every
        // value is worked out before any is written.
        struct Change {
            int p;
            double w;
            double T[3], G[3], T16[3];
        };
        std::vector<Change> changes;
        int over15 = 0;
        double worst = 0;
        for (const Entry& e : entries) {
            const bool meanSides = alongEdge && e.hasDir;
            const double f = static_cast<double>(e.da) / (e.da + e.db);
            Change ch{e.p, 0, {}, {}, {}};
            double S = 0;
            const std::size_t k = static_cast<std::size_t>(e.p) * 4;
            for (int c = 0; c < 3; ++c) {
                auto side = [&](int s, V2 d, bool sixteen) {
                    if (meanSides) return sideMean(s, d, c, sixteen);
                    const std::size_t q = static_cast<std::size_t>(s) * 4 + static_cast<std::size_t>(c);
                    return sixteen ? static_cast<double>((*rgba16)[q]) : static_cast<double>(rgba[q]);
                };
                const double tA = side(e.a, e.dir, false), tB = side(e.b, V2{-e.dir.x, -e.dir.y}, false);
                ch.T[c] = tA + f * (tB - tA);
                if (deep) {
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
                            if (!inside(xx, yy) || !isMask(xx, yy)) continue;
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
            if (S > 15) ++over15;
            worst = std::max(worst, S);
            changes.push_back(ch);
        }
        if (over15 == 0) continue;
        for (const Change& ch : changes) {
            const std::size_t k = static_cast<std::size_t>(ch.p) * 4;
            for (int c = 0; c < 3; ++c) {
                if (deep) {
                    const double o = (*out16)[k + c];
                    (*out16)[k + c] =
                        static_cast<std::uint16_t>(detail::roundClamp(ch.w * (ch.T16[c] + 257 * ch.G[c] - o) + o, 0, 65535));
                }
                const double v = into[k + c] + ch.w * (ch.T[c] + ch.G[c] - into[k + c]);
                into[k + c] = static_cast<std::uint8_t>(detail::roundClamp(v, 0, 255));
            }
        }
        dlog(fmt("crossing: thin mark at %d,%d (%d px) across a hard edge; %d px eased toward the line across it, %d of "
                 "them more than 15 levels off (worst %.0f)",
                 xbar, ybar, count, static_cast<int>(changes.size()), over15, worst));
    }
}

}  // namespace derodedo::Inpainter
