// The canvas's pure rules as tables: zoom stops, fit, the pan limit, the
// turned and straightened mappings, rings, crop rules, cursors, tile grids,
// patch ranges, detail grids and stroke spacing.

#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/CursorRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;
using namespace derodedo::canvas;

namespace {

void expectNear(Pt a, Pt b, double tol = 1e-6) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

}  // namespace

TEST(ZoomStops, StepUpAndDownWithTheTenthOfAPercentMargin) {
    struct Case {
        double m;
        bool up;
        std::optional<double> want;
    };
    const Case cases[] = {
        {0.9995, true, 2},  {1, false, 0.6667}, {0.0625, false, 0.05}, {32, true, std::nullopt},
        {0.02, false, std::nullopt}, {0.9, true, 1}, {1.0005, false, 0.6667},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m);
        EXPECT_EQ(zoomStepTarget(c.m, c.up), c.want);
    }
    EXPECT_EQ(kZoomLevels.size(), 22u);
}

TEST(ZoomStops, WheelFactorNeverReachesZero) {
    EXPECT_NEAR(wheelZoomFactor(10), std::exp(0.1), 1e-12);
    EXPECT_GT(wheelZoomFactor(-200), 0.1);  // the linear rule gave −1 here
    EXPECT_NEAR(wheelZoomFactor(-200) * wheelZoomFactor(200), 1, 1e-12);
}

TEST(Fit, BelowTheBarAndCentred) {
    // 1000 × 500 in a 1200 × 600 view under a 44-point bar.
    auto f = fitRegion({0, 0, 1000, 500}, 1200, 600, 44);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->magnification, 1.112, 1e-9);
    // The region's centre sits in the middle of the part below the bar.
    ViewTransform t{1000, 500, 0, 0, f->magnification, f->origin, 1200, 600};
    const Pt mid = t.containerToView({500, 250});
    EXPECT_NEAR(mid.x, 600, 1e-9);
    EXPECT_NEAR(mid.y, 44 + (600 - 44) / 2.0, 1e-9);
    // A view shorter than the bar fits as if one point were free (then the
    // smallest magnification holds).
    EXPECT_NEAR(fitRegion({0, 0, 10, 5}, 1200, 40, 44)->magnification, 1.0 / 5, 1e-12);
    EXPECT_NEAR(fitRegion({0, 0, 1000, 500}, 1200, 40, 44)->magnification, kMinMagnification, 1e-12);
    EXPECT_FALSE(fitRegion({0, 0, 0, 500}, 1200, 600, 0));
    EXPECT_TRUE(wasAtFit(1.10, 1200, 600, 44, 1000, 500));
    EXPECT_FALSE(wasAtFit(1.5, 1200, 600, 44, 1000, 500));
}

TEST(PanLimit, VisibleCentreStaysWithinHalfTheLargerExtent) {
    // 1000-wide picture in a 400-wide view: centre from 0 to 1000.
    ViewTransform big{1000, 300, 0, 0, 1, {0, 0}, 400, 300};
    EXPECT_NEAR(clampOrigin(big, {-900, 0}, {}).x + 200, 0, 1e-9);
    EXPECT_NEAR(clampOrigin(big, {900, 0}, {}).x + 200, 1000, 1e-9);
    // 200-wide picture: its centre may reach either edge of the view.
    ViewTransform small{200, 300, 0, 0, 1, {0, 0}, 400, 300};
    EXPECT_NEAR(100 - clampOrigin(small, {1e6, 0}, {}).x, 0, 1e-9);     // centre at the left edge
    EXPECT_NEAR(100 - clampOrigin(small, {-1e6, 0}, {}).x, 400, 1e-9);  // centre at the right edge
    // A non-finite proposal keeps the current origin on that axis.
    EXPECT_NEAR(clampOrigin(big, {NAN, 0}, {123, 0}).x, 123, 1e-9);
}

TEST(Transform, TurnsRoundTripAndLandWhereExpected) {
    for (int rotation : {0, 90, 180, 270}) {
        for (double straighten : {0.0, 10.0, -5.0}) {
            SCOPED_TRACE(std::to_string(rotation) + " " + std::to_string(straighten));
            ViewTransform t{4000, 3000, rotation, straighten, 0.25, {-10, 20}, 800, 600};
            for (Pt p : {Pt{0, 0}, Pt{4000, 0}, Pt{1234.5, 2999}, Pt{2000, 1500}}) {
                expectNear(t.containerToDoc(t.docToContainer(p)), p, 1e-6);
                expectNear(t.viewToDoc(t.docToView(p)), p, 1e-6);
            }
        }
    }
    // A quarter turn clockwise: the top-left corner goes to the top-right.
    ViewTransform q{4000, 3000, 90, 0, 1, {0, 0}, 800, 600};
    EXPECT_EQ(q.containerSize(), (Sz{3000, 4000}));
    expectNear(q.docToContainer({0, 0}), {3000, 0}, 1e-6);
    expectNear(q.docToContainer({4000, 3000}), {0, 4000}, 1e-6);
    ViewTransform h{4000, 3000, 180, 0, 1, {0, 0}, 800, 600};
    expectNear(h.docToContainer({0, 0}), {4000, 3000}, 1e-6);
}

TEST(Straightened, MapsAboutTheCentresAndRoundTrips) {
    Straight s{4000, 3000, 10};
    const Sz box = s.box();
    EXPECT_EQ(box.width, std::ceil(std::cos(10 * M_PI / 180) * 4000 + std::sin(10 * M_PI / 180) * 3000));
    expectNear(s.toNative({box.width / 2, box.height / 2}), {2000, 1500});
    for (Pt p : {Pt{0, 0}, Pt{100, 2500}, Pt{box.width, box.height}}) expectNear(s.fromNative(s.toNative(p)), p, 1e-6);
    // The straightened canvas is the container of the straighten angle alone.
    ViewTransform t{4000, 3000, 0, 10, 1, {0, 0}, 10, 10};
    expectNear(t.docToContainer({300, 400}), s.fromNative({300, 400}), 1e-6);
    Straight flat{4000, 3000, 0};
    expectNear(flat.toNative({12, 34}), {12, 34});
}

TEST(Rings, GrowBySixPointsAndStayInsideThePicture) {
    struct Case {
        Rect mark;
        double m;
        Rect want;
    };
    const Case cases[] = {
        {{100, 100, 40, 30}, 0.25, {76, 76, 88, 78}},
        {{0, 100, 10, 10}, 1, {2, 94, 22, 22}},          // left edge: moved right to 2 points inside
        {{-10, 10, 2000, 10}, 1, {-16, 4, 2012, 22}},   // wider than the picture: stays
    };
    for (const auto& c : cases) {
        const Rect r = ringRect(c.mark, c.m, 1000, 800);
        EXPECT_NEAR(r.x, c.want.x, 1e-9);
        EXPECT_NEAR(r.y, c.want.y, 1e-9);
        EXPECT_NEAR(r.width, c.want.width, 1e-9);
        EXPECT_NEAR(r.height, c.want.height, 1e-9);
    }
}

TEST(CropRules, RatioClampAndFitInsideTheTurnedPicture) {
    CropRules free{{1000, 800, 0}, 0};
    const Rect tiny = free.clampCrop({995, 795, 2, 2});
    EXPECT_NEAR(tiny.width, 8, 1e-9);
    EXPECT_NEAR(tiny.x, 992, 1e-9);

    CropRules three2{{1000, 800, 0}, 1.5};
    const Rect r = three2.applyRatio({100, 100, 300, 100}, {100, 100});
    EXPECT_NEAR(r.width, 300, 1e-9);
    EXPECT_NEAR(r.height, 200, 1e-9);
    // Dragging towards the top-left of the fixed point.
    const Rect left = three2.applyRatio({100, 100, 300, 100}, {400, 200});
    EXPECT_NEAR(left.x, 100, 1e-9);
    EXPECT_NEAR(left.y, 0, 1e-9);
    // Past the canvas edge it shrinks towards the fixed point and keeps the shape.
    const Rect k = three2.clampKeepingRatio({700, 100, 600, 400}, {700, 100});
    EXPECT_NEAR(k.width, 300, 1e-9);
    EXPECT_NEAR(k.height, 200, 1e-9);
    EXPECT_NEAR(k.x, 700, 1e-9);

    // With θ = 10° a moved rectangle stays inside the turned picture.
    CropRules turned{{1000, 800, 10}, 0};
    const Rect moved = cropDragged(turned, {CropDragKind::move, 0}, {0, 0, 600, 400}, {0, 0}, {-50, -50}, false);
    EXPECT_TRUE(PictureGeometry::quadContains(turned.straight.photoQuad(), moved));
    EXPECT_LT(moved.width, 600);

    // A top-left corner dragged past the bottom-right flips; the opposite corner stays.
    const Rect flip = cropDragged(free, {CropDragKind::corner, 0}, {100, 100, 200, 100}, {}, {400, 300}, false);
    EXPECT_NEAR(flip.x, 300, 1e-9);
    EXPECT_NEAR(flip.y, 200, 1e-9);
    // An edge with Alt moves both sides about the centre.
    const Rect sym = cropDragged(free, {CropDragKind::edge, 1}, {100, 100, 200, 100}, {}, {350, 150}, true);
    EXPECT_NEAR(sym.x, 50, 1e-9);
    EXPECT_NEAR(sym.width, 300, 1e-9);
}

TEST(CropRules, HitOrderAndRotateZoneFollowTheMagnification) {
    const Rect crop{100, 100, 400, 300};
    const std::vector<Pt> corners{{100, 100}, {500, 100}, {500, 400}, {100, 400}};
    struct Case {
        double m;
        Pt p;
        CropDragKind want;
    };
    // At 0.5 the square is 24 px and the zone reaches 88 px; at 2, 6 and 22.
    const Case cases[] = {
        {0.5, {80, 80}, CropDragKind::corner},  {0.5, {65, 65}, CropDragKind::rotate},
        {0.5, {300, 250}, CropDragKind::move},   {0.5, {300, 90}, CropDragKind::edge},
        {0.5, {700, 700}, CropDragKind::fresh},  {2, {95, 95}, CropDragKind::corner},
        {2, {88, 88}, CropDragKind::rotate},     {2, {80, 80}, CropDragKind::fresh},
        {2, {110, 110}, CropDragKind::rotate},  // 10 points inside a corner also turns
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " " + std::to_string(c.p.x));
        EXPECT_EQ(cropHit(crop, corners, c.p, c.p, c.m).kind, c.want);
    }
    EXPECT_EQ(cropHit(crop, corners, {65, 65}, {65, 65}, 0.5, false).kind, CropDragKind::fresh);
}

TEST(CropRules, RotateDragWaitsTwentyFourPointsAndStaysWithinFortyFive) {
    EXPECT_FALSE(rotateDragAngle(0, 0, {20, 0}));
    // The pointer turning counter-clockwise (y up) by 10° turns the picture by −10°.
    EXPECT_NEAR(*rotateDragAngle(0, 0, {100 * std::cos(0.1745329), 100 * std::sin(0.1745329)}), -10, 1e-3);
    EXPECT_EQ(*rotateDragAngle(40, 0, {0, -100}), 45);
    // Either side of the opposite direction: one limit, then the other.
    EXPECT_EQ(*rotateDragAngle(0, 0, {-100, -1}), 45);
    EXPECT_EQ(*rotateDragAngle(0, 0, {-100, 1}), -45);
}

TEST(Cursors, KeyAndChoice) {
    CursorState s;
    s.tool = Tool::add;
    s.brushRadius = 12.7;
    EXPECT_EQ(cursorKey(s), "Add|12|100|false|false|false|false|false");
    s.brushRadius = 12.9;
    EXPECT_EQ(cursorKey(s), "Add|12|100|false|false|false|false|false");
    struct Case {
        Tool tool;
        bool precise, suspended, neutral, option, straighten;
        CursorKind want;
    };
    const Case cases[] = {
        {Tool::add, false, false, false, false, false, CursorKind::invisibleBrush},
        {Tool::add, true, false, false, false, false, CursorKind::crosshair},
        {Tool::lint, true, false, false, false, false, CursorKind::lint},
        {Tool::lint, false, true, false, false, false, CursorKind::notAllowed},
        {Tool::hand, false, false, true, false, false, CursorKind::crosshair},
        {Tool::zoom, false, false, false, true, false, CursorKind::zoomOut},
        {Tool::zoom, false, false, false, false, false, CursorKind::zoomIn},
        {Tool::crop, false, false, false, false, true, CursorKind::straighten},
        {Tool::crop, false, true, false, false, false, CursorKind::crosshair},
        {Tool::hand, false, false, false, false, false, CursorKind::openHand},
    };
    for (const auto& c : cases) {
        CursorState st;
        st.tool = c.tool;
        st.precise = c.precise;
        st.suspended = c.suspended;
        st.pickingNeutral = c.neutral;
        st.option = c.option;
        st.straightenActive = c.straighten;
        EXPECT_EQ(cursorFor(st), c.want) << rawValue(c.tool);
    }
}

TEST(Tiles, GridSourcesAndPatchRanges) {
    EXPECT_EQ(tileGrid(2048, 100).cols, 1);
    EXPECT_EQ(tileGrid(2049, 100).cols, 2);
    EXPECT_EQ(tileGrid(0, 100).cols, 0);
    const Rect second = tileSource(1, 0, 2049, 100);
    EXPECT_EQ(second.x, 2046);
    EXPECT_EQ(second.width, 3);
    const Rect inner = tileSource(1, 1, 6000, 6000);
    EXPECT_EQ(inner.x, 2046);
    EXPECT_EQ(inner.width, 2052);

    const TileGrid g = tileGrid(6000, 4000);
    // Ending at 2047 grows to 2049 and reaches column 1.
    auto a = patchRange({1000, 10, 1047, 10}, 6000, 4000, g);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->c0, 0);
    EXPECT_EQ(a->c1, 1);
    // Starting at 2050 grows to 2048: column 1 only.
    auto b = patchRange({2050, 10, 10, 10}, 6000, 4000, g);
    EXPECT_EQ(b->c0, 1);
    EXPECT_EQ(b->c1, 1);
    EXPECT_FALSE(patchRange({7000, 10, 10, 10}, 6000, 4000, g));
}

TEST(DetailGrid, CellsKeyAndScale) {
    const auto g = detailGrid(600, 300, {10, 20, 150, 75});
    EXPECT_EQ(g.cols, 3);
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.key, "600x300@150x75");
    EXPECT_NEAR(g.sx, 0.25, 1e-12);
    const Rect last = detailCell(g, 2, 1, 600, 300);
    EXPECT_EQ(last.x, 512);
    EXPECT_EQ(last.width, 88);
    EXPECT_EQ(last.height, 44);
    const auto empty = detailGrid(0, 300, {0, 0, 100, 100});
    EXPECT_EQ(empty.cols, 0);
    EXPECT_EQ(empty.sx, 1);
    EXPECT_EQ(detailGrid(1024, 768, {5, 5, 256.9, 192.2}).key, "1024x768@256x192");
}

TEST(Strokes, SpacingShiftLineAxisLockAndPressure) {
    EXPECT_EQ(strokePoints({0, 0}, {10, 0}, 12).size(), 1u);
    const auto five = strokePoints({0, 0}, {30, 0}, 12);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_NEAR(five[0].x, 6, 1e-12);
    EXPECT_NEAR(five[4].x, 30, 1e-12);
    EXPECT_EQ(strokePoints({0, 0}, {5, 0}, 1).size(), 5u);
    const auto line = shiftLinePoints({0, 0}, {30, 0}, 12);
    ASSERT_EQ(line.size(), 6u);
    EXPECT_EQ(line.front().x, 0);
    expectNear(axisLocked({50, 7}, {0, 0}), {50, 0});
    expectNear(axisLocked({5, 70}, {0, 0}), {0, 70});

    EXPECT_NEAR(effectiveRadius(12, true, true, 0.5), 7.5, 1e-12);
    EXPECT_NEAR(effectiveRadius(12, true, true, 0.01), 3.09, 1e-12);
    EXPECT_NEAR(effectiveRadius(3, true, true, 0.1), 2, 1e-12);
    EXPECT_NEAR(effectiveRadius(1.5, true, true, 0.1), 1.5, 1e-12);
    EXPECT_NEAR(effectiveRadius(12, true, false, 0.1), 12, 1e-12);

    const Sizing up = sizingFor(20, 1, 40, -24, 1);  // 24 points up
    EXPECT_EQ(up.feather, 0);
    EXPECT_NEAR(up.radius, 40, 1e-12);
    EXPECT_EQ(sizingFor(20, 1, -1000, 30, 1).feather, 3);
    EXPECT_EQ(sizingFor(20, 1, -1000, 30, 1).radius, 1);
}

TEST(SmallRects, NeutralPickAndLoupe) {
    auto click = neutralRect({50, 50}, {50, 50}, 100, 100);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x, 46);
    EXPECT_EQ(click->width, 9);
    auto edge = neutralRect({1, 1}, {1, 1}, 100, 100);
    EXPECT_EQ(edge->width, 6);
    EXPECT_FALSE(neutralRect({500, 500}, {500, 500}, 100, 100));
    auto src = loupeSource({50, 50}, {20, 20}, Sz{30, 30}, 5, 100, 100);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->x, 15);
    EXPECT_FALSE(loupeSource({5, 5}, {2, 2}, Sz{3, 3}, 5, 100, 100));
}
