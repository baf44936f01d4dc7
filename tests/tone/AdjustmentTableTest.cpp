/*
 * Checks the lookup tables built from a state against formulas written out in double precision. A
 * state goes into AdjustmentTable, whose r, g and b entries are compared at all 256 levels with an
 * expected transfer on 0…1, or at chosen levels with numbers worked out by hand. The later tests
 * cover how curve points are sorted, joined and held, and the samples drawn from a curve for the
 * editor.
 */
#include "tone/Adjustments.h"
#include "tone/AdjustmentTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace derodedo;
using CP = AdjustmentState::CurvePoint;

namespace {

// Every entry of `table` equals the transfer f (on 0…1) times 255, rounded;
// entries whose exact value lies within a hair of a half may go either way.
void expectTransfer(const std::array<std::uint8_t, 256>& table, const std::function<double(double)>& f,
                    const std::string& what) {
    for (int v = 0; v < 256; ++v) {
        const double exact = std::clamp(f(v / 255.0), 0.0, 1.0) * 255;
        const double frac = exact - std::floor(exact);
        // Near a half, a tiny difference in floating-point arithmetic decides which way an entry
        // rounds. For an exact value of 100.498 both 100 and 101 pass, because 0.51 reaches either
        // neighbour; elsewhere the entry must match exactly.
        if (std::fabs(frac - 0.5) < 0.01) {
            EXPECT_NEAR(table[v], exact, 0.51) << what << " at " << v;
        } else {
            EXPECT_EQ(table[v], std::lround(exact)) << what << " at " << v;
        }
    }
}

double smooth(double x) { return x * x * (3 - 2 * x); }

}  // namespace

TEST(AdjustmentTableTest, TransfersOfTheLightAndLevelControls) {
    // A case sets fields on a fresh state and gives the transfer they should produce. The transfer
    // may leave 0…1, since expectTransfer clamps it, as with whites 100, which reaches 1.33 at x =
    // 1.
    struct Case {
        const char* name;
        std::function<void(AdjustmentState&)> set;
        std::function<double(double)> transfer;
    };
    const Case cases[] = {
        {"neutral", [](AdjustmentState&) {}, [](double x) { return x; }},
        {"black not below white skips the levels", [](AdjustmentState& s) { s.blackPoint = 200, s.whitePoint = 100; },
         [](double x) { return x; }},
        {"levels 10–245", [](AdjustmentState& s) { s.blackPoint = 10, s.whitePoint = 245; },
         [](double x) { return (x - 10 / 255.0) / (235 / 255.0); }},
        {"gamma 0 is ignored", [](AdjustmentState& s) { s.gamma = 0; }, [](double x) { return x; }},
        {"negative gamma is ignored", [](AdjustmentState& s) { s.gamma = -2; }, [](double x) { return x; }},
        {"gamma 2", [](AdjustmentState& s) { s.gamma = 2; }, [](double x) { return std::sqrt(x); }},
        {"exposure 1 doubles linear light", [](AdjustmentState& s) { s.exposure = 1; },
         [](double x) { return std::pow(std::min(1.0, 2 * std::pow(x, 2.2)), 1 / 2.2); }},
        {"contrast 100 is smoothstep", [](AdjustmentState& s) { s.contrast = 100; }, smooth},
        {"contrast -100 is the flat line", [](AdjustmentState& s) { s.contrast = -100; },
         [](double x) { return 0.25 + 0.5 * x; }},
        {"whites 100", [](AdjustmentState& s) { s.whites = 100; }, [](double x) { return x + 0.33 * x * x * x; }},
        {"blacks -100", [](AdjustmentState& s) { s.blacks = -100; },
         [](double x) { return x - 0.33 * std::pow(1 - x, 3); }},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps settings from leaking into the next one.
        AdjustmentState s;
        c.set(s);
        const AdjustmentTable t(s);
        expectTransfer(t.r, c.transfer, c.name);
        // These controls treat the channels alike, so checking red against the formula covers
        // green and blue too.
        EXPECT_EQ(t.g, t.r) << c.name;
        EXPECT_EQ(t.b, t.r) << c.name;
        // The flag follows the state and not the entries: a table may map each level to itself and
        // still not be the identity.
        EXPECT_EQ(t.isIdentity, s.isIdentity()) << c.name;
    }

    AdjustmentState s;
    s.exposure = 1;
    // Doubling linear light multiplies the encoded value by 2^(1/2.2), about 1.370, so 128 becomes
    // 175.4 and rounds to 175.
    EXPECT_EQ(AdjustmentTable(s).r[128], 175);
    s = AdjustmentState();
    s.contrast = -100;
    // The flat line runs from 0.25 to 0.75: 63.75 rounds to 64 and 191.25 to 191.
    EXPECT_EQ(AdjustmentTable(s).r[0], 64);
    EXPECT_EQ(AdjustmentTable(s).r[255], 191);
    s = AdjustmentState();
    s.blackPoint = 10;
    s.whitePoint = 245;
    const AdjustmentTable levels(s);
    // Levels 10 and 245 land on 0 and 1 themselves; what lies beyond them is clamped.
    for (int v = 0; v <= 10; ++v) EXPECT_EQ(levels.r[v], 0) << v;
    for (int v = 245; v <= 255; ++v) EXPECT_EQ(levels.r[v], 255) << v;
}

TEST(AdjustmentTableTest, WarmthAndTintScaleTheChannelInputs) {
    AdjustmentState s;
    s.warmth = 100;
    s.tint = 100;
    const AdjustmentTable t(s);
    expectTransfer(t.r, [](double x) { return 1.2 * x; }, "red");
    expectTransfer(t.g, [](double x) { return 0.8 * x; }, "green");
    expectTransfer(t.b, [](double x) { return 0.8 * x; }, "blue");
    EXPECT_EQ(t.r[255], 255);  // clamped
    // 200 × 1.2 = 240 still fits, while 255 × 1.2 = 306 is cut to 255.
    EXPECT_EQ(t.r[200], 240);
}

TEST(AdjustmentTableTest, Curves) {
    // Builds a table from a state with one curve set. Index 1 shapes red and index 3 blue, while
    // index 0 is the curve outside the single channels.
    auto tableWith = [](std::size_t index, AdjustmentState::Curve curve) {
        AdjustmentState s;
        s.curves[index] = std::move(curve);
        return AdjustmentTable(s);
    };

    const AdjustmentTable inverted = tableWith(1, {CP(0, 1), CP(1, 0)});
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(inverted.r[v], 255 - v) << v;
        EXPECT_EQ(inverted.g[v], v) << v;
    }

    const AdjustmentState::Curve sorted = {CP(0, 0.1f), CP(0.3f, 0.2f), CP(0.6f, 0.8f), CP(1, 0.9f)};
    // The points may come in any order. Their x values differ here, so sorting by x gives one
    // possible result.
    const AdjustmentState::Curve shuffled = {sorted[2], sorted[0], sorted[3], sorted[1]};
    EXPECT_EQ(tableWith(0, shuffled).r, tableWith(0, sorted).r);

    // Two points at one x make a jump: up to the x the curve ends at the
    // first, above it it starts from the second.
    const AdjustmentTable jump = tableWith(0, {CP(0, 0), CP(0.5f, 0.2f), CP(0.5f, 0.8f), CP(1, 1)});
    // Three samples fall on x = 0, 0.5 and 1, so the middle one hits the jump itself. No table
    // entry does: 127/255 is about 0.498 and 128/255 about 0.502.
    const auto atHalf = AdjustmentTable::sampleCurve({CP(0, 0), CP(0.5f, 0.2f), CP(0.5f, 0.8f), CP(1, 1)}, 3)[1];
    EXPECT_NEAR(atHalf, 0.2, 1e-6);
    // The two ends of the jump are 0.2 × 255 = 51 and 0.8 × 255 = 204; the bounds leave a little
    // room for the slope on either side.
    EXPECT_LE(jump.r[127], 52);
    EXPECT_GE(jump.r[128], 204);
    EXPECT_LE(jump.r[128], 206);

    // Below the first point the curve holds its value.
    const AdjustmentTable late = tableWith(3, {CP(0.2f, 0.4f), CP(1, 1)});
    // 51/255 is the first point's x of 0.2, and its y of 0.4 gives 102.
    for (int v = 0; v <= 51; ++v) EXPECT_EQ(late.b[v], 102) << v;

    // One point changes nothing, yet the state is not the identity.
    AdjustmentState one;
    one.curves[0] = {CP(0.5f, 0.9f)};
    const AdjustmentTable single(one);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(single.r[v], v);
    EXPECT_FALSE(single.isIdentity);

    // A decoded record with two curves: green and blue have none.
    AdjustmentState two;
    two.curves = {{}, {CP(0, 1), CP(1, 0)}};
    const AdjustmentTable short2(two);
    EXPECT_EQ(short2.r[0], 255);
    EXPECT_EQ(short2.g[10], 10);
    EXPECT_EQ(short2.b[10], 10);
}

TEST(AdjustmentTableTest, CurveSamplesForTheEditor) {
    const AdjustmentState::Curve s = {CP(0, 0), CP(0.5f, 0.7f), CP(1, 1)};
    // The samples are spread evenly with both ends included, so 64 of them make 63 steps.
    const auto samples = Adjustments::curveSamples(s, 64);
    ASSERT_EQ(samples.size(), 64u);
    EXPECT_DOUBLE_EQ(samples.front(), 0);
    EXPECT_DOUBLE_EQ(samples.back(), 1);
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GE(samples[i], samples[i - 1]);  // monotone
    EXPECT_TRUE(Adjustments::curveSamples(s, 0).empty());
    // A lone sample sits at x = 0. Spacing by 1/(n − 1) would divide by zero here, so this count
    // needs its own handling.
    EXPECT_EQ(Adjustments::curveSamples(s, 1), std::vector<double>{0.0});
    // Without two points the curve is the identity.
    const auto identity = Adjustments::curveSamples({}, 5);
    EXPECT_EQ(identity, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
}
