// Grain across a fill's rim: film grain is correlated from one pixel to the
// next, so a fill whose grain is drawn apart from the film's, however true
// its strength, shows a one-pixel seam where the two meet. Each fill pixel
// beside film gets the film's grain carried over by the film's own
// correlation.

#include "repair/matching/PostPasses.h"

#include "platform/DebugLog.h"
#include "repair/core/ComponentGraph.h"
#include "repair/matching/PassSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

constexpr int kMargin = 6;  // the window: the component's box grown by this

struct RimWindow {
    int x0, y0, w, h;
    bool inside(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
    std::size_t cell(int x, int y) const { return static_cast<std::size_t>(y - y0) * w + (x - x0); }
};

}  // namespace

void rimGrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
              const std::vector<int>& indices, const std::vector<int>& componentOf, const std::vector<Box>& boxes,
              const ComponentSet& skip, const Mask* film) {
    if (!detail::passArgsOk("rimgrain", into, out16, rgba, width, height, mask, indices, &componentOf)) return;
    if (boxes.empty()) return;
    const Mask& exclude = film ? *film : mask;
    const auto members = detail::groupByComponent(indices, componentOf, boxes.size());
    const std::size_t count = std::min(boxes.size(), members.size());
    const std::vector<Box> boxesRun(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(count));
    std::atomic<long long> carried{0};
    forEachComponent(boxesRun, kMargin + 3, width, height, [&](std::size_t c) {
        if (members[c].empty() || skip.count(static_cast<int>(c))) return;
        const Box& b = boxes[c];
        RimWindow win{std::max(b.x0 - kMargin, 0), std::max(b.y0 - kMargin, 0), 0, 0};
        win.w = std::min(b.x1 + kMargin, width - 1) - win.x0 + 1;
        win.h = std::min(b.y1 + kMargin, height - 1) - win.y0 + 1;
        if (win.w < 3 || win.h < 3) return;
        // The smooth picture under the grain: the window blurred once.
        std::vector<double> rgb(static_cast<std::size_t>(win.w) * win.h * 3);
        for (int y = 0; y < win.h; ++y)
            for (int x = 0; x < win.w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    rgb[(static_cast<std::size_t>(y) * win.w + x) * 3 + ch] =
                        into[(static_cast<std::size_t>(win.y0 + y) * width + win.x0 + x) * 4 + ch];
        std::vector<double> base = rgb;
        blurSeparable(base, win.w, win.h);
        const auto isFilm = [&](int x, int y) {
            return !exclude[static_cast<std::size_t>(y) * width + x] && !mask[static_cast<std::size_t>(y) * width + x];
        };
        const auto residual = [&](std::size_t g) {
            return (rgb[g * 3] - base[g * 3] + rgb[g * 3 + 1] - base[g * 3 + 1] + rgb[g * 3 + 2] - base[g * 3 + 2]) / 3;
        };
        // The film's own lag-1 correlation over the window, its residuals
        // clipped at three times their spread (lines and edges are few).
        double s2 = 0;
        long long n2 = 0;
        for (int y = win.y0; y < win.y0 + win.h; ++y)
            for (int x = win.x0; x < win.x0 + win.w; ++x)
                if (isFilm(x, y)) {
                    const double r = residual(win.cell(x, y));
                    s2 += r * r;
                    ++n2;
                }
        if (n2 < 64 || s2 <= 0) return;
        const double clip = 3 * std::sqrt(s2 / static_cast<double>(n2));
        double sum = 0, sumSq = 0;
        for (int y = win.y0; y < win.y0 + win.h; ++y)
            for (int x = win.x0; x < win.x0 + win.w; ++x) {
                if (!isFilm(x, y)) continue;
                const double r = std::clamp(residual(win.cell(x, y)), -clip, clip);
                sumSq += 2 * r * r;
                if (x + 1 < win.x0 + win.w && isFilm(x + 1, y))
                    sum += 2 * r * std::clamp(residual(win.cell(x + 1, y)), -clip, clip);
                if (y + 1 < win.y0 + win.h && isFilm(x, y + 1))
                    sum += 2 * r * std::clamp(residual(win.cell(x, y + 1)), -clip, clip);
            }
        const double rho = std::clamp(sum / std::max(sumSq, 1e-9), 0.0, 0.9);
        if (rho < 0.05) return;
        const double keep = std::sqrt(1 - rho * rho);
        long long here = 0;
        for (int p : members[c]) {
            const int x = p % width, y = p / width;
            if (!win.inside(x, y)) continue;
            double beside[3] = {0, 0, 0};
            int k = 0;
            const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : nb) {
                if (!win.inside(q[0], q[1]) || !isFilm(q[0], q[1])) continue;
                const std::size_t g = win.cell(q[0], q[1]);
                for (int ch = 0; ch < 3; ++ch) beside[ch] += rgb[g * 3 + ch] - base[g * 3 + ch];
                ++k;
            }
            if (k == 0) continue;
            const std::size_t g = win.cell(x, y);
            const std::size_t at = static_cast<std::size_t>(p) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                const double own = rgb[g * 3 + ch] - base[g * 3 + ch];
                const double v = base[g * 3 + ch] + rho * beside[ch] / k + keep * own;
                const double d = v - rgb[g * 3 + ch];
                into[at + ch] = static_cast<std::uint8_t>(detail::roundClamp(into[at + ch] + d, 0, 255));
                if (out16)
                    (*out16)[at + ch] = static_cast<std::uint16_t>(detail::roundClamp((*out16)[at + ch] + 257.0 * d, 0, 65535));
            }
            ++here;
        }
        carried += here;
    });
    if (carried > 0) dlog("rimgrain: " + std::to_string(carried.load()) + " px beside film took on its grain");
}

}  // namespace derodedo::Inpainter
