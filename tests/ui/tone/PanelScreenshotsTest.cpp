// Offscreen renderings of the tone panel for a person to look at: folded
// and unfolded, every section, curves per channel, the grey-scan note, the
// read-outs on a real photograph and the Sync Settings sheet, in safelight
// and daylight at 1× and 2×.

#include "PanelFixture.h"

#include "platform/UserDefaults.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"
#include "ui/tone/CurveEditor.h"
#include "ui/tone/ReadOuts.h"
#include "ui/tone/SyncSettingsSheet.h"
#include "ui/window/SheetPresenter.h"
#include "TestSupport.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace derodedo::testing {
namespace {

using S = ToneSection;

class PanelScreenshots : public PanelTest {
protected:
    void TearDown() override {
        UserDefaults::standard().remove("chromeStyle");
        ThemeStore::shared().refresh();
        PanelTest::TearDown();
    }
    // One picture of `w` at each ratio; returns whether both were written.
    static bool shoot(QWidget* w, const QString& name) {
        const QString dir = DERODEDO_PNG_DIR;
        QDir().mkpath(dir);
        bool ok = true;
        for (double dpr : {1.0, 2.0}) {
            QPixmap px(w->size() * dpr);
            px.setDevicePixelRatio(dpr);
            px.fill(Qt::black);
            w->render(&px);
            ok &= px.save(QString("%1/%2-%3x.png").arg(dir, name).arg(int(dpr)));
        }
        return ok;
    }
};

TEST_F(PanelScreenshots, PanelSectionsAndReadOuts) {
    auto& p = open({DERODEDO_FACE_FIXTURE, greyScan("grey.tif")});
    for (const char* theme : {"safelight", "daylight"}) {
        UserDefaults::standard().set("chromeStyle", theme);
        ThemeStore::shared().refresh();
        selectAndWait(s->docs->front());
        p.toneLayout().showAll();
        p.toneLayout().collapsed = std::set<S>{};
        s->commitAdjust([](AdjustmentState& a) {
            a.exposure = 0.35f;
            a.shadows = 20;
            a.curves[0] = {{0, 0.04f}, {0.5f, 0.56f}, {1, 1}};
            a.curves[1] = {{0, 0}, {0.45f, 0.5f}, {1, 1}};
            a.curves[3] = {{0.05f, 0}, {1, 0.95f}};
            a.splitShadowSat = 12;
        });
        ASSERT_TRUE(awaitRender([&] { return s->histogram.get() && s->vectorscope.get(); }));
        const QString t(theme);
        auto* editor = dynamic_cast<ui::CurveEditor*>(p.content(S::curves));
        ASSERT_TRUE(editor);
        for (int c = 0; c < 4; ++c) {
            editor->chooseChannel(c);
            settle();
            EXPECT_TRUE(shoot(editor, QString("curves-ch%1-%2").arg(c).arg(t)));
        }
        editor->chooseChannel(0);
        settle();
        p.layout()->activate();
        p.adjustSize();
        settle();
        EXPECT_TRUE(shoot(&p, "panel-open-" + t));

        auto* hist = dynamic_cast<ui::HistogramSection*>(p.content(S::histogram));
        auto* scope = dynamic_cast<ui::ScopeSection*>(p.content(S::scope));
        ASSERT_TRUE(hist && scope);
        EXPECT_TRUE(shoot(hist->view(), "histogram-" + t));
        ClipCounts lit{0.004, 0.02};
        hist->view()->setData(s->histogram.get(), lit, true);
        EXPECT_TRUE(hist->view()->lit(true) && hist->view()->lit(false));
        EXPECT_TRUE(shoot(hist->view(), "histogram-lit-armed-" + t));
        EXPECT_TRUE(shoot(scope->view(), "vectorscope-1x-" + t));
        scope->view()->zoomButton()->click();
        EXPECT_EQ(scope->view()->zoomButton()->text(), QString::fromUtf8("1\u00d7"));
        EXPECT_TRUE(shoot(scope->view(), "vectorscope-2x-" + t));

        selectAndWait(docNamed("grey.tif"));
        settle();
        p.layout()->activate();
        settle();
        EXPECT_TRUE(shoot(p.group(S::color), "color-grey-note-" + t));
        p.setExpanded(false);
        settle();
        p.adjustSize();
        EXPECT_TRUE(shoot(&p, "panel-folded-" + t));
        p.setExpanded(true);
        p.toneLayout().resetLayout();

        s->showSyncSheet = true;
        settle();
        ASSERT_TRUE(view->sheets()->currentSheet());
        auto* sheet = view->sheets()->currentSheet();
        sheet->adjustSize();
        EXPECT_TRUE(shoot(sheet, "sync-sheet-" + t));
        s->showSyncSheet = false;
        settle();
    }
}

TEST_F(PanelScreenshots, ScopeCellsAreCachedUntilTheirInputsChange) {
    ui::VectorscopeView scope;
    scope.resize(240, 180);
    std::vector<float> bins(160 * 160, 0.f);
    bins[80 * 160 + 100] = 3;
    scope.setData(bins);
    (void)scope.grab();
    (void)scope.grab();
    EXPECT_EQ(scope.cellPictures(), 1);
    scope.zoomButton()->click();
    (void)scope.grab();
    EXPECT_EQ(scope.cellPictures(), 2);
    scope.setData(bins);  // the same grid
    (void)scope.grab();
    EXPECT_EQ(scope.cellPictures(), 2);
}

TEST_F(PanelScreenshots, ReadOutPicturesDrawnOnThePoolMatchThoseDrawnInThePaint) {
    // Spiky counts and scattered cells, as a real photograph gives.
    Histogram counts{std::vector<int>(256), std::vector<int>(256), std::vector<int>(256), std::vector<int>(256)};
    for (int i = 0; i < 256; ++i) {
        counts.r[i] = (i * 37) % 101 * 40;
        counts.g[i] = (i * 53) % 89 * 50;
        counts.b[i] = i % 7 == 0 ? 9000 : (i * 11) % 23 * 30;
        counts.luma[i] = (i * 29) % 97 * 45;
    }
    Histogram other = counts;
    std::reverse(other.g.begin(), other.g.end());
    std::vector<float> bins(160 * 160, 0.f), otherBins(160 * 160, 0.f);
    for (int i = 0; i < 160 * 160; i += 7) bins[i] = float(i % 13);
    for (int i = 0; i < 160 * 160; i += 5) otherBins[i] = float(i % 11);

    // Never shown, a view draws its pictures in its paint.
    ui::HistogramView paintedHist;
    paintedHist.resize(240, 78);
    paintedHist.setData(counts, {}, false);
    ui::VectorscopeView paintedScope;
    paintedScope.resize(240, 180);
    paintedScope.setData(bins);
    const QImage hist0 = paintedHist.grab().toImage(), scope0 = paintedScope.grab().toImage();

    // Shown, new data are drawn on the pool: landed there, or taken over by
    // a paint that comes first, the picture is the same.
    ui::HistogramView hist;
    hist.resize(240, 78);
    hist.show();
    ui::VectorscopeView scope;
    scope.resize(240, 180);
    scope.show();
    hist.setData(other, {}, false);
    scope.setData(otherBins);
    settle();
    const int layers = hist.layerPictures(), cells = scope.cellPictures();
    hist.setData(counts, {}, false);
    scope.setData(bins);
    EXPECT_TRUE(hist.layerPending() && scope.cellsPending());
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
         (hist.layerPending() || scope.cellsPending()) && std::chrono::steady_clock::now() < end;) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    EXPECT_EQ(hist.layerPictures(), layers + 1);
    EXPECT_EQ(scope.cellPictures(), cells + 1);
    EXPECT_EQ(hist.grab().toImage(), hist0);
    EXPECT_EQ(scope.grab().toImage(), scope0);

    hist.setData(other, {}, false);
    scope.setData(otherBins);
    hist.setData(counts, {}, false);
    scope.setData(bins);
    EXPECT_EQ(hist.grab().toImage(), hist0);
    EXPECT_EQ(scope.grab().toImage(), scope0);
}

// A lamp that changes colour with the new counts repaints the view under it
// alone, and that paint can be the one to take the new areas from the pool:
// the rest of the view is painted again, or it keeps the old areas until
// some later change (a first exposure drag lit the highlight lamp and left
// the histogram of the picture before it).
TEST_F(PanelScreenshots, APaintUnderALampThatTakesTheNewAreasRepaintsTheRest) {
    Histogram before{std::vector<int>(256, 10), std::vector<int>(256, 20), std::vector<int>(256, 30),
                     std::vector<int>(256, 40)};
    Histogram after = before;
    after.g[255] = after.luma[255] = 5000;
    ui::HistogramView hist;
    hist.resize(240, 78);
    hist.show();
    hist.setData(before, {}, false);
    settle();
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } painted;
    hist.setData(after, {0, 0.4}, false);
    ASSERT_TRUE(hist.layerPending());
    const int layers = hist.layerPictures();
    hist.repaint(QRect(hist.width() - 12, 3, 9, 9));  // the highlight lamp's place
    EXPECT_EQ(hist.layerPictures(), layers + 1) << "the lamp's paint took the new areas";
    hist.installEventFilter(&painted);
    auto whole = [&] { return (QRegion(hist.rect()) - painted.region).isEmpty(); };
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
         !whole() && std::chrono::steady_clock::now() < end;) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    EXPECT_TRUE(whole()) << "left with the old areas: " << painted.region.boundingRect().width() << " px wide painted";
}

TEST_F(PanelScreenshots, HistogramAreasAreCachedUntilTheirInputsChange) {
    ui::HistogramView hist;
    hist.resize(240, 78);
    Histogram counts{std::vector<int>(256, 1), std::vector<int>(256, 2), std::vector<int>(256, 3),
                     std::vector<int>(256, 4)};
    hist.setData(counts, {}, false);
    const QImage first = hist.grab().toImage();
    (void)hist.grab();
    EXPECT_EQ(hist.layerPictures(), 1);
    hist.setData(counts, {}, true);  // the frame changes, not the areas
    (void)hist.grab();
    EXPECT_EQ(hist.layerPictures(), 1);
    hist.resize(300, 78);
    (void)hist.grab();
    EXPECT_EQ(hist.layerPictures(), 2);
    counts.g[40] = 900;
    hist.setData(counts, {}, true);
    (void)hist.grab();
    EXPECT_EQ(hist.layerPictures(), 3);
    // Back to the first counts and size: the picture drawn from the cache is
    // the one drawn afresh.
    hist.resize(240, 78);
    counts.g[40] = 2;
    hist.setData(counts, {}, false);
    EXPECT_EQ(hist.grab().toImage(), first);
}

// The areas' picture is the three areas filled one over another with the
// Plus mode, pixel for pixel: combed counts (the steep edges a pushed
// exposure leaves), smooth ones, overlaps that saturate, one tall bin, and
// fractional device ratios.
TEST_F(PanelScreenshots, HistogramAreasAddUpAsThePlusModeFillsThem) {
    auto plusFilled = [](const Histogram& counts, double w, double h, qreal dpr) {
        QImage layer(QSize(int(std::ceil(w * dpr)), int(std::ceil(h * dpr))), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        const double peak = std::max(1, *std::max_element(counts.luma.begin(), counts.luma.end()));
        const std::pair<const std::vector<int>*, QColor> areas[] = {{&counts.r, QColor::fromRgbF(1.0, 0.16, 0.16)},
                                                                    {&counts.g, QColor::fromRgbF(0.16, 1.0, 0.16)},
                                                                    {&counts.b, QColor::fromRgbF(0.24, 0.36, 1.0)}};
        for (const auto& [list, color] : areas) {
            QPainterPath area;
            area.moveTo(0, h);
            for (std::size_t i = 0; i < list->size(); ++i)
                area.lineTo(w * double(i) / double(list->size() - 1), h * (1 - std::sqrt(double((*list)[i]) / peak)));
            area.lineTo(w, h);
            area.closeSubpath();
            p.fillPath(area, color);
        }
        return layer;
    };
    auto made = [](int (*value)(int channel, int bin)) {
        Histogram c{std::vector<int>(256), std::vector<int>(256), std::vector<int>(256), std::vector<int>(256)};
        for (int i = 0; i < 256; ++i) {
            c.r[i] = value(0, i);
            c.g[i] = value(1, i);
            c.b[i] = value(2, i);
            c.luma[i] = std::max({c.r[i], c.g[i], c.b[i]});
        }
        return c;
    };
    const struct {
        const char* name;
        Histogram counts;
        double w;
        qreal dpr;
    } cases[] = {
        {"combed", made([](int ch, int i) { return i % (4 + ch) == 0 ? 0 : 2728 + 97 * ((i * 7 + ch) % 11); }), 182, 1},
        {"one tall bin", made([](int ch, int i) { return i == 255 ? 149358 : (i + ch) % 5 == 0 ? 0 : 2728; }), 240, 2},
        {"smooth, overlapping", made([](int ch, int i) { return 4000 + int(3000 * std::sin(i / (18.0 + ch))); }), 240, 1.5},
        {"random", made([](int ch, int i) { return int((std::uint32_t(i * 2654435761u) >> (ch * 5)) % 90000); }), 199, 1.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::HistogramView::areaLayer(c.counts, c.w, 78, c.dpr), plusFilled(c.counts, c.w, 78, c.dpr));
    }
}

}  // namespace
}  // namespace derodedo::testing
