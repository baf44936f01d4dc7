// Offscreen renderings of the inspector in the states a person should look
// at, in the safelight and daylight palettes at 1x and 2x: one strip per
// palette and scale, each column one state. They land in the build's
// test-png folder; the test checks that the states took and that every
// label of each state shows its whole text (Detect All at 100 % included).

#include "LabelFit.h"
#include "StateFixture.h"

#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/StatusChip.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ThemeStore.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

// The palette choice lives in process-wide objects, the standard defaults and the shared theme
// store, not in the per-test state. TearDown therefore has to undo it, or the last palette drawn
// would carry over into whatever test runs next in the same process.
class InspectorScreenshotsTest : public StateTest {
protected:
    void TearDown() override {
        // The key goes first and the refresh second, so that the theme store picks up the default
        // again.
        UserDefaults::standard().remove("chromeStyle");
        ThemeStore::shared().refresh();
        // Objects waiting on deleteLater are deleted here, because processEvents alone does not
        // deliver deferred deletes when no event loop is running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// A column of the strip. `set` runs once per palette and scale, four times in all, so it has to
// give the same state whatever came before it. `name` is not drawn: it labels failures, and the
// drawing loop compares it to find the column after the healing one.
struct Shot {
    const char* name;
    std::function<void(AppState&, const std::vector<DocRef>&)> set;
};

TEST_F(InspectorScreenshotsTest, StatesInBothPalettesAtBothScales) {
    auto s = make();
    auto docs = addDocs(*s, 5, 6000, 4000);
    // What is set from here to the settle is the common ground of all columns; `clear` leaves it
    // alone, so one selected image with a detection and a repair stays in place throughout.
    s->currentID = docs[0]->id;
    s->selectedIDs = std::set<std::string>{docs[0]->id};
    docs[0]->hasDetection = true;
    docs[0]->hasRepair = true;
    s->maskedPercent = 0.412;
    s->detectionSummary = DetectionSummary{"412 marks \u00b7 9 fibres \u00b7 2 hairs", "detail"};
    s->tool = Tool::add;
    loop.settle();

    // Each shot calls this first, so that no busy flag or folder leaks in from the column before.
    // Progress counts, fractions and stage texts are not reset: a shot that turns a flag on writes
    // its own figures. A new shot that raises another flag needs that flag lowered here too.
    auto clear = [](AppState& st, const std::vector<DocRef>&) {
        st.detecting = false;
        st.inpainting = false;
        st.repairingDocID = std::nullopt;
        st.batchRunning = false;
        st.batchIsRepair = false;
        st.optionHeld = false;
        st.busy->healing = 0;
        st.busy->healWaiting = 0;
        auto& hot = *st.hotFolder;
        hot.inputFolder = std::nullopt;
        hot.outputFolder = std::nullopt;
        hot.overwriteOriginals = false;
        hot.isRunning = false;
        hot.statusLine = std::string("Idle");
        hot.missingFolderLine = std::nullopt;
        hot.failedFiles = {};
        hot.flaggedFiles = {};
        hot.lookFiles = {};
    };
    // Order matters: the column after "healing-2-waiting" gets an extra wait, and the checks after
    // the scale loop expect "hot-folder" to be the last state applied.
    const Shot shots[] = {
        {"idle", clear},
        {"detect-all-3-of-5",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             st.detecting = true;
             // Two of five are done, so the third is under way, and the fraction 0.4 is 2 / 5.
             st.detectDone = 2;
             st.detectTotal = 5;
             st.busy->detect = 0.4;
         }},
        {"detect-all-done",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             st.detecting = true;
             st.detectDone = 4;
             st.detectTotal = 5;
             // A full fraction while the fifth image still counts as running gives the three-digit
             // "100%", the widest readout among these columns.
             st.busy->detect = 1.0;
         }},
        {"repair-prep",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             st.inpainting = true;
             st.repairingDocID = d[0]->id;
             // Exactly zero is the preparing state: the bar sweeps and a clock stands where the
             // percent would be. From 0.01 on the percent is shown.
             st.busy->repair = 0.0;
             st.busy->repairStage = std::string("Loading the repair model\u2026");
         }},
        {"repair-47",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             st.inpainting = true;
             st.repairingDocID = d[0]->id;
             st.busy->repair = 0.47;
             st.busy->repairStage = std::string("Re-healing long marks");
         }},
        {"healing-2-waiting",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             st.busy->healing = 1;
             st.busy->healWaiting = 2;
         }},
        {"repair-all",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             st.batchRunning = true;
             st.batchIsRepair = true;
             st.batchDone = 1;
             st.batchTotal = 4;
             st.batchProgress = std::string("Repairing c.tif \u2014 second pass over the long marks");
         }},
        {"alt-held",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             // Only one image is selected, so the commit form counts one; the test below covers
             // three.
             st.optionHeld = true;
         }},
        {"hot-folder",
         [&](AppState& st, const auto& d) {
             clear(st, d);
             auto& hot = *st.hotFolder;
             // These paths are only written into the state. Nothing here creates the folders or
             // files, and `isRunning` is set directly instead of starting a watch.
             hot.inputFolder = dir / "Scans In";
             hot.outputFolder = dir / "Repaired Out";
             hot.overwriteOriginals = true;
             hot.isRunning = true;
             hot.statusLine = std::string("The Out folder can't be found. Watching waits until it is back.");
             hot.missingFolderLine = std::optional<std::string>("Out folder missing");
             const auto in = dir / "Scans In";
             hot.failedFiles = std::vector<std::filesystem::path>{in / "f1.tif", in / "f2.tif"};
             hot.flaggedFiles = std::vector<std::filesystem::path>{in / "_needs_review" / "r1.tif"};
             hot.lookFiles = std::vector<std::filesystem::path>{in / "l1.tif", in / "l2.tif"};
             // The keys are the same paths as in `lookFiles`: 2 + 1 skipped repairs over two
             // images.
             hot.skippedPerFile = std::map<std::filesystem::path, int>{{in / "l1.tif", 2}, {in / "l2.tif", 1}};
         }},
    };

    const QString dirPath = DERODEDO_PNG_DIR;
    // Saving a pixmap does not create missing folders, so the folder has to exist first.
    QDir().mkpath(dirPath);
    for (const char* paletteName : {"safelight", "daylight"}) {
        UserDefaults::standard().set("chromeStyle", paletteName);
        ThemeStore::shared().refresh();
        // A fresh window per palette, built after the theme refresh. It owns the view through Qt's
        // parent link, so both go at the end of the pass.
        QWidget root;
        derodedoChrome(&root);
        auto* lay = new QVBoxLayout(&root);
        lay->setContentsMargins(0, 0, 0, 0);
        auto* view = new InspectorView(s, steadyClock(), &root);
        lay->addWidget(view);
        root.resize(InspectorView::width, 1100);
        root.show();
        for (double dpr : {1.0, 2.0}) {
            const int w = InspectorView::width, h = 1100;
            QPixmap strip(QSize(int(w * std::size(shots) * dpr), int(h * dpr)));
            // Set before the painter starts, so that painting uses logical units: at 2x the strip
            // is 2200 pixels high but still 1100 units, and `col * w` places a column correctly at
            // both scales.
            strip.setDevicePixelRatio(dpr);
            strip.fill(Qt::black);
            QPainter p(&strip);
            int col = 0;
            for (const auto& shot : shots) {
                shot.set(*s, docs);
                // State observers run on the test's loop, layout and paint events on Qt's. Either
                // can give the other new work, hence several rounds.
                auto turn = [&] {
                    for (int i = 0; i < 3; ++i) {
                        loop.settle();
                        QCoreApplication::processEvents();
                    }
                };
                turn();
                // Past the heal row's "healed" linger of the shot before.
                if (col > 0 && std::string(shots[col - 1].name) == "healing-2-waiting") {
                    // That linger ends on a real timer, which no number of turns brings forward.
                    QTest::qWait(1400);
                    turn();
                }
                // Forces any pending layout now, so that the labels are measured and drawn at
                // their final sizes.
                view->widget()->layout()->activate();
                // What the picture shows: every label whole.
                EXPECT_EQ(cutLabels(&root), std::vector<std::string>{}) << shot.name << " " << paletteName;
                QPixmap one(QSize(int(w * dpr), int(h * dpr)));
                one.setDevicePixelRatio(dpr);
                one.fill(Qt::transparent);
                root.render(&one);
                p.drawPixmap(QPointF(col * w, 0), one);
                ++col;
            }
            // The painter has to let go of the strip before it is saved.
            p.end();
            const QString file =
                QString("%1/inspector-%2-%3x.png").arg(dirPath, paletteName).arg(int(dpr));
            EXPECT_TRUE(strip.save(file)) << file.toStdString();
        }
        // The last state took: chips and a red status line are up.
        EXPECT_TRUE(view->hotFolder()->failed->isVisible());
        EXPECT_TRUE(view->hotFolder()->skipped->isVisible());
        EXPECT_TRUE(view->hotFolder()->status->isVisible());
    }
}

// The repair section's commit form (Alt held) for three selected images and
// while a commit runs, side by side, at 1x and 2x.
TEST_F(InspectorScreenshotsTest, CommitFormAtBothScales) {
    auto s = make();
    auto docs = addDocs(*s, 3, 6000, 4000);
    s->currentID = docs[0]->id;
    s->selectedIDs = std::set<std::string>{docs[0]->id, docs[1]->id, docs[2]->id};
    s->optionHeld = true;
    loop.settle();
    // The view is itself the window here and no palette is chosen, so the form is drawn in the
    // default one.
    InspectorView view(s, steadyClock());
    view.resize(InspectorView::width, 900);
    view.show();
    auto turn = [&] {
        for (int i = 0; i < 3; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    };
    turn();
    auto* section = view.repair();
    const QString dirPath = DERODEDO_PNG_DIR;
    QDir().mkpath(dirPath);
    for (double dpr : {1.0, 2.0}) {
        // Read from the laid-out section, which is why `turn()` has to come before. Both columns
        // share this size.
        const int w = section->width(), h = section->height();
        QPixmap strip(QSize(int(2 * w * dpr), int(h * dpr)));
        strip.setDevicePixelRatio(dpr);
        strip.fill(Qt::black);
        QPainter p(&strip);
        for (int col = 0; col < 2; ++col) {
            // Written for both columns, since the 2x pass starts with the flag still raised by the
            // 1x pass.
            s->committingCorrections = col == 1;
            turn();
            EXPECT_TRUE(section->commit->isVisible());
            EXPECT_EQ(section->commit->text().toStdString(), col ? "Committing\u2026" : "Commit 3 for Training");
            // A running commit keeps its button visible but disabled, so it cannot be clicked a
            // second time.
            EXPECT_EQ(section->commit->isEnabled(), col == 0);
            QPixmap one(QSize(int(w * dpr), int(h * dpr)));
            one.setDevicePixelRatio(dpr);
            one.fill(Qt::transparent);
            section->render(&one);
            p.drawPixmap(QPointF(col * w, 0), one);
        }
        p.end();
        const QString file = QString("%1/inspector-commit-form-%2x.png").arg(dirPath).arg(int(dpr));
        EXPECT_TRUE(strip.save(file)) << file.toStdString();
    }
}

}  // namespace
