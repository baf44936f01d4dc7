// Where the tour's card stands for a target: beside it on the side away from
// the nearer edge, above or below a bar across the window, and kept 16
// points inside the overlay (the far edge winning when it cannot be).

#include "onboarding/TourOverlay.h"

#include <gtest/gtest.h>

using namespace derodedo::onboarding;

TEST(TourPlacement, Table) {
    struct Case {
        const char* name;
        QSizeF overlay;
        std::optional<QRectF> target;
        QPointF centre;
    };
    const Case cases[] = {
        {"no target: centred, unclamped", {1280, 800}, std::nullopt, {640, 400}},
        {"no target in a tiny overlay stays centred", {200, 100}, std::nullopt, {100, 50}},
        // A filmstrip along the bottom, wider than 0.6 of the window: above it.
        {"bottom filmstrip", {1280, 800}, QRectF(0, 680, 1280, 120), {640, 680 - 150 - 24}},
        {"top filmstrip", {1280, 800}, QRectF(0, 0, 1280, 120), {640, 120 + 150 + 24}},
        // Near the right edge the card stands left of the control; near the
        // left edge, right of it.
        {"right edge control", {1280, 800}, QRectF(1100, 300, 160, 30), {1100 - 190 - 24, 315}},
        {"left edge control", {1280, 800}, QRectF(10, 300, 120, 30), {130 + 190 + 24, 315}},
        // Pushed back inside: a control low on the right, one high on the left.
        {"clamped at the bottom", {1280, 800}, QRectF(1100, 760, 160, 30), {886, 800 - 150 - 16}},
        {"clamped at the top", {1280, 800}, QRectF(10, 0, 120, 20), {344, 150 + 16}},
        {"clamped at the right", {1280, 800}, QRectF(200, 300, 760, 30), {1280 - 190 - 16, 315}},
        {"clamped at the left", {1280, 800}, QRectF(300, 300, 700, 30), {190 + 16, 315}},
        // An overlay too small for the card: the far bounds win.
        {"small window", {300, 200}, QRectF(20, 20, 40, 20), {300 - 190 - 16, 200 - 150 - 16}},
    };
    for (const auto& c : cases) {
        const QPointF at = TourOverlay::cardCentre(c.overlay, c.target);
        EXPECT_DOUBLE_EQ(at.x(), c.centre.x()) << c.name;
        EXPECT_DOUBLE_EQ(at.y(), c.centre.y()) << c.name;
    }
}

TEST(TourPlacement, HoleAndRingSurroundTheTargetBySevenPoints) {
    const QRectF hole = TourOverlay::holeRect(QRectF(100, 50, 80, 20));
    EXPECT_EQ(hole, QRectF(93, 43, 94, 34));
}
