#include "repair/core/TouchUps.h"

#include "platform/DebugLog.h"
#include "repair/core/RepairMask.h"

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

std::int64_t layTouchUps(const RepairPixelPatch& touchUps, Bytes& rgba, Words* rgba16, int width, int height) {
    const std::int64_t n = static_cast<std::int64_t>(width) * height;
    const auto fits = [n](std::int64_t i, std::size_t size) {
        return i >= 0 && i < n && static_cast<std::size_t>(4 * i + 2) < size;
    };
    std::int64_t count = 0;
    for (const auto& e : touchUps.p8)
        if (fits(e.index, rgba.size())) {
            const std::size_t k = static_cast<std::size_t>(e.index) * 4;
            rgba[k] = e.r, rgba[k + 1] = e.g, rgba[k + 2] = e.b;
            ++count;
        }
    if (rgba16)
        for (const auto& e : touchUps.p16)
            if (fits(e.index, rgba16->size()) && fits(e.index, rgba.size())) {
                const std::size_t k = static_cast<std::size_t>(e.index) * 4;
                (*rgba16)[k] = e.r, (*rgba16)[k + 1] = e.g, (*rgba16)[k + 2] = e.b;
                rgba[k] = static_cast<std::uint8_t>(e.r >> 8);
                rgba[k + 1] = static_cast<std::uint8_t>(e.g >> 8);
                rgba[k + 2] = static_cast<std::uint8_t>(e.b >> 8);
                ++count;
            }
    return count;
}

std::optional<HealedGround> healedGround(const RepairPixelPatch& touchUps, const Bytes& scan, const Words* scan16,
                                         const std::vector<std::uint8_t>* user, int width, int height) {
    const std::int64_t n = width > 0 && height > 0 ? static_cast<std::int64_t>(width) * height : 0;
    if (touchUps.isEmpty() || n == 0 || scan.size() != static_cast<std::size_t>(4 * n) ||
        (scan16 && scan16->size() != static_cast<std::size_t>(4 * n)))
        return std::nullopt;
    HealedGround g;
    g.rgba = scan;
    if (scan16) g.rgba16 = *scan16;
    layTouchUps(touchUps, g.rgba, g.rgba16 ? &*g.rgba16 : nullptr, width, height);
    if (user && user->size() == static_cast<std::size_t>(n)) {
        g.user = *user;
        const auto heal = [&](std::int64_t i) {
            if (i < 0 || i >= n) return;
            std::uint8_t& mark = g.user[static_cast<std::size_t>(i)];
            if (mark == userBrushed) mark = userErased, ++g.healed;
        };
        for (const auto& e : touchUps.p8) heal(e.index);
        for (const auto& e : touchUps.p16) heal(e.index);
    }
    if (g.healed > 0)
        dlog("touchups: " + std::to_string(g.healed) +
             " hand-marked px healed by hand are kept as picture; the fresh fill reads the hand heals as ground");
    return g;
}

}  // namespace derodedo::Inpainter
