// Offscreen pictures of the Hot Folder window for a person to look at: not
// watching, overwriting, paused with lists, each tab, the skipped-repairs
// strip and the Folders to Watch sheet, in safelight and daylight at 1x
// and 2x.

#include "HotFolderRig.h"
#include "StateFixture.h"

#include "ui/hotfolder/window/FramePane.h"
#include "ui/hotfolder/window/HotFolderWindow.h"
#include "ui/hotfolder/window/ListsColumn.h"
#include "ui/hotfolder/window/SetupColumn.h"
#include "ui/hotfolder/window/WatchFoldersSheet.h"
#include "ui/theme/ThemeStore.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;
namespace fs = std::filesystem;

namespace {

// Builds the real window over an engine whose state is set by hand, and writes one PNG for each
// palette, state and scale. After each group of changes the test settles the loop and the Qt
// events so that the widgets have caught up before save renders them. Pictures and folder lists
// that load in the background are polled for up to a deadline. No pixels are compared: the test
// fails only if a file cannot be written or a precondition is missing.
class HotWindowScreenshots : public StateTest {
protected:
    // The style and the theme store are shared by the whole process, so they are put back for
    // later tests. Widgets waiting for deleteLater are destroyed here, as plain event processing
    // may leave them pending.
    void TearDown() override {
        UserDefaults::standard().remove("chromeStyle");
        ThemeStore::shared().refresh();
        Rig::clearSettings();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Work on the loop can post Qt events and these can queue more work, so the two are drained
    // alternately, for three rounds.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    }
};

void save(QWidget* w, const QString& name) {
    for (double dpr : {1.0, 2.0}) {
        // The pixmap is sized in device pixels while the widget paints in logical ones: a window
        // 1320 wide gives 2640 pixels at 2x, with the same layout.
        QPixmap pm(QSize(int(w->width() * dpr), int(w->height() * dpr)));
        pm.setDevicePixelRatio(dpr);
        // A new pixmap has undefined content, which would show wherever the widget does not paint.
        pm.fill(Qt::transparent);
        w->render(&pm);
        const QString file = QString(DERODEDO_PNG_DIR) + "/" + name + "@" + QString::number(int(dpr)) + "x.png";
        EXPECT_TRUE(pm.save(file)) << file.toStdString();
    }
}

TEST_F(HotWindowScreenshots, States) {
    QDir().mkpath(DERODEDO_PNG_DIR);
    const fs::path in = dir / "Scans In", out = dir / "Delivered";
    // Real folders are needed because the Folders to Watch sheet lists them from disk.
    for (const char* d : {"Roll 1", "Roll 2/Sleeve A", "Roll 10"}) fs::create_directories(in / d);
    fs::create_directories(out);
    // Set before any AppState is made, so that the engine's store lies in the temporary folder. It
    // is static and is reset at the end of the test.
    HotFolderEngine::storeFolderOverride = dir / "store";
    for (const char* paletteName : {"safelight", "daylight"}) {
        // Clears what the previous palette's pass stored, so both passes start alike.
        Rig::clearSettings();
        UserDefaults::standard().set("hotWindowFitted2", true);
        UserDefaults::standard().set("chromeStyle", paletteName);
        // The theme is refreshed before the window is built, so the first picture already has this
        // palette.
        ThemeStore::shared().refresh();
        AppEnvironment env = environment();
        auto alerts = std::make_shared<ScriptedAlerts>();
        env.alerts = alerts;
        auto s = AppState::make(*store, std::move(env));
        auto hot = s->hotFolder;
        // Replaced before start is called below, so the engine has no real detector to load.
        hot->makeDetector = [] { return standInDetector(); };
        hot->makeLama = nullptr;
        settle();
        auto* w = new HotFolderWindow(s);
        w->show();
        settle();
        const QString p = QString(paletteName) + "-";
        save(w, p + "not-watching");

        hot->inputFolder = std::optional<fs::path>(in);
        hot->outputFolder = std::optional<fs::path>(out);
        hot->setAfterRepair(HotFolderEngine::AfterRepair::replace);
        settle();
        save(w, p + "overwriting");
        hot->setAfterRepair(HotFolderEngine::AfterRepair::remove);
        // The print size is one observable value: it is copied, changed in one field and assigned
        // back whole.
        PrintSize ps = hot->printSize.get();
        ps.mode = PrintSize::Mode::resize;
        hot->printSize = ps;
        hot->applyAutoLevels = true;
        settle();
        // Scrolls to the lowest settings. The settle before it matters, because the maximum must
        // include the rows just shown or hidden.
        w->setup->verticalScrollBar()->setValue(w->setup->verticalScrollBar()->maximum());
        save(w, p + "setup-removing-resize");
        hot->setAfterRepair(HotFolderEngine::AfterRepair::keep);

        // Paused, with frames, lists and a latest picture.
        hot->start();
        // Paused at once, with no settling in between, so the state written below stands still for
        // the pictures.
        hot->pause();
        hot->waitingCount = 3;
        // 150 seconds is 2.5 minutes, which the waiting line rounds to 3.
        hot->secondsLeft = 150.0;
        std::vector<HotFolderEngine::FrameRecord> frames;
        const char* names[] = {"E012.tif", "E011.tif", "E010.tif", "E009.tif"};
        const HotFolderEngine::Outcome outcomes[] = {HotFolderEngine::Outcome::repaired,
                                                     HotFolderEngine::Outcome::flagged,
                                                     HotFolderEngine::Outcome::failed,
                                                     HotFolderEngine::Outcome::repaired};
        for (int i = 0; i < 4; ++i) {
            HotFolderEngine::FrameRecord r;
            // Ids run from 4 down to 1, so the first frame in the list has the highest.
            r.id = 4 - i;
            r.name = names[i];
            r.outcome = outcomes[i];
            r.at = 1.7e9;
            r.original = in / names[i];
            // Only repaired frames have an output. The first turns into E012.png and must equal
            // the path used for the skipped lists below, or the row would not find its record.
            if (outcomes[i] == HotFolderEngine::Outcome::repaired)
                r.output = out / fs::path(names[i]).replace_extension(i == 0 ? ".png" : ".tif");
            r.skipped = i == 0 ? 2 : 0;
            frames.push_back(r);
        }
        hot->recentFrames = frames;
        hot->processedCount = 4;
        hot->heldNow = std::vector<fs::path>{in / "Roll 1" / "E013.tif"};
        hot->flaggedFiles = std::vector<fs::path>{in / "_needs_review" / "E011.tif"};
        hot->failedFiles = std::vector<fs::path>{in / "E010.tif"};
        hot->failReason = std::map<fs::path, std::string>{{in / "E010.tif", "The file ends early (truncated TIFF)."}};
        hot->lookFiles = std::vector<fs::path>{out / "E012.png"};
        hot->skippedPerFile = std::map<fs::path, int>{{out / "E012.png", 2}};
        // Two boxes, as many as the count of 2 above, each given as left, top, width and height in
        // fractions of the picture.
        hot->skippedBoxes = std::map<fs::path, std::vector<HotFolderEngine::Box>>{
            {out / "E012.png", {{0.2, 0.3, 0.05, 0.04}, {0.6, 0.55, 0.1, 0.02}}}};
        HotFolderEngine::Preview preview;
        preview.w = 600;
        preview.h = 400;
        preview.rgba.resize(600 * 400 * 4);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x) {
                auto* px = &preview.rgba[(std::size_t(y) * 600 + x) * 4];
                // A gradient that stays within a byte: red reaches 60 + 119 = 179 and green 50 +
                // 99 = 149.
                px[0] = std::uint8_t(60 + x / 5);
                px[1] = std::uint8_t(50 + y / 4);
                px[2] = 90;
                px[3] = 255;
                // Adds a light spot at (200, 150), just under 8 pixels in radius, as a visible
                // mark.
                if ((x - 200) * (x - 200) + (y - 150) * (y - 150) < 60) px[0] = px[1] = px[2] = 250;
            }
        hot->lastPreview = std::optional(preview);
        hot->lastName = std::string("E012.tif");
        hot->lastOutcome = std::optional(HotFolderEngine::Outcome::repaired);
        settle();
        save(w, p + "paused-recent");
        for (auto [tab, name] : {std::pair{hotwindow::ListTab::review, "review"},
                                 std::pair{hotwindow::ListTab::failed, "failed"}}) {
            w->lists->setTab(tab);
            settle();
            save(w, p + "tab-" + name);
        }
        // The skipped strip, with the repaired picture read from disk.
        QImage repaired(900, 600, QImage::Format_RGB32);
        repaired.fill(QColor(120, 110, 100));
        // Must be on disk before the row is selected, since the pane reads the file by its path.
        ASSERT_TRUE(repaired.save(QString::fromStdString((out / "E012.png").string()), "PNG"));
        w->lists->setTab(hotwindow::ListTab::skipped);
        // Ids on the skipped tab are "s" and the file's path; any other string would select
        // nothing.
        w->lists->setSelection({"s" + (out / "E012.png").string()});
        // The picture loads in the background, so this polls every 5 ms. When the deadline passes
        // the loop just ends, and the file is saved without the picture.
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !w->picture->shown() && std::chrono::steady_clock::now() < end;) {
            QTest::qWait(5);
            settle();
        }
        save(w, p + "tab-skipped-strip");

        // Choosing folders is locked while the engine runs, so it is stopped before the sheet is
        // opened.
        hot->stop();
        settle();
        w->setup->onChooseFolders();
        auto* sheet = w->foldersSheet.data();
        ASSERT_TRUE(sheet);
        // The empty path is the In folder. Its children must be listed before Roll 2 can be
        // opened, and those of Roll 2 before Sleeve A can be toggled.
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !sheet->loaded("") && std::chrono::steady_clock::now() < end;) {
            QTest::qWait(5);
            settle();
        }
        sheet->toggleOpen("Roll 2");
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !sheet->loaded("Roll 2") && std::chrono::steady_clock::now() < end;) {
            QTest::qWait(5);
            settle();
        }
        sheet->toggleChecked("Roll 2/Sleeve A");
        // Lets the sheet grow to the rows just opened before it is drawn.
        sheet->adjustSize();
        save(sheet, p + "folders-sheet");
        sheet->reject();
        w->close();
        settle();
        s.reset();
    }
    HotFolderEngine::storeFolderOverride.reset();
}

}  // namespace
