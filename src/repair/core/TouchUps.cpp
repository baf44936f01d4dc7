#include "repair/core/TouchUps.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace derodedo::Inpainter {
namespace {

// How much of the step from scan to fill a touch-up value leaves to be made:
// all of it where the touch-up sits at the scan's level, none where it holds
// 90 % or more of clean film, and a ramp between so that no new edge comes
// of the rule itself.
double stillToMake(double kept) {
    if (kept >= 0.9) return 0;
    if (kept <= 0.6) return 1 - std::max(kept, 0.0);
    return 0.4 * (0.9 - kept) / 0.3;
}

// Whether the scan at pixel p stands out of the film around it (a mark):
// its level lies more than 8 levels outside the range of the unmarked scan
// within 6 px (about a period of fine picture texture, so that texture is not
// taken for a mark). Unknown (false) with fewer than 24 such pixels near.
bool scanHoldsAMark(const Bytes& scan, const Mask& mask, int width, int height, std::int64_t p) {
    const int x = static_cast<int>(p % width), y = static_cast<int>(p / width);
    const auto level = [&](std::size_t q) { return (double(scan[q * 4]) + scan[q * 4 + 1] + scan[q * 4 + 2]) / 3; };
    double lo = 256, hi = -1;
    int n = 0;
    for (int yy = std::max(y - 6, 0); yy <= std::min(y + 6, height - 1); ++yy)
        for (int xx = std::max(x - 6, 0); xx <= std::min(x + 6, width - 1); ++xx) {
            const std::size_t q = static_cast<std::size_t>(yy) * width + xx;
            if (mask[q]) continue;
            lo = std::min(lo, level(q));
            hi = std::max(hi, level(q));
            ++n;
        }
    if (n < 24) return false;
    const double own = level(static_cast<std::size_t>(p));
    return own < lo - 8 || own > hi + 8;
}

// One entry's three samples against the scan's and the fill's, all in the
// same units; `least` is the smallest step from scan to fill that counts.
template <typename Sample>
bool settle(std::array<Sample*, 3> v, std::array<double, 3> scan, std::array<double, 3> fill, double least, double top) {
    const double s = (scan[0] + scan[1] + scan[2]) / 3, f = (fill[0] + fill[1] + fill[2]) / 3;
    const double step = f - s;
    if (std::fabs(step) < least) return false;
    const double mine = (static_cast<double>(*v[0]) + *v[1] + *v[2]) / 3;
    const double share = stillToMake((mine - s) / step);
    if (share <= 0) return false;
    for (std::size_t c = 0; c < 3; ++c)
        *v[c] = static_cast<Sample>(std::clamp(std::round(*v[c] + share * (fill[c] - scan[c])), 0.0, top));
    return true;
}

}  // namespace

RepairPixelPatch settleTouchUps(const RepairPixelPatch& touchUps, const Bytes& scan, const Words* scan16,
                                const Bytes& fill, const Words* fill16, const Mask& mask, int width, int height,
                                std::span<const std::uint8_t> userMask) {
    RepairPixelPatch out = touchUps;
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    if (n <= 0 || scan.size() < static_cast<std::size_t>(4 * n) || fill.size() < static_cast<std::size_t>(4 * n) ||
        mask.size() < static_cast<std::size_t>(n))
        return out;
    const bool deep = scan16 && fill16 && scan16->size() >= static_cast<std::size_t>(4 * n) &&
                      fill16->size() >= static_cast<std::size_t>(4 * n);
    const bool hand = userMask.size() >= static_cast<std::size_t>(n);
    // Where the user painted, the touch-up is the stroke's own heal.
    const auto painted = [&](std::int64_t i) { return hand && userMask[static_cast<std::size_t>(i)] == 1; };
    int settled = 0;
    for (auto& e : out.p8) {
        if (e.index < 0 || e.index >= n || !mask[static_cast<std::size_t>(e.index)] || painted(e.index) ||
            !scanHoldsAMark(scan, mask, width, height, e.index))
            continue;
        const std::size_t k = static_cast<std::size_t>(e.index) * 4;
        settled += settle<std::uint8_t>({&e.r, &e.g, &e.b}, {double(scan[k]), double(scan[k + 1]), double(scan[k + 2])},
                                        {double(fill[k]), double(fill[k + 1]), double(fill[k + 2])}, 6, 255);
    }
    for (auto& e : out.p16) {
        if (e.index < 0 || e.index >= n || !mask[static_cast<std::size_t>(e.index)] || painted(e.index) ||
            !scanHoldsAMark(scan, mask, width, height, e.index))
            continue;
        const std::size_t k = static_cast<std::size_t>(e.index) * 4;
        std::array<double, 3> s{}, f{};
        for (std::size_t c = 0; c < 3; ++c) {
            s[c] = deep ? (*scan16)[k + c] : 257.0 * scan[k + c];
            f[c] = deep ? (*fill16)[k + c] : 257.0 * fill[k + c];
        }
        settled += settle<std::uint16_t>({&e.r, &e.g, &e.b}, s, f, 6 * 257.0, 65535);
    }
    if (settled > 0)
        dlog("touchups: " + std::to_string(settled) +
             " px of hand fixes over marks the fresh fill repaired had the mark beneath them taken out");
    return out;
}

}  // namespace derodedo::Inpainter
