// The polarity of the marks a detection found on a picture: dust and fibres
// block light, so on one film they all stand out the same way (dark on a
// slide, bright on a scanned negative), whatever the picture does.

#include "heal/LintRoller.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace derodedo::LintRoller {
namespace {

// Only speck-like marks vote: small and compact. Long thin marks (hairs,
// scratches, and the picture's own thin lines that a detector takes for
// them) say less about the film than about the picture.
constexpr std::size_t kSmallest = 3, kLargest = 400;
constexpr double kMostElongated = 3;
constexpr int kRing = 3;
constexpr double kApart = 8;

double lumaAt(std::span<const std::uint8_t> rgba, std::size_t p) {
    return 0.299 * rgba[p * 4] + 0.587 * rgba[p * 4 + 1] + 0.114 * rgba[p * 4 + 2];
}

}  // namespace

int markPolarity(std::span<const std::uint8_t> rgba, int width, int height, std::span<const float> prob,
                 float threshold, Window window) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    if (n == 0 || prob.size() < n || rgba.size() < n * 4) return 0;
    const int x0 = std::max(window.x0, 0), y0 = std::max(window.y0, 0);
    const int x1 = std::min(window.x1, width - 1), y1 = std::min(window.y1, height - 1);
    if (x1 < x0 || y1 < y0) return 0;
    const int ww = x1 - x0 + 1, wh = y1 - y0 + 1;
    const auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    std::vector<std::uint8_t> marked(static_cast<std::size_t>(ww) * wh, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) marked[static_cast<std::size_t>(y - y0) * ww + (x - x0)] = prob[at(x, y)] > threshold;
    int dark = 0, bright = 0;
    std::vector<double> ring;
    for (const auto& comp : components(std::span<const std::uint8_t>(marked), ww, wh)) {
        if (comp.size() < kSmallest || comp.size() > kLargest) continue;
        int bx0 = ww, by0 = wh, bx1 = -1, by1 = -1;
        double sum = 0;
        for (int l : comp) {
            const int x = l % ww, y = l / ww;
            bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
            sum += lumaAt(rgba, at(x0 + x, y0 + y));
        }
        if (componentElongation(comp, ww) > kMostElongated) continue;
        ring.clear();
        for (int y = std::max(0, by0 - kRing); y <= std::min(wh - 1, by1 + kRing); ++y)
            for (int x = std::max(0, bx0 - kRing); x <= std::min(ww - 1, bx1 + kRing); ++x)
                if (!marked[static_cast<std::size_t>(y) * ww + x]) ring.push_back(lumaAt(rgba, at(x0 + x, y0 + y)));
        if (ring.size() < 8) continue;
        std::nth_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2), ring.end());
        const double apart = sum / static_cast<double>(comp.size()) - ring[ring.size() / 2];
        if (apart <= -kApart) ++dark;
        if (apart >= kApart) ++bright;
    }
    const int votes = dark + bright;
    if (votes < 3) return 0;
    if (4 * dark >= 3 * votes) return -1;
    if (4 * bright >= 3 * votes) return 1;
    return 0;
}

}  // namespace derodedo::LintRoller
