// The cells' kept pictures: made in one go they look as the thumbnail cut,
// turned, scaled and rounded as a whole does; made in the background they
// are asked for once, land on the main thread, and the cell has a stand-in
// meanwhile.

#include "FilmstripFixture.h"

#include "ui/canvas/ScanCanvas.h"
#include "ui/window/CellPaint.h"
#include "ui/window/CellPictures.h"
#include "ui/window/StripRules.h"

#include <QPainter>

#include <cstdlib>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class CellPicturesTest : public FilmstripTest {};

// The picture drawn the plain way: the cut copied, turned smoothly, scaled
// smoothly, then filled through an antialiased rounded outline.
QImage drawnWhole(const gfx::ImageRef& thumb, const std::optional<gfx::Rect>& crop, int rotation, QSize px,
                  double corner) {
    QImage base = canvas::ScanCanvas::toQImage(thumb, true);
    std::optional<strip::UnitRect> cut;
    if (crop) cut = strip::UnitRect{crop->x, crop->y, crop->width, crop->height};
    if (auto r = strip::gridCropPixels(cut, base.width(), base.height()))
        base = base.copy(r->x, r->y, r->width, r->height);
    if (rotation != 0) base = base.transformed(QTransform().rotate(rotation), Qt::SmoothTransformation);
    base = base.scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(px, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(base));
    p.drawRoundedRect(QRectF(out.rect()), corner, corner);
    return out;
}

// Largest and mean difference of any channel, alpha included.
std::pair<int, double> difference(const QImage& a, const QImage& b) {
    int most = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            const int d = std::abs(int(p[x]) - int(q[x]));
            most = std::max(most, d);
            sum += d;
        }
    }
    return {most, sum / (double(a.width()) * a.height() * 4)};
}

}  // namespace

TEST_F(CellPicturesTest, MadeInOneGoTheyLookAsTheWholeDrawnOnes) {
    const gfx::ImageRef thumb = frame(320, 213, 40);
    struct Case {
        const char* what;
        std::optional<gfx::Rect> crop;
        int rotation;
        QSize px;
        double corner;
    };
    const Case cases[] = {
        {"whole, 1x", std::nullopt, 0, {182, 121}, 4},
        {"whole, 2x, larger than the thumbnail", std::nullopt, 0, {364, 242}, 8},
        {"cropped", gfx::Rect{0.1, 0.1, 0.7, 0.8}, 0, {182, 156}, 4},
        {"turned a quarter", std::nullopt, 90, {121, 182}, 4},
        {"turned half", gfx::Rect{0.2, 0.0, 0.5, 1.0}, 180, {130, 182}, 4},
        {"cropped and turned three quarters, 2x", gfx::Rect{0.1, 0.1, 0.7, 0.8}, 270, {312, 364}, 8},
        {"smaller than its rounding", std::nullopt, 0, {6, 4}, 4},
    };
    for (const auto& c : cases) {
        const QImage made = CellPictures::make(thumb, CellPictures::Kind::grid, c.crop, 0, c.rotation, c.px, c.corner);
        const QImage whole = drawnWhole(thumb, c.crop, c.rotation, c.px, c.corner);
        ASSERT_EQ(made.size(), c.px) << c.what;
        ASSERT_EQ(made.format(), QImage::Format_ARGB32_Premultiplied) << c.what;
        const auto [most, mean] = difference(made, whole);
        // A quarter turn after the scaling instead of before moves a level
        // here and there, no more.
        EXPECT_LE(most, 1) << c.what;
        EXPECT_LT(mean, 1.0) << c.what;
        // The corners are see-through, the middle is not.
        if (c.px.width() > 4 * c.corner) { EXPECT_EQ(qAlpha(made.pixel(0, 0)), 0) << c.what; }
        EXPECT_EQ(qAlpha(made.pixel(made.width() / 2, made.height() / 2)), 255) << c.what;
    }
}

TEST_F(CellPicturesTest, MadeTogetherTheyAreThePicturesMadeOneByOneAndNotMadeAgain) {
    auto s = make();
    auto docs = roll(*s, 4);
    docs[1]->rotation = 90;
    docs[2]->cropRect = gfx::Rect{0.1, 0.1, 0.7, 0.8};
    docs[2]->straighten = 2.5;
    const QSize px(182, 121);
    CellPictures one, together;
    std::vector<CellPictures::Ask> asks;
    for (const auto& d : docs) asks.push_back({d.get(), CellPictures::Kind::strip, px, 8});
    asks.push_back(asks.front());  // a document asked twice is made once
    together.makeTogether(asks);
    EXPECT_EQ(together.made(), docs.size());
    for (const auto& d : docs) {
        const QImage a = one.picture(*d, CellPictures::Kind::strip, px, 8);
        const QImage b = together.picture(*d, CellPictures::Kind::strip, px, 8);
        ASSERT_FALSE(b.isNull());
        EXPECT_EQ(a, b) << d->id;
    }
    // Painting them made none anew; asking again makes none either.
    EXPECT_EQ(together.made(), docs.size());
    together.makeTogether(asks);
    EXPECT_EQ(together.made(), docs.size());
}

TEST_F(CellPicturesTest, InTheBackgroundAskedOnceLandedOnTheMainThreadAndDroppedWhenGone) {
    auto s = make();
    auto docs = roll(*s, 3);
    std::vector<std::function<void()>> jobs;
    std::vector<std::string> landed;
    CellPictures pictures;
    pictures.makeInBackground([&](const std::string& id) { landed.push_back(id); },
                              [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    const QSize px(200, 133);

    // Not there yet: asked for once however often the cell paints.
    EXPECT_TRUE(pictures.picture(*docs[0], CellPictures::Kind::grid, px, 4).isNull());
    EXPECT_TRUE(pictures.picture(*docs[0], CellPictures::Kind::grid, px, 4).isNull());
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_EQ(pictures.pending(), 1u);
    // Made away from the main thread; it lands on the next turn of events.
    std::thread([&] { jobs[0](); }).join();
    EXPECT_TRUE(landed.empty());
    turn();
    EXPECT_EQ(landed, std::vector<std::string>{docs[0]->id});
    EXPECT_EQ(pictures.pending(), 0u);
    const QImage kept = pictures.picture(*docs[0], CellPictures::Kind::grid, px, 4);
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept.size(), px);

    // Another size: the picture before stands in until the new one lands;
    // a turn makes another cut, for which it would be wrong.
    EXPECT_TRUE(pictures.picture(*docs[0], CellPictures::Kind::grid, px * 2, 8).isNull());
    EXPECT_EQ(pictures.earlier(*docs[0], CellPictures::Kind::grid).size(), px);
    docs[0]->rotation = 90;
    EXPECT_TRUE(pictures.earlier(*docs[0], CellPictures::Kind::grid).isNull());

    // A document scrolled away before its picture was begun: never made,
    // never landed.
    jobs.clear();
    landed.clear();
    EXPECT_TRUE(pictures.picture(*docs[1], CellPictures::Kind::grid, px, 4).isNull());
    EXPECT_TRUE(pictures.picture(*docs[2], CellPictures::Kind::grid, px, 4).isNull());
    pictures.dropPendingExcept({docs[2]->id});
    EXPECT_EQ(pictures.pending(), 1u);
    const std::uint64_t madeBefore = pictures.made();
    for (auto& job : jobs) job();
    turn();
    EXPECT_EQ(landed, std::vector<std::string>{docs[2]->id});
    EXPECT_EQ(pictures.made(), madeBefore + 1);
    EXPECT_TRUE(pictures.picture(*docs[1], CellPictures::Kind::grid, px, 4).isNull());

    // A cache gone before its pictures land is not touched by them.
    std::vector<std::function<void()>> late;
    {
        CellPictures gone;
        gone.makeInBackground([&](const std::string&) { ADD_FAILURE() << "landed in a gone cache"; },
                              [&](std::function<void()> job) { late.push_back(std::move(job)); });
        EXPECT_TRUE(gone.picture(*docs[1], CellPictures::Kind::grid, px, 4).isNull());
    }
    for (auto& job : late) job();
    turn();
}

TEST_F(CellPicturesTest, TheStandInIsTheThumbnailCutAndTurned) {
    auto s = make();
    auto docs = roll(*s, 1);
    // A thumbnail whose left half is red and right half blue.
    std::vector<std::uint8_t> px(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * 64 + x) * 4];
            p[0] = x < 32 ? 255 : 0;
            p[2] = x < 32 ? 0 : 255;
            p[3] = 255;
        }
    docs[0]->thumbnail = gfx::Image::copying(64, 32, 64 * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(),
                                             px.size());
    const QColor red(255, 0, 0), blue(0, 0, 255), black(0, 0, 0);
    // Turned clockwise: where the red half lands, where the blue one does.
    struct Case {
        int rotation;
        QPointF redAt, blueAt;
    };
    for (const Case& c : {Case{0, {15, 20}, {45, 20}}, Case{90, {20, 15}, {20, 45}}, Case{180, {45, 20}, {15, 20}},
                          Case{270, {20, 45}, {20, 15}}}) {
        docs[0]->rotation = c.rotation;
        const bool across = c.rotation == 90 || c.rotation == 270;
        const QRectF cell = across ? QRectF(10, 10, 20, 40) : QRectF(0, 10, 60, 20);
        for (qreal dpr : {1.0, 2.0}) {
            QImage target(QSize(60, 80) * dpr, QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(dpr);
            target.fill(Qt::black);
            QPainter p(&target);
            ASSERT_TRUE(CellPictures::drawThumbnail(p, cell, *docs[0]));
            p.end();
            auto at = [&](QPointF q) { return target.pixelColor(int(q.x() * dpr), int(q.y() * dpr)); };
            EXPECT_EQ(at(c.redAt), red) << c.rotation << " " << dpr;
            EXPECT_EQ(at(c.blueAt), blue) << c.rotation << " " << dpr;
            // Nothing outside the cell.
            EXPECT_EQ(at(cell.topLeft() - QPointF(0, 5)), black) << c.rotation << " " << dpr;
            EXPECT_EQ(at(cell.bottomLeft() + QPointF(0, 5)), black) << c.rotation << " " << dpr;
        }
    }
    // A generated frame's stand-in at each turn, at 2x, for a person to
    // look at beside the grid's screenshots.
    docs[0]->thumbnail = frame(320, 213, 40);
    QImage sheet(QSize(4 * 130, 130) * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(2);
    sheet.fill(QColor(30, 31, 33));
    QPainter p(&sheet);
    for (int k = 0; k < 4; ++k) {
        docs[0]->rotation = 90 * k;
        const QRectF cell = k % 2 ? QRectF(130 * k + 25.5, 5.5, 79, 119) : QRectF(130 * k + 5.5, 25.5, 119, 79);
        ASSERT_TRUE(CellPictures::drawThumbnail(p, cell, *docs[0]));
    }
    p.end();
    EXPECT_TRUE(sheet.save(pngDir() + "/standins@2x.png"));
}

// A stand-in drawn from a see-through thumbnail lets the ground show through
// it; an opaque one covers it.
TEST_F(CellPicturesTest, AStandInBlendsOverTheGroundOnlyWhereTheThumbnailIsSeeThrough) {
    auto s = make();
    auto docs = roll(*s, 1);
    for (const int alpha : {255, 128}) {
        // Green, premultiplied by `alpha`; the ground is blue.
        std::vector<std::uint8_t> px(16 * 8 * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            px[i + 1] = static_cast<std::uint8_t>(alpha);
            px[i + 3] = static_cast<std::uint8_t>(alpha);
        }
        docs[0]->thumbnail = gfx::Image::copying(16, 8, 16 * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                                 px.data(), px.size());
        for (qreal dpr : {1.0, 2.0}) {
            QImage target(QSize(40, 40) * dpr, QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(dpr);
            target.fill(QColor(0, 0, 255));
            QPainter p(&target);
            ASSERT_TRUE(CellPictures::drawThumbnail(p, QRectF(4, 12, 32, 16), *docs[0]));
            p.end();
            const QColor c = target.pixelColor(int(20 * dpr), int(20 * dpr));
            EXPECT_EQ(c.alpha(), 255) << alpha << " " << dpr;
            EXPECT_EQ(c.green(), alpha) << alpha << " " << dpr;
            EXPECT_NEAR(c.blue(), 255 - alpha, 1) << alpha << " " << dpr;
        }
    }
}

// A cell that paints the ground under its own picture ends with the pixels
// of the picture drawn over a filled ground, every one of them written
// (the target starts in a colour neither has), at either ratio and off the
// pixel grid, for a picture opaque but for its corners and a see-through one.
TEST_F(CellPicturesTest, APictureOnItsOwnGroundIsThePictureOverTheGround) {
    const QColor ground(30, 31, 33);
    const QColor unpainted(255, 0, 255);
    const gfx::ImageRef thumb = frame(320, 213, 40);
    for (qreal dpr : {1.0, 2.0}) {
        const double corner = 4 * dpr;
        const QSize px(QSize(182, 121) * dpr);
        QImage opaque = CellPictures::make(thumb, CellPictures::Kind::grid, std::nullopt, 0, 0, px, corner);
        QImage seeThrough = opaque.copy();
        seeThrough.setPixel(px.width() / 2, px.height() / 2, qRgba(40, 0, 0, 128));
        ASSERT_TRUE(CellPictures::opaqueInside(opaque, corner));
        ASSERT_FALSE(CellPictures::opaqueInside(seeThrough, corner));
        for (const QImage& picture : {opaque, seeThrough}) {
            const bool inside = CellPictures::opaqueInside(picture, corner);
            const QRectF at(10.3, 7.6, px.width() / dpr, px.height() / dpr);
            auto drawn = [&](bool own) {
                QImage target(QSize(210, 150) * dpr, QImage::Format_RGB32);
                target.setDevicePixelRatio(dpr);
                target.fill(unpainted);
                QPainter p(&target);
                if (own) {
                    cellpaint::drawPictureOnGround(p, at, picture, inside ? CellPictures::cornerSquare(corner) : -1,
                                                   ground);
                } else {
                    p.fillRect(target.rect(), ground);
                    cellpaint::drawPicture(p, at, picture);
                }
                return target;
            };
            const QImage own = drawn(true), whole = drawn(false);
            const QRect device(QPoint(std::lround(at.x() * dpr), std::lround(at.y() * dpr)), px);
            EXPECT_EQ(own.copy(device), whole.copy(device)) << dpr << " " << inside;
            EXPECT_EQ(own.pixelColor(device.topLeft() - QPoint(1, 1)), unpainted) << "nothing outside it";
        }
    }
}
