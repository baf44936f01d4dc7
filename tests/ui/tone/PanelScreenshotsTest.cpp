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

#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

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

}  // namespace
}  // namespace derodedo::testing
