// What the real main window tells and shows, driven by real events: every
// label fits its text (the same test runs again at twice the pixel ratio),
// the Exposure slider has the panel's whole width, the histogram after a
// double-click reset, the marks line of an image not detected yet, a damaged
// file named as damaged, what an open passed over, and the window's size and
// maximised state kept for the next run.

#include "FirstRun.h"
#include "LabelFit.h"
#include "MainWindowFixture.h"

#include "app/shell/MainWindow.h"
#include "imaging/ScanImage.h"
#include "platform/UserDefaults.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/inspector/ProgressViews.h"
#include "ui/theme/AccentSlider.h"
#include "ui/tone/AdjustPanel.h"
#include "ui/tone/ReadOuts.h"
#include "ui/tone/SectionViews.h"
#include "ui/tone/ValueRow.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/ContentView.h"
#include "ui/window/StatusBar.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class FeedbackWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        markWelcomeSeen(*store);
        openWindow(alerts);
        QApplication::setActiveWindow(window.get());
        turn();
    }
    void TearDown() override {
        closeWindow();
        SessionTest::TearDown();
    }
    ui::ContentView* content() const { return window->content(); }
    ui::InspectorView* inspector() const { return content()->inspector(); }
    ui::AdjustPanel* tone() const { return content()->adjustPanel(); }

    // Opens scans and waits until the first is on the canvas.
    void openScans(const std::vector<fs::path>& files) {
        s->add(files);
        ASSERT_TRUE(until([&] {
            auto d = s->current();
            return d && d->scan && !s->loadingImage.get();
        }));
    }
    // The tone panel unfolded with every section shown and open, scrolled
    // into the inspector's view at `section`.
    ui::SectionContent* showTone(ToneSection section) {
        tone()->setExpanded(true);
        tone()->toneLayout().showAll();
        tone()->toneLayout().collapsed = std::set<ToneSection>{};
        turn();
        ui::SectionContent* c = tone()->content(section);
        if (c) inspector()->ensureWidgetVisible(c, 0, 0);
        turn();
        return c;
    }
    // `until` with the state's clock moving too: the preview's refreshes are
    // throttled on it.
    template <class F>
    bool whileTimePasses(F done) {
        return until([&] {
            loop.advance(0.05);
            return done();
        });
    }
    QPoint inWindow(const QWidget* w, QPointF at) const { return w->mapTo(window.get(), at.toPoint()); }
    void press(const QWidget* w, QPointF at) {
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, inWindow(w, at));
    }
    void move(const QWidget* w, QPointF at) { QTest::mouseMove(window->windowHandle(), inWindow(w, at)); }
    void release(const QWidget* w, QPointF at) {
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, inWindow(w, at));
    }
    // A file holding the first third of a whole TIFF: its picture ends early.
    fs::path truncatedTiff() {
        const fs::path whole = writeScan("whole.tif");
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const fs::path cut = whole.parent_path() / "Cut.tif";
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
        return cut;
    }
};

// At 1280 × 800 with a roll open, a Detect All at 100 %, the tone panel's
// sections open and a status line naming the image: every label is whole.
// The ctest entry "feedback_window_labels_at_2x" runs this at a pixel ratio
// of 2.
TEST_F(FeedbackWindowTest, EveryLabelFitsItsText) {
    ASSERT_EQ(window->size(), QSize(1280, 800));
    openScans({writeScan("Big.tif", 600, 400), writeScan("Second.tif", 500, 400)});
    s->statusMessage = "Big.tif \u00b7 6000\u00d74000";
    s->detecting = true;
    s->detectTotal = 2;
    s->detectDone = 1;
    s->busy->detect = 1.0;
    turn();
    ui::DetectSection* detect = inspector()->detect();
    ASSERT_TRUE(detect->progressRow->isVisible());
    EXPECT_EQ(detect->bar->percent()->text(), "100%");
    inspector()->ensureWidgetVisible(detect->progressRow, 0, 0);
    turn();
    EXPECT_EQ(cutLabels(window.get()), std::vector<std::string>{});

    auto* status = window->findChild<ui::StatusBar*>();
    ASSERT_TRUE(status);
    EXPECT_EQ(static_cast<ui::ElidedLabel*>(status->status)->fullText().toStdString(), "Big.tif \u00b7 6000\u00d74000");

    for (ToneSection section : {ToneSection::light, ToneSection::levels, ToneSection::color, ToneSection::split}) {
        SCOPED_TRACE(int(section));
        ASSERT_TRUE(showTone(section));
        EXPECT_EQ(cutLabels(window.get()), std::vector<std::string>{});
    }
    QLabel* hint = ui::levelsHint(tone()->content(ToneSection::levels));
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->text().endsWith("clipping"));

    // The pictures for a person to look at.
    const QString dir = DERODEDO_PNG_DIR;
    QDir().mkpath(dir);
    QPixmap px = window->grab();
    EXPECT_TRUE(px.save(QString("%1/window-labels-%2x.png").arg(dir).arg(int(window->devicePixelRatioF()))));
    s->detecting = false;
    s->detectTotal = 0;
}

// The Exposure slider runs its ±5 over the width the panel gives a row (the
// panel is 250 wide and lays a row out as 66 + 6 + slider + 6 + 34 inside
// 10 + 10 + 7 of insets each side); a drag of 7 points moves it by 7 of its
// 72 usable points.
TEST_F(FeedbackWindowTest, TheExposureSliderHasThePanelsWholeWidth) {
    openScans({writeScan("e.tif", 400, 300)});
    ui::SectionContent* light = showTone(ToneSection::light);
    ASSERT_TRUE(light);
    ui::ValueRow* exposure = light->row("Exposure");
    ASSERT_TRUE(exposure);
    AccentSlider* slider = exposure->slider();
    EXPECT_EQ(inspector()->viewport()->width(), ui::InspectorView::width);
    EXPECT_EQ(slider->width(), 250 - 2 * (10 + 10 + 7) - 66 - 6 - 6 - ui::ValueReadout::fieldWidth);
    const double usable = slider->width() - 12.0;
    const QPointF knob(12 / 2.0 + usable / 2, slider->height() / 2.0);
    press(slider, knob);
    move(slider, knob + QPointF(3, 0));
    move(slider, knob + QPointF(7, 0));
    release(slider, knob + QPointF(7, 0));
    turn();
    EXPECT_FLOAT_EQ(s->current()->adjust.exposure, std::round(10.0 * 7 / usable * 100) / 100);
}

// A double-click on the Exposure row after a drag puts it back at 0; the
// histogram shows the picture as it now is, without another section opening.
TEST_F(FeedbackWindowTest, TheHistogramShowsTheResetPicture) {
    openScans({writeScan("h.tif", 400, 300, {{40, 40}, {200, 150}}, 90)});
    ui::SectionContent* light = showTone(ToneSection::light);
    auto* hist = dynamic_cast<ui::HistogramSection*>(tone()->content(ToneSection::histogram));
    ASSERT_TRUE(light && hist);
    ASSERT_TRUE(whileTimePasses([&] { return s->histogram.get().has_value(); }));
    const auto before = s->histogram.get();

    AccentSlider* slider = light->row("Exposure")->slider();
    inspector()->ensureWidgetVisible(hist->view(), 0, 0);
    turn();
    const QPointF knob(slider->width() / 2.0, slider->height() / 2.0);
    press(slider, knob);
    for (int dx = 2; dx <= 20; dx += 2) move(slider, knob + QPointF(dx, 0));
    release(slider, knob + QPointF(20, 0));
    ASSERT_TRUE(whileTimePasses([&] { return s->histogram.get() && s->histogram.get() != before; }));
    // The double-click: a press and release, then the double-click event.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, inWindow(slider, knob + QPointF(20, 0)));
    turn();
    EXPECT_EQ(s->current()->adjust.exposure, 0.0f);
    ASSERT_TRUE(whileTimePasses([&] { return s->histogram.get() == before; }));
    // Once the picture has landed, the view draws what a fresh view draws
    // for the same counts.
    ui::HistogramView fresh;
    fresh.resize(hist->view()->size());
    fresh.setData(s->histogram.get(), s->clipCounts.get(), false);
    const QImage want = fresh.grab().toImage();
    ASSERT_TRUE(whileTimePasses([&] { return !hist->view()->layerPending(); }));
    turn();
    // What reached the screen, not a fresh rendering of the view: the
    // window's backing store where the view stands.
    const QPoint at = hist->view()->mapTo(window.get(), QPoint(0, 0));
    const QImage onScreen = window->screen()
                                ->grabWindow(window->winId(), at.x(), at.y(), hist->view()->width(),
                                             hist->view()->height())
                                .toImage();
    // Inside the rounded frame, where only the view draws.
    const QRect inside = QRect(QPoint(0, 0), hist->view()->size()).adjusted(4, 4, -4, -4);
    EXPECT_EQ(onScreen.copy(inside).convertToFormat(QImage::Format_RGB32),
              want.copy(inside).convertToFormat(QImage::Format_RGB32));
}

// The inspector and the status bar speak of the image on the canvas: a
// second image that has never been detected shows no marked share and no
// marks line from the first.
TEST_F(FeedbackWindowTest, AnImageNotDetectedYetShowsNoMarksOfAnother) {
    openScans({writeScan("one.tif", 200, 150), writeScan("two.tif", 200, 150)});
    auto first = s->current();
    first->userMask = std::vector<std::uint8_t>(std::size_t(200 * 150), 0);
    for (int i = 0; i < 600; ++i) (*first->userMask)[std::size_t(i * 7)] = 1;
    first->hasEdits = true;
    s->hydrateEdits(first);
    loop.advance(1.0);  // past the refresh's throttle
    s->scheduleOverlayRefresh("test", __LINE__);
    ui::DetectSection* detect = inspector()->detect();
    ASSERT_TRUE(until([&] { return s->detectionSummary.get().has_value() && detect->summaryLine->isVisible(); }));
    EXPECT_GT(s->maskedPercent.get(), 0.0);

    // The second image comes on the canvas.
    auto second = s->docs->at(1);
    s->select(second->id);
    ASSERT_TRUE(until([&] { return s->current() == second && second->scan && !s->loadingImage.get(); }));
    turn();
    EXPECT_FALSE(s->detectionSummary.get().has_value());
    EXPECT_EQ(s->maskedPercent.get(), 0.0);
    EXPECT_FALSE(detect->summaryLine->isVisible());
    EXPECT_EQ(detect->masked->text().toStdString(), "0.000%");
}

// A file whose picture ends early is named damaged on the canvas and in the
// status line, not missing; a file that is gone is named missing.
TEST_F(FeedbackWindowTest, ADamagedFileIsNamedDamaged) {
    const fs::path cut = truncatedTiff();
    const fs::path gone = dir.path() / "scans" / "Gone.tif";
    struct Case {
        fs::path file;
        std::string reason, status;
    } cases[] = {{cut, "The file is damaged: its picture can't be read.", "Couldn't open Cut.tif: the file is damaged."},
                 {gone, "The file is missing, or on a drive that isn't mounted.",
                  "Couldn't open Gone.tif: the file is missing."}};
    ui::CanvasArea* area = content()->canvasArea();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        s->add({c.file});
        auto doc = s->docs->back();
        s->select(doc->id);
        ASSERT_TRUE(until([&] { return doc->loadFailed.get() && !s->loadingImage.get(); }));
        turn();
        auto* unreadable = area->findChild<ui::UnreadableState*>();
        ASSERT_TRUE(unreadable && unreadable->isVisible());
        EXPECT_EQ(unreadable->reason().toStdString(), c.reason);
        EXPECT_EQ(s->statusMessage.get(), c.status);
    }
}

// What an open passes over is said in the status line the user reads.
TEST_F(FeedbackWindowTest, WhatAnOpenPassedOverIsSaid) {
    const fs::path notes = dir.path() / "notes.txt";
    std::ofstream(notes) << "not a picture";
    fs::create_directories(dir.path() / "Empty");
    auto* status = window->findChild<ui::StatusBar*>();
    ASSERT_TRUE(status);
    const struct {
        fs::path url;
        std::string said;
    } cases[] = {
        {notes, "\u201cnotes.txt\u201d was skipped: Derodedo opens TIFF, JPEG, PNG and DNG images."},
        {dir.path() / "Empty", "\u201cEmpty\u201d has no TIFF, JPEG, PNG or DNG images inside it."},
    };
    for (const auto& c : cases) {
        s->add({c.url});
        turn();
        EXPECT_EQ(static_cast<ui::ElidedLabel*>(status->status)->fullText().toStdString(), c.said);
    }
}

// The first frame on screens large and small: most of the free area,
// centred, the minimum kept, never past the area.
TEST(MainWindowFirstFrameTest, MostOfTheScreenWithinTheMinimumAndTheArea) {
    const struct {
        QRect available;
        QSize minimum;
        QRect frame;
    } cases[] = {
        {{0, 0, 1920, 1200}, {1100, 720}, {144, 90, 1632, 1020}},
        {{0, 27, 1920, 1173}, {1100, 720}, {144, 115, 1632, 997}},
        {{0, 0, 1366, 768}, {1100, 720}, {102, 24, 1161, 720}},
        {{0, 0, 1024, 600}, {1100, 720}, {0, 0, 1024, 600}},
        {{1920, 0, 2560, 1440}, {1100, 720}, {2112, 108, 2176, 1224}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::MainWindow::firstFrame(c.available, c.minimum), c.frame) << c.available.width();
}

// The window opens on most of the screen the first time, then comes back at
// the size it was left at, and maximised when it was left maximised.
TEST_F(FeedbackWindowTest, TheWindowComesBackAsItWasLeft) {
    closeWindow();
    auto run = [&](const std::function<void(shell::MainWindow&)>& leave) {
        shell::MainWindow w;
        w.keepGeometry(*store);
        w.show();
        turn();
        if (leave) {
            leave(w);
            turn();
            QTest::qWait(600);
            turn();
        }
        return std::pair{w.size(), w.isMaximized()};
    };
    // Nothing kept: most of the screen.
    const QSize first = run({}).first;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first, shell::MainWindow::firstFrame(available, QSize()).size());
    run([](shell::MainWindow& w) { w.resize(1000, 700); });
    EXPECT_EQ(run({}).first, QSize(1000, 700));
    run([](shell::MainWindow& w) { w.showMaximized(); });
    EXPECT_TRUE(run({}).second);
    openWindow(alerts);
}

}  // namespace
