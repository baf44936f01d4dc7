/*
 * Checks how stripes are found on synthetic planes and how they are then removed from film
 * buffers. Detection takes a plane of doubles and returns Stripe records with the line, its
 * reference lines on both sides and the affected positions, which fillStripes uses to write the
 * repair. The film tests copy a scan into an output buffer, run a repair on the copy and compare
 * it with the scan, which stays constant as the reference. Repairs report the pixels they claimed,
 * so the tests can check both the new values and that nothing beside the stripe was taken. Scenes
 * are built from fixed seeds or plain formulas, so tests share no state and exact values can be
 * expected.
 */
#include "repair/matching/Stripes.h"

#include "MatchingFixtures.h"
#include "repair/matching/LineRepair.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

// A w × h plane at 100 with row offsets given as (row, offset, first, last).
struct RowOffset {
    // `first` and `last` are inclusive columns; the default `last` lies far beyond any plane used
    // here and is cut to the width in plane().
    int row;
    double offset;
    int first = 0;
    int last = 1 << 30;
};
std::vector<double> plane(int w, int h, const std::vector<RowOffset>& rows, double grainSd = 0) {
    std::vector<double> p(static_cast<std::size_t>(w) * h, 100.0);
    SeededRNG rng(5);
    // Uniform noise of width 3.46, about the square root of 12, has a standard deviation of 1, so
    // grainSd is in levels.
    if (grainSd > 0)
        for (double& v : p) v += grainSd * ((static_cast<double>(rng.next() >> 11) / 9007199254740992.0) - 0.5) * 3.46;
    // Offsets are added to the level, so two entries for one row would sum.
    for (const RowOffset& r : rows)
        for (int x = std::max(r.first, 0); x <= std::min(r.last, w - 1); ++x) p[static_cast<std::size_t>(r.row) * w + x] += r.offset;
    return p;
}

// The offset of 20 is far above what is found elsewhere, so the size alone causes the refusals: 16
// rows are too few, and a line of 200 positions is too short where 201 is enough.
TEST(FindStripes, SmallPlanesFindNothing) {
    EXPECT_TRUE(findStripes(plane(400, 16, {{8, 20}}), 400, 16, 0, nullptr, 6, 5).empty());
    EXPECT_TRUE(findStripes(plane(200, 100, {{50, 20}}), 200, 100, 0, nullptr, 6, 5).empty());
    EXPECT_EQ(findStripes(plane(201, 100, {{50, 20}}), 201, 100, 0, nullptr, 6, 5).size(), 1u);
}

TEST(FindStripes, WholeRowOffsetAndItsCompanion) {
    // The reference lines are the direct neighbours, 39 and 41, and all 400 positions are marked
    // bad.
    const auto single = findStripes(plane(400, 100, {{40, 8}}), 400, 100, 0, nullptr, 6, 5);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].line, 40);
    EXPECT_EQ(single[0].up, 39);
    EXPECT_EQ(single[0].dn, 41);
    EXPECT_EQ(std::count(single[0].bad.begin(), single[0].bad.end(), true), 400);

    // A row at +8 beside a row at +3: the second only in the companion pass.
    const auto pair = findStripes(plane(400, 100, {{40, 8}, {41, 3}}), 400, 100, 0, nullptr, 6, 5);
    // Adjacent stripes share the references 39 and 42. If row 40 used row 41 as a reference, the
    // fill would carry that row's own offset of 3 into the repair.
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].line, 40);
    EXPECT_EQ(pair[0].up, 39);
    EXPECT_EQ(pair[0].dn, 42);
    EXPECT_EQ(pair[1].line, 41);
    EXPECT_EQ(pair[1].up, 39);
    EXPECT_EQ(pair[1].dn, 42);

    // The same on columns of the transposed plane.
    std::vector<double> t(400 * 100);
    const auto rowPlane = plane(400, 100, {{40, 8}});
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x) t[static_cast<std::size_t>(x) * 100 + y] = rowPlane[static_cast<std::size_t>(y) * 400 + x];
    // After the transposition the plane is 100 wide and 400 high, and axis 1 selects columns.
    const auto cols = findStripes(t, 100, 400, 1, nullptr, 6, 5);
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_EQ(cols[0].line, 40);
}

TEST(FindStripes, RefusesEdgesPartialsAndTexture) {
    // A partial offset over the first 150 of 1000 positions.
    EXPECT_TRUE(findStripes(plane(1000, 100, {{40, 8, 0, 149}}), 1000, 100, 0, nullptr, 6, 5).empty());
    // Naming the line and lowering both thresholds still does not admit an offset that covers 15
    // percent of the row.
    const std::set<int> only40{40};
    EXPECT_TRUE(findStripes(plane(1000, 100, {{40, 8, 0, 149}}), 1000, 100, 0, &only40, 2.5, 2).empty());

    // A row between a dark and a light half.
    auto step = plane(400, 100, {});
    for (int y = 41; y < 100; ++y)
        for (int x = 0; x < 400; ++x) step[static_cast<std::size_t>(y) * 400 + x] = 180;
    step[static_cast<std::size_t>(40) * 400] = 0;
    // Row 40 is 70 levels above row 39 and 10 below row 41. It differs from both, but the
    // references themselves are 80 apart, which marks a picture edge and not a stripe.
    for (int x = 0; x < 400; ++x) step[static_cast<std::size_t>(40) * 400 + x] = 170;
    EXPECT_TRUE(findStripes(step, 400, 100, 0, nullptr, 6, 5).empty());

    // Every eleventh row offset (ten look-alikes within 60 rows): picture
    // texture in automatic mode, found when pointed at.
    std::vector<RowOffset> texture;
    for (int y = 12; y < 190; y += 11) texture.push_back({y, 10});
    const auto tex = plane(400, 200, texture);
    // Only row 100 is checked, because rows near the border have fewer look-alikes: row 12 has
    // five within 60 rows, 23 to 67.
    for (const Stripe& s : findStripes(tex, 400, 200, 0, nullptr, 6, 5)) EXPECT_NE(s.line, 100);
    const std::set<int> only100{100};
    const auto pointed = findStripes(tex, 400, 200, 0, &only100, 2.5, 2);
    ASSERT_EQ(pointed.size(), 1u);
    // `field` counts the look-alikes: 45, 56, 67, 78 and 89 above row 100, and 111, 122, 133, 144
    // and 155 below it.
    EXPECT_EQ(pointed[0].field, 10);
}

// Film at 120 with grain; a column offset by +8 over its whole height.
Film stripedFilm(int column, double offset, int channel = -1) {
    // A negative channel shifts all three colours, otherwise just the given one. Size, grain and
    // seed match the clean film built in the test below, so the two differ in the stripe alone.
    Film f = testing::flatFilm(300, 240, 120, 3, 11);
    for (int y = 0; y < f.h; ++y)
        for (int c = 0; c < 3; ++c)
            if (channel < 0 || channel == c) f.ch(column, y, c) = static_cast<std::uint8_t>(f.ch(column, y, c) + offset);
    return f;
}

TEST(ScannerLines, AColumnStripeIsRemovedAndTheFilmIsUntouched) {
    const Film clean = testing::flatFilm(300, 240, 120, 3, 11);
    const Film scan = stripedFilm(150, 8);
    Bytes into = scan.rgba;
    Words into16 = scan.twin();
    const PixelSet fixed = removeScannerLines(into, &into16, scan.rgba, 300, 240);
    ASSERT_FALSE(fixed.empty());
    double before = 0, after = 0, cleanMean = 0;
    for (int y = 0; y < 240; ++y) {
        before += scan.lumaAt(150, y) / 240;
        after += luma(into, y * 300 + 150) / 240;
        cleanMean += clean.lumaAt(150, y) / 240;
    }
    // Confirms that the stripe really stands out before the repair, otherwise the next check would
    // pass without any work done.
    EXPECT_GT(before - cleanMean, 7);
    EXPECT_NEAR(after, cleanMean, 1.0);
    for (std::size_t p = 0; p < scan.rgba.size() / 4; ++p) {
        const bool onStripe = static_cast<int>(p) % 300 == 150;
        if (!onStripe) {
            ASSERT_EQ(into[p * 4], scan.rgba[p * 4]) << p;
            ASSERT_EQ(into16[p * 4 + 3], 65535) << p;
        } else {
            // The claim has to cover the full height of the column, not just the pixels whose
            // value changed.
            ASSERT_TRUE(fixed.count(static_cast<int>(p)));
            ASSERT_EQ(into[p * 4 + 3], 255);
            ASSERT_EQ(into16[p * 4 + 3], 65535);
            // Half an 8-bit step is 128.5 in 16 bits, so 129 allows the 8-bit value to be a
            // rounding of the twin and nothing further off.
            ASSERT_NEAR(into16[p * 4], into[p * 4] * 257.0, 129);
        }
    }
}

TEST(ScannerLines, ABlueOnlyStripeIsRepairedInEveryChannel) {
    const Film scan = stripedFilm(100, 14, 2);
    Bytes into = scan.rgba;
    const PixelSet fixed = removeScannerLines(into, nullptr, scan.rgba, 300, 240);
    ASSERT_FALSE(fixed.empty());
    for (int p : fixed) ASSERT_EQ(p % 300, 100);
    // Column 99 of the scan stands in for the film's blue. Averaging over 240 rows evens out the
    // grain, and an unrepaired stripe would leave about 14.
    double blue = 0;
    for (int y = 0; y < 240; ++y)
        blue += into[static_cast<std::size_t>(y * 300 + 100) * 4 + 2] - scan.rgba[static_cast<std::size_t>(y * 300 + 99) * 4 + 2];
    EXPECT_LT(std::fabs(blue / 240), 2.0);
}

TEST(ScannerLines, FillClipsToFourLevelsAroundTheOffsetCorrectedPixel) {
    // A whole row at +20 with one pixel that is a picture detail: the fill
    // stops 4 levels from that pixel's offset-corrected value.
    Film f = testing::greyFilm(400, 100, [](int, int y) { return y == 40 ? 120.0 : 100.0; });
    f.paint(200, 40, 200);
    Bytes into = f.rgba;
    // The stripe is written by hand, so the fill is exercised without detection. `bad` needs one
    // flag for each of the 400 columns.
    std::vector<Stripe> stripes{{40, std::vector<bool>(400, true), 39, 41, 0}};
    PixelSet claimed;
    fillStripes(into, nullptr, f.rgba, 400, 100, stripes, 0, claimed);
    // An ordinary pixel: 120 less the offset of 20 is 100, which agrees with the rows on both
    // sides, so the clip does not act.
    EXPECT_EQ(into[static_cast<std::size_t>(40 * 400 + 10) * 4], 100);
    // Offset-corrected: 200 + about -20.2 (the smoothed offset), so the fill
    // (100) is held at about 176.
    EXPECT_NEAR(into[static_cast<std::size_t>(40 * 400 + 200) * 4], 176, 1);
    // Pixels held back by the clip are claimed as well.
    EXPECT_EQ(claimed.size(), 400u);
}

TEST(DestripeLines, TheLineToolRepairsWholeScannerLinesOnly) {
    Film partial = testing::flatFilm(400, 100, 120, 1, 4);
    // Copied before either film is painted, so both carry the same grain and differ only in how
    // far row 50 is offset: 60 percent of the width against 90.
    Film whole = partial;
    for (int x = 0; x < 400; ++x) {
        if (x < 240) partial.paint(x, 50, partial.lumaAt(x, 50) + 10);
        if (x < 360) whole.paint(x, 50, whole.lumaAt(x, 50) + 10);
    }
    const std::set<int> rows{49, 50, 51};
    Bytes a = partial.rgba;
    // Rows 49 to 51 are offered, but the checks below accept changes on row 50 alone.
    const DestripeOptions alongRows{.rows = rows, .rowSpan = std::pair{0, 399}, .scannerOnly = true};
    EXPECT_TRUE(destripeLines(a, nullptr, partial.rgba, 400, 100, alongRows).empty());
    EXPECT_EQ(a, partial.rgba);
    Bytes b = whole.rgba;
    const PixelSet fixed = destripeLines(b, nullptr, whole.rgba, 400, 100, alongRows);
    EXPECT_GE(fixed.size(), 300u);
    for (int p : fixed) ASSERT_EQ(p / 400, 50);
    // The neighbouring row has its own grain, hence a tolerance of 4, still well under the offset
    // of 10.
    EXPECT_NEAR(luma(b, 50 * 400 + 100), luma(whole.rgba, 49 * 400 + 100), 4);
}

// 1000 × 100 film at 100 with rows 50 and 51 offset by `offset` over
// columns 100 … 300, and row 60 by `other` over the same columns.
Film partialScratch(double offset, double other = 0) {
    return testing::greyFilm(1000, 100, [&](int x, int y) {
        if (x < 100 || x > 300) return 100.0;
        if (y == 50 || y == 51) return 100.0 + offset;
        if (y == 60) return 100.0 + other;
        return 100.0;
    });
}

// Both ends are included.
std::vector<int> lines(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
}

TEST(LevelLocalLines, LevelsThePickedLinesOverTheirVisibleStretch) {
    const Film f = partialScratch(20);
    Bytes into = f.rgba;
    // The picked span decides here: ending at column 209 it is refused, ending at 210 it is
    // accepted.
    EXPECT_TRUE(levelLocalLines(into, nullptr, f.rgba, 1000, 100, 0, lines(45, 56), {150, 209}).empty());
    Words twin = f.twin();
    const PixelSet px = levelLocalLines(into, &twin, f.rgba, 1000, 100, 0, lines(45, 56), {150, 210});
    // The offset (smoothed over 101 columns) shows above 3 levels on columns
    // 65 … 335; the stretch runs 40 further and is widened by 20.
    EXPECT_EQ(px.size(), 2u * 391u);
    // Columns 65 to 335 grow by 40 to 25 to 375 and by 20 to 5 to 395, which is 391 columns on
    // each of two rows. At column 65 the window reaches 115 and holds 16 offset columns, 16 x 20 /
    // 101 = 3.2; at 64 it is 2.97, under the limit of 3.
    for (int p : px) {
        ASSERT_TRUE(p / 1000 == 50 || p / 1000 == 51);
        ASSERT_GE(p % 1000, 5);
        ASSERT_LE(p % 1000, 395);
    }
    // Around column 200 the whole window lies inside the scratch, so the full 20 is subtracted and
    // the level returns exactly.
    EXPECT_EQ(into[static_cast<std::size_t>(50 * 1000 + 200) * 4], 100);
    EXPECT_EQ(twin[static_cast<std::size_t>(51 * 1000 + 200) * 4], 100 * 257);
    EXPECT_EQ(into[static_cast<std::size_t>(50 * 1000 + 500) * 4], 100);
}

// Rows 50 and 51 at -20 outweigh row 60 at +12, and the sign of the strongest line decides which
// others are picked. Row 60 therefore keeps its 112 although it was offered.
TEST(LevelLocalLines, ADarkStrongestLinePicksOnlyDarkLines) {
    const Film f = partialScratch(-20, 12);
    Bytes into = f.rgba;
    const PixelSet px = levelLocalLines(into, nullptr, f.rgba, 1000, 100, 0, lines(45, 62), {100, 300});
    ASSERT_FALSE(px.empty());
    for (int p : px) ASSERT_TRUE(p / 1000 == 50 || p / 1000 == 51);
    EXPECT_EQ(into[static_cast<std::size_t>(50 * 1000 + 200) * 4], 100);
    EXPECT_EQ(into[static_cast<std::size_t>(60 * 1000 + 200) * 4], 112);
    // Lines within 6 of the border are never measured.
    const Film edge = testing::greyFilm(1000, 100, [](int x, int y) { return y == 3 && x < 500 ? 130.0 : 100.0; });
    // An offset of 30 is stronger than the 20 levelled above, so the row's position is what rules
    // it out.
    Bytes e = edge.rgba;
    EXPECT_TRUE(levelLocalLines(e, nullptr, edge.rgba, 1000, 100, 0, lines(0, 8), {0, 999}).empty());
}

}  // namespace
}  // namespace derodedo::Inpainter
