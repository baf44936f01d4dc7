#include "detection/extras/FaceColour.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace derodedo::CatchlightGuard {
namespace {

// The step of a grid that reads about `samples` of `count` pixels.
int gridStep(long long count, long long samples) {
    return std::max(1, static_cast<int>(std::sqrt(static_cast<double>(count) / static_cast<double>(samples))));
}

int median(std::vector<int>& v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

bool oneTone(std::span<const std::uint8_t> rgba, int width, int height) {
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return true;
    const int step = gridStep(static_cast<long long>(width) * height, 40000);
    std::vector<int> redGreen, greenBlue;
    for (int y = step / 2; y < height; y += step)
        for (int x = step / 2; x < width; x += step) {
            const std::uint8_t* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            redGreen.push_back(int(p[0]) - int(p[1]));
            greenBlue.push_back(int(p[1]) - int(p[2]));
        }
    if (redGreen.empty()) return true;
    std::vector<int> a = redGreen, b = greenBlue;
    const int m1 = median(a), m2 = median(b);
    // A toned print's colour grows with its brightness along one direction
    // (sepia's red over green over blue): what is off that direction is
    // colour of another kind. A grey picture has no direction.
    const double len = std::hypot(double(m1), double(m2));
    // Green over red and blue is grass and leaves, never a print's toning.
    if (len >= kToneSpread && m1 < 0 && m2 > 0) return false;
    const double u1 = len > 0 ? m1 / len : 0, u2 = len > 0 ? m2 / len : 0;
    std::vector<int> off(redGreen.size());
    for (std::size_t i = 0; i < off.size(); ++i)
        off[i] = len < kToneSpread ? std::abs(redGreen[i] - m1) + std::abs(greenBlue[i] - m2)
                                   : int(std::lround(std::abs(redGreen[i] * u2 - greenBlue[i] * u1)));
    return median(off) <= kToneSpread;
}

bool skinAtMiddle(const FaceBox& face, std::span<const std::uint8_t> rgba, int width, int height) {
    const int x0 = std::max(0, int(face.x + 0.25 * face.width));
    const int x1 = std::min(width, int(face.x + 0.75 * face.width));
    const int y0 = std::max(0, int(face.y + 0.25 * face.height));
    const int y1 = std::min(height, int(face.y + 0.75 * face.height));
    if (x1 <= x0 || y1 <= y0 || rgba.size() < std::size_t(width) * std::size_t(height) * 4) return true;
    const int step = gridStep(static_cast<long long>(x1 - x0) * (y1 - y0), 2500);
    std::vector<int> r, g, b;
    for (int y = y0; y < y1; y += step)
        for (int x = x0; x < x1; x += step) {
            const std::uint8_t* p = rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            r.push_back(p[0]), g.push_back(p[1]), b.push_back(p[2]);
        }
    const int R = median(r), G = median(g), B = median(b);
    return R - G >= kRedOverGreen && R - B >= kRedOverBlue && B - G <= kBlueOverGreen &&
           B >= kLeastBlueShare * R;
}

}  // namespace derodedo::CatchlightGuard
