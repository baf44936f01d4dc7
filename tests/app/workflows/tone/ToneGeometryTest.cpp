// The neutral pick, Remove Color Cast, the tone resets with their usage
// counts, and the straighten line folding its angle and refitting the crop,
// on a real state.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

// Measures colour from real pixels and checks what each command leaves in the document. The
// neutral pick and the shadow measurement finish later than the call that starts them, so those
// tests pump the loop until the measuring message gives way to a result. Resets and straightening
// take effect at once and are checked straight after the call.
class ToneGeometryTest : public RetouchTest {
protected:
    // Four bands: neutral grey, a warm cast, near black, near white.
    DocRef bands() {
        launch();
        s->canvasWindow = canvas;
        // Each band is 50 px wide, so a 30 px box set 10 px into it reads that band alone, as with
        // 60 to 90 in the warm one.
        auto path = writePicture("bands.tif", 200, 100, [](int x, int) -> std::array<std::uint8_t, 3> {
            if (x < 50) return {128, 128, 128};
            if (x < 100) return {150, 128, 100};
            if (x < 150) return {3, 3, 3};
            return {253, 253, 253};
        });
        openAndSelect({path});
        return s->current();
    }
    // Arms the pick, samples the box and waits until the status is anything but the measuring
    // text. A failed ASSERT here leaves only this helper, and the calling test goes on.
    void pick(const gfx::Rect& box) {
        s->beginNeutralPick();
        s->neutralize(box);
        ASSERT_TRUE(pump([&] { return s->statusMessage.get() != "Measuring the sample\u2026"; }));
    }
};

TEST_F(ToneGeometryTest, TheNeutralPickSetsWarmthAndTintOrSaysWhyNot) {
    auto doc = bands();
    s->beginNeutralPick();
    EXPECT_TRUE(s->pickingNeutral.get());
    s->cancelNeutralPick();
    EXPECT_FALSE(s->pickingNeutral.get());
    EXPECT_EQ(s->statusMessage.get(), "Neutral sample canceled.");

    // All three channels are 128, so there is nothing to correct and no undo step may appear.
    pick({10, 10, 30, 30});
    EXPECT_EQ(s->statusMessage.get(), "That area already reads neutral.");
    EXPECT_TRUE(doc->undoStack.empty());

    pick({60, 10, 30, 30});
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ImageDoc::Undo::Tone>(doc->undoStack.back()));
    EXPECT_LT(doc->adjust.warmth, 0);  // a warm sample is cooled
    EXPECT_FALSE(s->pickingNeutral.get());
    EXPECT_TRUE(log.contains("neutral: bands.tif box 30x30 at 60,10"));

    pick({110, 10, 30, 30});
    EXPECT_EQ(s->statusMessage.get().rfind("That area is too dark to read", 0), 0u);
    pick({160, 10, 30, 30});
    EXPECT_EQ(s->statusMessage.get().rfind("That area is too bright to read", 0), 0u);
    // The box lies wholly outside the 200 × 100 picture, so no pixels are left to read and it is
    // reported as too small.
    pick({500, 500, 10, 10});
    EXPECT_EQ(s->statusMessage.get(), "That area is too small to read. Try a larger patch of midtone gray.");
    EXPECT_EQ(doc->undoStack.size(), 1u);
}

TEST_F(ToneGeometryTest, AGreyScanWithoutColourNeverStartsThePick) {
    auto doc = openScan();
    doc->scan->sourceSpace = gfx::ColorSpace::genericGray();  // read from a grey file
    s->beginNeutralPick();
    // A picture whose channels are equal has no cast to measure, so the pick is not even armed.
    EXPECT_FALSE(s->pickingNeutral.get());
    // Colour settings that add colour make it worth picking.
    doc->adjust.splitShadowSat = 40;
    s->beginNeutralPick();
    EXPECT_TRUE(s->pickingNeutral.get());
}

TEST_F(ToneGeometryTest, ShadowCastNeedsShadows) {
    openScan(64, 48);  // all mid grey
    // The measurement needs dark pixels, and an even mid grey has none, so the command must end
    // with a reason.
    s->removeShadowCast();
    ASSERT_TRUE(pump([&] { return s->statusMessage.get() != "Measuring the shadows\u2026"; }));
    EXPECT_EQ(s->statusMessage.get(), "Remove Color Cast: there is too little shadow in this image to measure.");
}

TEST_F(ToneGeometryTest, ResetsAreOneStepEachAndCountTheirGroups) {
    auto doc = bands();
    AdjustmentState a;
    a.blackPoint = 10;
    a.gamma = 1.2f;
    a.warmth = 20;
    a.saturation = 1.3f;
    a.curves[1] = {{0, 0.1f}, {1, 1}};                  // owned by Levels
    a.curves[2] = {{0, 0}, {0.5f, 0.6f}, {1, 1}};       // a real curve
    a.exposure = 0.5f;
    a.splitShadowSat = 30;
    // Assigned directly, past commitAdjust(), so the starting state adds no undo step and every
    // step counted below comes from a reset.
    doc->adjust = a;
    usage.clear();
    // Curve 1 is a straight line with a raised black end, so it goes with Levels. Curve 2 has a
    // middle point and stays. Because a curve changed as well, the one reset counts under both
    // groups.
    s->resetLevels();
    EXPECT_EQ(doc->adjust.blackPoint, 0);
    EXPECT_EQ(doc->adjust.gamma, 1);
    EXPECT_TRUE(doc->adjust.curves[1].empty());
    EXPECT_EQ(doc->adjust.curves[2].size(), 3u);
    EXPECT_EQ(used("tone.levels"), 1u);
    EXPECT_EQ(used("tone.curves"), 1u);
    s->resetColor();
    EXPECT_EQ(doc->adjust.warmth, 0);
    EXPECT_EQ(doc->adjust.saturation, 1);
    s->resetLight();
    s->resetSplit();
    // The default hue is 220, not 0.
    EXPECT_EQ(doc->adjust.splitShadowHue, 220);
    s->resetCurve(2);
    s->resetCurve(9);  // no such channel: nothing
    // Levels, colour, light, split and curve 2 make five steps. The reset of channel 9 adds none.
    EXPECT_EQ(doc->undoStack.size(), 5u);
    EXPECT_EQ(doc->adjust, AdjustmentState());
    // A change to Levels and Color together counts each group once.
    usage.clear();
    s->commitAdjust([](AdjustmentState& x) {
        x.whitePoint = 240;
        x.tint = 5;
    });
    EXPECT_EQ(used("tone.levels"), 1u);
    EXPECT_EQ(used("tone.color"), 1u);
    EXPECT_EQ(usage.size(), 2u);
}

TEST_F(ToneGeometryTest, TheLineFoldsItsAngleAndTheCropFollows) {
    // Angles fold to the nearest axis: a line at 80 degrees is 10 short of vertical and reads 80 -
    // 90 = -10, and a line drawn from right to left reads 0.
    EXPECT_NEAR(CloneCropFacet::lineAngle({0, 0}, {100, 100 * std::tan(30 * M_PI / 180)}), 30, 1e-9);
    EXPECT_NEAR(CloneCropFacet::lineAngle({0, 0}, {100, 100 * std::tan(80 * M_PI / 180)}), -10, 1e-9);
    EXPECT_NEAR(CloneCropFacet::lineAngle({0, 0}, {-100, 0}), 0, 1e-9);

    auto doc = openScan(300, 200);
    s->straightenActive = true;
    // The points are about 1.4 px apart, too close for an angle. The tool stays active so that the
    // line can be drawn again.
    s->setStraighten({10, 10}, {11, 11});  // too short
    EXPECT_EQ(doc->straighten.get(), 0);
    EXPECT_TRUE(s->straightenActive.get());

    s->setStraighten({0, 0}, {100, 100 * std::tan(30 * M_PI / 180)});
    // The picture turns against the line, so a line at +30 gives -30.
    EXPECT_NEAR(doc->straighten.get(), -30, 1e-9);
    EXPECT_FALSE(s->straightenActive.get());
    ASSERT_TRUE(doc->cropRect.get());
    EXPECT_TRUE(doc->cropFromStraighten.get());
    EXPECT_EQ(s->statusMessage.get(), "Straighten -30.0\u00B0.");
    // The crop lies inside the turned photo.
    const auto fitted = doc->cropFittedToPhoto(*doc->cropPixels());
    EXPECT_NEAR(fitted.width, doc->cropPixels()->width, 1.5);

    // Drawn at 80°, read against the vertical: +10.
    s->setStraighten({0, 0}, {100 * std::cos(80 * M_PI / 180), 100 * std::sin(80 * M_PI / 180)});
    // The line is drawn on the picture as already turned, so its correction adds to the angle: -30
    // + 10 = -20.
    EXPECT_NEAR(doc->straighten.get(), -20, 1e-9);

    s->resetStraighten();
    EXPECT_EQ(doc->straighten.get(), 0);
    // The crop came from straightening (cropFromStraighten), so it goes with the angle.
    EXPECT_FALSE(doc->cropRect.get());
    EXPECT_EQ(s->statusMessage.get(), "Level.");
    s->setStraightenAngle(70);
    // Angles stop at 45 degrees.
    EXPECT_EQ(doc->straighten.get(), 45);
}

TEST_F(ToneGeometryTest, ALockedRatioKeepsItsShapeThroughStraightening) {
    auto doc = openScan(300, 200);
    s->cropRatio = 1.0;
    for (double angle : {30.0, -10.0}) {
        s->setStraightenAngle(angle);
        // cropRect is in fractions of the turned picture's size, which changes with the angle.
        // Both sides are brought back to pixels before the shape is compared.
        const auto S = doc->straightenedSize();
        const auto& c = *doc->cropRect.get();
        EXPECT_NEAR(c.width * S.width / (c.height * S.height), 1.0, 0.02) << angle;
        const auto px = *doc->cropPixels();
        EXPECT_NEAR(doc->cropFittedToPhoto(px).width, px.width, 1.5);
    }
    // A crop the user drew stays, refitted, when straightening goes back to 0.
    doc->cropFromStraighten = false;
    s->setStraightenAngle(0);
    EXPECT_TRUE(doc->cropRect.get());
}

}  // namespace
}  // namespace derodedo::testing
