// Mask refinement: the detector marks each defect with a blob that usually
// carries a halo of clean film; this cuts every component down to the pixels
// that stand out from the local film level.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/core/MaskOps.h"
#include "repair/core/MaskOpsDetail.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace derodedo::Inpainter {
namespace {

// med(v) + sigma × max(0.5, 1.4826 × MAD(v)) in double, stored as Float.
// `singleDiffs`: the absolute differences of the MAD in single precision.
float robustLevel(std::vector<float> v, float sigma, bool singleDiffs) {
    if (v.empty()) return 0.0f;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    const float med = *mid;
    double madV;
    if (singleDiffs) {
        std::vector<float> d(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) d[i] = std::fabs(v[i] - med);
        auto m = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
        std::nth_element(d.begin(), m, d.end());
        madV = *m;
    } else {
        std::vector<double> d(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) d[i] = std::fabs(static_cast<double>(v[i]) - med);
        auto m = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
        std::nth_element(d.begin(), m, d.end());
        madV = *m;
    }
    return static_cast<float>(static_cast<double>(med) + static_cast<double>(sigma) * std::max(0.5, 1.4826 * madV));
}

float median(std::vector<float> v) {
    if (v.empty()) return 0.0f;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

bool tracing() { return envPresent("DERODEDO_REFINE_TRACE") || dumpDir().has_value(); }

// A plane over one component's box grown by a margin (clipped to the image):
// the kept pixels never leave the component, and city-block growth inside a
// rectangle equals growth over the whole image, so nothing larger is needed.
struct LocalPlane {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<std::uint8_t> v;
    bool inside(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
    std::uint8_t& at(int x, int y) { return v[static_cast<std::size_t>(y - y0) * w + (x - x0)]; }
    std::uint8_t get(int x, int y) const { return inside(x, y) ? v[static_cast<std::size_t>(y - y0) * w + (x - x0)] : 0; }
};

// Forward and backward city-block passes over a bw × bh grid whose set
// cells start at inf; returns the largest distance.
int distanceTransform(std::vector<int>& g, int bw, int bh) {
    auto at = [&](int x, int y) { return g[static_cast<std::size_t>(y) * bw + x]; };
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            int& d = g[static_cast<std::size_t>(y) * bw + x];
            if (!d) continue;
            d = std::min({d, (y > 0 ? at(x, y - 1) : 0) + 1, (x > 0 ? at(x - 1, y) : 0) + 1});
        }
    int best = 0;
    for (int y = bh - 1; y >= 0; --y)
        for (int x = bw - 1; x >= 0; --x) {
            int& d = g[static_cast<std::size_t>(y) * bw + x];
            if (!d) continue;
            d = std::min({d, (y < bh - 1 ? at(x, y + 1) : 0) + 1, (x < bw - 1 ? at(x + 1, y) : 0) + 1});
            best = std::max(best, d);
        }
    return best;
}

}  // namespace

Mask refineMask(const Mask& mask, const Bytes& rgba, int width, int height, float sigma, int margin, bool bridge,
                const ShouldContinue& shouldContinue) {
    const std::size_t n =
        width >= 1 && height >= 1 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    if (width < 1 || height < 1 || mask.size() != n || rgba.size() < 4 * n) {
        dlog("refineMask: REFUSED—mask " + std::to_string(mask.size()) + ", rgba " + std::to_string(rgba.size()) +
             " for " + std::to_string(width) + "x" + std::to_string(height));
        return mask;
    }
    margin = std::max(margin, 0);
    std::vector<float> lum(n);
    for (std::size_t i = 0; i < n; ++i)
        lum[i] = (static_cast<float>(rgba[i * 4]) + static_cast<float>(rgba[i * 4 + 1]) +
                  static_cast<float>(rgba[i * 4 + 2])) /
                 3.0f;
    std::vector<float> bg(n, 0.0f);
    bool wholeImage = false;
    if (envIs("DERODEDO_REFINE_FULLBG", "1")) {
        bg = LintRoller::medianBackground(lum, width, height, 4);
        wholeImage = true;
    }
    Mask out(n, 0);
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    long long windowArea = 0;
    int bridgedTotal = 0, bridgedMarks = 0;
    const bool thinExempt = !envIs("DERODEDO_REFINE_THIN", "0");
    const bool ringPasses = !envIs("DERODEDO_REFINE_RING", "0");
    const bool cellBar = envIs("DERODEDO_REFINE_CELLBAR", "1");

    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
        const auto& comp = comps[ci];
        const int area = static_cast<int>(comp.size());
        if ((ci % 16 == 0 || area > 4096) && !keepGoing(shouldContinue)) return mask;
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (int p : comp) {
            const int x = p % width, y = p / width;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        auto keepWhole = [&]() {
            for (int p : comp) out[static_cast<std::size_t>(p)] = 1;
        };
        if (area < 60 || std::max(bw, bh) < 25) {
            keepWhole();
            continue;
        }
        if (thinExempt) {
            const float diag = std::sqrt(static_cast<float>(bw * bw + bh * bh));
            const float a = static_cast<float>(area);
            if (diag >= 40.0f && a / diag <= 8.0f && 5.0f * a / diag <= diag) {
                keepWhole();
                continue;
            }
        }
        // Background.
        if (!wholeImage) {
            windowArea += static_cast<long long>(std::min(x1 + 10, width - 1) - std::max(0, x0 - 10) + 1) *
                          (std::min(y1 + 10, height - 1) - std::max(0, y0 - 10) + 1);
            if (static_cast<long long>(n) < 2 * windowArea) {
                bg = LintRoller::medianBackground(lum, width, height, 4);
                wholeImage = true;
            } else {
                const int ix0 = std::max(0, x0 - 6), ix1 = std::min(x1 + 6, width - 1);
                const int iy0 = std::max(0, y0 - 6), iy1 = std::min(y1 + 6, height - 1);
                const int cx0 = std::max(0, ix0 - 4), cx1 = std::min(ix1 + 4, width - 1);
                const int cy0 = std::max(0, iy0 - 4), cy1 = std::min(iy1 + 4, height - 1);
                const int cw = cx1 - cx0 + 1, ch = cy1 - cy0 + 1;
                std::vector<float> crop(static_cast<std::size_t>(cw) * ch);
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x)
                        crop[static_cast<std::size_t>(y) * cw + x] = lum[static_cast<std::size_t>(cy0 + y) * width + cx0 + x];
                const std::vector<float> med = LintRoller::medianBackground(crop, cw, ch, 4);
                for (int y = iy0; y <= iy1; ++y)
                    for (int x = ix0; x <= ix1; ++x)
                        bg[static_cast<std::size_t>(y) * width + x] =
                            med[static_cast<std::size_t>(y - cy0) * cw + (x - cx0)];
            }
        }
        auto dev = [&](int p) { return std::fabs(lum[static_cast<std::size_t>(p)] - bg[static_cast<std::size_t>(p)]); };

        // Component threshold.
        std::vector<float> devs(comp.size());
        for (std::size_t k = 0; k < comp.size(); ++k) devs[k] = dev(comp[k]);
        float T = robustLevel(devs, sigma, true);
        // Surround.
        std::vector<float> sDev, sLum;
        sDev.reserve(512);
        sLum.reserve(512);
        for (int y = std::max(0, y0 - 6); y <= std::min(y1 + 6, height - 1); y += 2)
            for (int x = std::max(0, x0 - 6); x <= std::min(x1 + 6, width - 1); x += 2) {
                const int i = y * width + x;
                if (mask[static_cast<std::size_t>(i)]) continue;
                sDev.push_back(dev(i));
                sLum.push_back(lum[static_cast<std::size_t>(i)]);
            }
        const bool surroundOk = sDev.size() >= 41;
        float B = 0.0f;
        if (surroundOk) {
            B = robustLevel(sDev, sigma, false);
            T = std::min(T, std::max(4.0f, B));
        }
        // Kept plane over the box grown by the margin.
        LocalPlane kept;
        kept.x0 = std::max(0, x0 - margin);
        kept.y0 = std::max(0, y0 - margin);
        kept.w = std::min(x1 + margin, width - 1) - kept.x0 + 1;
        kept.h = std::min(y1 + margin, height - 1) - kept.y0 + 1;
        kept.v.assign(static_cast<std::size_t>(kept.w) * kept.h, 0);
        // Membership over the box.
        std::vector<std::uint8_t> member(static_cast<std::size_t>(bw) * bh, 0);
        for (int p : comp) member[static_cast<std::size_t>(p / width - y0) * bw + (p % width - x0)] = 1;
        auto isMember = [&](int x, int y) {
            return x >= x0 && x <= x1 && y >= y0 && y <= y1 && member[static_cast<std::size_t>(y - y0) * bw + (x - x0)];
        };

        int s = 0;
        for (int p : comp)
            if (dev(p) > T) {
                kept.at(p % width, p / width) = 1;
                ++s;
            }
        int t = s;

        if (ringPasses) {
            for (int ty0 = y0; ty0 <= y1; ty0 += 96) {
                const int ty1 = std::min(ty0 + 95, y1);
                for (int tx0 = x0; tx0 <= x1; tx0 += 96) {
                    const int tx1 = std::min(tx0 + 95, x1);
                    std::vector<float> L, D;
                    for (int y = std::max(0, ty0 - 6); y <= std::min(ty1 + 6, height - 1); y += 2)
                        for (int x = std::max(0, tx0 - 6); x <= std::min(tx1 + 6, width - 1); x += 2) {
                            const int i = y * width + x;
                            if (mask[static_cast<std::size_t>(i)]) continue;
                            L.push_back(lum[static_cast<std::size_t>(i)]);
                            D.push_back(dev(i));
                        }
                    if (L.size() <= 40) continue;
                    std::sort(L.begin(), L.end());
                    std::sort(D.begin(), D.end());
                    const std::size_t cnt = L.size();
                    const float p10 = L[cnt / 10], p90 = L[9 * cnt / 10];
                    auto tilePixels = [&](auto&& fn) {
                        for (int y = ty0; y <= ty1; ++y)
                            for (int x = tx0; x <= tx1; ++x)
                                if (isMember(x, y)) fn(x, y);
                    };
                    if (cellBar) {
                        const float tc = std::max(4.0f, robustLevel(D, sigma, false));
                        if (tc < T)
                            tilePixels([&](int x, int y) {
                                if (!kept.at(x, y) && dev(y * width + x) > tc) {
                                    kept.at(x, y) = 1;
                                    ++t;
                                }
                            });
                    }
                    if (p90 - p10 <= 24) {
                        const float tf = std::max(12.0f, robustLevel(D, sigma, false));
                        const float Lm = L[cnt / 2];
                        tilePixels([&](int x, int y) {
                            if (!kept.at(x, y) &&
                                std::fabs(lum[static_cast<std::size_t>(y) * width + x] - Lm) > tf) {
                                kept.at(x, y) = 1;
                                ++t;
                            }
                        });
                    }
                }
            }
            if (tracing())
                dlog("refine: comp " + std::to_string(area) + " px box " + std::to_string(x0) + "," +
                     std::to_string(y0) + "-" + std::to_string(x1) + "," + std::to_string(y1) + " bar " +
                     oneDecimal(T) + " kept dev=" + std::to_string(s) + " +level=" + std::to_string(t - s) + " = " +
                     std::to_string(t));
        }

        const int floorT = std::max(4, area / 50);
        if (t < floorT) {
            if (tracing())
                dlog("refine: comp " + std::to_string(area) + " px KEPT WHOLE—only " + std::to_string(t) +
                     " px survived, under the " + std::to_string(floorT) + " px floor");
            keepWhole();
            continue;
        }

        // Inscribed radius.
        const int inf = bw + bh + 2;
        std::vector<int> grid(static_cast<std::size_t>(bw) * bh, 0);
        for (int p : comp) grid[static_cast<std::size_t>(p / width - y0) * bw + (p % width - x0)] = inf;
        const int r = distanceTransform(grid, bw, bh);

        if (r >= 5 && 12.566370614359172 * r * r >= area && surroundOk) {
            const float Lm = median(sLum);
            const float bar = std::max(12.0f, B);
            std::vector<std::uint8_t> core(static_cast<std::size_t>(bw) * bh, 0);
            for (int p : comp)
                if (std::fabs(lum[static_cast<std::size_t>(p)] - Lm) > bar)
                    core[static_cast<std::size_t>(p / width - y0) * bw + (p % width - x0)] = 1;
            std::vector<int> groupOf(core.size(), 0), best, stack, group;
            int label = 0;
            for (std::size_t c = 0; c < core.size(); ++c) {
                if (!core[c] || groupOf[c]) continue;
                ++label;
                group.clear();
                groupOf[c] = label;
                stack.push_back(static_cast<int>(c));
                while (!stack.empty()) {
                    const int q = stack.back();
                    stack.pop_back();
                    group.push_back(q);
                    const int gx = q % bw, gy = q / bw;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (!dx && !dy) continue;
                            const int nx = gx + dx, ny = gy + dy;
                            if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
                            const std::size_t k = static_cast<std::size_t>(ny) * bw + nx;
                            if (core[k] && !groupOf[k]) {
                                groupOf[k] = label;
                                stack.push_back(static_cast<int>(k));
                            }
                        }
                }
                if (group.size() > best.size()) best = group;
            }
            if (best.size() >= 8) {
                std::vector<int> g2(static_cast<std::size_t>(bw) * bh, 0);
                int gx0 = bw, gy0 = bh, gx1 = -1, gy1 = -1;
                for (int q : best) {
                    g2[static_cast<std::size_t>(q)] = inf;
                    gx0 = std::min(gx0, q % bw);
                    gx1 = std::max(gx1, q % bw);
                    gy0 = std::min(gy0, q / bw);
                    gy1 = std::max(gy1, q / bw);
                }
                const int rc = distanceTransform(g2, bw, bh);
                const int X = std::max(gx1 - gx0 + 1, gy1 - gy0 + 1);
                const double elongation = static_cast<double>(X) / (2.0 * std::max(rc, 1));
                if (tracing())
                    dlog("refine: comp " + std::to_string(area) + " px blob test — inscribed r " + std::to_string(r) +
                         ", core r " + std::to_string(rc) + ", extent " + std::to_string(X) + ", elongation " +
                         oneDecimal(elongation) + " " + (elongation <= 4 ? "→ KEPT WHOLE as a blob" : "→ thin, refined"));
                if (elongation <= 4) {
                    keepWhole();
                    continue;
                }
            }
        }

        // Kept extent.
        int kx0 = width, ky0 = height, kx1 = -1, ky1 = -1;
        for (int p : comp) {
            const int x = p % width, y = p / width;
            if (!kept.at(x, y)) continue;
            kx0 = std::min(kx0, x);
            kx1 = std::max(kx1, x);
            ky0 = std::min(ky0, y);
            ky1 = std::max(ky1, y);
        }
        const float E = static_cast<float>(kx1 < 0 ? 1 : std::max(1, std::max(kx1 - kx0 + 1, ky1 - ky0 + 1)));

        if (refineRidgeEnabled()) {
            const int M = std::max(bw, bh);
            if (M >= 150 && 60LL * M >= area) {
                // Pieces: 4-connected groups of kept pixels.
                int pieces = 0;
                std::vector<std::uint8_t> seen(kept.v.size(), 0);
                std::vector<int> stack;
                for (int p : comp) {
                    const int px = p % width, py = p / width;
                    const std::size_t k0 = static_cast<std::size_t>(py - kept.y0) * kept.w + (px - kept.x0);
                    if (!kept.v[k0] || seen[k0]) continue;
                    ++pieces;
                    seen[k0] = 1;
                    stack.push_back(static_cast<int>(k0));
                    while (!stack.empty()) {
                        const int q = stack.back();
                        stack.pop_back();
                        const int lx = q % kept.w, ly = q / kept.w;
                        const int nb[4][2] = {{lx - 1, ly}, {lx + 1, ly}, {lx, ly - 1}, {lx, ly + 1}};
                        for (const auto& nbr : nb) {
                            if (nbr[0] < 0 || nbr[1] < 0 || nbr[0] >= kept.w || nbr[1] >= kept.h) continue;
                            const std::size_t k = static_cast<std::size_t>(nbr[1]) * kept.w + nbr[0];
                            if (kept.v[k] && !seen[k]) {
                                seen[k] = 1;
                                stack.push_back(static_cast<int>(k));
                            }
                        }
                    }
                }
                if (pieces >= 20 && t / pieces <= 14) {
                    const Box box{x0, y0, x1, y1, area};
                    auto R = ridgeCore(rgba, width, height, box,
                                       [&](int q) { return isMember(q % width, q / width); });
                    if (R && static_cast<int>(R->size()) >= M / 4) {
                        for (int p : comp) kept.at(p % width, p / width) = 0;
                        std::vector<int> frontier;
                        for (int q : *R) {
                            kept.at(q % width, q / width) = 1;
                            frontier.push_back(q);
                        }
                        for (int pass = 0; pass < 2; ++pass) {
                            std::vector<int> nextFront;
                            for (int q : frontier) {
                                const int qx = q % width, qy = q / width;
                                const int nb[4][2] = {{qx - 1, qy}, {qx + 1, qy}, {qx, qy - 1}, {qx, qy + 1}};
                                for (const auto& nbr : nb) {
                                    if (nbr[0] < 0 || nbr[1] < 0 || nbr[0] >= width || nbr[1] >= height) continue;
                                    if (!isMember(nbr[0], nbr[1]) || kept.at(nbr[0], nbr[1])) continue;
                                    kept.at(nbr[0], nbr[1]) = 1;
                                    nextFront.push_back(nbr[1] * width + nbr[0]);
                                }
                            }
                            frontier = std::move(nextFront);
                        }
                        int finalCount = 0;
                        for (int p : comp)
                            if (kept.at(p % width, p / width)) ++finalCount;
                        dlog("refineridge: " + std::to_string(area) + " px band at " + std::to_string(x0) + "," +
                             std::to_string(y0) + " trimmed to speckle (" + std::to_string(pieces) + " pieces, " +
                             std::to_string(t) + " px) -> " + std::to_string(R->size()) +
                             " px of line + flanks = " + std::to_string(finalCount));
                    }
                }
            }
        }

        if (static_cast<float>(t) / E > 10.0f) {
            keepWhole();
            continue;
        }

        if (bridge && refineBridges()) {
            detail::PlaneAccess access{[&](int x, int y) { return isMember(x, y); },
                                       [&](int x, int y) { return kept.get(x, y) != 0; },
                                       [&](int x, int y) { kept.at(x, y) = 1; }};
            const int added = detail::bridgeIslandsWith(access, comp, width, height);
            if (added > 0) {
                bridgedTotal += added;
                ++bridgedMarks;
            }
        }

        // Margin: city-block growth inside the plane.
        for (int step = 0; step < margin; ++step) {
            const std::vector<std::uint8_t> prev = kept.v;
            for (int y = 0; y < kept.h; ++y)
                for (int x = 0; x < kept.w; ++x) {
                    const std::size_t k = static_cast<std::size_t>(y) * kept.w + x;
                    if (prev[k]) continue;
                    if ((x > 0 && prev[k - 1]) || (x < kept.w - 1 && prev[k + 1]) || (y > 0 && prev[k - kept.w]) ||
                        (y < kept.h - 1 && prev[k + kept.w]))
                        kept.v[k] = 1;
                }
        }
        int k = 0;
        for (int p : comp)
            if (kept.at(p % width, p / width)) {
                out[static_cast<std::size_t>(p)] = 1;
                ++k;
            }
        if (k < std::max(6, area / 25)) keepWhole();
    }

    if (bridgedTotal > 0)
        dlog("refinebridge: " + std::to_string(bridgedTotal) + " px put back to keep " + std::to_string(bridgedMarks) +
             " mark(s) in one piece");
    if (!bridge && !envIs("DERODEDO_REFINE_JOIN", "0")) {
        auto [pairs, px] = joinCollinearFragments(out, lum, width, height);
        if (pairs > 0)
            dlog("refinejoin: " + std::to_string(pairs) + " gap(s) between collinear thin marks filled, " +
                 std::to_string(px) + " px");
    }
    return out;
}

}  // namespace derodedo::Inpainter
