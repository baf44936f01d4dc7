// The real canvas widget, driven by events as a user drives it: strokes and
// their spacing, the Shift line, the axis lock, the sizing drag, a
// suspended press, Hand, the wheel, the Zoom tool, the crop gestures, the
// straighten line, the neutral pick, the lasso and Esc, the ring menu and a
// pen's pressure; plus the update pass's fit and change tests.

#include "ui/canvas/ScanCanvas.h"

#include "LogCapture.h"
#include "StateFixture.h"
#include "platform/Notifications.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTabletEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <deque>

using derodedo::testing::eventDeadlineMs;

using namespace derodedo;
using namespace derodedo::canvas;

namespace {

gfx::ImageRef picture16(std::size_t w, std::size_t h) {
    // A gradient with a bright square, so that paint tests can find places.
    std::vector<std::uint16_t> px(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            auto* p = &px[(y * w + x) * 4];
            p[0] = static_cast<std::uint16_t>(65535 * x / w);
            p[1] = static_cast<std::uint16_t>(65535 * y / h);
            p[2] = 20000;
            p[3] = 65535;
        }
    return gfx::Image::copying(w, h, w * 8, {16, 64, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::little16},
                               gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
}

struct Calls {
    std::vector<std::pair<std::vector<Pt>, double>> strokes;
    int ends = 0;
    std::vector<std::optional<Rect>> crops;
    std::vector<std::pair<Pt, Pt>> lines;
    std::vector<double> angles;
    std::vector<Rect> neutral;
    std::vector<std::pair<Pt, double>> examined;
    std::vector<int> repaired, confirmed;
    std::vector<double> zooms;
};

class ScanCanvasTest : public derodedo::testing::StateTest {
protected:
    std::unique_ptr<ScanCanvas> canvas;
    Calls calls;
    CanvasInputs in;
    derodedo::testing::LogCapture log;

    void SetUp() override {
        // Background work runs at once; its results come back through Qt's queue.
        canvas = std::make_unique<ScanCanvas>(nullptr, [](BaseTiles::Work w) { w(); });
        canvas->resize(800, 600);
        canvas->show();
        CanvasCallbacks cb;
        cb.onStroke = [this](std::vector<Pt> p, double r) { calls.strokes.emplace_back(std::move(p), r); };
        cb.onStrokeEnd = [this] { ++calls.ends; };
        cb.onCropChange = [this](std::optional<Rect> r) { calls.crops.push_back(r); };
        cb.onStraightenChange = [this](Pt a, Pt b) { calls.lines.emplace_back(a, b); };
        cb.onStraightenAngle = [this](double a) { calls.angles.push_back(a); };
        cb.onNeutralSample = [this](Rect r) { calls.neutral.push_back(r); };
        cb.onViewExamined = [this](Pt c, double r) { calls.examined.emplace_back(c, r); };
        cb.onRepairSkipped = [this](int i) { calls.repaired.push_back(i); };
        cb.onConfirmSkipped = [this](int i) { calls.confirmed.push_back(i); };
        cb.onZoom = [this](double m) { calls.zooms.push_back(m); };
        canvas->setCallbacks(cb);
        in.docID = "doc-1";
        in.baseImage = picture16(1600, 1200);
        in.baseNative = {1600, 1200};
        apply();
    }
    void TearDown() override { canvas.reset(); }

    void apply() {
        canvas->apply(in);
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    QWidget* vp() { return canvas->viewport(); }
    QPointF at(Pt doc) { return canvas->docToView(doc); }
    void mouse(QEvent::Type type, QPointF pos, Qt::KeyboardModifiers mods = {},
               Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, pos, vp()->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, buttons, mods);
        QApplication::sendEvent(vp(), &e);
    }
    void press(Pt p, Qt::KeyboardModifiers mods = {}) { mouse(QEvent::MouseButtonPress, at(p), mods); }
    void dragTo(Pt p, Qt::KeyboardModifiers mods = {}) { mouse(QEvent::MouseMove, at(p), mods); }
    void releaseAt(Pt p, Qt::KeyboardModifiers mods = {}) {
        mouse(QEvent::MouseButtonRelease, at(p), mods);
        settle();
    }
    void oneToOne() {
        canvas->setMagnification(1);
        settle();
    }
};

}  // namespace

TEST_F(ScanCanvasTest, ANewScanIsFittedAndPaintedFromItsTiles) {
    EXPECT_NEAR(canvas->transform().magnification, 0.5, 1e-9);
    EXPECT_EQ(log.count("fitwhy: new document (size (0, 0) -> (1600, 1200), turned false)"), 1u);
    EXPECT_EQ(canvas->tiles().tileSets.at("scan")->cg, in.baseImage);
    const QImage shot = canvas->render(1);
    // The picture's centre lies at the view's centre: about half red, half green.
    const QColor mid = shot.pixelColor(400, 300);
    EXPECT_NEAR(mid.red(), 128, 6);
    EXPECT_NEAR(mid.green(), 128, 6);
    // The same image again changes nothing; another image of the same size keeps the zoom.
    canvas->setMagnification(2);
    apply();
    in.baseImage = picture16(1600, 1200);
    apply();
    EXPECT_NEAR(canvas->transform().magnification, 2, 1e-9);
    EXPECT_EQ(log.count("fitwhy: new document"), 1u);
    // A quarter turn refits once.
    in.rotation = 90;
    apply();
    EXPECT_EQ(log.count("fitwhy: rotation changed to 90"), 1u);
    EXPECT_NEAR(canvas->transform().magnification, std::min(600.0 / 1600, 800.0 / 1200), 1e-9);
}

TEST_F(ScanCanvasTest, FitAndZoomCountersRunInOrderAndTheInsetIsAdoptedWithoutARefit) {
    in.fitRequest = 1;
    in.zoomInRequest = 1;
    apply();
    EXPECT_NEAR(canvas->transform().magnification, 0.6667, 1e-9);
    in.topInset = 44;
    apply();
    EXPECT_NEAR(canvas->transform().magnification, 0.6667, 1e-9);
    EXPECT_EQ(log.count("fitwhy: bar inset 0.0 -> 44.0 adopted, no re-fit"), 1u);
    in.centerRequest = 1;
    in.centerTarget = {800, 600};
    apply();
    EXPECT_NEAR(canvas->transform().magnification, 1, 1e-9);
}

// An option bar coming over a picture shown whole: fitted again below it
// when it would cover the top rows, left where it is when the picture lies
// clear of it (a wide picture) or runs past the view (zoomed in).
TEST_F(ScanCanvasTest, ABarOverAPictureShownWholeFitsItBelowTheBar) {
    struct Case {
        const char* name;
        std::size_t w, h;
        bool zoomIn;
        bool refit;
    };
    const Case cases[] = {
        {"fills the height", 1600, 1200, false, true},
        {"wide, clear of the bar", 1600, 400, false, false},
        {"zoomed in past the view", 1600, 1200, true, false},
    };
    int doc = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in.topInset = 0;
        in.docID = "doc-" + std::to_string(++doc);
        in.baseImage = picture16(c.w, c.h);
        in.baseNative = {double(c.w), double(c.h)};
        apply();
        if (c.zoomIn) {
            in.zoomInRequest += 1;
            apply();
        }
        const double before = canvas->transform().magnification;
        log.clear();
        in.topInset = 44;
        apply();
        const double top = canvas->transform().containerToView({0, 0}).y;
        if (c.refit) {
            EXPECT_EQ(log.count("fitwhy: bar inset 0.0 -> 44.0 covers the picture, re-fit"), 1u);
            EXPECT_NEAR(canvas->transform().magnification, std::min(556.0 / c.h, 800.0 / c.w), 1e-9);
            EXPECT_GE(top, 44 - 0.5) << "the top row shows below the bar";
        } else {
            EXPECT_EQ(log.count("fitwhy: bar inset 0.0 -> 44.0 adopted, no re-fit"), 1u);
            EXPECT_NEAR(canvas->transform().magnification, before, 1e-9);
        }
    }
}

// A view asked back (a relaunch's) lands on its image after that image's own
// fit, at its zoom with its point in the middle of the view; one kept for
// another image is left alone. The canvas tells whether it shows a fit.
TEST_F(ScanCanvasTest, AViewAskedBackComesAfterTheNewImagesFitAndTheFitIsReported) {
    std::vector<bool> fitted;
    CanvasCallbacks cb;
    cb.onFitted = [&](bool f) { fitted.push_back(f); };
    canvas->setCallbacks(cb);
    in.docID = "doc-2";
    in.baseImage = picture16(1200, 900);
    in.baseNative = {1200, 900};
    in.viewRequest = 1;
    in.viewTarget = ViewPlace{"doc-2", 2.0, {300, 200}};
    apply();
    EXPECT_EQ(log.count("fitwhy: new document (size (1600, 1200) -> (1200, 900), turned false)"), 1u);
    EXPECT_NEAR(canvas->transform().magnification, 2, 1e-9);
    const QPointF middle = canvas->docToView({300, 200});
    EXPECT_NEAR(middle.x(), vp()->width() / 2.0, 1);
    EXPECT_NEAR(middle.y(), vp()->height() / 2.0, 1);
    ASSERT_FALSE(fitted.empty());
    EXPECT_FALSE(fitted.back());

    in.viewRequest = 2;
    in.viewTarget = ViewPlace{"doc-1", 3.0, {0, 0}};
    apply();
    EXPECT_NEAR(canvas->transform().magnification, 2, 1e-9);

    in.fitRequest = 1;
    apply();
    EXPECT_TRUE(fitted.back());
    EXPECT_NEAR(canvas->transform().magnification, std::min(800.0 / 1200, 600.0 / 900), 1e-9);
}

TEST_F(ScanCanvasTest, AStrokeSendsItsPointsSpacedAtHalfTheRadius) {
    in.tool = Tool::add;
    in.brushRadius = 12;
    apply();
    oneToOne();
    press({600, 500});
    dragTo({630, 500});
    releaseAt({630, 500});
    ASSERT_EQ(calls.strokes.size(), 2u);
    EXPECT_EQ(calls.strokes[0].first.size(), 1u);
    ASSERT_EQ(calls.strokes[1].first.size(), 5u);
    EXPECT_NEAR(calls.strokes[1].first[0].x, 606, 1e-6);
    EXPECT_EQ(calls.ends, 1);
    EXPECT_TRUE(canvas->livePreviewShown());

    // Shift-click: the straight line from where the stroke ended, ends included.
    press({630, 560}, Qt::ShiftModifier);
    releaseAt({630, 560}, Qt::ShiftModifier);
    ASSERT_EQ(calls.strokes.size(), 3u);
    EXPECT_EQ(calls.strokes[2].first.size(), 11u);
    EXPECT_NEAR(calls.strokes[2].first.front().y, 500, 1e-6);
    EXPECT_EQ(log.count("stroke: Shift line Add from 630,500 to 630,560, 11 stamps"), 1u);

    // Shift while dragging holds the stroke level through the press point.
    press({700, 700});
    dragTo({750, 710}, Qt::ShiftModifier);
    releaseAt({750, 710}, Qt::ShiftModifier);
    for (const auto& p : calls.strokes.back().first) EXPECT_NEAR(p.y, 700, 1e-6);

    // A new overlay drops the ended stroke's preview.
    in.overlayImage = picture16(16, 12);
    apply();
    EXPECT_FALSE(canvas->livePreviewShown());
}

TEST_F(ScanCanvasTest, SizingDragAndSuspendedPressSendNoStroke) {
    auto s = make();
    canvas->attach(s);
    s->tool = Tool::add;
    s->brushRadius = 12;
    in.tool = Tool::add;
    apply();
    oneToOne();
    press({600, 500}, Qt::ControlModifier | Qt::AltModifier);
    mouse(QEvent::MouseMove, at({600, 500}) + QPointF(40, 0));
    releaseAt({640, 500});
    EXPECT_TRUE(calls.strokes.empty());
    EXPECT_EQ(calls.ends, 0);
    EXPECT_NEAR(s->brushRadius.get(), 32, 1e-9);
    EXPECT_EQ(log.count("brush: Control+Option sizing from radius 12"), 1u);

    in.brushSuspended = true;
    apply();
    press({600, 500});
    dragTo({650, 500});
    releaseAt({650, 500});
    ASSERT_EQ(calls.strokes.size(), 1u);
    EXPECT_EQ(calls.strokes[0].first.size(), 1u);
    EXPECT_EQ(calls.ends, 0);
    EXPECT_EQ(canvas->cursorKind(), CursorKind::notAllowed);
}

TEST_F(ScanCanvasTest, HandPansWheelZoomsAboutThePointerAndZoomClicksStep) {
    oneToOne();
    const Pt o0 = canvas->transform().origin;
    press({800, 600});
    mouse(QEvent::MouseMove, at({800, 600}) + QPointF(50, 20));
    mouse(QEvent::MouseButtonRelease, at({800, 600}));
    settle();
    EXPECT_NEAR(canvas->transform().origin.x, o0.x - 50, 1e-6);
    EXPECT_NEAR(canvas->transform().origin.y, o0.y - 20, 1e-6);

    const QPointF pointer(300, 200);
    const Pt under = canvas->viewToDoc(pointer);
    QWheelEvent wheel(pointer, vp()->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp(), &wheel);
    EXPECT_NEAR(canvas->transform().magnification, std::exp(0.16), 1e-9);
    const Pt still = canvas->viewToDoc(pointer);
    EXPECT_NEAR(still.x, under.x, 1e-6);
    EXPECT_NEAR(still.y, under.y, 1e-6);
    // Alt+wheel arriving on the horizontal axis zooms too.
    QWheelEvent sideways(pointer, vp()->mapToGlobal(pointer), QPoint(), QPoint(-120, 0), Qt::NoButton,
                         Qt::AltModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp(), &sideways);
    EXPECT_NEAR(canvas->transform().magnification, 1, 1e-9);

    in.tool = Tool::zoom;
    apply();
    const QPointF z(400, 300);
    mouse(QEvent::MouseButtonPress, z);
    mouse(QEvent::MouseMove, z + QPointF(1, 1));
    mouse(QEvent::MouseButtonRelease, z + QPointF(1, 1));
    EXPECT_NEAR(canvas->transform().magnification, std::pow(1.01, 1 - 0.3) * 1.5, 1e-9);
    canvas->setMagnification(32);
    press({500, 500});
    releaseAt({500, 500});
    EXPECT_NEAR(canvas->transform().magnification, 32, 1e-9);
}

TEST_F(ScanCanvasTest, CropGesturesReportTheFrameAtTheRelease) {
    in.tool = Tool::crop;
    in.cropRect = Rect{400, 300, 800, 600};
    apply();
    oneToOne();
    // Corner: the opposite corner stays.
    press({1200, 900});
    dragTo({1300, 1000});
    releaseAt({1300, 1000});
    ASSERT_EQ(calls.crops.size(), 1u);
    EXPECT_NEAR(calls.crops[0]->width, 900, 1e-6);
    EXPECT_NEAR(calls.crops[0]->x, 400, 1e-6);
    // Edge with Alt: both sides about the centre.
    in.cropRect = Rect{400, 300, 800, 600};
    apply();
    press({1200, 600});
    dragTo({1250, 600}, Qt::AltModifier);
    releaseAt({1250, 600}, Qt::AltModifier);
    EXPECT_NEAR(calls.crops[1]->x, 350, 1e-6);
    EXPECT_NEAR(calls.crops[1]->width, 900, 1e-6);
    // Move.
    press({800, 600});
    dragTo({850, 650});
    releaseAt({850, 650});
    EXPECT_NEAR(calls.crops[2]->x, 400, 1e-6);
    EXPECT_NEAR(calls.crops[2]->y, 350, 1e-6);
    // A click without a drag reports no crop; a ratio-locked frame squeezed
    // under 8 pixels at the canvas edge is dropped at the release.
    in.cropRect.reset();
    apply();
    press({700, 700});
    releaseAt({700, 700});
    EXPECT_FALSE(calls.crops[3]);
    in.cropRatio = 1;
    apply();
    canvas->centerOn({1500, 600});
    settle();
    press({1598, 600});
    dragTo({1605, 607});
    releaseAt({1605, 607});
    ASSERT_EQ(calls.crops.size(), 5u);
    EXPECT_FALSE(calls.crops[4]);
    // Rotate: just beyond a corner of the frame; the picture follows the
    // pointer round the frame's centre, and no crop is reported.
    in.cropRatio = 0;
    in.cropRect = Rect{600, 450, 400, 300};
    apply();
    canvas->centerOn({800, 600});
    settle();
    press({570, 420});
    EXPECT_EQ(canvas->cropDrag().kind, CropDragKind::rotate);
    dragTo({560, 470});
    releaseAt({560, 470});
    ASSERT_FALSE(calls.angles.empty());
    EXPECT_NEAR(calls.angles.back(), -9.7, 0.2);
    EXPECT_EQ(calls.crops.size(), 5u);
}

TEST_F(ScanCanvasTest, StraightenLineNeutralClickAndHandDoubleClick) {
    in.tool = Tool::crop;
    in.straightenActive = true;
    apply();
    oneToOne();
    EXPECT_EQ(canvas->cursorKind(), CursorKind::straighten);
    press({500, 400});
    dragTo({700, 450});
    releaseAt({700, 450});
    ASSERT_EQ(calls.lines.size(), 1u);
    EXPECT_NEAR(calls.lines[0].first.x, 500, 1e-6);
    EXPECT_NEAR(calls.lines[0].second.y, 450, 1e-6);
    EXPECT_TRUE(calls.crops.empty());

    in.straightenActive = false;
    in.pickingNeutral = true;
    apply();
    press({500, 500});
    releaseAt({500, 500});
    ASSERT_EQ(calls.neutral.size(), 1u);
    EXPECT_EQ(calls.neutral[0].x, 496);
    EXPECT_EQ(calls.neutral[0].width, 9);

    in.pickingNeutral = false;
    in.tool = Tool::hand;
    apply();
    mouse(QEvent::MouseButtonPress, at({800, 600}));
    mouse(QEvent::MouseButtonRelease, at({800, 600}));
    mouse(QEvent::MouseButtonDblClick, at({800, 600}));
    releaseAt({800, 600});
    ASSERT_EQ(calls.examined.size(), 1u);
    EXPECT_NEAR(calls.examined[0].second, 600.0 / 3, 1);  // a third of the view's shorter side
}

TEST_F(ScanCanvasTest, TheLassoDrawsAntsAndEscCancelsItThroughTheState) {
    auto s = make();
    canvas->attach(s);
    in.tool = Tool::lint;
    apply();
    oneToOne();
    press({600, 500});
    dragTo({700, 500});
    EXPECT_TRUE(canvas->lassoShown());
    notifications::post(KeysFacet::cancelLassoNote);
    EXPECT_FALSE(canvas->lassoShown());
    dragTo({700, 600});
    releaseAt({700, 600});
    EXPECT_EQ(calls.ends, 0);
    EXPECT_EQ(calls.strokes.size(), 2u);  // the press and the one drag before Esc
    EXPECT_EQ(log.count("lasso: loop canceled with Esc"), 1u);
    // A normal loop closes at the release and clears when the sweep is done.
    press({600, 500});
    dragTo({700, 500});
    releaseAt({700, 600});
    EXPECT_EQ(calls.ends, 1);
    EXPECT_TRUE(canvas->lassoShown());
    in.lintDoneRequest = 1;
    apply();
    EXPECT_FALSE(canvas->lassoShown());
}

TEST_F(ScanCanvasTest, TheRingMenuAnswersWithTheRingsIndex) {
    in.skippedRings = {Rect{100, 100, 40, 30}, Rect{600, 400, 40, 30}};
    apply();
    oneToOne();
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        menu->actions().at(1)->trigger();
        menu->close();
    });
    const QPointF pos = at({620, 415});
    QContextMenuEvent e(QContextMenuEvent::Mouse, pos.toPoint(), vp()->mapToGlobal(pos.toPoint()));
    QApplication::sendEvent(vp(), &e);
    settle();
    EXPECT_EQ(calls.confirmed, std::vector<int>{1});
    EXPECT_TRUE(calls.repaired.empty());

    // Control+Alt with a painting tool is the sizing drag: no menu at all
    // (an open menu would hold this call until it closed).
    in.tool = Tool::add;
    apply();
    QContextMenuEvent sizing(QContextMenuEvent::Mouse, pos.toPoint(), vp()->mapToGlobal(pos.toPoint()),
                             Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(vp(), &sizing);
    settle();
    EXPECT_EQ(calls.confirmed.size(), 1u);
}

// Hovering a ring says what it is and how to answer it; elsewhere on the
// picture no tip shows.
TEST_F(ScanCanvasTest, HoveringARingSaysWhatItIsAndHowToRepairIt) {
    in.skippedRings = {Rect{600, 400, 40, 30}};
    apply();
    oneToOne();
    auto shownTip = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return qobject_cast<QLabel*>(w);
        return static_cast<QLabel*>(nullptr);
    };
    auto hover = [&](Pt p) {
        const QPoint pos = at(p).toPoint();
        QHelpEvent e(QEvent::ToolTip, pos, vp()->mapToGlobal(pos));
        QApplication::sendEvent(vp(), &e);
    };
    hover({620, 415});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTip() != nullptr; }));
    const QString text = shownTip()->text();
    EXPECT_TRUE(text.contains("second look")) << text.toStdString();
    EXPECT_TRUE(text.contains("Repair This Mark")) << text.toStdString();
    EXPECT_TRUE(text.contains("This Is Not Dust")) << text.toStdString();
    hover({200, 200});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownTip() == nullptr; }));
}

TEST_F(ScanCanvasTest, PenPressureScalesTheStrokeRadius) {
    in.tool = Tool::add;
    in.brushRadius = 12;
    in.penPressure = true;
    apply();
    oneToOne();
    QPointingDevice pen("pen", 7, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    const QPointF pos = at({600, 500});
    QTabletEvent down(QEvent::TabletPress, &pen, pos, vp()->mapToGlobal(pos), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                      Qt::LeftButton, Qt::LeftButton);
    QApplication::sendEvent(vp(), &down);
    QTabletEvent up(QEvent::TabletRelease, &pen, pos, vp()->mapToGlobal(pos), 0, 0, 0, 0, 0, 0, Qt::NoModifier,
                    Qt::LeftButton, Qt::NoButton);
    QApplication::sendEvent(vp(), &up);
    settle();
    ASSERT_EQ(calls.strokes.size(), 1u);
    EXPECT_NEAR(calls.strokes[0].second, 7.5, 1e-9);
    // A mouse always gets the full radius.
    press({650, 500});
    releaseAt({650, 500});
    EXPECT_NEAR(calls.strokes[1].second, 12, 1e-9);
}

TEST_F(ScanCanvasTest, CallbacksArriveAfterTheEventThatFiredThem) {
    in.tool = Tool::add;
    apply();
    press({100, 100});
    EXPECT_TRUE(calls.strokes.empty());  // queued, not called inside the handler
    settle();
    EXPECT_EQ(calls.strokes.size(), 1u);
    releaseAt({100, 100});
}

TEST_F(ScanCanvasTest, TheToneCubeTonesTheScanButNotTheAdjustedRole) {
    // A cube that inverts every channel.
    const int n = 4;
    std::vector<float> cube;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                cube.push_back(1.0f - r / float(n - 1));
                cube.push_back(1.0f - g / float(n - 1));
                cube.push_back(1.0f - b / float(n - 1));
                cube.push_back(1.0f);
            }
    ToneCube tc;
    tc.data = std::make_shared<const std::vector<float>>(cube);
    tc.size = n;
    tc.tick = 7;
    const QColor before = canvas->render(1).pixelColor(200, 150);
    in.toneCube = tc;
    apply();
    EXPECT_EQ(log.count("tonegpu: filter cube (4^3 cube, 1 tile set(s), active scan"), 1u);
    canvas->render(1);  // asks for the toned tiles
    settle();
    const QColor toned = canvas->render(1).pixelColor(200, 150);
    EXPECT_NEAR(toned.red(), 255 - before.red(), 2);
    EXPECT_NEAR(toned.blue(), 255 - before.blue(), 2);

    in.baseImage = picture16(1600, 1200);
    in.baseRole = "adjusted";
    apply();
    canvas->render(1);
    settle();
    EXPECT_NEAR(canvas->render(1).pixelColor(200, 150).red(), before.red(), 2);

    in.toneCube.reset();
    apply();
    EXPECT_EQ(log.count("tonegpu: filter nil (0^3 cube"), 1u);
}

TEST_F(ScanCanvasTest, TonedTilesScaledOnThePoolPaintWhatTheirSmoothDrawPaints) {
    // A cube that keeps every value: the toned frame must be the plain one
    // byte for byte, however the toned tiles reach the screen.
    ToneCube tc;
    const int n = 2;
    std::vector<float> cube;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) cube.insert(cube.end(), {float(r), float(g), float(b), 1.0f});
    tc.data = std::make_shared<const std::vector<float>>(cube);
    tc.size = n;
    // Four tiles, drawn smaller than their pixels at every case.
    in.baseImage = picture16(3000, 2200);
    in.baseNative = {3000, 2200};
    struct Case {
        double magnification, dpr;
        QPointF about;  // in the view: the picture lands off whole pixels
    };
    for (const Case& c : {Case{0.37, 1, {311.3, 207.9}}, Case{0.3, 2, {603.7, 190.2}}, Case{0.45, 1.5, {500, 100}}}) {
        SCOPED_TRACE(c.magnification);
        in.toneCube.reset();
        apply();
        canvas->setMagnification(c.magnification, c.about);
        settle();
        const QImage plain = canvas->render(c.dpr);
        tc.tick += 1;
        in.toneCube = tc;
        apply();
        canvas->render(c.dpr);  // asks for the toned tiles, scaled for this frame
        settle();
        const QImage toned = canvas->render(c.dpr);
        ASSERT_EQ(toned.size(), plain.size());
        EXPECT_TRUE(toned == plain);
        // Scaled for another frame, the toned tiles are drawn as before.
        canvas->render(c.dpr + 1);
        tc.tick += 1;
        in.toneCube = tc;
        apply();
        EXPECT_TRUE(canvas->render(c.dpr) == plain);
    }
}

TEST_F(ScanCanvasTest, AFramePaintsEveryPixelWhereverThePictureLands) {
    // The ground is left out under the tiles: whatever the target held
    // before, the frame over it must come out the same.
    in.baseImage = picture16(3000, 2200);
    in.baseNative = {3000, 2200};
    apply();
    struct Case {
        double magnification, dpr;
        QPointF about;  // in the view: the picture lands off whole pixels
    };
    for (const Case& c : {Case{0.2, 1, {400, 300}}, Case{0.37, 1, {311.3, 207.9}}, Case{0.3, 2, {603.7, 190.2}},
                          Case{0.23, 1.5, {500.4, 100.6}}, Case{1.3, 1, {10.5, 590.25}}}) {
        SCOPED_TRACE(c.magnification);
        canvas->setMagnification(c.magnification, c.about);
        settle();
        auto frameOver = [&](const QColor& held) {
            QImage target(QSize(static_cast<int>(std::ceil(vp()->width() * c.dpr)),
                                static_cast<int>(std::ceil(vp()->height() * c.dpr))),
                          QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(c.dpr);
            target.fill(held);
            vp()->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
            return target;
        };
        EXPECT_TRUE(frameOver(Qt::magenta) == frameOver(Qt::green));
    }
}

TEST_F(ScanCanvasTest, TheRingFollowsThePointerAndLeavingHidesTheWholeBrushOverlay) {
    in.tool = Tool::smart;
    apply();
    mouse(QEvent::MouseMove, QPointF(300, 200), {}, Qt::NoButton);
    EXPECT_TRUE(canvas->brushRingShown());
    EXPECT_EQ(canvas->cursorKind(), CursorKind::invisibleBrush);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(vp(), &leave);
    EXPECT_FALSE(canvas->brushRingShown());
    // Precise mode (Caps Lock, through the state) shows the crosshair and no ring.
    auto s = make();
    canvas->attach(s);
    notifications::post(KeysFacet::preciseCursorNote, true);
    mouse(QEvent::MouseMove, QPointF(300, 200), {}, Qt::NoButton);
    EXPECT_EQ(canvas->cursorKind(), CursorKind::crosshair);
    EXPECT_FALSE(canvas->brushRingShown());
}

TEST_F(ScanCanvasTest, OutsideTheRingsTheRightClickOffersTheWorkspaceShades) {
    auto s = make();
    canvas->attach(s);
    in.skippedRings = {Rect{600, 400, 40, 30}};
    apply();
    oneToOne();
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), "workspaceMenu");
        for (QAction* a : menu->actions())
            if (a->text().contains("Mid")) a->trigger();
        menu->close();
    });
    const QPointF pos = at({900, 700});
    QContextMenuEvent e(QContextMenuEvent::Mouse, pos.toPoint(), vp()->mapToGlobal(pos.toPoint()));
    QApplication::sendEvent(vp(), &e);
    settle();
    EXPECT_EQ(s->canvasShade.get(), CanvasShade::midGray);
    EXPECT_TRUE(calls.confirmed.empty());
}

TEST_F(ScanCanvasTest, DrivenByARealStateTheCanvasShowsItsImageAndReportsBack) {
    auto s = make();
    auto docs = addDocs(*s, 1, 1200, 800);
    docs[0]->scan->cgImage = picture16(1200, 800);
    s->select(docs[0]->id);
    loop.settle();
    auto fresh = std::make_unique<ScanCanvas>(nullptr, [](BaseTiles::Work w) { w(); });
    fresh->resize(600, 400);
    fresh->show();
    fresh->setCallbacks(callbacksTo(s));
    fresh->attach(s);
    fresh->apply(canvasInputsFrom(*s));
    settle();
    loop.settle();
    EXPECT_EQ(fresh->tiles().baseCG, docs[0]->scan->cgImage);
    EXPECT_NEAR(fresh->transform().magnification, 0.5, 1e-9);
    EXPECT_NEAR(s->zoomPercent.get(), 50, 1e-9);
    EXPECT_NEAR(s->canvasViewport.get().width, 1200, 1e-6);
    EXPECT_TRUE(s->canvasWindow.lock());
    // The state's shade reaches the canvas colour on the next update.
    s->canvasShade = CanvasShade::white;
    fresh->apply(canvasInputsFrom(*s));
    fresh->setMagnification(0.25);
    EXPECT_EQ(fresh->render(1).pixelColor(2, 2), QColor(Qt::white));
}

namespace {
gfx::ImageRef solid8(std::size_t w, std::size_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                               gfx::ColorSpace::sRGB(), px.data(), px.size());
}
}  // namespace

TEST(ScanCanvasDetail, AStaleDetailDecodeIsDroppedAndItsTilesAreRedoneByTheNewerCall) {
    derodedo::testing::LogCapture log;
    std::deque<BaseTiles::Work> jobs;
    ScanCanvas c(nullptr, [&](BaseTiles::Work w) { jobs.push_back(std::move(w)); });
    c.resize(400, 300);
    c.show();
    auto runOne = [&] {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    CanvasInputs in;
    in.docID = "d";
    in.baseImage = picture16(600, 400);
    in.baseNative = {600, 400};
    c.apply(in);
    while (!jobs.empty()) runOne();

    in.detailOverlay = DetailOverlay{solid8(600, 300, 255, 0, 0), {0, 0, 600, 300}, std::nullopt};
    c.apply(in);
    EXPECT_EQ(c.detailTileCount(), 6u);
    EXPECT_EQ(log.count("overlayswap: detail marks rebuilt, 6 tiles (600x300@600x300)"), 1u);
    EXPECT_FALSE(c.detailHolePunched());  // the whole marks overlay covers the region until the tiles land
    // A newer image of the same geometry changes one cell before the first decode lands.
    in.detailOverlay = DetailOverlay{solid8(600, 300, 0, 0, 255), {0, 0, 600, 300},
                                     std::vector<Rect>{Rect{256, 0, 256, 256}}};
    c.apply(in);
    ASSERT_EQ(jobs.size(), 2u);
    runOne();  // the first call's decode: stale, dropped
    EXPECT_TRUE(c.detailTilePixels(0).isNull());
    runOne();  // the newer call took over every pending tile
    for (std::size_t i = 0; i < 6; ++i) {
        const QImage px = c.detailTilePixels(i);
        ASSERT_FALSE(px.isNull()) << i;
        EXPECT_EQ(qBlue(px.pixel(0, 0)), 255) << i;
    }
    EXPECT_TRUE(c.detailHolePunched());
    in.detailOverlay.reset();
    c.apply(in);
    EXPECT_EQ(log.count("overlayswap: detail marks cleared"), 1u);
    EXPECT_EQ(c.detailTileCount(), 0u);
}

TEST_F(ScanCanvasTest, WithMarksHiddenTheEndedStrokesPreviewGoesByItself) {
    in.tool = Tool::add;
    apply();
    oneToOne();
    press({600, 500});
    dragTo({620, 500});
    // Hiding the marks mid-stroke hides the preview at once; the stroke goes on.
    in.showOverlay = false;
    apply();
    EXPECT_FALSE(canvas->livePreviewShown());
    dragTo({640, 500});
    releaseAt({640, 500});
    EXPECT_EQ(calls.ends, 1);
    press({600, 600});
    releaseAt({600, 600});
    EXPECT_TRUE(canvas->livePreviewShown());
    // The ghost timer clears it (no overlay will replace it).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !canvas->livePreviewShown(); }, eventDeadlineMs));
    EXPECT_EQ(log.count("livestroke: cleared from ghost timer"), 1u);
}

TEST_F(ScanCanvasTest, HoverCursorsFollowTheToolAndTheCropFrame) {
    struct Case {
        Tool tool;
        CursorKind kind;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {Tool::hand, CursorKind::openHand, Qt::OpenHandCursor},  {Tool::zoom, CursorKind::zoomIn, Qt::BitmapCursor},
        {Tool::add, CursorKind::invisibleBrush, Qt::BlankCursor}, {Tool::smart, CursorKind::invisibleBrush, Qt::BlankCursor},
        {Tool::erase, CursorKind::invisibleBrush, Qt::BlankCursor}, {Tool::clone, CursorKind::invisibleBrush, Qt::BlankCursor},
        {Tool::lint, CursorKind::lint, Qt::BitmapCursor},          {Tool::crop, CursorKind::crosshair, Qt::CrossCursor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.tool));
        in.tool = c.tool;
        apply();
        mouse(QEvent::MouseMove, QPointF(300, 200), {}, Qt::NoButton);
        EXPECT_EQ(canvas->cursorKind(), c.kind);
        EXPECT_EQ(vp()->cursor().shape(), c.shape);
    }
    // Over the crop frame: the arrow inside and on its handles (12 points
    // either side), the crosshair past an edge, the turning cursor just off
    // a corner.
    in.cropRect = Rect{500, 400, 600, 400};
    apply();
    oneToOne();
    canvas->centerOn({800, 600});
    settle();
    const std::pair<Pt, Qt::CursorShape> spots[] = {
        {{800, 600}, Qt::ArrowCursor},   // inside
        {{800, 390}, Qt::ArrowCursor},   // the top edge's handle, from outside
        {{1110, 600}, Qt::ArrowCursor},  // the right edge's handle
        {{650, 370}, Qt::CrossCursor},   // beyond the top edge, away from handles
        {{1130, 600}, Qt::CrossCursor},  // beyond the right handle's reach
        {{470, 370}, Qt::BitmapCursor},  // just off the top-left corner: turning
    };
    for (const auto& [doc, shape] : spots) {
        SCOPED_TRACE(std::to_string(doc.x) + "," + std::to_string(doc.y));
        mouse(QEvent::MouseMove, at(doc), {}, Qt::NoButton);
        EXPECT_EQ(vp()->cursor().shape(), shape);
    }
}

TEST_F(ScanCanvasTest, ClearingTheLassoWaitsWhileALoopIsBeingDrawn) {
    in.tool = Tool::lint;
    apply();
    oneToOne();
    press({600, 500});
    dragTo({700, 500});
    // The sweep of an earlier loop ends while this one is drawn: it stays.
    in.lintDoneRequest += 1;
    apply();
    EXPECT_TRUE(canvas->lassoShown());
    EXPECT_EQ(log.count("clearLasso: a loop is being drawn\u2014left alone"), 1u);
    dragTo({700, 600});
    releaseAt({700, 600});
    EXPECT_EQ(calls.ends, 1);
    EXPECT_TRUE(canvas->lassoShown());
    in.lintDoneRequest += 1;
    apply();
    EXPECT_FALSE(canvas->lassoShown());
}

namespace {

gfx::ImageRef marks8(std::size_t w, std::size_t h, std::uint8_t red) {
    std::vector<std::uint8_t> px(w * h * 4, 0);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = red;
        px[i + 3] = 255;
    }
    return gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                               gfx::ColorSpace::sRGB(), px.data(), px.size());
}

}  // namespace

TEST_F(ScanCanvasTest, LargeOverlaysConvertOffTheMainThreadAndTheNewestWins) {
    // Background jobs wait in a queue here, so the test sees the gap.
    std::deque<BaseTiles::Work> jobs;
    canvas = std::make_unique<ScanCanvas>(nullptr, [&](BaseTiles::Work w) { jobs.push_back(std::move(w)); });
    canvas->resize(800, 600);
    canvas->show();
    auto run = [&] {
        do {
            while (!jobs.empty()) {
                auto w = std::move(jobs.front());
                jobs.pop_front();
                w();
            }
            settle();
        } while (!jobs.empty());
    };
    in.baseImage = picture16(1600, 1200);
    canvas->apply(in);
    run();
    const QPointF mid(400, 300);
    const QColor plain = canvas->render(1).pixelColor(mid.toPoint());

    in.overlayImage = marks8(1600, 1200, 255);  // 1.9 MP: converted on the pool
    canvas->apply(in);
    settle();
    EXPECT_EQ(canvas->render(1).pixelColor(mid.toPoint()), plain);  // not yet in
    // A newer overlay comes before the first conversion lands: only it shows.
    auto second = marks8(1600, 1200, 60);
    in.overlayImage = second;
    canvas->apply(in);
    run();
    const QColor shown = canvas->render(1).pixelColor(mid.toPoint());
    EXPECT_NEAR(shown.red(), 60, 2);
    EXPECT_EQ(log.count("overlayswap: marks overlay 1600x1200 (was empty)"), 1u);
    EXPECT_EQ(log.count("overlayswap: marks overlay 1600x1200"), 2u);
}

TEST_F(ScanCanvasTest, SlowOverlayFramesAreLoggedWithTheirCause) {
    in.overlayImage = marks8(300, 200, 255);
    canvas->apply(in);
    QTest::qSleep(70);  // the frame comes late
    vp()->repaint();
    EXPECT_EQ(log.count("overlaycommit: "), 1u);
    EXPECT_EQ(log.count("ms to the end of the CA commit (300x200, sRGB IEC61966-2.1, alpha 1)"), 1u) << log.text();
    // A quick frame writes nothing.
    in.overlayImage = marks8(300, 200, 128);
    canvas->apply(in);
    vp()->repaint();
    EXPECT_EQ(log.count("overlaycommit: "), 1u);

    DetailOverlay d;
    d.image = marks8(600, 300, 255);
    d.rect = {100, 100, 300, 150};
    in.detailOverlay = d;
    canvas->apply(in);
    QTest::qSleep(70);
    vp()->repaint();
    EXPECT_EQ(log.count("ms to the end of the CA commit (rebuilt, 6 tiles)"), 1u) << log.text();
    d.image = marks8(600, 300, 128);
    d.changed = std::vector<Rect>{Rect{256, 0, 256, 256}, Rect{0, 256, 256, 44}};
    in.detailOverlay = d;
    canvas->apply(in);
    QTest::qSleep(70);
    vp()->repaint();
    EXPECT_EQ(log.count("ms to the end of the CA commit (2 changed tiles)"), 1u) << log.text();
}

TEST_F(ScanCanvasTest, BandsPaintWhatOneBandPaints) {
    in.rotation = 90;
    in.straightenAngle = 4;
    in.overlayImage = marks8(400, 300, 200);
    in.cropRect = Rect{100, 100, 900, 700};
    apply();
    canvas->setMagnification(0.7);
    settle();
    canvas->setBandBudget(1e9);
    const QImage one = canvas->render(2);
    EXPECT_FALSE(canvas->lastFrameBanded());
    EXPECT_GT(canvas->singleBandCost(), 0);
    // Any frame over budget: the next is banded and must not differ.
    canvas->setBandBudget(0);
    const QImage banded = canvas->render(2);
    EXPECT_TRUE(canvas->lastFrameBanded());
    ASSERT_EQ(banded.size(), one.size());
    int differing = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y), b = banded.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 || std::abs(qBlue(a) - qBlue(b)) > 2)
                ++differing;
        }
    // Antialiased edges may round differently where a band starts.
    EXPECT_LT(differing, one.width() / 2);
}
