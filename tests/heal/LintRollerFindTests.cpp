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

// ---- Blots and hairs the residuals alone cannot tell ----------------------------------------

// Foliage: leaves of many tones, each with veins, close together over a mid
// green, and grain.
Film foliage(int w, int h, std::uint64_t seed) {
    Film f = testing::flatFilm(w, h, 0, 0, seed);
    Inpainter::SeededRNG rng(seed);
    auto uniform = [&] { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0; };
    std::vector<double> level(static_cast<std::size_t>(w) * h, 100);
    for (int k = 0; k < w * h / 30; ++k) {
        const double cx = uniform() * w, cy = uniform() * h, a = 2 + 5 * uniform(), b = 1 + 2 * uniform();
        const double turn = uniform() * 3.14159265358979, tone = 50 + 120 * uniform();
        for (int y = std::max(0, static_cast<int>(cy - a)); y <= std::min(h - 1, static_cast<int>(cy + a)); ++y)
            for (int x = std::max(0, static_cast<int>(cx - a)); x <= std::min(w - 1, static_cast<int>(cx + a)); ++x) {
                const double u = (x - cx) * std::cos(turn) + (y - cy) * std::sin(turn);
                const double v = -(x - cx) * std::sin(turn) + (y - cy) * std::cos(turn);
                if (u * u / (a * a) + v * v / (b * b) <= 1) level[static_cast<std::size_t>(y) * w + x] = tone + 10 * std::sin(2.3 * u);
            }
    }
    Inpainter::SeededRNG grain(seed + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double g = level[static_cast<std::size_t>(y) * w + x] + 3 * (static_cast<double>(grain.next() >> 11) / 9007199254740992.0 - 0.5);
            const double tint[3] = {-20, 8, -30};
            for (int c = 0; c < 3; ++c) f.ch(x, y, c) = static_cast<std::uint8_t>(std::clamp(std::round(g + tint[c] * g / 150), 0.0, 255.0));
        }
    return f;
}

// An opaque black blot: a disc of radius r with a soft edge of a pixel,
// painted over the film at (cx, cy); its pixels (scan indices, ascending).
std::vector<int> blot(Film& f, double cx, double cy, double r) {
    std::vector<int> px;
    for (int y = static_cast<int>(cy - r - 2); y <= static_cast<int>(cy + r + 2); ++y)
        for (int x = static_cast<int>(cx - r - 2); x <= static_cast<int>(cx + r + 2); ++x) {
            const double cover = std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
            if (cover <= 0) continue;
            for (int c = 0; c < 3; ++c) {
                auto& v = f.ch(x, y, c);
                v = static_cast<std::uint8_t>(std::round(cover * (11 + (x * 7 + y * 3) % 4) + (1 - cover) * v));
            }
            if (cover >= 0.5) px.push_back(f.at(x, y));
        }
    std::sort(px.begin(), px.end());
    return px;
}

std::vector<std::uint8_t> roundLoop(int cw, int ch, double cx, double cy, double r) {
    std::vector<std::uint8_t> m(static_cast<std::size_t>(cw) * ch, 0);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) m[static_cast<std::size_t>(y) * cw + x] = std::hypot(x - cx, y - cy) <= r;
    return m;
}

int covered(const Found& f, const std::vector<int>& px) {
    int n = 0;
    for (int p : px) n += std::binary_search(f.indices.begin(), f.indices.end(), p);
    return n;
}

// A loop round a black blot finds it whole, tight (its one mark) or loose
// (every mark), however large and on whatever ground: larger than the
// median background's window (which then takes the blot for its ground),
// or on foliage busier than the grain the gate is told against. What it
// marks beyond the blot is its soft edge, not the foliage's shadows and
// leaves round it, though these lie at one level too.
TEST(SpeckFinder, ALoopRoundABlotFindsItWholeWhateverItsSizeAndGround) {
    struct Case {
        const char* ground;
        double radius, loop;
    };
    const Case cases[] = {{"foliage", 13, 18}, {"foliage", 13, 60}, {"film", 20, 26}, {"film", 20, 50}};
    for (const Case& c : cases) {
        Film film = std::string(c.ground) == "film" ? testing::flatFilm(200, 200, 150, 3, 5) : foliage(200, 200, 5);
        const std::vector<int> px = blot(film, 100, 100, c.radius);
        const auto region = roundLoop(200, 200, 100, 100, c.loop);
        const bool tight = std::count(region.begin(), region.end(), 1) < 4000;
        const auto found = find(film.rgba, film.w, 0, 0, 200, 200, region, {.singleTarget = tight});
        const std::string what = std::string(c.ground) + ", blot of radius " + std::to_string(static_cast<int>(c.radius)) +
                                 ", loop of " + std::to_string(static_cast<int>(c.loop));
        ASSERT_TRUE(found) << what;
        EXPECT_GE(covered(*found, px), static_cast<int>(px.size()) * 98 / 100) << what;
        int astray = 0;
        for (int p : found->indices) astray += std::hypot(p % 200 - 100.0, p / 200 - 100.0) > c.radius + 3;
        EXPECT_EQ(astray, 0) << what;
    }
}

// A loop round a cluster of separate dark hairs on a sky keeps every strand,
// tight or wide: the band-pass bank rings bright beside each strand, which
// is no vote for bright marks, and a tight loop's best strand brings the
// others that clear their bar on their own.
TEST(SpeckFinder, ALoopRoundAHairClusterKeepsEveryStrand) {
    Film film = testing::flatFilm(200, 200, 190, 3, 41);
    struct Strand {
        double x0, y0, x1, y1, bx, by;  // a quadratic curve
    };
    const Strand strands[] = {{70, 75, 95, 130, 95, 95}, {80, 70, 130, 80, 110, 60}, {105, 90, 140, 120, 135, 95},
                              {75, 120, 120, 135, 95, 140}, {115, 70, 125, 110, 130, 85}};
    std::vector<int> hair;
    for (const Strand& s : strands)
        for (int k = 0; k <= 400; ++k) {
            const double t = k / 400.0;
            const double x = (1 - t) * (1 - t) * s.x0 + 2 * t * (1 - t) * s.bx + t * t * s.x1;
            const double y = (1 - t) * (1 - t) * s.y0 + 2 * t * (1 - t) * s.by + t * t * s.y1;
            for (int yy = static_cast<int>(y) - 1; yy <= static_cast<int>(y) + 1; ++yy)
                for (int xx = static_cast<int>(x) - 1; xx <= static_cast<int>(x) + 1; ++xx)
                    if (std::hypot(xx - x, yy - y) <= 0.8) {
                        film.paint(xx, yy, 70);
                        hair.push_back(film.at(xx, yy));
                    }
        }
    std::sort(hair.begin(), hair.end());
    hair.erase(std::unique(hair.begin(), hair.end()), hair.end());
    for (double r : {34.0, 40.0}) {
        const auto region = roundLoop(200, 200, 105, 102, r);
        std::vector<int> inside;
        for (int p : hair)
            if (region[static_cast<std::size_t>(p)]) inside.push_back(p);
        const auto found = find(film.rgba, film.w, 0, 0, 200, 200, region, {.singleTarget = r < 35});
        ASSERT_TRUE(found) << r;
        EXPECT_GE(covered(*found, inside), static_cast<int>(inside.size()) * 95 / 100) << "loop of " << r;
    }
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
