#include "repair/fills/CloneFills.h"

#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

struct Components {
    std::vector<int> indices;
    Slot slot;
    std::vector<int> componentOf;
    std::vector<Box> boxes;
    Components(const Mask& m, int width) {
        for (std::size_t i = 0; i < m.size(); ++i)
            if (m[i]) indices.push_back(static_cast<int>(i));
        slot = Slot::of(indices);
        Labels l = labelComponents(indices, slot, width, m);
        componentOf = l.componentOf;
        boxes = l.boxes;
    }
};

TEST(DonorSearch, RanksScreensAndRotates) {
    Film f = testing::flatFilm(160, 160, 120, 4, 51);
    Mask m = f.emptyMask();
    testing::rect(f, m, 70, 70, 79, 79, 20);
    const std::vector<Box> boxes = {{70, 70, 79, 79, 100}, {500, 10, 510, 20, 121}};
    const auto lists = donorOffsets(f.rgba, 160, 160, m, boxes, 0);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists[1].empty());  // outside the frame
    ASSERT_GE(lists[0].size(), 3u);
    // Distances 25, 22 and 44 for a 10 × 10 box; every offset is one of them.
    for (const auto& [dx, dy] : lists[0]) {
        const int d = std::max(std::abs(dx), std::abs(dy));
        EXPECT_TRUE(d == 25 || d == 22 || d == 44) << d;
    }
    const auto rotated = donorOffsets(f.rgba, 160, 160, m, boxes, 5)[0];
    const std::size_t r = 5 % lists[0].size();
    EXPECT_EQ(rotated.front(), lists[0][r]);
    EXPECT_EQ(donorOffsets(f.rgba, 160, 160, m, boxes, 0), lists);  // deterministic

    // A dark blot at a donor position removes every offset that would copy it.
    Film blot = f;
    Mask none = blot.emptyMask();
    testing::rect(blot, none, 70 + 25 - 3, 70 - 3, 79 + 25 + 3, 79 + 3, 20);
    const auto blotted = donorOffsets(blot.rgba, 160, 160, m, boxes, 0);
    for (const auto& o : blotted[0]) EXPECT_NE(o, (Offset{25, 0}));
}

// A hair over flat film: a donor that would lay a few pixels of a bright
// line (a filament's end, a highlight) inside it, on film that never held
// one, is passed over.
TEST(DonorSearch, NoOffsetCopiesForeignMatterIntoAThinMark) {
    const Offset dash{35, 0};  // the nearest distance for a 30 px box
    // What lies on the film that offset would supply: a few pixels of a
    // bright line, and a single dark speck between the pixels a sparse
    // screen would read.
    struct Case {
        const char* what;
        int x0, y0, x1, y1, level;
    };
    for (const Case& c : {Case{"a piece of a line", 80, 78, 81, 81, 230}, Case{"a one-pixel speck", 81, 80, 81, 80, 5}}) {
        Film f = testing::flatFilm(200, 160, 40, 2, 52);
        Mask m = f.emptyMask();
        testing::rect(f, m, 80, 65, 81, 94, 15);
        const std::vector<Box> boxes = {{80, 65, 81, 94, 60}};
        const auto before = donorOffsets(f.rgba, 200, 160, m, boxes, 0)[0];
        ASSERT_NE(std::find(before.begin(), before.end(), dash), before.end()) << c.what;
        Mask none = f.emptyMask();
        testing::rect(f, none, c.x0 + dash.first, c.y0, c.x1 + dash.first, c.y1, c.level);
        const auto after = donorOffsets(f.rgba, 200, 160, m, boxes, 0)[0];
        EXPECT_EQ(std::find(after.begin(), after.end(), dash), after.end()) << c.what;
        EXPECT_FALSE(after.empty()) << c.what;
    }
}

TEST(DonorSearch, VariedSurroundGetsNoDonor) {
    Film f = testing::makeFilm(160, 160, [](int x, int) { return x % 8 < 4 ? 60.0 : 180.0; }, 2, 5);
    Mask m = f.emptyMask();
    testing::rect(f, m, 70, 70, 79, 79);
    EXPECT_TRUE(donorOffsets(f.rgba, 160, 160, m, {{70, 70, 79, 79, 100}}, 0)[0].empty());
}

TEST(MembraneClone, MeetsTheSurroundAndTouchesOnlyItsComponents) {
    // Film with a gentle slope: the donor's level differs from the hole's
    // surround and the membrane must carry the difference.
    Film f = testing::makeFilm(160, 160, [](int x, int y) { return 90.0 + 0.3 * x + 0.1 * y; }, 3, 61);
    Mask m = f.emptyMask();
    testing::rect(f, m, 70, 70, 81, 81, 10);
    testing::rect(f, m, 20, 120, 27, 127, 10);
    Components c(m, 160);
    Bytes into = f.rgba;
    Words twin = f.twin();
    const Bytes before = into;
    std::vector<double> reports;
    const std::vector<int> written = membraneClone(
        into, &twin, f.rgba, 160, 160, m, {c.indices, c.componentOf, c.boxes}, {1},
        [&](double p) { reports.push_back(p); }, 0);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_NEAR(reports[0], 0.015, 1e-12);
    // The clone of component 0 sits at the level of its surround.
    double fill = 0, ring = 0;
    for (int y = 70; y <= 81; ++y) fill += luma(into, y * 160 + 75);
    for (int y = 70; y <= 81; ++y) ring += (luma(f.rgba, y * 160 + 67) + luma(f.rgba, y * 160 + 84)) / 2;
    EXPECT_NEAR(fill / 12, ring / 12, 4.0);
    for (std::size_t p = 0; p < m.size(); ++p) {
        const bool inZero = m[p] && c.componentOf[static_cast<std::size_t>(c.slot.find(static_cast<int>(p)))] == 0;
        if (!inZero) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(into[p * 4 + k], before[p * 4 + k]) << p;
        } else {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(twin[p * 4 + k], 257.0 * into[p * 4 + k], 129.0);
        }
    }
}

// Components are cloned at once when their boxes grown by the reach keep
// apart, which holds only if nothing of the fill farther out moves a
// component's result; the fill at the reach itself does (the ring of
// boundary values), so a shorter reach would be wrong.
TEST(MembraneClone, ResultDependsOnNothingBeyondTheReach) {
    Film f = testing::makeFilm(160, 160, [](int x, int y) { return 90.0 + 0.3 * x + 0.1 * y; }, 3, 61);
    Mask m = f.emptyMask();
    testing::rect(f, m, 70, 70, 81, 81, 10);
    const Components c(m, 160);
    auto holeAfter = [&](const std::function<bool(int)>& scribbleAt) {
        Bytes into = f.rgba;
        std::uint32_t state = 9;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x) {
                const int d = std::max({70 - x, x - 81, 70 - y, y - 81, 0});
                if (!scribbleAt(d)) continue;
                for (int k = 0; k < 3; ++k) {
                    state = state * 1664525u + 1013904223u;
                    into[static_cast<std::size_t>(y * 160 + x) * 4 + static_cast<std::size_t>(k)] =
                        static_cast<std::uint8_t>(state >> 24);
                }
            }
        membraneClone(into, nullptr, f.rgba, 160, 160, m, {c.indices, c.componentOf, c.boxes}, {}, {}, 0);
        Bytes hole;
        for (int p : c.indices) hole.insert(hole.end(), into.begin() + p * 4, into.begin() + p * 4 + 3);
        return hole;
    };
    const Bytes plain = holeAfter([](int) { return false; });
    EXPECT_EQ(holeAfter([](int d) { return d > membraneCloneReach; }), plain);
    EXPECT_NE(holeAfter([](int d) { return d == membraneCloneReach; }), plain);
}

TEST(PlaneMatch, ReslopesATiltedPatchAndLeavesSmallOnes) {
    Film f = testing::flatFilm(80, 80, 120, 0.5, 4);
    Mask m = f.emptyMask();
    std::vector<int> patch, tiny;
    for (int y = 30; y <= 49; ++y)
        for (int x = 30; x <= 49; ++x) {
            m[static_cast<std::size_t>(f.at(x, y))] = 1;
            patch.push_back(f.at(x, y));
        }
    Bytes into = f.rgba;
    for (int p : patch)
        for (int k = 0; k < 3; ++k) into[static_cast<std::size_t>(p) * 4 + k] = static_cast<std::uint8_t>(100 + 2 * (p % 80 - 30));
    for (int x = 5; x <= 15; ++x) tiny.push_back(f.at(x, 5));
    const Bytes tilted = into;
    planeMatchCloned(into, nullptr, f.rgba, 80, 80, m, {patch, tiny}, "membrane");
    // The 2-per-pixel slope is taken out: both ends move toward the middle.
    EXPECT_GT(into[static_cast<std::size_t>(f.at(30, 40)) * 4], tilted[static_cast<std::size_t>(f.at(30, 40)) * 4]);
    EXPECT_LT(into[static_cast<std::size_t>(f.at(49, 40)) * 4], tilted[static_cast<std::size_t>(f.at(49, 40)) * 4]);
    EXPECT_EQ(into[static_cast<std::size_t>(f.at(5, 5)) * 4], tilted[static_cast<std::size_t>(f.at(5, 5)) * 4]);
}

TEST(LocalizeChroma, StrayedColoursTakeTheFilmColour) {
    Film grey = testing::flatFilm(40, 40, 0, 0, 1);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) grey.paint(x, y, 120);
    Mask m = grey.emptyMask();
    Bytes into = grey.rgba;
    const int p = grey.at(20, 20), q = grey.at(22, 20);
    into[static_cast<std::size_t>(p) * 4] = 150;  // R − G off by 30
    into[static_cast<std::size_t>(q) * 4] = 124;  // off by exactly the limit: left
    const double Y = 0.299 * 150 + 0.587 * 120 + 0.114 * 120;
    EXPECT_EQ(localizeChroma({p, q}, into, nullptr, grey.rgba, 40, 40, m, {}), 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(into[static_cast<std::size_t>(p) * 4 + k], static_cast<int>(std::round(Y)));
    EXPECT_EQ(into[static_cast<std::size_t>(q) * 4], 124);
}

TEST(SkirtFill, CopiesAFootprintOfCleanFilm) {
    Film f = testing::flatFilm(200, 120, 110, 3, 71);
    Mask m = f.emptyMask();
    testing::rect(f, m, 60, 60, 139, 60, 230);  // a hair 80 × 1
    f.paint(100, 57, 8);                         // a rebate-dark pixel in the skirt
    Components c(m, 200);
    Bytes into = f.rgba;
    Words twin = f.twin();
    const Bytes before = into;
    LazyBoxBlur blur(f.rgba, 200, 120, 16);
    const SkirtResult r =
        cloneSkirtFill(into, &twin, f.rgba, 200, 120, m, {c.indices, c.componentOf, c.boxes}, {0}, blur, 0);
    ASSERT_EQ(r.claimed.size(), 80u);
    ASSERT_EQ(r.footprints.count(0), 1u);
    const auto& fp = r.footprints.at(0);
    EXPECT_EQ(std::count(fp.begin(), fp.end(), f.at(100, 57)), 0);  // dark pixel stays out
    EXPECT_EQ(into[static_cast<std::size_t>(f.at(100, 57)) * 4], before[static_cast<std::size_t>(f.at(100, 57)) * 4]);
    for (int p : r.claimed) {
        EXPECT_LT(luma(into, p), 140.0);
        EXPECT_EQ(twin[static_cast<std::size_t>(p) * 4 + 3], 65535);
    }
    EXPECT_EQ(into[static_cast<std::size_t>(f.at(100, 20)) * 4], before[static_cast<std::size_t>(f.at(100, 20)) * 4]);
    // Re-rolls choose among the accepted candidates.
    Bytes again = f.rgba;
    const SkirtResult r1 =
        cloneSkirtFill(again, nullptr, f.rgba, 200, 120, m, {c.indices, c.componentOf, c.boxes}, {0}, blur, 1);
    EXPECT_EQ(r1.claimed.size(), 80u);
    EXPECT_NE(again, into);
}

// A speck on dark film 13 px above a thin bright line: the first donor the
// search tries (13 px down) lies on the line, and would lay a piece of it
// in the gap; the fill must take clean film instead.
TEST(SkirtFill, BringsNoPieceOfALineIntoTheGap) {
    Film f = testing::flatFilm(120, 120, 30, 2, 5);
    for (int x = 0; x < 120; ++x) f.paint(x, 53, 210);  // the line
    Mask m = f.emptyMask();
    testing::rect(f, m, 39, 39, 41, 41, 200);  // the speck
    Components c(m, 120);
    Bytes into = f.rgba;
    LazyBoxBlur blur(f.rgba, 120, 120, 16);
    const SkirtResult r =
        cloneSkirtFill(into, nullptr, f.rgba, 120, 120, m, {c.indices, c.componentOf, c.boxes}, {0}, blur, 0);
    ASSERT_EQ(r.footprints.count(0), 1u);
    double brightest = 0;
    for (int p : r.footprints.at(0)) brightest = std::max(brightest, luma(into, p));
    EXPECT_LT(brightest, 60.0);
}

// The same speck with a short stroke of the line's tone beside it, so that
// tone is among the film around the mark: the donor on the line would still
// lay a piece of it on film the mark never touched, and must be passed over.
TEST(SkirtFill, LaysNoLineOnTheCleanFilmOfItsSkirt) {
    Film f = testing::flatFilm(120, 120, 30, 2, 5);
    for (int x = 0; x < 120; ++x) f.paint(x, 53, 210);
    for (int y = 33; y < 38; ++y) f.paint(46, y, 210);  // a short stroke of the same tone beside the speck
    Mask m = f.emptyMask();
    testing::rect(f, m, 39, 39, 41, 41, 200);
    Components c(m, 120);
    Bytes into = f.rgba;
    LazyBoxBlur blur(f.rgba, 120, 120, 16);
    const SkirtResult r = cloneSkirtFill(into, nullptr, f.rgba, 120, 120, m, {c.indices, c.componentOf, c.boxes}, {0}, blur, 0);
    ASSERT_EQ(r.footprints.count(0), 1u);
    for (const auto& [comp, footprint] : r.footprints)
        for (int p : footprint)
            if (!m[static_cast<std::size_t>(p)] && luma(f.rgba, p) < 60) { EXPECT_LT(luma(into, p), 60.0) << p % 120 << "," << p / 120; }
}

// A speck inside a ring of grey smut, over half of the film around it: the
// patch must come out at the film's level, not pulled towards the smut's.
TEST(SkirtFill, TheDefectsAroundASpeckDoNotDarkenItsPatch) {
    Film f = testing::flatFilm(160, 160, 110, 3, 17);
    Mask m = f.emptyMask();
    for (int y = 60; y <= 100; ++y)
        for (int x = 60; x <= 100; ++x) {
            const int r2 = (x - 80) * (x - 80) + (y - 80) * (y - 80);
            if (r2 >= 8 * 8 && r2 <= 16 * 16) testing::rect(f, m, x, y, x, y, 90);
        }
    testing::rect(f, m, 78, 78, 82, 82, 20);
    const Components c(m, 160);
    const int speck = c.componentOf[static_cast<std::size_t>(
        std::lower_bound(c.indices.begin(), c.indices.end(), f.at(80, 80)) - c.indices.begin())];
    Bytes into = f.rgba;
    LazyBoxBlur blur(f.rgba, 160, 160, 16);
    const SkirtResult r =
        cloneSkirtFill(into, nullptr, f.rgba, 160, 160, m, {c.indices, c.componentOf, c.boxes}, {speck}, blur, 0);
    ASSERT_EQ(r.footprints.count(speck), 1u);
    double film = 0, patch = 0;
    for (int p = 0; p < 160 * 30; ++p) film += luma(f.rgba, p);
    for (int p : r.footprints.at(speck)) patch += luma(into, p);
    EXPECT_NEAR(patch / static_cast<double>(r.footprints.at(speck).size()), film / (160 * 30), 1.0);
}

// Skirt fills of components farther apart than twice the reach run at once,
// which holds only if a fill reads and writes nothing beyond the reach: its
// result does not move when every pixel of the fill is scribbled over first,
// and it writes out to the reach and no farther.
TEST(SkirtFill, WritesUpToTheReachAndReadsNoFill) {
    Film f = testing::flatFilm(200, 120, 110, 3, 71);
    Mask m = f.emptyMask();
    testing::rect(f, m, 60, 60, 139, 60, 230);
    const Components c(m, 200);
    LazyBoxBlur blur(f.rgba, 200, 120, 16);
    Bytes plain = f.rgba, scribbled = f.rgba;
    std::uint32_t state = 3;
    for (auto& v : scribbled) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    const Bytes before = scribbled;
    cloneSkirtFill(plain, nullptr, f.rgba, 200, 120, m, {c.indices, c.componentOf, c.boxes}, {0}, blur, 0);
    const SkirtResult r =
        cloneSkirtFill(scribbled, nullptr, f.rgba, 200, 120, m, {c.indices, c.componentOf, c.boxes}, {0}, blur, 0);
    ASSERT_EQ(r.footprints.count(0), 1u);
    int farthest = 0;
    for (int p : r.footprints.at(0)) {
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(scribbled[static_cast<std::size_t>(p) * 4 + static_cast<std::size_t>(k)],
                      plain[static_cast<std::size_t>(p) * 4 + static_cast<std::size_t>(k)]);
        farthest = std::max({farthest, 60 - p % 200, p % 200 - 139, std::abs(p / 200 - 60)});
    }
    EXPECT_EQ(farthest, skirtCloneReach);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
            if (std::max({60 - x, x - 139, std::abs(y - 60)}) > skirtCloneReach) {
                ASSERT_EQ(scribbled[static_cast<std::size_t>(y * 200 + x) * 4], before[static_cast<std::size_t>(y * 200 + x) * 4]);
            }
}

}  // namespace
}  // namespace derodedo::Inpainter
