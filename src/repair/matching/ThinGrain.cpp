// Thin-fill grain transplant: every pixel of a thin, elongated fill takes the
// grain (deviation from the local 5 × 5 mean) of a film pixel a little way
// off to the side of the fill, added to its own local mean.

#include "heal/LintRoller.h"
#include "platform/DebugLog.h"
#include "repair/matching/PassSupport.h"
#include "repair/matching/PostPasses.h"

#include <cmath>

namespace derodedo::Inpainter {

// Splits the mask into connected components, keeps the thin, long ones by their second moments,
// and gives each of their pixels grain from across the long axis. Returns the number of pixels
// rewritten, not of components; 0 also when the buffers are refused.
int thinGrainTransplant(Bytes& out, Words* out16, int width, int height, const Mask& mask,
                        const std::vector<int>& /*indices*/, const std::vector<int>& /*componentOf*/, int /*count*/) {
    const std::size_t n = detail::pixelCount(width, height);
    if (n == 0 || out.size() != 4 * n || mask.size() != n || (out16 && out16->size() != 4 * n)) {
        dlog("thingrain: REFUSED—buffers do not hold the " + std::to_string(width) + "x" + std::to_string(height) +
             " frame");
        return 0;
    }
    const auto comps = LintRoller::components(std::span<const std::uint8_t>(mask), width, height);
    // Reads the 16-bit plane when there is one, so the values gathered below are on a 0 to 65535
    // scale then and 0 to 255 otherwise; the writing loop must clamp to the same scale.
    auto sample = [&](int p, int c) -> double {
        const std::size_t k = static_cast<std::size_t>(p) * 4 + static_cast<std::size_t>(c);
        return out16 ? (*out16)[k] : out[k];
    };
    // New values are gathered first and written at the end, so every read
    // sees the image as it was when the call began.
    struct Write {
        int p;
        double v[3];
    };
    std::vector<Write> writes;
    int under30 = 0, notElongated = 0, shortCount = 0, tooWide = 0, taken = 0;
    for (const auto& comp : comps) {
        const double cnt = static_cast<double>(comp.size());
        if (comp.size() < 30) {
            ++under30;
            continue;
        }
        double mx = 0, my = 0;
        for (int p : comp) {
            mx += p % width;
            my += p / width;
        }
        mx /= cnt;
        my /= cnt;
        double sxx = 0, syy = 0, sxy = 0;
        for (int p : comp) {
            const double dx = p % width - mx, dy = p / width - my;
            sxx += dx * dx;
            syy += dy * dy;
            sxy += dx * dy;
        }
        sxx /= cnt;
        syy /= cnt;
        sxy /= cnt;
        // The eigenvalues of the 2 × 2 covariance matrix: l1 is the variance along the component's
        // long axis, l2 across it. Rounding can push the term under the root just below zero,
        // hence the max.
        const double half = (sxx + syy) / 2;
        const double root = std::sqrt(std::max((sxx + syy) * (sxx + syy) / 4 - (sxx * syy - sxy * sxy), 0.0));
        const double l1 = half + root, l2 = half - root;
        // The floor keeps the division defined for a straight line one pixel wide, whose l2 is 0.
        if (std::sqrt(l1 / std::max(l2, 0.000000001)) < 4) {
            ++notElongated;
            continue;
        }
        // Four standard deviations stand for the length, a little over the true one: a straight
        // run of 100 pixels has a variance of 833, so L is about 115. Then cnt / L is the mean
        // width, here 0.87.
        const double L = 4 * std::sqrt(l1);
        if (L < 30) {
            ++shortCount;
            continue;
        }
        if (cnt / L > 10) {
            ++tooWide;
            continue;
        }
        ++taken;
        // The angle of the long axis, so (-s, c) is the unit normal. G steps along it by half the
        // mean width plus 3 pixels; for a horizontal line theta is 0 and the first source tried
        // lies G rows below, the second G rows above.
        const double theta = std::atan2(2 * sxy, sxx - syy) / 2;
        const double G = (cnt / L) * 0.5 + 3;
        const double s = std::sin(theta), c = std::cos(theta);
        auto usable = [&](double fx, double fy) {
            // The two-pixel border keeps the source's 5 × 5 window inside the frame, which is why
            // srcSum is read without bounds checks and divided by a fixed 25.
            if (fx < 2 || fy < 2 || fx > width - 3 || fy > height - 3) return -1;
            const int q = static_cast<int>(fy) * width + static_cast<int>(fx);
            return mask[static_cast<std::size_t>(q)] ? -1 : q;
        };
        for (int p : comp) {
            const int x = p % width, y = p / width;
            int src = usable(std::round(x - G * s), std::round(y + G * c));
            if (src < 0) src = usable(std::round(x + G * s), std::round(y - G * c));
            // With neither side usable the pixel keeps its fill and is not counted.
            if (src < 0) continue;
            const int sx = src % width, sy = src / width;
            Write w{p, {0, 0, 0}};
            for (int ch = 0; ch < 3; ++ch) {
                double srcSum = 0, dstSum = 0;
                int dstN = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        srcSum += sample((sy + dy) * width + sx + dx, ch);
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                        dstSum += sample(yy * width + xx, ch);
                        ++dstN;
                    }
                const double dstMean = dstN > 1 ? dstSum / dstN : dstSum;
                // A source of 130 in surroundings of mean 125 carries +5; on a fill whose local
                // mean is 90 the pixel becomes 95.
                w.v[ch] = sample(src, ch) - srcSum / 25 + dstMean;
            }
            writes.push_back(w);
        }
    }
    for (const Write& w : writes) {
        const std::size_t k = static_cast<std::size_t>(w.p) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            if (out16) {
                const auto v16 = static_cast<std::uint16_t>(detail::roundClamp(w.v[ch], 0, 65535));
                (*out16)[k + ch] = v16;
                // The 8-bit value is the high byte of the 16-bit one, which keeps both planes in
                // step.
                out[k + ch] = static_cast<std::uint8_t>(v16 >> 8);
            } else {
                out[k + ch] = static_cast<std::uint8_t>(detail::roundClamp(w.v[ch], 0, 255));
            }
        }
    }
    dlog("thingrain: " + std::to_string(comps.size()) + " comps; took " + std::to_string(taken) + "; under 30 px " +
         std::to_string(under30) + ", not elongated " + std::to_string(notElongated) + ", short " +
         std::to_string(shortCount) + ", too wide " + std::to_string(tooWide));
    return static_cast<int>(writes.size());
}

}  // namespace derodedo::Inpainter
