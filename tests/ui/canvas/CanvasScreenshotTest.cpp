// Offscreen renderings of the canvas for a person to look at, at device
// ratios 1 and 2: a 16-bit scan at fit and at 400 %, turned and
// straightened with a crop, the overlays with the detail hole, the lasso's
// ants, every tool's ring and glyph, the clone loupe and the drawn cursors.

#include "ui/canvas/ScanCanvas.h"
#include "ui/theme/CanvasShade.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;
using namespace derodedo::canvas;

namespace {

// A made-up 16-bit scan: a warm sky over a darker ground, with dark specks.
gfx::ImageRef scan16(std::size_t w, std::size_t h) {
    std::vector<std::uint16_t> px(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            auto* p = &px[(y * w + x) * 4];
            const double fy = static_cast<double>(y) / h, fx = static_cast<double>(x) / w;
            // The horizon waves between 0.55 and 0.65 of the height; below it every channel is cut
            // to 45 %.
            const double ground = fy > 0.6 + 0.05 * std::sin(fx * 12) ? 0.45 : 1.0;
            // The largest factors are 0.95, 0.75 and 0.85, so no product leaves the 16-bit range.
            p[0] = static_cast<std::uint16_t>(65535 * ground * (0.55 + 0.4 * fx));
            p[1] = static_cast<std::uint16_t>(65535 * ground * (0.45 + 0.3 * (1 - fy)));
            p[2] = static_cast<std::uint16_t>(65535 * ground * (0.35 + 0.5 * (1 - fy)));
            p[3] = 65535;
            const auto gx = x % 97, gy = y % 89;
            // The remainders run from 0 to 2 here (2*2 + 2*2 = 8 passes, 3*3 = 9 fails), which
            // makes each speck a 3 by 3 block.
            if (gx * gx + gy * gy < 9) p[0] = p[1] = p[2] = 3000;
        }
    // A row takes w * 8 bytes, four samples of two bytes; px.size() counts samples, hence the
    // doubling.
    return gfx::Image::copying(w, h, w * 8, {16, 64, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::little16},
                               gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
}

// Marks: translucent red rings at some specks (RGBA, premultiplied).
gfx::ImageRef marks(std::size_t w, std::size_t h, std::uint8_t alpha) {
    std::vector<std::uint8_t> px(w * h * 4, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const auto gx = static_cast<long>(x % 97) - 2, gy = static_cast<long>(y % 89) - 2;
            const long d = gx * gx + gy * gy;
            // Keeps pixels more than 4 and less than 7 away from the ring's centre.
            if (d > 16 && d < 49) {
                auto* p = &px[(y * w + x) * 4];
                // Premultiplied, so red equal to alpha means pure red at that opacity: 150 gives
                // about 59 %.
                p[0] = alpha;
                p[3] = alpha;
            }
        }
    return gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                               gfx::ColorSpace::sRGB(), px.data(), px.size());
}

// Each test edits `in` and calls apply(). Values stay set between calls, so a test must put back
// what a later shot should not have.
class CanvasScreenshotTest : public ::testing::Test {
protected:
    std::unique_ptr<ScanCanvas> canvas;
    CanvasInputs in;

    void SetUp() override {
        QDir().mkpath(DERODEDO_PNG_DIR);
        // Tile work runs inside the call that asks for it, so no shot depends on a thread's
        // timing.
        canvas = std::make_unique<ScanCanvas>(nullptr, [](BaseTiles::Work w) { w(); });
        canvas->resize(640, 420);
        canvas->show();
        in.docID = "shots";
        in.baseImage = scan16(2400, 1600);
        in.baseNative = {2400, 1600};
        apply();
    }
    void apply() {
        canvas->apply(in);
        // Results of the work arrive through the event queue, and handling one event may post
        // another, hence several rounds.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void shoot(const std::string& name) {
        for (double dpr : {1.0, 2.0}) {
            const QImage img = canvas->render(dpr);
            const std::string file = std::string(DERODEDO_PNG_DIR) + "/" + name + (dpr > 1 ? "@2x" : "") + ".png";
            // EXPECT rather than ASSERT: a failed save still lets the other ratio be written.
            EXPECT_TRUE(img.save(QString::fromStdString(file))) << file;
        }
    }
};

}  // namespace

TEST_F(CanvasScreenshotTest, ScanAtFitAndFourHundredPercent) {
    shoot("scan-fit");
    in.centerRequest = 1;
    in.centerTarget = {1203, 1204};
    apply();
    // Set after the centre request has been applied, because that request changes the zoom as
    // well.
    canvas->setMagnification(4);
    shoot("scan-400");
    // The picture itself shows: the centre is not the canvas colour.
    const QImage img = canvas->render(1);
    // Half of the 640 by 420 view; at ratio 1 view points and image pixels coincide.
    EXPECT_NE(img.pixelColor(320, 210), canvasColor());
}

TEST_F(CanvasScreenshotTest, TurnedAndStraightenedWithACrop) {
    in.rotation = 90;
    apply();
    shoot("turned-90");
    in.rotation = 0;
    in.straightenAngle = 5;
    in.cropRect = Rect{300, 250, 1800, 1100};
    in.tool = Tool::hand;
    in.fitRequest = 1;
    apply();
    shoot("straightened-5-crop-hand");
    in.tool = Tool::crop;
    // Requests are counters: leaving this at 1 would not fit again for the new tool.
    in.fitRequest = 2;
    apply();
    shoot("straightened-5-crop-tool");
}

TEST_F(CanvasScreenshotTest, OverlaysWithTheDetailHoleAndAnts) {
    in.overlayImage = marks(600, 400, 150);  // the coarse overlay, stretched
    DetailOverlay d;
    // One image pixel per scan pixel, and opaque, so the detail stands out from the coarse marks,
    // which are stretched four times at alpha 150.
    d.image = marks(800, 600, 255);
    d.rect = {800, 500, 800, 600};
    in.detailOverlay = d;
    apply();
    shoot("overlays-detail-hole");
    in.tool = Tool::lint;
    apply();
    canvas->setMagnification(1);
    // Converted only after the zoom is set, since view positions depend on it.
    const QPointF a = canvas->docToView({1100, 700});
    auto send = [&](QEvent::Type t, QPointF p) {
        // Qt separates the button that caused an event from those held: a move has no cause but
        // holds left, a release is caused by left and holds none.
        QMouseEvent e(t, p, canvas->viewport()->mapToGlobal(p), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &e);
    };
    send(QEvent::MouseButtonPress, a);
    // An ellipse that starts at the press point; 24 * 0.26 = 6.24 radians stops just short of a
    // full turn (6.28).
    for (int i = 1; i <= 24; ++i)
        send(QEvent::MouseMove, a + QPointF(120 * std::sin(i * 0.26), 80 - 80 * std::cos(i * 0.26)));
    // Taken before the release, while the loop is still being drawn.
    shoot("lasso-ants");
    send(QEvent::MouseButtonRelease, a);
}

TEST_F(CanvasScreenshotTest, EveryToolsRingAndGlyphAndTheCloneLoupe) {
    canvas->setMagnification(1);
    for (Tool tool : {Tool::add, Tool::smart, Tool::erase, Tool::reroll, Tool::line, Tool::clone}) {
        in.tool = tool;
        in.brushRadius = 18;
        in.cloneSource = Pt{1000, 700};
        apply();
        // hoverAt() takes document coordinates, so the view's middle is converted first.
        const Pt c = canvas->viewToDoc({320, 210});
        canvas->hoverAt(c);
        std::string name = rawValue(tool);
        for (auto& ch : name) ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(ch));
        shoot("ring-" + name);
    }
}

TEST_F(CanvasScreenshotTest, DrawnCursors) {
    for (double dpr : {1.0, 2.0}) {
        QImage sheet(QSize(static_cast<int>(200 * dpr), static_cast<int>(40 * dpr)), QImage::Format_ARGB32_Premultiplied);
        // Lets the painter work in points: the sheet stays 200 by 40 at either ratio, and the
        // fifth cursor starts at 4 + 4 * 38 = 156.
        sheet.setDevicePixelRatio(dpr);
        sheet.fill(QColor(120, 120, 120));
        QPainter p(&sheet);
        int x = 4;
        for (CursorKind k : {CursorKind::lint, CursorKind::zoomIn, CursorKind::zoomOut, CursorKind::rotate,
                             CursorKind::straighten}) {
            const QPixmap pm = canvas->cursorImage(k).pixmap();
            // QCursor gives a null pixmap for a standard shape, so this also checks that the
            // cursor is a drawn one.
            ASSERT_FALSE(pm.isNull());
            p.drawPixmap(x, 4, pm);
            x += 38;
        }
        // Painting has to be finished before the sheet is saved.
        p.end();
        EXPECT_TRUE(sheet.save(QString(DERODEDO_PNG_DIR) + (dpr > 1 ? "/cursors@2x.png" : "/cursors.png")));
    }
}
