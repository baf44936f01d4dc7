// The tone panel's arithmetic and texts, case by case.

#include "ui/tone/ToneLayout.h"
#include "ui/tone/ToneMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace derodedo {
namespace {

using namespace tonemath;
using P = AdjustmentState::CurvePoint;

constexpr ValueRange wide{-100, 100};
// The ends lie a factor of 16 apart with 1 as their geometric middle, which is why a logarithmic
// slider shows the neutral 1.00 at its centre.
constexpr ValueRange midtone{0.25f, 4};

TEST(ValueMathTest, RoundsHalfAwayFromZeroAndNeverShowsMinusZero) {
    struct Case {
        float in;
        int decimals;
        float out;
    } cases[] = {{12.6f, 0, 13}, {-0.5f, 0, -1}, {2.5f, 0, 3}, {-2.5f, 0, -3}, {1.234f, 2, 1.23f}, {-0.4f, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(rounded(c.in, c.decimals), c.out) << c.in;
    }
    // The loop cannot catch a minus zero, since -0 and 0 compare equal as floats. Only the text
    // shows the difference.
    EXPECT_EQ(formatted(rounded(-0.4f, 0), 0), "0");
}

// The value is 0.25 times 16 to the power of the position: at 0.75 that is 0.25 times 8, or 2.00.
// sliderPosition is the inverse and is compared with a tolerance because it goes through a
// logarithm.
TEST(ValueMathTest, MidtoneSliderIsLogarithmic) {
    struct Case {
        double position;
        const char* shown;
    } cases[] = {{0.5, "1.00"}, {0.75, "2.00"}, {0, "0.25"}, {1, "4.00"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatted(rounded(valueAt(c.position, midtone, true), 2), 2), c.shown) << c.position;
    EXPECT_NEAR(sliderPosition(1, midtone, true), 0.5, 1e-6);
}

// The distance is added as a share of the 220-point track, then the value is clamped and rounded.
// On the wide range 22 points are a tenth of 200, so 20, and 10 points give 9.09, shown as 9. On
// the logarithmic range 55 points are a quarter of the track, which multiplies by 16 to the power
// of 0.25, so 1 becomes 2.
TEST(ValueMathTest, ScrubSweepsTheTrackIn220Points) {
    struct Case {
        float start;
        double dx;
        ValueRange range;
        bool log;
        int decimals;
        float out;
    } cases[] = {
        {0, 22, wide, false, 0, 20},    {0, 300, wide, false, 0, 100}, {0, 10, wide, false, 0, 9},
        {0, -300, wide, false, 0, -100}, {1, 55, midtone, true, 2, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubbed(c.start, c.dx, c.range, c.log, c.decimals), c.out) << c.dx;
    // A scrub depends only on where the drag is now: 30 right then back to
    // 10 ends where 10 would.
    EXPECT_EQ(scrubbed(0, 30, wide, false, 0), 27);
    EXPECT_EQ(scrubbed(0, 10, wide, false, 0), 9);
}

// The decimal sign has to be a point whatever the system's language, because the filter drops
// commas: a readout of "1,50" would come back as 150.
TEST(ReadoutTest, FormatsInTheCLocale) {
    EXPECT_EQ(formatted(1, 2), "1.00");
    EXPECT_EQ(formatted(-12, 0), "-12");
    EXPECT_EQ(formatted(0.73f, 2), "0.73");
}

// A minus survives only in front and only the first point is kept; the digits behind a dropped
// sign close up, so "1.2.3" becomes 1.23. Digits of other scripts are dropped as well, which can
// leave the text empty.
TEST(ReadoutTest, FilterKeepsOnlyANumber) {
    struct Case {
        const char* typed;
        const char* kept;
    } cases[] = {{"1,5", "15"}, {"-1-2", "-12"}, {"1.2.3", "1.23"}, {"12a", "12"}, {" 4 ", "4"}, {"\u0663", ""}};
    for (const auto& c : cases) EXPECT_EQ(filtered(c.typed), c.kept) << c.typed;
}

// The text is read, clamped to the range and rounded, and only then compared with the value shown.
// No value means there is nothing to write, either because the result equals what is shown or
// because the text holds no number. So 300 in a range ending at 255 commits 255 over a shown 200,
// but nothing over a shown 255.
TEST(ReadoutTest, ClosingCommitsOnlyAClampedRoundedChange) {
    const ValueRange white{135, 255};
    struct Case {
        const char* text;
        float shown;
        ValueRange range;
        int decimals;
        std::optional<float> commit;
    } cases[] = {
        {"300", 255, white, 0, std::nullopt},  // clamped to what is shown
        {"300", 200, white, 0, 255},           {"150", 255, white, 0, 150},
        {"2.5", 0, wide, 0, 3},                {"-2.5", 0, wide, 0, -3},
        {"1.5", 1.5f, {0, 2}, 2, std::nullopt}, {"", 3, wide, 0, std::nullopt},
        {"-", 3, wide, 0, std::nullopt},       {".", 3, wide, 0, std::nullopt},
        {"-.", 3, wide, 0, std::nullopt},      {"7.", 3, wide, 0, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(closingValue(c.text, c.shown, c.range, c.decimals), c.commit) << c.text;
}

// The step is one unit of the last decimal times the count, taken from the typed text rather than
// from the value: "7" with a value of 0 goes to 8, not 1. The result is clamped, so 7 less 10
// stops at 0 in a range from 0 to 120.
TEST(ReadoutTest, ArrowsStepTheLastShownDecimal) {
    EXPECT_EQ(nudged("7", 0, 1, wide, 0), 8);
    EXPECT_EQ(nudged("7", 0, -10, wide, 0), -3);
    EXPECT_EQ(nudged("7", 0, -10, {0, 120}, 0), 0);
    EXPECT_EQ(nudged("1.00", 1, 1, {0, 2}, 2), 1.01f);
    EXPECT_EQ(nudged("-", 5, 1, wide, 0), 6);  // a lone minus steps from the value
}

// Fields 1 and 2 differ by exactly 2 points in height, which still counts as one line, so the
// smaller x puts 2 first. Field 4 has no height and is left out of the ring.
TEST(RingTest, ReadsLinesLeftToRightWithinTwoPoints) {
    const std::vector<PlacedField> fields{{1, {100, 12, 34, 14}}, {2, {10, 10, 34, 14}}, {3, {10, 40, 34, 14}},
                                          {4, {10, 70, 34, 0}}};
    EXPECT_EQ(readingOrder(fields), (std::vector<std::uint64_t>{2, 1, 3}));
    auto apart = fields;
    // Now 2.5 points below field 2, so field 1 starts a line of its own; the order stays 2, 1, 3,
    // this time because of y.
    apart[0].rect.y = 12.5;
    EXPECT_EQ(readingOrder(apart), (std::vector<std::uint64_t>{2, 1, 3}));
    apart[0].rect.y = 7.5;  // 2.5 above: its own line, first
    EXPECT_EQ(readingOrder(apart), (std::vector<std::uint64_t>{1, 2, 3}));
}

// The ids are also the places in reading order here. A ring of one field steps to itself, and an
// id that is not in the ring gives no step at all.
TEST(RingTest, TabWrapsAroundBothWays) {
    const std::vector<PlacedField> fields{{1, {0, 0, 34, 14}}, {2, {0, 20, 34, 14}}, {3, {0, 40, 34, 14}}};
    EXPECT_EQ(ringStep(fields, 3, false)->target, 1u);
    EXPECT_EQ(ringStep(fields, 1, true)->target, 3u);
    auto step = ringStep(fields, 2, false);
    // from and to count from one, so a step from the second field to the third of three reads 2, 3
    // and 3.
    EXPECT_EQ(step->from, 2);
    EXPECT_EQ(step->to, 3);
    EXPECT_EQ(step->count, 3);
    EXPECT_EQ(ringStep({{7, {0, 0, 34, 14}}}, 7, false)->target, 7u);
    EXPECT_FALSE(ringStep(fields, 9, false));
}

// A bound is the x of a curve's end point on a scale of 0 to 255, so 240 is stored as 240/255,
// about 0.941. Writing one end rebuilds the channel as two points with y at 0 and 1, and the pair
// 0 and 255 is stored as an empty curve.
TEST(ChannelBoundTest, WritesOneEndOfThePair) {
    AdjustmentState a;
    a.curves.resize(1);  // a short list is padded to the channel
    setChannelBound(a, 1, false, 240);
    ASSERT_EQ(a.curves.size(), 2u);
    EXPECT_EQ(a.curves[1], (AdjustmentState::Curve{P(0, 0), P(240.f / 255, 1)}));
    EXPECT_EQ(channelBound(a, 1, false), 240);
    setChannelBound(a, 1, false, 255);
    EXPECT_TRUE(a.curves[1].empty());  // both ends neutral: the channel is untouched again

    AdjustmentState b;
    // The points sit at x 0 and 1 with other y values, so the bounds read as neutral although the
    // curve is not.
    b.curves[1] = {P(0, 0.1f), P(1, 0.9f)};
    EXPECT_EQ(channelBound(b, 1, true), 0);
    EXPECT_EQ(channelBound(b, 1, false), 255);
    // Writes the value the bound already has, and it still matters: both ends are neutral, so the
    // whole curve is emptied.
    setChannelBound(b, 1, true, 0);
    EXPECT_TRUE(b.curves[1].empty());  // y values go with it

    AdjustmentState c;
    // A curve of a single point still shows the rows and reads as neutral; the first write
    // replaces the point with a proper pair.
    c.curves[1] = {P(0.5f, 0.5f)};
    EXPECT_TRUE(channelRowsShown(c, 1));
    EXPECT_EQ(channelBound(c, 1, false), 255);
    setChannelBound(c, 1, false, 240);
    EXPECT_EQ(c.curves[1], (AdjustmentState::Curve{P(0, 0), P(240.f / 255, 1)}));
    c.curves[2] = {P(0, 0), P(0.5f, 0.6f), P(1, 1)};
    // Three points are more than a pair of bounds can express, so the rows go. An untouched
    // channel has no rows either.
    EXPECT_FALSE(channelRowsShown(c, 2));
    EXPECT_FALSE(channelRowsShown(c, 3));
    // Channel 3 is now past the end of the list, and the question has to be answered without
    // reading there.
    c.curves.resize(2);
    EXPECT_FALSE(channelRowsShown(c, 3));
}

TEST(CurveMathTest, InsertsBeforeTheFirstPointToTheRight) {
    const AdjustmentState::Curve pts{P(0, 0), P(0.5f, 0.6f), P(1, 1)};
    EXPECT_EQ(insertIndex(pts, 0.25f), 1u);
    EXPECT_EQ(insertIndex(pts, 0.5f), 2u);  // after a point at the same x
    // With no point further right the index is the size of the list, here 3, so the new point is
    // appended.
    EXPECT_EQ(insertIndex(pts, 1.0f), 3u);
    EXPECT_EQ(insertIndex({P(0.3f, 0), P(0.1f, 1)}, 0.2f), 0u);  // list order, not x order
}

// Both ends stay whatever the length of the curve, so a curve of two points can lose none. A
// refusal comes back as an empty optional, and a removal as a new curve.
TEST(CurveMathTest, OnlyInteriorPointsOfLongerCurvesGo) {
    const AdjustmentState::Curve three{P(0, 0), P(0.5f, 0.6f), P(1, 1)};
    EXPECT_FALSE(withoutPoint(three, 0));
    EXPECT_FALSE(withoutPoint(three, 2));
    EXPECT_FALSE(withoutPoint({P(0, 0), P(1, 1)}, 1));
    EXPECT_EQ(*withoutPoint(three, 1), (AdjustmentState::Curve{P(0, 0), P(1, 1)}));
}

TEST(CurveMathTest, WritingStoresTheIdentityAsEmptyAndKeepsShortLists) {
    AdjustmentState a;
    writeCurve(a, 2, {P(0.1f, 0), P(1, 1)});
    EXPECT_EQ(a.curves[2].size(), 2u);
    // The straight line from corner to corner is stored as no points, so that a channel drawn back
    // to neutral equals one never touched.
    writeCurve(a, 2, {P(0, 0), P(1, 1)});
    EXPECT_TRUE(a.curves[2].empty());
    // A decoded record with two curves keeps them when a third is written.
    AdjustmentState b;
    b.curves = {{P(0, 0.1f), P(1, 1)}, {P(0, 0), P(0.5f, 0.7f), P(1, 1)}};
    // Writing index 3 pads the two stored curves to four. Index 2 is filled with an empty curve,
    // and shownPoints gives that as the two corner points.
    writeCurve(b, 3, {P(0, 0), P(0.4f, 0.6f), P(1, 1)});
    ASSERT_EQ(b.curves.size(), 4u);
    EXPECT_EQ(b.curves[0].size(), 2u);
    EXPECT_EQ(b.curves[1].size(), 3u);
    EXPECT_EQ(b.curves[3].size(), 3u);
    EXPECT_EQ(shownPoints(b, 2), (AdjustmentState::Curve{P(0, 0), P(1, 1)}));
}

// The arguments are x and y in the plot, then its width and height. y is turned over, since
// widgets count downwards and curves upwards: 200 in a plot 132 high is below it and gives 0,
// while -3 is above it and gives 1.
TEST(CurveMathTest, PointerClampsToThePlot) {
    EXPECT_EQ(plotPoint(50, 66, 100, 132), P(0.5f, 0.5f));
    EXPECT_EQ(plotPoint(-5, 200, 100, 132), P(0, 0));
    EXPECT_EQ(plotPoint(150, -3, 100, 132), P(1, 1));
}

TEST(PanelTextTest, SummaryNamesTheChangedGroups) {
    AdjustmentState a;
    EXPECT_EQ(summary(a), "no adjustments");
    a.outputBlack = 4;
    // Output levels make the state differ from the default but put no group in the list, so the
    // summary stops at the bare word.
    EXPECT_EQ(summary(a), "adjusted");
    a.exposure = 0.5f;
    a.curves[0] = {P(0, 0.1f), P(1, 1)};
    EXPECT_EQ(summary(a), "adjusted \u00b7 light, curves");
    a.shadows = 10;
    a.splitHighlightSat = 5;
    // Zero is a change here: the neutral saturation is another value, and this line brings color
    // into the text.
    a.saturation = 0;
    a.gamma = 2;
    // The groups come in a fixed order with levels before curves, unlike the panel's sections, and
    // light is named once although two of its fields changed.
    EXPECT_EQ(summary(a), "adjusted \u00b7 light, levels, curves, color, split toning");
}

TEST(PanelTextTest, HiddenButActiveUsesTheNarrowTestsInNameOrder) {
    AdjustmentState a;
    a.exposure = 1;
    a.curves[1] = {P(0, 0.1f)};
    a.outputBlack = 10;  // hidden Levels with output levels only: not named
    const auto listed = hiddenButActive({ToneSection::light, ToneSection::curves, ToneSection::levels}, a);
    // Curves comes before light because the list goes by name, not by section order.
    EXPECT_EQ(listed, (std::vector<ToneSection>{ToneSection::curves, ToneSection::light}));
    EXPECT_EQ(hiddenButActiveLine({"Curves", "Light"}), "Curves and Light are hidden but still applied.");
    EXPECT_EQ(hiddenButActiveLine({"Color"}), "Color is hidden but still applied.");
}

// The argument is a percentage already, so 0.1 reads 0.10%. What would round to 0.00 is called no
// clip: 0.004 does.
TEST(PanelTextTest, ClipMenuLabel) {
    EXPECT_EQ(clipLabel(0), "no clip");
    EXPECT_EQ(clipLabel(0.004), "no clip");
    EXPECT_EQ(clipLabel(0.1), "0.10%");
    EXPECT_EQ(clipLabel(0.25), "0.25%");
}

// Here the argument is a fraction of the image, unlike clipLabel's: 0.0011 reads 0.11%. The limit
// itself, 0.001, leaves the lamp dark. The flag picks shadow or highlight wording.
TEST(ReadOutTest, LampsLightAboveATenthOfAPercent) {
    EXPECT_FALSE(clipLamp(0.001, true).lit);
    EXPECT_EQ(clipLamp(0.001, true).tooltip, "No shadow clipping");
    EXPECT_TRUE(clipLamp(0.0011, true).lit);
    EXPECT_EQ(clipLamp(0.0011, true).tooltip, "Shadow clipping: 0.11% of the image");
    EXPECT_EQ(clipLamp(0.5, false).tooltip, "Highlight clipping: 50.00% of the image");
    EXPECT_EQ(clipLamp(0, false).tooltip, "No highlight clipping");
}

TEST(ReadOutTest, ScopeCellsStayInsideTheCircle) {
    const double w = 220, h = 180;  // radius 80
    // Turns a position in the circle, from -1 to 1 with t pointing up, into a cell of the 160 by
    // 160 grid, whose rows run downwards. The divisor log 6 belongs to a peak of 5.
    auto cellAt = [&](double u, double t, bool zoom) {
        const int column = static_cast<int>((u + 1) / 2 * 160), row = static_cast<int>((1 - t) / 2 * 160);
        return scopeCell(row, column, 5, std::log(6.0), w, h, zoom);
    };
    EXPECT_TRUE(cellAt(0.6, 0, false));
    // Zoom doubles the distance from the centre: 0.6 becomes 1.2 and falls outside, while 0.3
    // becomes 0.6 and stays.
    EXPECT_FALSE(cellAt(0.6, 0, true));
    EXPECT_TRUE(cellAt(0.3, 0, true));
    // A count of 0 draws nothing, even in the middle of the circle.
    EXPECT_FALSE(scopeCell(80, 80, 0, 1, w, h, false));
    // A grid whose peak is 1: every occupied cell fully opaque.
    const std::vector<float> one{0, 1, 0};
    // The divisor is the logarithm of the peak plus one, so a cell at the peak divides log 2 by
    // log 2 and gets an alpha of 1.
    EXPECT_DOUBLE_EQ(scopeDivisor(one), std::log(2.0));
    auto centre = scopeCell(80, 80, 1, scopeDivisor(one), w, h, false);
    ASSERT_TRUE(centre);
    EXPECT_DOUBLE_EQ(centre->alpha, 1);
    EXPECT_LT(centre->saturation, 0.05);
    // At 2× a cell is twice as large.
    EXPECT_DOUBLE_EQ(cellAt(0.1, 0.1, true)->size, 2 * cellAt(0.1, 0.1, false)->size);
    // Red lies at angle 0, green's side above: a greenish cell's hue is a third.
    auto green = scopeCell(20, 40, 3, 1, w, h, false);
    ASSERT_TRUE(green);
    EXPECT_NEAR(green->hue, 120.0 / 360, 0.02);
}

// The noun follows the count. Enabling needs both a chosen group that has a row and at least one
// image to copy to: 14 with no image stays off, just as 0 with three images does.
TEST(SyncTextTest, FromLineAndEnabling) {
    EXPECT_EQ(syncFromLine("b.tif", 2), "From \u201cb.tif\u201d to 2 other images.");
    EXPECT_EQ(syncFromLine("b.tif", 1), "From \u201cb.tif\u201d to 1 other image.");
    EXPECT_FALSE(syncEnabled(0, 3));
    EXPECT_FALSE(syncEnabled(64, 3));  // the detector has no row
    EXPECT_TRUE(syncEnabled(2, 3));
    EXPECT_FALSE(syncEnabled(14, 0));
}

}  // namespace
}  // namespace derodedo
