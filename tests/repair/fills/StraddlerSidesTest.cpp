// A hole across a lit edge on a sky, its fill laid as a model may lay it:
// a blend of the two sides is filled again side by side, the edge straight
// through; a fill that kept the edge, and a hole at a corner, are left.

#include "repair/fills/StraddlerSides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace derodedo::Inpainter {
namespace {

constexpr int W = 96, H = 96;
constexpr double kEdge = 48, kTop = 20;
constexpr double kSky = 160, kTower = 236;

double share(double d) { return std::clamp(d + 0.5, 0.0, 1.0); }

// The sky left of x = 48, the tower right of it below `top`.
double tone(int x, int y, double top) { return kSky + (kTower - kSky) * share(x - kEdge) * share(y - top); }

struct Scene {
    Bytes clean, fill;
    Mask mask;
    std::vector<int> indices, componentOf;
    std::vector<Box> boxes;
};

// A disc round (cx, cy) over the picture, its fill given by `filled`.
template <typename F>
Scene make(double cx, double cy, double top, F filled) {
    Scene s;
    s.clean.assign(W * H * 4, 255);
    s.mask.assign(W * H, 0);
    Box b{W, H, -1, -1, 0};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            const int grain = static_cast<int>((x * 7 + y * 13) % 5) - 2;
            for (int k = 0; k < 3; ++k) s.clean[i * 4 + k] = static_cast<std::uint8_t>(tone(x, y, top) + grain);
            if (std::hypot(x - cx, y - cy) <= 12) {
                s.mask[i] = 1;
                s.indices.push_back(static_cast<int>(i));
                s.componentOf.push_back(0);
                b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y), b.area + 1};
            }
        }
    s.boxes = {b};
    s.fill = s.clean;
    for (int p : s.indices)
        for (int k = 0; k < 3; ++k)
            s.fill[static_cast<std::size_t>(p) * 4 + k] = static_cast<std::uint8_t>(filled(p % W, p / W, top));
    return s;
}

// The worst difference from the clean picture over the hole.
double worstOff(const Scene& s, const Bytes& got) {
    double worst = 0;
    for (int p : s.indices)
        worst = std::max(worst, std::fabs(double(got[static_cast<std::size_t>(p) * 4]) - s.clean[static_cast<std::size_t>(p) * 4]));
    return worst;
}

std::vector<int> refill(const Scene& s, Bytes& out) {
    const std::set<int> straddlers{0};
    return refillBlendedStraddlers(out, nullptr,
                                   {.rgba = s.clean, .width = W, .height = H, .mask = s.mask,
                                    .components = {s.indices, s.componentOf, s.boxes}, .straddlers = straddlers});
}

TEST(StraddlerSides, ABlendAcrossAStraightEdgeIsFilledSideBySide) {
    // The two tones mixed over 8 px either side of the edge: a pale strip.
    const Scene s = make(49, 60, kTop, [](int x, int, double) {
        return kSky + (kTower - kSky) * std::clamp((x - kEdge + 8) / 16.0, 0.0, 1.0);
    });
    Bytes out = s.fill;
    ASSERT_GT(worstOff(s, out), 30);
    EXPECT_EQ(refill(s, out).size(), s.indices.size());
    EXPECT_LT(worstOff(s, out), 8) << "each side's tone up to the edge, the edge where it ran";
}

TEST(StraddlerSides, AFillThatKeptTheEdgeOrAHoleAtACornerIsLeft) {
    struct Case {
        const char* name;
        double cy, top;
        bool blended;
    };
    for (const Case& c : {Case{"the edge kept", 60, kTop, false}, Case{"at the tower's corner", 24, 24, true}}) {
        const bool blended = c.blended;
        const Scene s = make(49, c.cy, c.top, [blended](int x, int y, double top) {
            return blended ? kSky + (kTower - kSky) * std::clamp((x - kEdge + 8) / 16.0, 0.0, 1.0) : tone(x, y, top);
        });
        Bytes out = s.fill;
        EXPECT_TRUE(refill(s, out).empty()) << c.name;
        EXPECT_EQ(out, s.fill) << c.name;
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
