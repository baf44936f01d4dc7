// Corrections of cloned pixels: re-sloping a patch to the film's tilt, and
// giving strayed donor colours the local film's colour differences.

#include "platform/DebugLog.h"
#include "repair/core/Knobs.h"
#include "repair/fills/CloneFills.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace derodedo::Inpainter {
namespace {

// One sample for the plane fit: x and y are offsets from the patch's centroid, in pixels, and v is
// the luma there.
struct Point {
    double x, y, v;
};

// The fitted surface v = a*x + b*y + c, with a and b in levels per pixel. The residuals (sample
// minus plane) keep the order of the points given to fit.
struct Plane {
    double a, b, c;
    std::vector<double> residuals;
};

double det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The matrix with column k replaced by the right-hand side.
void col(const double m[3][3], const double rhs[3], int k, double out[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r][c] = c == k ? rhs[r] : m[r][c];
}

// Least squares through the 3x3 normal equations, solved by Cramer's rule: each coefficient is the
// determinant with its column replaced, over the full one. Gives none for fewer than 12 points, or
// for a determinant near zero, as when the points all lie on one line and the tilt across it is
// undefined.
std::optional<Plane> fit(const std::vector<Point>& pts) {
    if (pts.size() < 12) return std::nullopt;
    double Sxx = 0, Sxy = 0, Sx = 0, Syy = 0, Sy = 0, Sxv = 0, Syv = 0, Sv = 0;
    for (const Point& p : pts) {
        Sxx += p.x * p.x;
        Sxy += p.x * p.y;
        Sx += p.x;
        Syy += p.y * p.y;
        Sy += p.y;
        Sxv += p.x * p.v;
        Syv += p.y * p.v;
        Sv += p.v;
    }
    const double n = static_cast<double>(pts.size());
    const double m[3][3] = {{Sxx, Sxy, Sx}, {Sxy, Syy, Sy}, {Sx, Sy, n}};
    const double rhs[3] = {Sxv, Syv, Sv};
    const double det = det3(m);
    if (std::fabs(det) <= 1e-9) return std::nullopt;
    double t[3][3];
    Plane p;
    col(m, rhs, 0, t);
    p.a = det3(t) / det;
    col(m, rhs, 1, t);
    p.b = det3(t) / det;
    col(m, rhs, 2, t);
    p.c = det3(t) / det;
    p.residuals.reserve(pts.size());
    for (const Point& q : pts) p.residuals.push_back(q.v - (p.c + p.a * q.x + p.b * q.y));
    return p;
}

// Printf-style, so the arguments must match the format's types (a string goes in as c_str()). Text
// past 255 characters is cut off.
std::string fmt(const char* f, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}

}  // namespace

// Each patch is judged by itself: a plane is fitted to the luma of the unmasked film around it in
// `rgba` and another to the patch's own luma in `into`, and the difference of their slopes is
// added to the patch. A pixel must appear only once in a patch, since a second entry would shift
// it again.
void planeMatchCloned(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                      const std::vector<std::vector<int>>& patches, const std::string& label) {
    if (envIs("DERODEDO_CLONE_PLANE", "0")) return;
    std::optional<std::pair<long long, long long>> tracePoint;
    if (auto text = envValue("DERODEDO_CLONE_PLANE_AT")) {
        std::vector<long long> values;
        std::size_t start = 0;
        // The last piece ends at the text's size and sets start one past it, which ends the loop.
        // For "120,45" start goes 0, 4, 7 and the values are 120 and 45.
        while (start <= text->size()) {
            std::size_t comma = text->find(',', start);
            if (comma == std::string::npos) comma = text->size();
            const std::string piece = text->substr(start, comma - start);
            if (!piece.empty())
                if (auto v = parseIntegerText(piece)) values.push_back(*v);
            start = comma + 1;
        }
        if (values.size() == 2) tracePoint = std::make_pair(values[0], values[1]);
    }
    int resloped = 0, pixelTotal = 0;
    double largest = 0;
    for (const auto& patch : patches) {
        if (patch.empty()) continue;
        const int n = static_cast<int>(patch.size());
        int minX = width, minY = height, maxX = -1, maxY = -1;
        for (int p : patch) {
            minX = std::min(minX, p % width);
            maxX = std::max(maxX, p % width);
            minY = std::min(minY, p / width);
            maxY = std::max(maxY, p / width);
        }
        // The test is against the patch's bounding box, so a point inside the box but off the
        // patch traces it too.
        const bool traced = tracePoint && tracePoint->first >= minX && tracePoint->first <= maxX &&
                            tracePoint->second >= minY && tracePoint->second <= maxY;
        if (traced)
            dlog("cloneplane (" + label + ") trace: patch " + std::to_string(n) + " px box " + std::to_string(minX) +
                 "," + std::to_string(minY) + "-" + std::to_string(maxX) + "," + std::to_string(maxY));
        if (n < 12 || n > 1500) continue;
        // With the centroid as origin the correction sums to zero over the patch, so it tilts the
        // patch without shifting its mean level, apart from the skipped and clamped pixels below.
        double cx = 0, cy = 0;
        for (int p : patch) {
            cx += p % width;
            cy += p / width;
        }
        cx /= n;
        cy /= n;
        std::vector<Point> ring, fill;
        // The ring takes every unmasked pixel of the box grown by 8, those between the patch's own
        // pixels included.
        for (int y = std::max(minY - 8, 0); y <= std::min(maxY + 8, height - 1); ++y)
            for (int x = std::max(minX - 8, 0); x <= std::min(maxX + 8, width - 1); ++x) {
                const int p = y * width + x;
                if (mask[static_cast<std::size_t>(p)]) continue;
                ring.push_back({x - cx, y - cy, luma(rgba, p)});
            }
        // Filled in patch order, because the correction loop pairs fill[k] with patch[k].
        for (int p : patch) fill.push_back({p % width - cx, p / width - cy, luma(into, p)});
        const auto ringFit = fit(ring), fillFit = fit(fill);
        if (!ringFit || !fillFit) {
            if (traced) dlog("cloneplane trace: fit failed (ring " + std::to_string(ring.size()) + " px)");
            continue;
        }
        std::vector<double> res = ringFit->residuals;
        std::sort(res.begin(), res.end());
        const std::size_t rn = res.size();
        // The span from the 10th to the 90th percentile, which a few outliers barely move. fit has
        // ensured at least 12 residuals, for which this reads entries 10 and 1.
        const double spread = res[9 * rn / 10] - res[rn / 10];
        if (traced)
            dlog(fmt("cloneplane trace: ring %d px spread %.1f, ring slope (%+.2f,%+.2f), fill slope (%+.2f,%+.2f)",
                     static_cast<int>(rn), spread, ringFit->a, ringFit->b, fillFit->a, fillFit->b));
        // Film this uneven does not follow a plane, so its slope is no guide for the patch.
        if (spread > 48) continue;
        double sx2 = 0, sy2 = 0;
        for (const Point& q : ring) {
            sx2 += q.x * q.x;
            sy2 += q.y * q.y;
        }
        // Standard error of the ring's slope: for normal noise the 10-90 span is 2.56 sigma, and
        // sigma is divided by the root of the squared offsets. The axis with the smaller sum gives
        // the more cautious figure. A spread of 12.8 and a sum of 10000 give 5 / 100 = 0.05.
        const double se = (spread / 2.56) / std::max(std::sqrt(std::min(sx2, sy2)), 1e-6);
        const double dA = ringFit->a - fillFit->a, dB = ringFit->b - fillFit->b;
        const double D = std::sqrt(dA * dA + dB * dB);
        // The difference must be both visible and beyond the noise: at se 0.05 the 0.25 floor
        // decides, at se 0.1 it takes 0.3.
        const bool apply = D >= 0.25 && D >= 3 * se;
        if (traced) dlog(fmt("cloneplane trace: slope diff %.2f/px, se %.3f -> %s", D, se, apply ? "re-sloped" : "left"));
        if (!apply) continue;
        int changed = 0;
        for (std::size_t k = 0; k < patch.size(); ++k) {
            double P = dA * fill[k].x + dB * fill[k].y;
            // Shifts under half a level are left out and not counted. With a slope difference of
            // 0.25 along x, a pixel 1 px from the centre stays and one 4 px away moves by 1 level.
            if (-24 <= P && P < 24 && std::fabs(P) < 0.5) continue;
            P = std::clamp(P, -24.0, 24.0);
            const std::size_t q = static_cast<std::size_t>(patch[k]) * 4;
            // One shift for all three channels keeps the pixel's colour differences, unless a
            // channel hits 0 or 255. Alpha is not touched.
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(into[q + c] + P, 0.0, 255.0);
                into[q + c] = to8(v);
                if (out16) (*out16)[q + c] = to16(v);
            }
            ++changed;
            largest = std::max(largest, std::fabs(P));
        }
        if (changed > 0) {
            ++resloped;
            pixelTotal += changed;
        }
    }
    if (resloped > 0)
        dlog(fmt("cloneplane (%s): %d of %d patches re-sloped to the film, %d px, max %.0f levels", label.c_str(),
                 resloped, static_cast<int>(patches.size()), pixelTotal, largest));
}

// The local colour is the mean of R-G and B-G over nearby film in `rgba`, while the pixels tested
// and rewritten are in `into`, so the order of `comp` does not affect the result. A limit of zero
// or less turns the correction off.
int localizeChroma(const std::vector<int>& comp, Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                   const Mask& mask, const PixelSet& excluded) {
    const double L = cloneChromaLimit();
    if (L <= 0 || comp.empty()) return 0;
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int p : comp) {
        minX = std::min(minX, p % width);
        maxX = std::max(maxX, p % width);
        minY = std::min(minY, p / width);
        maxY = std::max(maxY, p / width);
    }
    // The margin matches the 8 passed to boxSum below; change them together.
    const int rx0 = std::max(minX - 8, 0), rx1 = std::min(maxX + 8, width - 1);
    const int ry0 = std::max(minY - 8, 0), ry1 = std::min(maxY + 8, height - 1);
    const int rw = rx1 - rx0 + 1, rh = ry1 - ry0 + 1;
    const std::size_t rn = static_cast<std::size_t>(rw) * rh;
    std::vector<double> cr(rn, 0), cb(rn, 0), wt(rn, 0);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const int p = (ry0 + y) * width + rx0 + x;
            // A skipped pixel stays zero in all three planes, so it enters neither the sums nor
            // the count they are divided by.
            if (mask[static_cast<std::size_t>(p)] || excluded.count(p)) continue;
            const std::size_t k = static_cast<std::size_t>(y) * rw + x;
            const std::size_t q = static_cast<std::size_t>(p) * 4;
            cr[k] = static_cast<double>(rgba[q]) - rgba[q + 1];
            cb[k] = static_cast<double>(rgba[q + 2]) - rgba[q + 1];
            wt[k] = 1;
        }
    const auto Scr = boxSum(cr, rw, rh, 8), Scb = boxSum(cb, rw, rh, 8), Sw = boxSum(wt, rw, rh, 8);
    int changed = 0;
    for (int p : comp) {
        const std::size_t k = static_cast<std::size_t>(p / width - ry0) * rw + static_cast<std::size_t>(p % width - rx0);
        // Too few film pixels to trust a mean; this also keeps the division below from a zero
        // count.
        if (Sw[k] < 12) continue;
        const double g = Scr[k] / Sw[k], kb = Scb[k] / Sw[k];
        const std::size_t q = static_cast<std::size_t>(p) * 4;
        const double R = into[q], G = into[q + 1], B = into[q + 2];
        if (std::max(std::fabs(R - G - g), std::fabs(B - G - kb)) <= L) continue;
        // Solves for the green value that keeps the luma once R = Y + g and B = Y + kb. A grey 100
        // with g = 20 and kb = -10 gives Y = 95.16, hence about (115, 95, 85), whose luma is again
        // 100. Only clamping can alter it noticeably.
        const double Y = 0.299 * R + 0.587 * G + 0.114 * B - 0.299 * g - 0.114 * kb;
        const double v[3] = {std::clamp(g + Y, 0.0, 255.0), std::clamp(Y, 0.0, 255.0), std::clamp(kb + Y, 0.0, 255.0)};
        for (int c = 0; c < 3; ++c) {
            into[q + c] = to8(v[c]);
            if (out16) (*out16)[q + c] = to16(v[c]);
        }
        ++changed;
    }
    return changed;
}

}  // namespace derodedo::Inpainter
