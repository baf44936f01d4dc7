#include "heal/LintRoller.h"

#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace derodedo::LintRoller {
namespace {

using testing::Film;

// Grainy film, a round loop of radius 40 in a 100 × 100 crop at (50, 40),
// and optionally dark specks inside it.
struct Loop {
    Film film = testing::flatFilm(220, 200, 140, 3, 77);
    int x0 = 50, y0 = 40, cw = 100, ch = 100;
    std::vector<std::uint8_t> region = std::vector<std::uint8_t>(100 * 100, 0);
    Loop() {
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                if ((x - 50) * (x - 50) + (y - 50) * (y - 50) <= 40 * 40) region[static_cast<std::size_t>(y * cw + x)] = 1;
    }
    // A dark speck of radius r centred at crop (cx, cy); returns its scan indices.
    std::vector<int> speck(int cx, int cy, int r, double grey) {
        std::vector<int> px;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                    film.paint(x0 + x, y0 + y, grey);
                    px.push_back(film.at(x0 + x, y0 + y));
                }
        return px;
    }
    std::optional<Found> find(bool single, Sweep* sweep = nullptr, const ShouldContinue& go = {}) const {
        return LintRoller::find(film.rgba, film.w, x0, y0, cw, ch, region,
                                {.singleTarget = single, .shouldContinue = go, .sweep = sweep});
    }
};

TEST(SpeckFinder, ChoosesTheSpeckInATightLoop) {
    Loop loop;
    const std::vector<int> speck = loop.speck(48, 53, 3, 90);
    const auto found = loop.find(true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->count, 1);
    EXPECT_GE(found->sigma, 4.0);
    int covered = 0;
    for (int p : speck) covered += std::binary_search(found->indices.begin(), found->indices.end(), p);
    EXPECT_GE(covered, static_cast<int>(speck.size()) * 3 / 4);
    EXPECT_LE(found->indices.size(), speck.size() * 3);
    EXPECT_TRUE(std::is_sorted(found->indices.begin(), found->indices.end()));
    // Same loop, same answer.
    const auto again = loop.find(true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->indices, found->indices);
}

TEST(SpeckFinder, RefusesGrain) {
    Loop loop;
    EXPECT_FALSE(loop.find(true));
    Sweep sweep;
    EXPECT_FALSE(loop.find(false, &sweep));
    EXPECT_FALSE(sweep.hitSizeCeiling());
}

TEST(SpeckFinder, AWideSweepKeepsEveryMark) {
    Loop loop;
    loop.speck(35, 40, 3, 80);
    loop.speck(65, 62, 2, 80);
    const auto found = loop.find(false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->count, 2);
}

// A wide loop drawn around a dark speck, with a brighter streak of the
// picture running through the loop and out: the speck is what was circled.
// The streak holds more pixels than the speck, yet neither wins the vote
// (only seeds the loop encloses vote) nor is kept (the other polarity
// running past the loop is the picture's).
TEST(SpeckFinder, AWideSweepKeepsWhatTheLoopEnclosesNotWhatRunsThroughIt) {
    Loop loop;
    const std::vector<int> dark = loop.speck(35, 40, 2, 70);
    std::vector<int> streak;
    for (int y = 0; y < loop.ch; ++y)
        for (int x = 60; x <= 61; ++x) {
            loop.film.paint(loop.x0 + x, loop.y0 + y, 230);
            streak.push_back(loop.film.at(loop.x0 + x, loop.y0 + y));
        }
    auto holds = [](const Found& f, const std::vector<int>& px) {
        int n = 0;
        for (int p : px) n += std::binary_search(f.indices.begin(), f.indices.end(), p);
        return n;
    };
    const auto kept = loop.find(false);
    ASSERT_TRUE(kept);
    EXPECT_GE(holds(*kept, dark), static_cast<int>(dark.size()) / 2);
    EXPECT_EQ(holds(*kept, streak), 0);
}

TEST(SpeckFinder, RefusalsAndCancellation) {
    Loop loop;
    loop.speck(48, 53, 3, 90);
    EXPECT_FALSE(LintRoller::find(loop.film.rgba, loop.film.w, 0, 0, 8, 100, std::vector<std::uint8_t>(800, 1),
                                  {.singleTarget = true}));
    EXPECT_FALSE(LintRoller::find(loop.film.rgba, loop.film.w, 0, 0, 100, 8, std::vector<std::uint8_t>(800, 1),
                                  {.singleTarget = true}));
    EXPECT_FALSE(LintRoller::find(loop.film.rgba, loop.film.w, 0, 0, 9, 9, std::vector<std::uint8_t>(81, 0),
                                  {.singleTarget = true}));
    // A crop that does not lie in the scan is refused, not read.
    EXPECT_FALSE(
        LintRoller::find(loop.film.rgba, loop.film.w, 200, 150, 100, 100, loop.region, {.singleTarget = true}));
    int asked = 0;
    EXPECT_FALSE(loop.find(true, nullptr, [&] { return ++asked > 1; }));
    EXPECT_EQ(asked, 1);
}

TEST(SpeckFinder, AMarkWiderThanTheWindowIsReportedOnTheSweep) {
    // A broad flat-bottomed blot with a soft rim: against a 15 px median
    // background nothing clears the gate, but a 60 px window sees it.
    Loop loop;
    for (int y = 0; y < loop.ch; ++y)
        for (int x = 0; x < loop.cw; ++x) {
            const double d = std::sqrt((x - 50.0) * (x - 50.0) + (y - 50.0) * (y - 50.0));
            const double depth = 35 * std::clamp((25 - d) / 7, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                auto& v = loop.film.ch(loop.x0 + x, loop.y0 + y, c);
                v = static_cast<std::uint8_t>(std::round(v - depth));
            }
        }
    Sweep sweep;
    EXPECT_FALSE(loop.find(false, &sweep));
    EXPECT_TRUE(sweep.hitSizeCeiling());
}

TEST(SpeckStatistics, BlurMadAndMesh) {
    const std::vector<float> flat(30 * 20, 7.0f);
    for (float v : blur(flat, 30, 20, 0.5)) EXPECT_NEAR(v, 7.0f, 1e-5f);
    std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_FLOAT_EQ(mad(values, std::vector<std::uint8_t>(10, 1)), 3 * 1.4826f);
    EXPECT_EQ(mad(values, std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}), 1.0f);
    std::vector<float> nine{5, 5, 5, 5, 5, 5, 5, 5, 9};
    EXPECT_EQ(mad(nine, std::vector<std::uint8_t>(9, 1)), 0.0f);
    // A 64 × 64 plane, cell 32: a 2 × 2 mesh; the floor holds everywhere.
    std::vector<float> plane(64 * 64);
    Inpainter::SeededRNG rng(3);
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const float amp = (i % 64) < 32 ? 1.0f : 6.0f;
        plane[i] = amp * (static_cast<float>(rng.next() >> 40) / 16777216.0f - 0.5f);
    }
    const std::vector<std::uint8_t> all(plane.size(), 1);
    const auto mesh = meshMAD(plane, all, 64, 64, 32, 0.3f);
    EXPECT_LT(mesh[32 * 64 + 2], mesh[32 * 64 + 61]);
    for (float v : mesh) EXPECT_GE(v, 0.3f);
    const auto stopped = meshMAD(plane, all, 64, 64, 32, 0.3f, [] { return false; });
    const float global = std::max(0.3f, mad(plane, all));
    for (float v : stopped) EXPECT_EQ(v, global);
}

}  // namespace
}  // namespace derodedo::LintRoller
