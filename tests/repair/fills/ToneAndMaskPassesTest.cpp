#include "repair/fills/ClassicalFills.h"

#include "repair/core/ComponentGraph.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

std::vector<int> listOf(const Mask& m) {
    std::vector<int> v;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i]) v.push_back(static_cast<int>(i));
    return v;
}

TEST(GuidedTone, MovesAFillsToneToItsSurround) {
    Film film = testing::flatFilm(120, 120, 100, 0, 1);
    Mask hole = film.emptyMask();
    testing::rect(film, hole, 40, 40, 69, 69);
    Bytes into = film.rgba;
    for (int p : listOf(hole))
        for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(p) * 4 + c] = static_cast<std::uint8_t>(film.rgba[static_cast<std::size_t>(p) * 4 + c] - 6);
    Words deep(into.size());
    for (std::size_t i = 0; i < into.size(); ++i) deep[i] = static_cast<std::uint16_t>(into[i] * 257);
    // An 11-pixel component beside it is never re-toned.
    for (int x = 5; x < 16; ++x) {
        hole[static_cast<std::size_t>(film.at(x, 5))] = 1;
        into[static_cast<std::size_t>(film.at(x, 5)) * 4 + 1] = 30;
    }
    const Bytes before = into;
    guidedTone(into, &deep, film.rgba, 120, 120, hole);
    const std::size_t mid = static_cast<std::size_t>(film.at(55, 55)) * 4;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(into[mid + c], film.rgba[mid + c], 1) << c;
    EXPECT_NEAR(deep[mid + 1] / 257.0, into[mid + 1], 1.0);
    EXPECT_EQ(into[static_cast<std::size_t>(film.at(10, 5)) * 4 + 1], 30);
    for (std::size_t i = 0; i < hole.size(); ++i) {
        if (hole[i]) continue;
        ASSERT_EQ(into[i * 4], before[i * 4]);
    }
    // A fill of the surround's own colour stays as it is.
    Bytes same = film.rgba;
    guidedTone(same, nullptr, film.rgba, 120, 120, hole);
    EXPECT_EQ(same, film.rgba);
}

TEST(BleedBoundary, GrowsOverADarkRimWithinItsBudget) {
    Film film = testing::flatFilm(100, 100, 150, 1, 2);
    Mask mask = film.emptyMask();
    testing::disc(film, mask, 50, 50, 6, 40);
    // A rim one pixel wide, 30 levels darker than the film.
    Mask rim = testing::Film(film).emptyMask();
    for (int y = 40; y <= 60; ++y)
        for (int x = 40; x <= 60; ++x) {
            const int d2 = (x - 50) * (x - 50) + (y - 50) * (y - 50);
            if (d2 > 36 && d2 <= 56) film.paint(x, y, 120);
        }
    const std::vector<Box> boxes{{44, 44, 56, 56, testing::countSet(mask)}};
    Mask grown = mask;
    ASSERT_TRUE(bleedBoundary(film.rgba, 100, 100, grown, boxes));
    const int added = testing::countSet(grown) - testing::countSet(mask);
    EXPECT_GT(added, 0);
    EXPECT_LE(added, std::max(20, 3 * testing::countSet(mask) / 10));
    for (std::size_t i = 0; i < grown.size(); ++i) {
        if (!grown[i] || mask[i]) continue;
        EXPECT_LE(film.rgba[i * 4 + 1], 125) << i;  // only rim pixels joined
    }
    // No rim: nothing added. A box of 24 pixels: never widened.
    Film plain = testing::flatFilm(100, 100, 150, 1, 2);
    Mask m2 = plain.emptyMask();
    testing::disc(plain, m2, 50, 50, 6, 40);
    EXPECT_FALSE(bleedBoundary(plain.rgba, 100, 100, m2, boxes));
    Mask m3 = mask;
    EXPECT_FALSE(bleedBoundary(film.rgba, 100, 100, m3, {{44, 44, 56, 56, 24}}));
    EXPECT_FALSE(bleedBoundary(film.rgba, 100, 100, m3, {}));
}

// In-focus structure beside a mark is picture, not the mark's rim: a dark
// mark on wood grain, woven cloth or grass, whose dark bands and shadows
// touch it, keeps its own outline however dark they are.
TEST(BleedBoundary, StructureBesideAMarkIsNotItsRim) {
    struct Case {
        const char* name;
        double (*base)(int, int);
        double mark;
    };
    const Case cases[] = {
        {"wood grain", [](int x, int y) { return 150 - 70 * std::pow(0.5 + 0.5 * std::sin(x / 3.5 + y / 40.0), 4); }, 30},
        {"woven cloth", [](int x, int y) { return 110 + 45 * std::sin(x / 1.6) * std::sin(y / 1.6); }, 20},
        {"bright lines on dark", [](int x, int y) { return 30 + 180 * std::exp(-std::pow(std::fmod(x + 0.3 * y, 9.0) - 4, 2)); }, 235},
        // One filament crossing the mark: too sparse to make the film's
        // texture, it is known by running on beyond the rim's reach.
        {"a lone filament on dark", [](int x, int y) { return 30 + 180 * std::exp(-std::pow(x + 0.3 * y - 65, 2)); }, 235},
    };
    for (const Case& c : cases) {
        Film film = testing::makeFilm(100, 100, c.base, 2, 4);
        Mask mask = film.emptyMask();
        testing::disc(film, mask, 50, 50, 6, c.mark);
        Mask grown = mask;
        bleedBoundary(film.rgba, 100, 100, grown, {{44, 44, 56, 56, testing::countSet(mask)}});
        EXPECT_EQ(testing::countSet(grown), testing::countSet(mask)) << c.name;
    }
}

// A cluster of dark specks on wood grain: the grain lines that run between
// and past the specks are as dark as a rim and stand out of the little film
// left around them, but they run on away from the specks, so no speck grows
// over them (the fill would lose the lines and come out pale).
TEST(BleedBoundary, GrainLinesThroughACluster) {
    Film film = testing::makeFilm(
        120, 120, [](int x, int y) { return 150 - 70 * std::pow(0.5 + 0.5 * std::sin(x / 3.5 + y / 40.0), 4); }, 2, 9);
    Mask mask = film.emptyMask();
    std::uint64_t r = 12345;
    auto next = [&](int n) {
        r = r * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((r >> 33) % static_cast<std::uint64_t>(n));
    };
    for (int k = 0; k < 60; ++k) testing::disc(film, mask, 40 + next(40), 40 + next(40), 1 + next(2), 25);
    Mask grown = mask;
    bleedBoundary(film.rgba, 120, 120, grown, {{38, 38, 82, 82, testing::countSet(mask)}});
    EXPECT_EQ(testing::countSet(grown), testing::countSet(mask));
}

// Marks widen at once when their windows keep apart, which holds only if
// nothing beyond a mark's window moves its widening: scribbling over the scan
// and the mask farther out leaves the window's mask as it was.
TEST(BleedBoundary, WideningDependsOnNothingBeyondTheWindow) {
    Film film = testing::flatFilm(100, 100, 150, 1, 2);
    Mask mask = film.emptyMask();
    testing::disc(film, mask, 50, 50, 6, 40);
    for (int y = 40; y <= 60; ++y)
        for (int x = 40; x <= 60; ++x) {
            const int d2 = (x - 50) * (x - 50) + (y - 50) * (y - 50);
            if (d2 > 36 && d2 <= 56) film.paint(x, y, 120);
        }
    const std::vector<Box> boxes{{44, 44, 56, 56, testing::countSet(mask)}};
    const int lo = 44 - bleedWindowMargin, hi = 56 + bleedWindowMargin;
    auto outside = [&](int x, int y) { return x < lo || x > hi || y < lo || y > hi; };
    Film scribbled = film;
    Mask scribbledMask = mask;
    std::uint32_t state = 9;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (outside(x, y)) {
                state = state * 1664525u + 1013904223u;
                scribbled.paint(x, y, state >> 24);
                scribbledMask[static_cast<std::size_t>(y * 100 + x)] = (state >> 20) & 1;
            }
    ASSERT_TRUE(bleedBoundary(film.rgba, 100, 100, mask, boxes));
    ASSERT_TRUE(bleedBoundary(scribbled.rgba, 100, 100, scribbledMask, boxes));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (!outside(x, y)) { ASSERT_EQ(scribbledMask[static_cast<std::size_t>(y * 100 + x)], mask[static_cast<std::size_t>(y * 100 + x)]) << x << "," << y; }
}

// A long scratch's window of over a million cells, another of a few hundred
// thousand and dots whose windows meet theirs widen the same, bit for bit,
// whether each window is swept by one thread or in bands on every core, and
// whether the marks run one at a time or at once.
TEST(BleedBoundary, LongWindowsWidenTheSameInBandsAndOnOneThread) {
    constexpr int size = 1100;
    Film film = testing::flatFilm(size, size, 150, 3, 11);
    Mask mask = film.emptyMask();
    std::vector<Box> boxes;
    // A mark three pixels across, 110 levels dark, with a rim two pixels
    // wide on either side 25 levels dark.
    auto scratch = [&](int x0, int x1, int slope, int y0) {
        Box b{size, size, -1, -1, 0};
        for (int x = x0; x <= x1; ++x) {
            const int y = y0 + slope * (x - x0);
            for (int dx = -3; dx <= 3; ++dx) {
                const int px = x + dx;
                if (std::abs(dx) <= 1) {
                    mask[static_cast<std::size_t>(film.at(px, y))] = 1;
                    film.paint(px, y, 40);
                    b = Box{std::min(b.x0, px), std::min(b.y0, y), std::max(b.x1, px), std::max(b.y1, y), b.area + 1};
                } else {
                    film.paint(px, y, 125);
                }
            }
        }
        boxes.push_back(b);
    };
    auto dot = [&](int cx, int cy) {
        Mask one = film.emptyMask();
        for (int y = cy - 7; y <= cy + 7; ++y)
            for (int x = cx - 7; x <= cx + 7; ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > 16 && d2 <= 30) film.paint(x, y, 125);
            }
        testing::disc(film, one, cx, cy, 4, 40);
        for (std::size_t i = 0; i < one.size(); ++i) mask[i] |= one[i];
        boxes.push_back(Box{cx - 4, cy - 4, cx + 4, cy + 4, testing::countSet(one)});
    };
    dot(70, 120);
    scratch(40, 1060, 1, 40);
    dot(300, 260);
    scratch(580, 1060, -1, 520);
    dot(900, 960);
    const Mask marked = mask;

    struct Case {
        const char* name;
        std::size_t lanes;
        std::size_t bandFrom;
    };
    const std::size_t never = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {"one lane, every window on one thread", 1, never},
        {"many lanes, long windows in bands", 8, bleedBandCells},
        {"many lanes, every window in bands", 8, 1},
        {"one lane, every window in bands", 1, 1},
        {"many lanes, every window on one thread", 8, never},
    };
    std::optional<Mask> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRepairLanes(c.lanes);
        Mask grown = marked;
        const bool changed = bleedBoundary(film.rgba, size, size, grown, boxes, c.bandFrom);
        setRepairLanes(0);
        ASSERT_TRUE(changed);
        if (!first) {
            first = grown;
            // Both scratches took in some of their rims.
            int alongLong = 0, alongShort = 0;
            for (int x = 700; x < 760; ++x)
                for (int dx : {-2, 2}) {
                    alongLong += grown[static_cast<std::size_t>(film.at(x + dx, x))];
                    alongShort += grown[static_cast<std::size_t>(film.at(x + dx, 520 - (x - 580)))];
                }
            EXPECT_GT(alongLong, 0);
            EXPECT_GT(alongShort, 0);
            continue;
        }
        EXPECT_TRUE(grown == *first);
    }
}

TEST(PerSideSplit, SplitsAHoleAcrossTwoFlatTones) {
    Film film = testing::makeFilm(200, 160, [](int x, int) { return x < 100 ? 60.0 : 130.0; }, 2, 3);
    Mask hole = film.emptyMask();
    testing::rect(film, hole, 80, 60, 119, 99);  // 40 × 40 across the boundary
    const std::vector<int> idx = listOf(hole);
    const auto sides = perSideSplit(film.rgba, 200, 160, hole, idx);
    ASSERT_TRUE(sides);
    EXPECT_EQ(sides->first.size() + sides->second.size(), idx.size());
    for (int p : sides->first) EXPECT_LT(p % 200, 100);
    // Too few pixels; a uniform surround; a soft gradient.
    EXPECT_FALSE(perSideSplit(film.rgba, 200, 160, hole, std::vector<int>(idx.begin(), idx.begin() + 399)));
    Film flat = testing::flatFilm(200, 160, 100, 2, 4);
    EXPECT_FALSE(perSideSplit(flat.rgba, 200, 160, hole, idx));
    Film ramp = testing::makeFilm(200, 160, [](int x, int) { return 128 + 7.5 * (x - 100); }, 1, 5);
    Mask wide = ramp.emptyMask();
    testing::rect(ramp, wide, 94, 10, 105, 149);
    EXPECT_FALSE(perSideSplit(ramp.rgba, 200, 160, wide, listOf(wide)));
}

}  // namespace
}  // namespace derodedo::Inpainter
