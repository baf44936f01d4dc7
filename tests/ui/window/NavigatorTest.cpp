// The navigator: the box an image takes, the round trip between the image
// and the box under every turn, crop and straighten, and drags of the real
// widget (one centre request per event).

#include "SheetsFixture.h"

#include "platform/graphics/ImageFile.h"
#include "ui/window/NavigatorView.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace derodedo;
using namespace derodedo::testing;
using ui::NavigatorGeometry;

namespace {

// The expected sizes use the smaller of 200 / width and 150 / height, after crop and turn have set
// the shape. For 3000 × 2000 that is min(0.0667, 0.075), so 200 × 133.333; cropped to its left
// half, 1500 × 2000, it is min(0.133, 0.075), so 112.5 × 150.
TEST(NavigatorGeometryRule, BoxFitsInside200By150) {
    struct Case {
        std::int64_t w, h;
        std::optional<gfx::Rect> crop;
        int turn;
        double boxW, boxH;
    };
    const Case cases[] = {
        {1000, 1000, {}, 0, 150, 150},                    // the height bound wins
        {3000, 2000, {}, 0, 200, 133.333},                // 3 : 2 landscape
        {2000, 3000, {}, 0, 100, 150},                    // 2 : 3 portrait
        {3000, 2000, {}, 90, 100, 150},                   // turned: a portrait box
        {3000, 2000, {}, -270, 100, 150},                 // any sign of turn
        {3000, 2000, gfx::Rect{0, 0, 0.5, 1}, 0, 112.5, 150},  // the crop's shape
        {3000, 2000, gfx::Rect{0.2, 0.2, 0.0002, 0.5}, 0, 200, 133.333},  // a crop 0.6 px wide is ignored
    };
    for (const auto& c : cases) {
        const auto g = NavigatorGeometry::of(c.w, c.h, 0, c.crop, c.turn);
        EXPECT_NEAR(g.boxW, c.boxW, 0.01) << c.w << "x" << c.h << " turn " << c.turn;
        EXPECT_NEAR(g.boxH, c.boxH, 0.01) << c.w << "x" << c.h << " turn " << c.turn;
    }
    // A zero side has no ratio to fit, so the geometry must report itself invalid instead of
    // giving a box.
    EXPECT_FALSE(NavigatorGeometry::of(0, 2000, 0, {}, 0).valid());
}

TEST(NavigatorGeometryRule, ImageToBoxAndBackRoundTrips) {
    const std::optional<gfx::Rect> crops[] = {std::nullopt, gfx::Rect{0.1, 0.2, 0.6, 0.5}};
    // The crop spans x 300 to 2100 and y 400 to 1400, and these points lie well inside it. The
    // clamping in toImage therefore leaves them alone, and the round trip can be held to 1e-6 at
    // each tilt.
    const PictureGeometry::Point points[] = {{1500, 1000}, {1300, 900}, {1700, 1150}, {1250, 1050}};
    for (double straighten : {0.0, 3.5, -7.0})
        for (const auto& crop : crops)
            for (int turn : {0, 90, 180, 270}) {
                const auto g = NavigatorGeometry::of(3000, 2000, straighten, crop, turn);
                for (const auto& p : points) {
                    const QPointF b = g.toBox(p);
                    ASSERT_GE(b.x(), -1e-9);
                    ASSERT_LE(b.x(), g.boxW + 1e-9);
                    const auto back = g.toImage(b);
                    EXPECT_NEAR(back.x, p.x, 1e-6) << straighten << " " << turn << " " << bool(crop);
                    EXPECT_NEAR(back.y, p.y, 1e-6) << straighten << " " << turn << " " << bool(crop);
                }
            }
    // Turned a quarter, the image's top-left corner is the box's top-right.
    const auto g = NavigatorGeometry::of(3000, 2000, 0, {}, 90);
    // The turned box is 100 × 150, so the corner is expected at (100, 0).
    const QPointF corner = g.toBox({0, 0});
    EXPECT_NEAR(corner.x(), g.boxW, 1e-9);
    EXPECT_NEAR(corner.y(), 0, 1e-9);
}

TEST(NavigatorGeometryRule, TargetsStayInsideTheBoxAndTheImage) {
    const auto g = NavigatorGeometry::of(3000, 2000, 0, {}, 0);
    // At 15 image pixels per box point this is (-600, 7500) before clamping. Each axis is clamped
    // on its own, and exact equality holds because the result is the bound itself.
    auto p = g.toImage({-40, 500});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 2000);
    // Straightened, the box's corners lie outside the photo: still clamped.
    const auto tilted = NavigatorGeometry::of(3000, 2000, 10, {}, 0);
    for (QPointF corner : {QPointF(0, 0), QPointF(tilted.boxW, tilted.boxH)}) {
        p = tilted.toImage(corner);
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 3000);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.y, 2000);
    }
    // A quad folded flat passes the canvas point through unchanged.
    auto flat = g;
    // The four corners all lie on the line y = x and enclose no area, so the mapping through the
    // quad has no inverse. toImage must then only divide by the scale.
    flat.quad = {{10, 10}, {20, 20}, {30, 30}, {40, 40}};
    p = flat.toImage({50, 25});
    EXPECT_NEAR(p.x, 50 / g.scale, 1e-9);
    EXPECT_NEAR(p.y, 25 / g.scale, 1e-9);
}

// Gives each test a state whose single 3000 × 2000 image is current, so an uncropped, unturned box
// is 200 points wide and one point stands for 15 image pixels.
class NavigatorTest : public WindowTest {
protected:
    std::shared_ptr<AppState> s;
    DocRef doc;

    void SetUp() override {
        WindowTest::SetUp();
        s = make();
        doc = addDocs(*s, 1, 3000, 2000).front();
        s->currentID = doc->id;
        loop.settle();
    }
    // Follows Qt's rule for mouse events: button names what caused the event and is empty for a
    // move, while held is the state after it and so is empty on release. sendEvent delivers before
    // it returns, so a test can check the state right away.
    void send(QWidget* w, QEvent::Type type, QPointF local) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // The canvas shows image pixels (x, y, w, h), unturned.
    void shows(double x, double y, double w, double h) {
        // The viewport and its corner quad are set together, since the view's outline test relies
        // on the quad. The corners run from the top left through the top right, in image pixels.
        s->canvasViewport = gfx::Rect{x, y, w, h};
        s->canvasViewportQuad = std::vector<PictureGeometry::Point>{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    }
};

TEST_F(NavigatorTest, PressAwayFromTheOutlineCentresThereAndEachEventSendsOneRequest) {
    ui::NavigatorView nav(s);
    nav.show();
    pump();
    EXPECT_EQ(nav.size(), QSize(200, 133));
    EXPECT_EQ(nav.cursor().shape(), Qt::OpenHandCursor);
    shows(0, 0, 600, 400);  // the top-left corner, 40 × 26.7 pt in the box
    const double sc = 200.0 / 3000;
    // Requests are counted from here, so whatever the counter held once the view was shown does
    // not matter.
    const auto before = s->centerRequest.get();
    // The outline ends at (40, 26.7), so this press misses it and asks for the pressed point
    // itself, image pixel (2250, 1500).
    send(&nav, QEvent::MouseButtonPress, {150, 100});
    EXPECT_EQ(s->centerRequest.get(), before + 1);
    EXPECT_NEAR(s->centerTarget.x, 150 / sc, 1e-6);
    EXPECT_NEAR(s->centerTarget.y, 100 / sc, 1e-6);
    send(&nav, QEvent::MouseMove, {160, 100});
    // Unclamped, this would be image pixel (6000, -450).
    send(&nav, QEvent::MouseMove, {400, -30});
    EXPECT_EQ(s->centerRequest.get(), before + 3);
    EXPECT_EQ(s->centerTarget.x, 3000) << "dragged past the box the target stays on its edge";
    EXPECT_EQ(s->centerTarget.y, 0);
    send(&nav, QEvent::MouseButtonRelease, {400, -30});
    EXPECT_EQ(s->centerRequest.get(), before + 3) << "ending the drag sends nothing";
    EXPECT_FALSE(nav.grabOffset());
}

TEST_F(NavigatorTest, PressOnTheOutlineKeepsItsOffsetSoTheOutlineDoesNotJump) {
    ui::NavigatorView nav(s);
    nav.show();
    pump();
    shows(900, 600, 600, 400);  // centre (1200, 800) → (80, 53.3) in the box
    const double sc = 200.0 / 3000;
    // The outline covers x 60 to 100 and y 40 to 66.7, so the press lands inside it, (10, 6.7)
    // from its centre. That offset is subtracted from each later position of the drag.
    send(&nav, QEvent::MouseButtonPress, {90, 60});
    ASSERT_TRUE(nav.grabOffset());
    EXPECT_NEAR(nav.grabOffset()->x(), 10, 1e-6);
    EXPECT_NEAR(s->centerTarget.x, 1200, 1e-6) << "a press on the outline does not move the view";
    EXPECT_NEAR(s->centerTarget.y, 800, 1e-6);
    // 100 less the offset of 10 is 90 in the box, which is 1350 in the image: the view moves by as
    // much as the pointer did.
    send(&nav, QEvent::MouseMove, {100, 60});
    EXPECT_NEAR(s->centerTarget.x, 1200 + 10 / sc, 1e-6);
    send(&nav, QEvent::MouseButtonRelease, {100, 60});

    // Before the canvas reports its corners only 3 pt around the centre hold.
    s->canvasViewportQuad = std::vector<PictureGeometry::Point>{};
    // The centre is still (80, 53.3), but the press is 10 points away from it and so counts as a
    // miss.
    send(&nav, QEvent::MouseButtonPress, {90, 60});
    // A drag that began off the outline holds a zero offset, which differs from the empty one left
    // after release.
    EXPECT_EQ(*nav.grabOffset(), QPointF(0, 0));
    EXPECT_NEAR(s->centerTarget.x, 90 / sc, 1e-6);
    send(&nav, QEvent::MouseButtonRelease, {90, 60});
}

// Writes pictures for viewing and compares no pixels; the checks here only make sure that the art
// was saved and decoded.
TEST_F(NavigatorTest, Screenshots) {
    // A picture of stripes and a disc, so turns and crops read at a glance.
    QImage art(300, 200, QImage::Format_RGB32);
    art.fill(QColor(40, 60, 90));
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&art);
        for (int x = 0; x < 300; x += 30) p.fillRect(x, 0, 15, 200, QColor(70, 100, 140));
        p.setBrush(QColor(230, 180, 60));
        // The disc sits off centre and the red square marks the top-left corner, so a wrong turn
        // or mirroring would show.
        p.drawEllipse(QPoint(90, 70), 40, 40);
        p.fillRect(0, 0, 30, 30, Qt::red);
    }
    const auto file = dir / "art.png";
    ASSERT_TRUE(art.save(QString::fromStdString(file.string())));
    doc->thumbnail = gfx::decodeImageFile(file);
    ASSERT_TRUE(doc->thumbnail.get());
    shows(600, 400, 900, 600);

    QWidget frame;
    frame.setStyleSheet("background: #303030;");
    frame.resize(3 * 220, 220);
    // Declared after its parent, the view is destroyed first and detaches itself, so the frame
    // does not delete a stack object.
    ui::NavigatorView plain(s, &frame);
    plain.move(10, 10);
    frame.show();
    pump();
    savePng(&plain, "navigator-plain");

    // The same view is kept, so the second picture also depends on it following changes to the
    // document.
    doc->straighten = 8.0;
    doc->cropRect = gfx::Rect{0.1, 0.1, 0.7, 0.7};
    doc->rotation = 90;
    pump();
    savePng(&plain, "navigator-straightened-cropped");
}

}  // namespace
