#include "repair/matching/PostPasses.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// Film at 120 whose grain (4 levels) is correlated over a pixel or so, as
// film's is; a disc refilled at 120 with grain of the same kind drawn apart.
struct RimScene {
    int w = 96, h = 96;
    Bytes scan, into;
    Words into16;
    Mask mask;
};

std::vector<float> correlatedGrain(int w, int h, std::uint32_t seed) {
    std::vector<float> g(static_cast<std::size_t>(w) * h);
    std::uint32_t state = seed;
    for (float& v : g) {
        double s = 0;
        for (int k = 0; k < 4; ++k) {
            state = state * 1664525u + 1013904223u;
            s += (state >> 8) / 16777216.0;
        }
        v = static_cast<float>((s - 2.0) * std::sqrt(3.0));
    }
    blurGaussianF(g, w, h, 0.8f);
    double sum2 = 0;
    for (float v : g) sum2 += double(v) * v;
    const double scale = 4 / std::sqrt(sum2 / g.size());
    for (float& v : g) v = static_cast<float>(v * scale);
    return g;
}

RimScene rimScene() {
    RimScene r;
    const std::vector<float> film = correlatedGrain(r.w, r.h, 3), fill = correlatedGrain(r.w, r.h, 77);
    r.scan.assign(static_cast<std::size_t>(r.w) * r.h * 4, 255);
    r.mask.assign(static_cast<std::size_t>(r.w) * r.h, 0);
    r.into = r.scan;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * r.w + x;
            const bool hole = (x - 48) * (x - 48) + (y - 48) * (y - 48) <= 144;
            r.mask[p] = hole;
            const auto v = static_cast<std::uint8_t>(std::lround(120 + film[p]));
            const auto f = static_cast<std::uint8_t>(std::lround(120 + fill[p]));
            for (int c = 0; c < 3; ++c) {
                r.scan[p * 4 + c] = hole ? 20 : v;
                r.into[p * 4 + c] = hole ? f : v;
            }
        }
    r.into16.resize(r.into.size());
    for (std::size_t i = 0; i < r.into.size(); ++i) r.into16[i] = static_cast<std::uint16_t>(r.into[i] * 257);
    return r;
}

// The energy of luma steps across the fill's boundary over that of steps
// between film pixels 3 and 4 px further out the same way (1: no seam).
double seam(const RimScene& r) {
    double across = 0, beside = 0;
    for (int y = 4; y < r.h - 4; ++y)
        for (int x = 4; x < r.w - 4; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * r.w + x;
            if (!r.mask[p]) continue;
            const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : dirs) {
                const std::size_t q = p + d[1] * r.w + d[0];
                if (r.mask[q]) continue;
                const std::size_t a = p + 3 * (d[1] * r.w + d[0]), b = p + 4 * (d[1] * r.w + d[0]);
                const double e = luma(r.into, static_cast<int>(p)) - luma(r.into, static_cast<int>(q));
                const double f = luma(r.into, static_cast<int>(a)) - luma(r.into, static_cast<int>(b));
                across += e * e;
                beside += f * f;
            }
        }
    return across / beside;
}

double fillMean(const RimScene& r) {
    double sum = 0;
    int n = 0;
    for (std::size_t p = 0; p < r.mask.size(); ++p)
        if (r.mask[p]) sum += luma(r.into, static_cast<int>(p)), ++n;
    return sum / n;
}

// Grain drawn apart from the film's meets it with a seam of its own; carried
// across the rim by the film's correlation, it does not, and the fill keeps
// its tone and its grain.
TEST(RimGrain, TheFillsGrainMeetsTheFilmsWithoutASeam) {
    RimScene r = rimScene();
    const double before = seam(r), mean = fillMean(r);
    ASSERT_GT(before, 1.3);
    const auto h = testing::holesOf(r.mask, r.w);
    const double grain = testing::grainOf(r.into, r.w, r.h, h.indices);
    rimGrain(r.into, &r.into16, r.scan, r.w, r.h, r.mask, {h.indices, h.componentOf, h.boxes}, {}, nullptr);
    EXPECT_LT(seam(r), 1.15);
    EXPECT_NEAR(fillMean(r), mean, 0.5);
    EXPECT_GT(testing::grainOf(r.into, r.w, r.h, h.indices), 0.9 * grain);
    for (std::size_t p = 0; p < r.mask.size(); ++p) {
        if (r.mask[p]) {
            ASSERT_NEAR(r.into16[p * 4] / 257.0, r.into[p * 4], 1.0);
        }
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
