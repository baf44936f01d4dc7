#include "heal/LintRoller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace derodedo;

namespace {

// A departure plane of 80 × 60 drawn by `departs`, the seeds where it
// departs past `at` inside the box x 30…50, y 20…40 (what a stroke covers),
// and the compact objects found among them with a contrast of 100.
struct Scene {
    static constexpr int w = 80, h = 60;
    std::vector<float> plane;
    std::vector<int> seeds;
    Scene(const std::function<double(int, int)>& departs, double at) : plane(static_cast<std::size_t>(w) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                plane[static_cast<std::size_t>(y) * w + x] = static_cast<float>(departs(x, y));
                if (x >= 30 && x <= 50 && y >= 20 && y <= 40 && departs(x, y) > at) seeds.push_back(y * w + x);
            }
    }
    std::vector<std::vector<int>> objects() const {
        const LintRoller::Departures d{.plane = plane, .width = w, .height = h};
        return LintRoller::compactObjects(d, seeds, 100, 6);
    }
};

double disc(int x, int y, double cx, double cy, double r, double level) {
    return std::hypot(x - cx, y - cy) <= r ? level : 0.0;
}

}  // namespace

// A blot is found whole, also where it runs on past the seeds; a line that
// runs on past them is not, nor is the soft top of a line that swells; a
// blot that touches a line standing out less than it is found by its core.
TEST(CompactObjects, SpecksAreFoundAndLinesAndRisesAreNot) {
    struct Case {
        const char* name;
        std::function<double(int, int)> departs;
        bool found;
        double cx = 40, cy = 30, r = 0;  // the object that must be found, within a pixel
    };
    const auto blot = [](int x, int y) { return disc(x, y, 40, 30, 7, 100); };
    const auto offBlot = [](int x, int y) { return disc(x, y, 50, 30, 8, 100); };  // half outside the seeds
    const auto line = [](int, int y) { return std::abs(y - 30) <= 1 ? 70.0 : 0.0; };
    const auto blotOnLine = [](int x, int y) {
        return std::max(disc(x, y, 40, 34, 6, 100), std::abs(y - 27) <= 1 ? 70.0 : 0.0);
    };
    // A line whose top swells softly where the seeds are: the glow on a blade.
    const auto swell = [](int x, int y) {
        return std::abs(y - 30) <= 2 ? 70 + 30 * std::exp(-((x - 40) * (x - 40)) / 50.0) : 0.0;
    };
    const Case cases[] = {
        {"blot", blot, true, 40, 30, 7},
        {"blot the seeds cover in part", offBlot, true, 50, 30, 8},
        {"line", line, false},
        {"blot touching a line", blotOnLine, true, 40, 34, 6},
        {"line that swells", swell, false},
    };
    for (const Case& c : cases) {
        const Scene s(c.departs, 50);
        const auto objects = s.objects();
        if (!c.found) {
            EXPECT_TRUE(objects.empty()) << c.name << ": " << objects.size() << " found";
            continue;
        }
        ASSERT_EQ(objects.size(), 1u) << c.name;
        int outside = 0, inside = 0;
        for (int p : objects[0]) {
            const double d = std::hypot(p % Scene::w - c.cx, p / Scene::w - c.cy);
            outside += d > c.r + 1;
        }
        for (int y = 0; y < Scene::h; ++y)
            for (int x = 0; x < Scene::w; ++x) inside += std::hypot(x - c.cx, y - c.cy) <= c.r - 1;
        EXPECT_EQ(outside, 0) << c.name;
        EXPECT_GE(static_cast<int>(objects[0].size()), inside) << c.name;
    }
}
