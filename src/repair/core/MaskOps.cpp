/*
 * Decides which marked pixels stay in a repair mask and grows or joins them. The restore step
 * brings back confident detections that the refined mask lacks, unless the film around them splits
 * into two tones, which it judges from a luma histogram of the unmasked pixels. Other routines
 * keep only the components that contain a seed, widen a mask by a disc, and turn a float plane
 * into a mask. Bridging wraps one component and the live mask in accessors and leaves the joining
 * to a shared helper. Masks are row-major, with nonzero meaning marked.
 */
#include "repair/core/MaskOps.h"

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/core/MaskOpsDetail.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {

// ---- Tonal-step test ----------------------------------------------------------------

bool filmIsStep(const Bytes& rgba, const Mask& mask, int width, int height, int x0, int y0, int x1, int y1, int pad) {
    // The box is widened by pad and cut to the image; masked pixels inside it are left out, so
    // only film is measured.
    const int xa = std::max(0, x0 - pad), xb = std::min(x1 + pad, width - 1);
    const int ya = std::max(0, y0 - pad), yb = std::min(y1 + pad, height - 1);
    int hist[1024] = {};
    long long m = 0;
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x) {
            const int i = y * width + x;
            if (mask[static_cast<std::size_t>(i)]) continue;
            // Bins are a quarter of a level wide: luma 100.3 falls in bin 401, which reads back as
            // its centre, 100.375.
            const int bin = std::clamp(static_cast<int>(std::floor(4.0 * luma(rgba, i))), 0, 1023);
            ++hist[bin];
            ++m;
        }
    // Too few samples to judge count as no step, so restoreSure goes on to restore.
    if (m <= 40) return false;
    auto percentile = [&](double p) {
        // Finds the first bin where the running count passes the threshold. With 200 samples, 5
        // percent gives 10, so the 11th darkest sample decides.
        const long long threshold = static_cast<long long>(std::floor(static_cast<double>(m) * p / 100.0));
        long long run = 0;
        for (int b = 0; b < 1024; ++b) {
            run += hist[b];
            if (run > threshold) return (b + 0.5) / 4.0;
        }
        return 255.0;
    };
    const double lo = percentile(5), hi = percentile(95);
    if (hi - lo < 10) return false;
    // A step leaves the middle half of the tonal range thinly filled. With lo = 60 and hi = 180
    // that is 90 to 150; an even ramp puts about 45 percent of its samples there and fails the 30
    // percent limit, while two separate tones pass it.
    const double q = (hi - lo) / 4.0;
    long long mid = 0;
    for (int b = 0; b < 1024; ++b) {
        const double v = (b + 0.5) / 4.0;
        if (v > lo + q && v < hi - q) mid += hist[b];
    }
    return static_cast<double>(mid) / static_cast<double>(m) <= 0.3;
}

// ---- Sure restore ---------------------------------------------------------------------

int restoreSure(Mask& into, const Mask& detected, const std::vector<float>& prob, float keep, const Bytes& rgba,
                int width, int height) {
    // Empty or mismatched planes restore nothing, which keeps the indexing below within bounds.
    if (width <= 0 || height <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (into.size() != n || detected.size() != n || prob.size() != n || rgba.size() < 4 * n) return 0;
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(detected), width, height);
    if (comps.empty()) return 0;
    int restored = 0, leftAsRefined = 0;
    for (const auto& comp : comps) {
        int sure = 0;
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (int p : comp) {
            if (prob[static_cast<std::size_t>(p)] >= keep) ++sure;
            const int x = p % width, y = p / width;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        // A component needs at least 8 pixels at or above keep; fewer are not enough evidence to
        // overrule the refined mask.
        if (sure < 8) continue;
        // The film is sampled outside into, not outside detected: pixels the refinement dropped
        // count as film, and those restored for earlier components no longer do.
        if (filmIsStep(rgba, into, width, height, x0, y0, x1, y1, 10)) {
            ++leftAsRefined;
            continue;
        }
        for (int p : comp) {
            // Only the confident pixels return, not the whole component, and only newly set ones
            // are counted.
            if (!into[static_cast<std::size_t>(p)] && prob[static_cast<std::size_t>(p)] >= keep) {
                into[static_cast<std::size_t>(p)] = 1;
                ++restored;
            }
        }
    }
    if (leftAsRefined > 0)
        dlog("refine: " + std::to_string(leftAsRefined) + " certain mark(s) on a tonal edge left as refined");
    return restored;
}

// ---- Hysteresis ------------------------------------------------------------------------

Mask keepComponents(const Mask& of, const Mask& containing, int width, int height) {
    // Flood fill over 8-connected neighbours: a component of the first mask survives whole if at
    // least one of its pixels is also set in the second. Seeds outside the first mask have no
    // effect.
    if (of.empty()) return {};
    Mask out(of.size(), 0);
    const std::size_t n = std::min(of.size(), static_cast<std::size_t>(std::max(width, 0)) *
                                                  static_cast<std::size_t>(std::max(height, 0)));
    std::vector<int> stack;
    for (std::size_t i = 0; i < n && i < containing.size(); ++i) {
        if (!of[i] || !containing[i] || out[i]) continue;
        out[i] = 1;
        stack.push_back(static_cast<int>(i));
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % width, y = p / width;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const std::size_t q = static_cast<std::size_t>(ny) * width + nx;
                    if (of[q] && !out[q]) {
                        // Marking a pixel as it is pushed keeps it from entering the stack twice.
                        out[q] = 1;
                        stack.push_back(static_cast<int>(q));
                    }
                }
        }
    }
    return out;
}

// ---- Disc dilation ---------------------------------------------------------------------

namespace {
// For each row offset d, the largest j with j * j + d * d within the squared radius. Radius 3
// gives 3, 2, 2, 0. The integer loops after the square root correct any rounding in it.
std::vector<int> halfWidths(int radius) {
    std::vector<int> hw(static_cast<std::size_t>(radius) + 1);
    for (int d = 0; d <= radius; ++d) {
        const long long r2 = static_cast<long long>(radius) * radius - static_cast<long long>(d) * d;
        long long j = static_cast<long long>(std::sqrt(static_cast<double>(r2)));
        while (j * j > r2) --j;
        while ((j + 1) * (j + 1) <= r2) ++j;
        hw[static_cast<std::size_t>(d)] = static_cast<int>(j);
    }
    return hw;
}
}  // namespace

Mask dilate(const Mask& mask, int width, int height, int radius) {
    if (radius <= 0) return mask;
    // A mask too small for the stated size is returned unchanged, with a log line, rather than
    // read past its end.
    if (width <= 0 || height <= 0 ||
        mask.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        dlog("dilate: REFUSED—mask " + std::to_string(mask.size()) + " px for " + std::to_string(width) + "x" +
             std::to_string(height));
        return mask;
    }
    const std::vector<int> hw = halfWidths(radius);
    // Growth goes into a copy while runs are read from the source; otherwise newly set pixels
    // would grow again.
    Mask out = mask;
    const std::size_t W = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * W;
        int x = 0;
        while (x < width) {
            if (!row[x]) {
                ++x;
                continue;
            }
            // A whole run is widened at once, since the discs of adjacent pixels overlap into one
            // span on every row. A run from 10 to 14 at radius 3 sets 8 to 16 one row away, where
            // the half width is 2.
            const int a = x;
            while (x < width && row[x]) ++x;
            const int b = x - 1;
            for (int yy = std::max(0, y - radius); yy <= std::min(y + radius, height - 1); ++yy) {
                const int h = hw[static_cast<std::size_t>(std::abs(yy - y))];
                std::uint8_t* dst = out.data() + static_cast<std::size_t>(yy) * W;
                std::fill(dst + std::max(0, a - h), dst + std::min(b + h, width - 1) + 1, std::uint8_t{1});
            }
        }
    }
    return out;
}

// Stamps one disc for each marked pixel. The result equals that of dilate, but long runs cost more
// because their discs are written over each other.
Mask dilatePerPixel(const Mask& mask, int width, int height, int radius) {
    if (radius <= 0 || width <= 0 || height <= 0 ||
        mask.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return mask;
    const std::vector<int> hw = halfWidths(radius);
    Mask out = mask;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!mask[static_cast<std::size_t>(y) * width + x]) continue;
            for (int yy = std::max(0, y - radius); yy <= std::min(y + radius, height - 1); ++yy) {
                const int h = hw[static_cast<std::size_t>(std::abs(yy - y))];
                for (int xx = std::max(0, x - h); xx <= std::min(x + h, width - 1); ++xx)
                    out[static_cast<std::size_t>(yy) * width + xx] = 1;
            }
        }
    return out;
}

Mask holeBools(const std::vector<float>& plane) {
    Mask out(plane.size());
    // Only an exact 1.0 counts as hole; a soft value such as 0.99 becomes 0.
    for (std::size_t i = 0; i < plane.size(); ++i) out[i] = plane[i] == 1.0f;
    return out;
}

// ---- Island bridging -------------------------------------------------------------------

int bridgeIslands(Mask& mask, const std::vector<int>& comp, int width, int height) {
    if (comp.empty()) return 0;
    // Membership over the component's box.
    int bx0 = width, by0 = height, bx1 = -1, by1 = -1;
    for (int p : comp) {
        bx0 = std::min(bx0, p % width);
        bx1 = std::max(bx1, p % width);
        by0 = std::min(by0, p / width);
        by1 = std::max(by1, p / width);
    }
    const int bw = bx1 - bx0 + 1;
    // The membership table covers only the component's box, not the image. In a box 10 px wide, a
    // pixel 3 columns and 2 rows in has slot 23.
    std::vector<std::uint8_t> member(static_cast<std::size_t>(bw) * static_cast<std::size_t>(by1 - by0 + 1), 0);
    for (int p : comp) member[static_cast<std::size_t>(p / width - by0) * bw + (p % width - bx0)] = 1;
    // The first accessor tests membership and must check the box, as neighbours may lie outside
    // it. The other two read and set the live mask, so a bridge pixel shows up in later mask tests
    // while membership stays fixed.
    detail::PlaneAccess access{
        [&](int x, int y) {
            return x >= bx0 && x <= bx1 && y >= by0 && y <= by1 &&
                   member[static_cast<std::size_t>(y - by0) * bw + (x - bx0)] != 0;
        },
        [&](int x, int y) { return mask[static_cast<std::size_t>(y) * width + x] != 0; },
        [&](int x, int y) { mask[static_cast<std::size_t>(y) * width + x] = 1; }};
    return detail::bridgeIslandsWith(access, comp, width, height);
}


}  // namespace derodedo::Inpainter
