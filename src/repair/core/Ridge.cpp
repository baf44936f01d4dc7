// Ridge tracing and collinear joins: a Hessian ridge filter that finds thin
// bright lines inside a detected component, and the bridging of gaps between
// collinear thin fragments where the image shows the line.

#include "heal/LintRoller.h"
#include "repair/core/MaskOps.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {

// Filters with rowK along each row into tmp, then with colK down the columns of tmp, which costs
// far less than one pass with the full two-dimensional kernel. Kernels aren't flipped, so the sign
// of an odd one matters to a caller. Returns an empty vector when the size isn't positive or the
// plane is too short.
std::vector<double> sepConv(const std::vector<double>& plane, int width, int height, const std::vector<double>& rowK,
                            const std::vector<double>& colK) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    if (n == 0 || plane.size() < n) return {};
    // The centre tap is at half the length: 7 taps reach from -3 to +3.
    const int kr = static_cast<int>(rowK.size()), cr = kr / 2;
    const int kc = static_cast<int>(colK.size()), cc = kc / 2;
    std::vector<double> tmp(n, 0.0), out(n, 0.0);
    for (int y = 0; y < height; ++y) {
        const double* row = plane.data() + static_cast<std::size_t>(y) * width;
        double* dst = tmp.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            double acc = 0;
            // Past the border the edge pixel is repeated, so a bright frame edge doesn't look like
            // a drop to black.
            for (int j = 0; j < kr; ++j) acc += rowK[static_cast<std::size_t>(j)] * row[std::clamp(x + j - cr, 0, width - 1)];
            dst[x] = acc;
        }
    }
    for (int y = 0; y < height; ++y) {
        double* dst = out.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            double acc = 0;
            for (int j = 0; j < kc; ++j)
                acc += colK[static_cast<std::size_t>(j)] *
                       tmp[static_cast<std::size_t>(std::clamp(y + j - cc, 0, height - 1)) * width + x];
            dst[x] = acc;
        }
    }
    return out;
}

// Replaces each pixel by the median of the square around it. Unlike sepConv, it cuts the window at
// the border instead of repeating pixels.
std::vector<double> medianPlane(const std::vector<double>& plane, int width, int height, int radius) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    if (n == 0 || plane.size() < n) return {};
    std::vector<double> out(n);
    std::vector<double> win;
    win.reserve(static_cast<std::size_t>((2 * radius + 1) * (2 * radius + 1)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            win.clear();
            for (int yy = std::max(0, y - radius); yy <= std::min(height - 1, y + radius); ++yy)
                for (int xx = std::max(0, x - radius); xx <= std::min(width - 1, x + radius); ++xx)
                    win.push_back(plane[static_cast<std::size_t>(yy) * width + xx]);
            // With an even count this is the upper of the two middle values: a corner at radius 3
            // has 16 values and takes the ninth smallest.
            auto mid = win.begin() + static_cast<std::ptrdiff_t>(win.size() / 2);
            std::nth_element(win.begin(), mid, win.end());
            out[static_cast<std::size_t>(y) * width + x] = *mid;
        }
    return out;
}

// Scores each pixel from 0 to below 1 for lying on a thin bright line. At every scale it takes the
// Gaussian second derivatives, finds the curvature along and across the likely line, and keeps the
// best score over the scales. Scales must be above zero, as they are divided by.
std::vector<double> ridgeMap(const std::vector<double>& plane, int width, int height, const std::vector<double>& scales) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    if (n == 0 || plane.size() < n) return {};
    std::vector<double> out(n, 0.0);
    constexpr double root2pi = 2.5066282746310002;
    for (double s : scales) {
        // The kernels reach 3.5 sigma on each side, and at least one pixel: scale 0.8 gives radius
        // 3 (7 taps), and 1.2 gives radius 4 (9 taps).
        const int r = std::max(static_cast<int>(std::llround(3.5 * s)), 1);
        std::vector<double> g, d1, d2;
        double gsum = 0;
        for (int t = -r; t <= r; ++t) {
            const double e = std::exp(-static_cast<double>(t * t) / (2 * s * s)) / (s * root2pi);
            g.push_back(e);
            gsum += e;
            d1.push_back((-t / (s * s)) * e);
            d2.push_back(((t * t - s * s) / (s * s * s * s)) * e);
        }
        // Sampling and cutting off the Gaussian leave its sum slightly off 1; dividing by it keeps
        // the smoothing from changing brightness. The derivative kernels stay as computed.
        if (gsum != 0)
            for (double& v : g) v /= gsum;
        std::vector<double> hxx = sepConv(plane, width, height, d2, g);
        std::vector<double> hyy = sepConv(plane, width, height, g, d2);
        // The odd kernel is used in both directions, so the sign change from not flipping it
        // cancels out.
        std::vector<double> hxy = sepConv(plane, width, height, d1, d1);
        const double s2 = s * s;
        std::vector<double> l1v(n), l2v(n), sv(n);
        double smax = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Second derivatives shrink as the blur widens; the factor s² makes scores at
            // different scales comparable, which the maximum over scales needs.
            const double xx = s2 * hxx[i], yy = s2 * hyy[i], xy = s2 * hxy[i];
            const double root = std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy);
            // The two eigenvalues of the symmetric 2×2 matrix of second derivatives. They are then
            // ordered by size: l1 is the weaker curvature, along a line, and l2 the stronger,
            // across it.
            const double m1 = (xx + yy - root) / 2, m2 = (xx + yy + root) / 2;
            double l1, l2;
            if (std::fabs(m1) < std::fabs(m2)) {
                l1 = m1;
                l2 = m2;
            } else {
                l1 = m2;
                l2 = m1;
            }
            l1v[i] = l1;
            l2v[i] = l2;
            sv[i] = std::sqrt(l1 * l1 + l2 * l2);
            smax = std::max(smax, sv[i]);
        }
        // With smax at zero, c would be zero too and the score below would divide zero by zero.
        if (!(smax > 0)) continue;
        // Strength is measured against the strongest pixel of this plane and scale, so scores
        // depend on what else is in the plane. The strongest pixel gets a strength factor of 1 -
        // exp(-2), about 0.86.
        const double c = smax / 2;
        for (std::size_t i = 0; i < n; ++i) {
            // Across a bright line the brightness curves downward, so l2 is negative; dark lines
            // are passed over.
            if (!(l2v[i] < 0)) continue;
            const double rb = std::fabs(l1v[i]) / (std::fabs(l2v[i]) + 1e-10);
            // The first factor judges shape: a straight line has rb near 0 and keeps its score,
            // while a round spot has rb near 1 and keeps about 0.14 of it.
            const double v = std::exp(-2 * rb * rb) * (1 - std::exp(-sv[i] * sv[i] / (2 * c * c)));
            out[i] = std::max(out[i], v);
        }
    }
    return out;
}

// Finds the pixels of thin bright lines in and around a box. It scores a crop with ridgeMap,
// collects connected regions between two thresholds, and keeps the long narrow ones. The result
// holds sorted full-image pixel indices accepted by member, or nothing when the crop is too small
// or too large, or no line survives.
std::optional<std::vector<int>> ridgeCore(const Bytes& rgba, int width, int height, const Box& box,
                                          const std::function<bool(int)>& member) {
    const int left = std::max(0, box.x0 - 12), right = std::min(width - 1, box.x1 + 12);
    const int top = std::max(0, box.y0 - 12), bottom = std::min(height - 1, box.y1 + 12);
    const int cw = right - left + 1, ch = bottom - top + 1;
    if (cw < 12 || ch < 12 || static_cast<long long>(cw) * ch > 900000) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
    std::vector<double> lum(n);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) lum[static_cast<std::size_t>(y) * cw + x] = luma(rgba, (top + y) * width + left + x);
    // The 7×7 median serves as local background: a thin line fills less than half the window and
    // hardly shifts it.
    const std::vector<double> bg = medianPlane(lum, cw, ch, 3);
    const std::vector<double> v = ridgeMap(lum, cw, ch, {0.8, 1.2});
    std::vector<double> resp(n);
    std::vector<double> positive;
    for (std::size_t i = 0; i < n; ++i) {
        // Weights the ridge score by how far the pixel is brighter than its surroundings; pixels
        // no brighter than those drop to zero.
        resp[i] = v[i] * std::max(0.0, lum[i] - bg[i]);
        if (resp[i] > 0) positive.push_back(resp[i]);
    }
    // Percentiles of 40 or fewer values would be too coarse to set thresholds by.
    if (positive.size() <= 40) return std::nullopt;
    std::sort(positive.begin(), positive.end());
    auto pct = [&](double q) {
        const long long count = static_cast<long long>(positive.size());
        // Truncates to a rank: with 42 values, 0.97 picks index 39 and 0.55 picks index 22.
        const long long k = std::clamp(static_cast<long long>(q * static_cast<double>(count - 1)), 0LL, count - 1);
        return positive[static_cast<std::size_t>(k)];
    };
    // Regions spread through pixels above lo but count only if one of them exceeds hi, so a faint
    // stretch is kept where it connects to a strong one.
    const double hi = pct(0.97), lo = pct(0.55);
    if (!(hi > 0)) return std::nullopt;

    // 8-connected regions of strong pixels, numbered in scan order.
    std::vector<int> label(n, 0);
    std::vector<int> stack, region;
    std::vector<int> result;
    int next = 0;
    for (std::size_t start = 0; start < n; ++start) {
        if (!(resp[start] > lo) || label[start]) continue;
        ++next;
        region.clear();
        bool survives = false;
        label[start] = next;
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            region.push_back(p);
            if (resp[static_cast<std::size_t>(p)] > hi) survives = true;
            const int x = p % cw, y = p / cw;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
                    const std::size_t q = static_cast<std::size_t>(ny) * cw + nx;
                    if (resp[q] > lo && !label[q]) {
                        // Labelled when pushed, not when popped, so a pixel reached from several
                        // neighbours enters the stack once.
                        label[q] = next;
                        stack.push_back(static_cast<int>(q));
                    }
                }
        }
        if (!survives || region.size() < 10) continue;
        double mx = 0, my = 0;
        for (int p : region) {
            mx += p % cw;
            my += p / cw;
        }
        const double cnt = static_cast<double>(region.size());
        mx /= cnt;
        my /= cnt;
        // The variances and covariance of the region's pixel positions describe its extent as an
        // ellipse.
        double vxx = 0, vyy = 0, vxy = 0;
        for (int p : region) {
            const double dx = p % cw - mx, dy = p / cw - my;
            vxx += dx * dx;
            vyy += dy * dy;
            vxy += dx * dy;
        }
        vxx /= cnt;
        vyy /= cnt;
        vxy /= cnt;
        const double J = (vxx + vyy) / 2;
        // The eigenvalues of that covariance are J + D and J - D. Rounding can push the term under
        // the root slightly below zero, hence the maximum.
        const double D = std::sqrt(std::max(0.0, J * J - (vxx * vyy - vxy * vxy)));
        const double lmax = J + D, lmin = J - D;
        // Asks for a spread more than 1.8 times longer than wide and a standard deviation above 3
        // px along the line. A straight one-pixel line of 11 px has 3.16 and passes; one of 10 px
        // has 2.87 and fails. The 1e-9 keeps such a line, whose width variance is zero, from
        // dividing by zero.
        if (!(std::sqrt(lmax / std::max(lmin, 1e-9)) > 1.8 && 4 * std::sqrt(lmax) > 12)) continue;
        for (int p : region) {
            const int full = (p / cw + top) * width + (p % cw + left);
            // Membership is tested after the shape, so a line is judged by its whole length even
            // where part of it lies outside the component.
            if (member(full)) result.push_back(full);
        }
    }
    if (result.empty()) return std::nullopt;
    // Each region was added in flood-fill order, so the indices need sorting.
    std::sort(result.begin(), result.end());
    return result;
}

// Joins thin fragments of the mask across short gaps where the image shows a line, drawing into
// the mask in place. Returns the number of pairs that gained pixels and the number of pixels set.
// Fragments are measured once before any drawing, so a new bridge doesn't alter them, and one
// fragment can be joined to several others. The luma plane must cover width × height.
std::pair<int, int> joinCollinearFragments(Mask& mask, const std::vector<float>& lumaPlane, int width, int height) {
    // A fragment as a straight stroke: the unit direction u, the two ends on its axis, the mean
    // thickness and the pixel count.
    struct Frag {
        double ux, uy;
        double p0x, p0y, p1x, p1y;
        double thick;
        int n;
    };
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    std::vector<Frag> frags;
    for (const auto& comp : comps) {
        const std::size_t n = comp.size();
        if (n < 8 || n > 3000) continue;
        double cx = 0, cy = 0;
        for (int p : comp) {
            cx += p % width;
            cy += p / width;
        }
        cx /= static_cast<double>(n);
        cy /= static_cast<double>(n);
        double vxx = 0, vyy = 0, vxy = 0;
        for (int p : comp) {
            const double dx = p % width - cx, dy = p / width - cy;
            vxx += dx * dx;
            vyy += dy * dy;
            vxy += dx * dy;
        }
        vxx /= static_cast<double>(n);
        vyy /= static_cast<double>(n);
        vxy /= static_cast<double>(n);
        const double root = std::sqrt(vxy * vxy + ((vxx - vyy) / 2) * ((vxx - vyy) / 2));
        const double l1 = (vxx + vyy) / 2 + root, l2 = (vxx + vyy) / 2 - root;
        // The ratio of the variances along and across; 6 means a spread about 2.4 times longer
        // than wide. A perfectly straight one-pixel line has l2 near zero, so a floor stands in as
        // divisor.
        const double ratio = l2 <= 1e-6 ? l1 / 1e-6 : l1 / l2;
        if (ratio < 6) continue;
        // This is the eigenvector belonging to l1. It vanishes for an exactly horizontal fragment,
        // where vxy is 0 and l1 equals vxx, so that case takes the x axis directly.
        double ux = vxy, uy = l1 - vxx;
        if (std::fabs(vxy) + std::fabs(l1 - vxx) < 1e-9) {
            ux = 1;
            uy = 0;
        } else {
            const double norm = std::sqrt(ux * ux + uy * uy);
            ux /= norm;
            uy /= norm;
        }
        double smin = 0, smax = 0;
        bool first = true;
        for (int p : comp) {
            // The pixel's position along the axis, measured from the centroid; the smallest and
            // largest become the two ends.
            const double s = ux * (p % width - cx) + uy * (p / width - cy);
            if (first) {
                smin = smax = s;
                first = false;
            } else {
                smin = std::min(smin, s);
                smax = std::max(smax, s);
            }
        }
        const double length = smax - smin;
        if (length <= 1) continue;
        // Thickness is area over length: 40 pixels along a length of 10 give 4. Blots averaging
        // more than 8 px thick are left out.
        if (!(length >= 6 && static_cast<double>(n) / length <= 8)) continue;
        frags.push_back({ux, uy, cx + ux * smin, cy + uy * smin, cx + ux * smax, cy + uy * smax,
                         static_cast<double>(n) / length, static_cast<int>(n)});
    }
    if (frags.size() < 2) return {0, 0};
    // Sorting by left end is what allows the inner loop to stop early.
    std::stable_sort(frags.begin(), frags.end(),
                     [](const Frag& a, const Frag& b) { return std::min(a.p0x, a.p1x) < std::min(b.p0x, b.p1x); });
    constexpr double cos20 = 0.9396926207859084;
    auto inside = [&](long long x, long long y) { return x >= 0 && y >= 0 && x < width && y < height; };
    auto lum = [&](long long x, long long y) { return static_cast<double>(lumaPlane[static_cast<std::size_t>(y * width + x)]); };
    int pairs = 0, px = 0;
    for (std::size_t ai = 0; ai < frags.size(); ++ai) {
        const Frag& A = frags[ai];
        for (std::size_t bi = ai + 1; bi < frags.size(); ++bi) {
            const Frag& B = frags[bi];
            // Each later fragment starts at least as far right, so none of them can have an end
            // within 40 px of A either.
            if (std::min(B.p0x, B.p1x) > std::max(A.p0x, A.p1x) + 40) break;
            // The sign of an axis is arbitrary, so the absolute cosine is compared: directions may
            // differ by up to 20 degrees.
            if (std::fabs(A.ux * B.ux + A.uy * B.uy) < cos20) continue;
            const double ends[4][4] = {{A.p0x, A.p0y, B.p0x, B.p0y},
                                       {A.p0x, A.p0y, B.p1x, B.p1y},
                                       {A.p1x, A.p1y, B.p0x, B.p0y},
                                       {A.p1x, A.p1y, B.p1x, B.p1y}};
            // The gap runs between the closest two of the four end pairings.
            int best = 0;
            double d = std::hypot(ends[0][2] - ends[0][0], ends[0][3] - ends[0][1]);
            for (int e = 1; e < 4; ++e) {
                const double de = std::hypot(ends[e][2] - ends[e][0], ends[e][3] - ends[e][1]);
                if (de < d) {
                    d = de;
                    best = e;
                }
            }
            if (d < 2 || d > 40) continue;
            const double ax = ends[best][0], ay = ends[best][1], bx = ends[best][2], by = ends[best][3];
            const double gx = (bx - ax) / d, gy = (by - ay) / d;
            // The gap itself must follow both directions, which rejects parallel lines lying side
            // by side. For two horizontal strokes, a gap going 10 px right and 10 px down has a
            // cosine of 0.71 and fails.
            if (std::fabs(A.ux * gx + A.uy * gy) < cos20 || std::fabs(B.ux * gx + B.uy * gy) < cos20) continue;
            const int S = std::max(2, static_cast<int>(d));
            int counted = 0, bright = 0, dark = 0;
            for (int m = 0; m <= S; ++m) {
                const double t = static_cast<double>(m) / S;
                const double qx = ax + t * (bx - ax), qy = ay + t * (by - ay);
                const long long cx = std::llround(qx), cy = std::llround(qy);
                // The side samples lie 4 px off the gap line, at right angles to it, and give the
                // background on either side.
                const long long s1x = std::llround(qx - 4 * gy), s1y = std::llround(qy + 4 * gx);
                const long long s2x = std::llround(qx + 4 * gy), s2y = std::llround(qy - 4 * gx);
                // A step with any of its three samples outside the image isn't counted, for or
                // against.
                if (!inside(cx, cy) || !inside(s1x, s1y) || !inside(s2x, s2y)) continue;
                ++counted;
                const double contrast = lum(cx, cy) - (lum(s1x, s1y) + lum(s2x, s2y)) / 2;
                if (contrast >= 2) ++bright;
                if (contrast <= -2) ++dark;
            }
            // At least 60% of the counted steps must differ from the background in the same
            // direction: 13 steps need 8 bright or 8 dark ones. Five of each don't add up to a
            // line.
            if (counted < 2 || 10 * std::max(bright, dark) < 6 * counted) continue;
            // Half the mean thickness of the two fragments, and at least 1: thicknesses 3 and 5
            // give a radius of 2.
            const double r = std::max((A.thick + B.thick) / 4, 1.0);
            const int R = static_cast<int>(std::ceil(r));
            int added = 0;
            for (int m = 0; m <= S; ++m) {
                const double t = static_cast<double>(m) / S;
                const double qx = ax + t * (bx - ax), qy = ay + t * (by - ay);
                const long long ix = static_cast<long long>(qx), iy = static_cast<long long>(qy);
                for (long long y = iy - R; y <= iy + R; ++y)
                    for (long long x = ix - R; x <= ix + R; ++x) {
                        if (!inside(x, y)) continue;
                        // The extra 0.25 widens the disc a little: a radius of 1 takes in pixel
                        // centres up to about 1.12 px away.
                        if ((y - qy) * (y - qy) + (x - qx) * (x - qx) > r * r + 0.25) continue;
                        std::uint8_t& cell = mask[static_cast<std::size_t>(y * width + x)];
                        // Counting only unset cells means overlapping discs don't count a pixel
                        // twice.
                        if (!cell) {
                            cell = 1;
                            ++added;
                        }
                    }
            }
            // A gap already filled, for instance by an earlier pair, adds nothing and isn't
            // counted as a join.
            if (added >= 1) {
                ++pairs;
                px += added;
            }
        }
    }
    return {pairs, px};
}

}  // namespace derodedo::Inpainter
