// The real Hot Folder window over a real state and engine, driven with
// QTest, its questions answered by a script: starting, pausing and stopping
// with the confirmations, the after-repair choice, the number fields and
// the suffix, keys in a field and in the list, the lists and their actions,
// the picture's views, and centring the canvas on skipped repairs.

#include "HotFolderRig.h"
#include "StateFixture.h"

#include "app/shell/KeyFilter.h"
#include "platform/DebugLog.h"
#include "ui/hotfolder/HotFolderModeChip.h"
#include "ui/hotfolder/window/FramePane.h"
#include "ui/hotfolder/window/HotFolderWindow.h"
#include "ui/hotfolder/window/HotNumberField.h"
#include "ui/hotfolder/window/ListsColumn.h"
#include "ui/hotfolder/window/RowThumbs.h"
#include "ui/hotfolder/window/SetupColumn.h"
#include "ui/hotfolder/window/WatchFoldersSheet.h"
#include "ui/inspector/HotFolderSection.h"
#include "ui/inspector/InspectorWidgets.h"
#include "ui/kit/WindowPlace.h"
#include "ui/theme/AccentSlider.h"
#include "TestSupport.h"

#include <QDir>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;
using namespace derodedo::ui::hotwindow;
namespace fs = std::filesystem;

namespace {

// Drives one window over an AppState built on the base fixture's store, with scripted answers in
// place of dialogs. A test acts by writing an engine property or clicking a widget, calls settle()
// so the change travels between engine and window, then reads both sides. The hooks on ListsColumn
// stand in for the disk check and the editor. Those hooks, the settings and the store override are
// process-wide, so SetUp puts them in place before the window opens and TearDown takes them back
// after background work has ended.
class HotWindowTest : public StateTest {
protected:
    // Shared with the state's environment, so a test can load a new script after the state was
    // made. The shown list keeps growing within a test: a second question makes its size 2.
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<AppState> s;
    std::shared_ptr<HotFolderEngine> hot;
    // Not owned. Closing the window deletes it, so a test that closes it must set this to null, or
    // TearDown would close a dead pointer.
    HotFolderWindow* w = nullptr;
    // Made on disk in SetUp but not given to the engine there: until a test sets them or calls
    // folders(), the engine has neither folder.
    fs::path in = dir / "Scans In", out = dir / "Scans Out";

    // Every test starts from the engine's defaults: the settings file is the
    // process's own and outlives a test.
    static void clearAll() {
        Rig::clearSettings();
        // Removed by name, besides what Rig::clearSettings() removes. A setting that a new test
        // changes has to be covered by one of the two, or its value reaches the next test.
        for (const char* k : {"hotReviewHeavy", "hotAutoLevels", "hotAutoLevelsClip", "hotRollLines", "hotPrintSize",
                              "hotDesaturate", "hotAutoRotate", "hotRemoveEmptiedFolders", "hotWindowFitted2",
                              "hotRollLinesShown", "chromeStyle"})
            UserDefaults::standard().remove(k);
    }
    void SetUp() override {
        clearAll();
        // Comes after clearAll(), which removes this very key, and before the window is opened.
        UserDefaults::standard().set("hotWindowFitted2", true);
        // Set before the state and its engine are made, so that whatever they keep goes into this
        // test's own directory.
        HotFolderEngine::storeFolderOverride = dir / "store";
        fs::create_directories(in);
        fs::create_directories(out);
        fs::create_directories(dir / "store");
        AppEnvironment env = environment();
        env.alerts = alerts;
        s = AppState::make(*store, std::move(env));
        hot = s->hotFolder;
        hot->makeDetector = [] { return standInDetector(); };
        hot->makeLama = nullptr;
        HotFolderWindow::install(s);
        // Both hooks capture this fixture, so they must not outlive it. A path counts as present
        // only if the test put it in the set, whether or not the file is on disk: with the set
        // empty, everything is gone.
        ListsColumn::exists() = [this](const fs::path& p) { return present.count(p) > 0; };
        ListsColumn::showEditor() = [this] { ++editorShown; };
        // Work queued by making the state is finished first, so the window opens over a state at
        // rest.
        loop.settle();
        w = HotFolderWindow::open(s);
        settle();
    }
    // The order matters. The window and the engine stop first, then thumbnail reads and ledger
    // writes are waited for while the store override still points to the test's directory. Only
    // then are the override and the hooks cleared, since late work could otherwise use the
    // process's real folder or a hook into a dead fixture.
    void TearDown() override {
        if (w) w->close();
        hot->stop();
        settle();
        RowThumbs::drain();
        HotFolderEngine::waitForLedgerWrites();
        HotFolderEngine::storeFolderOverride.reset();
        ListsColumn::exists() = nullptr;
        ListsColumn::showEditor() = nullptr;
        SetupColumn::pickFolder() = nullptr;
        HotFolderSection::openWindow() = nullptr;
        // Delivers pending deleteLater() calls by type, because processEvents() can leave them
        // posted. The closed window is then gone before the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clearAll();
    }
    void settle() {
        // One round is not enough: handling a Qt event can queue work on the loop, and that work
        // can post Qt events again. A test reads the engine or a widget only after this.
        for (int i = 0; i < 3; ++i) {
            loop.settle();
            QCoreApplication::processEvents();
        }
    }
    void folders() {
        // Goes straight to the engine, without the folder panel. The properties hold optionals, an
        // empty one meaning that no folder is chosen.
        hot->inputFolder = std::optional<fs::path>(in);
        hot->outputFolder = std::optional<fs::path>(out);
        settle();
    }
    AlertAnswer answer(int button) {
        // The button is an index. In the questions asked here 0 goes ahead and 1 declines.
        AlertAnswer a;
        a.button = button;
        return a;
    }
    // The paths that the exists hook reports as there.
    std::set<fs::path> present;
    int editorShown = 0;
};

TEST_F(HotWindowTest, OpensOnceAsTheNamedWindowAndTheInspectorHookRaisesIt) {
    EXPECT_EQ(w->objectName(), "HotFolderWindow");
    EXPECT_EQ(w->windowTitle(), "Hot Folder");
    EXPECT_EQ(w->minimumSize(), QSize(1080, 640));
    ASSERT_TRUE(HotFolderSection::openWindow());
    // The first call fetches the stored hook and the second pair of parentheses runs it. The
    // window is already open, so the same instance must come back.
    HotFolderSection::openWindow()();
    EXPECT_EQ(HotFolderWindow::instance(), w);
    EXPECT_TRUE(s->ui().hotFolderKeyDown);
}

// Opened, it stands over the middle of the main window (the window
// manager's own place is the screen's corner); brought forward, it stays
// where the user put it.
TEST_F(HotWindowTest, ItOpensOverTheMainWindowAndStaysWhereItWasPutWhenRaised) {
    // Hidden (closing deletes it), and small enough to stand whole over the
    // main window on the test's screen.
    w->hide();
    // The usual minimum of 1080 by 640 would override the resize below and leave the window larger
    // than the 500 by 360 main window.
    w->setMinimumSize(200, 150);
    w->resize(300, 200);
    settle();
    QWidget main;
    // The main window is recognised by this object name, so it is set before the Hot Folder window
    // opens.
    main.setObjectName(ui::mainWindowName);
    main.setGeometry(150, 120, 500, 360);
    main.show();
    // Frame geometry is dependable only once the window system has shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    w = HotFolderWindow::open(s);
    settle();
    // Compares centres, with 4 pixels in all allowed for rounding and frames. Leaving frames
    // aside, the main window's centre is near (399, 299), so a 300 by 200 window starts near (250,
    // 200).
    EXPECT_LE((w->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 4)
        << w->frameGeometry().x() << "," << w->frameGeometry().y();
    w->move(10, 10);
    settle();
    // Read back after settling instead of assuming (10, 10), since a window manager may adjust a
    // move. What counts is that raising does not change it.
    const QPoint put = w->pos();
    HotFolderWindow::open(s);
    settle();
    EXPECT_EQ(w->pos(), put);
}

// Walks through the states with one button for start and stop. The input folder alone must not
// enable it, and the pause button is visible only while the engine runs.
TEST_F(HotWindowTest, StartNeedsBothFoldersAndFollowsTheEngineThroughPauseAndStop) {
    EXPECT_FALSE(w->startStop->isEnabled());
    EXPECT_EQ(w->statusWord->text(), "Not watching");
    EXPECT_FALSE(w->pauseResume->isVisible());
    hot->inputFolder = std::optional<fs::path>(in);
    settle();
    EXPECT_FALSE(w->startStop->isEnabled());
    // The em dash stands for the output folder that is not chosen yet.
    EXPECT_EQ(w->folderLine->fullText(), "Scans In  \u2192  \u2014");
    hot->outputFolder = std::optional<fs::path>(out);
    settle();
    ASSERT_TRUE(w->startStop->isEnabled());

    QTest::mouseClick(w->startStop, Qt::LeftButton);
    settle();
    EXPECT_TRUE(alerts->shown.empty());  // keeping originals asks nothing
    ASSERT_TRUE(hot->isRunning.get());
    EXPECT_EQ(w->statusWord->text(), "Watching");
    EXPECT_EQ(w->startStop->text(), "Stop Watching");
    ASSERT_TRUE(w->pauseResume->isVisible());
    EXPECT_EQ(w->pauseResume->text(), "Pause");
    // Settings are locked while watching; showing the QC folder is not.
    EXPECT_FALSE(w->setup->chooseIn->isEnabled());
    EXPECT_FALSE(w->setup->saveQC->isEnabled());
    EXPECT_TRUE(w->setup->showQC->isEnabled());
    EXPECT_FALSE(w->setup->sensitivity->isEnabled());

    QTest::mouseClick(w->pauseResume, Qt::LeftButton);
    settle();
    EXPECT_TRUE(hot->isPaused.get());
    EXPECT_EQ(w->statusWord->text(), "Paused");
    EXPECT_EQ(w->pauseResume->text(), "Resume");
    // Clicked while still paused, so this covers stopping straight from the pause, without
    // resuming first.
    QTest::mouseClick(w->startStop, Qt::LeftButton);  // stopping asks nothing, paused or not
    settle();
    EXPECT_FALSE(hot->isRunning.get());
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(w->statusWord->text(), "Not watching");
}

TEST_F(HotWindowTest, OverwritingShowsTheBarAndAsksAtEveryStart) {
    folders();
    EXPECT_FALSE(w->overwriteBar->isVisible());
    // Set on the engine and not through the radio button, so the column's own question is not
    // asked and the first alert counted below is the one for starting.
    hot->setAfterRepair(HotFolderEngine::AfterRepair::replace);
    // The start question adds a sentence about heavy dust only because this is off. The check on
    // informativeText depends on it.
    hot->reviewHeavy = false;
    settle();
    EXPECT_TRUE(w->overwriteBar->isVisible());
    // An output folder is set, yet the arrow leads back to the input folder, because repairs are
    // written over the originals.
    EXPECT_EQ(w->folderLine->fullText(), "Scans In  \u2192  Scans In");
    ASSERT_TRUE(w->modeChip->look());
    EXPECT_EQ(w->modeChip->look()->text, "OVERWRITING ORIGINALS");

    // The script has to be loaded before the click, as the question is answered while the click is
    // being handled.
    alerts->script = {answer(1)};  // Cancel
    QTest::mouseClick(w->startStop, Qt::LeftButton);
    settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Start watching and OVERWRITE originals?");
    EXPECT_NE(alerts->shown[0].informativeText.find("Set very dusty images aside for review is off"),
              std::string::npos);
    EXPECT_FALSE(hot->isRunning.get());
    EXPECT_EQ(w->statusWord->text(), "Not watching");

    alerts->script = {answer(0)};
    QTest::mouseClick(w->startStop, Qt::LeftButton);
    settle();
    // Two in total: the cancelled start and this one. The earlier question does not excuse the
    // next start from asking.
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_TRUE(hot->isRunning.get());
    // The resume setting is locked off while originals are replaced.
    EXPECT_FALSE(w->setup->resume->isEnabled());
    EXPECT_FALSE(w->setup->resume->isChecked());
    hot->stop();
    settle();
    hot->setAfterRepair(HotFolderEngine::AfterRepair::keep);
    settle();
    EXPECT_FALSE(w->overwriteBar->isVisible());
}

TEST_F(HotWindowTest, AfterRepairChoiceAsksAndADeclineLeavesTheFormerChoice) {
    folders();
    auto* col = w->setup;
    // Stored as on before the choice changes, so the end of the test can tell a box that is merely
    // shown unchecked from a setting that was overwritten.
    hot->resumeOnLaunch = true;
    settle();
    EXPECT_TRUE(col->resume->isChecked());

    alerts->script = {answer(1)};
    // Aims at the indicator, 6 pixels in. A radio button takes clicks only on its indicator and
    // text, so a click in the middle of a wide one could miss.
    QTest::mouseClick(col->remove, Qt::LeftButton, {}, QPoint(6, col->remove->height() / 2));
    settle();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Remove originals from the Hot Folder after they are repaired?");
    // The click has to be undone on screen as well: a decline puts the mark back on the former
    // choice, and neither the setting nor the confirmation is stored.
    EXPECT_TRUE(col->keep->isChecked());
    EXPECT_FALSE(hot->removeOriginals.get());
    EXPECT_FALSE(hot->removeConfirmedFor());
    EXPECT_FALSE(col->removeEmptied->isVisible());

    alerts->script = {answer(0)};
    QTest::mouseClick(col->remove, Qt::LeftButton, {}, QPoint(6, col->remove->height() / 2));
    settle();
    EXPECT_TRUE(col->remove->isChecked());
    EXPECT_EQ(hot->afterRepair(), HotFolderEngine::AfterRepair::remove);
    // The confirmation is kept as the In folder's normalised path and not as a plain yes, which
    // ties it to that folder.
    EXPECT_EQ(hot->removeConfirmedFor(), in.lexically_normal().string());
    EXPECT_TRUE(col->removeEmptied->isVisible());
    EXPECT_TRUE(col->afterNote->text().startsWith("Originals go to the Trash"));
    EXPECT_FALSE(col->afterNote->text().contains("delete"));
    EXPECT_FALSE(col->resume->isEnabled());
    EXPECT_FALSE(col->resume->isChecked());
    // Moving originals to the Trash turns off enlarging too, not only resuming at launch.
    EXPECT_FALSE(col->enlarge->isEnabled());

    // Confirmed for this In folder: starting asks nothing more.
    QTest::mouseClick(w->startStop, Qt::LeftButton);
    settle();
    // Still the two questions from the radio button: the decline and the acceptance.
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_TRUE(hot->isRunning.get());
    EXPECT_FALSE(col->keep->isEnabled());
    hot->stop();
    settle();

    QTest::mouseClick(col->keep, Qt::LeftButton, {}, QPoint(6, col->keep->height() / 2));
    settle();
    EXPECT_EQ(hot->afterRepair(), HotFolderEngine::AfterRepair::keep);
    // Back to keeping: the stored resume shows again, never written meanwhile.
    EXPECT_TRUE(col->resume->isChecked());
    EXPECT_TRUE(hot->resumeOnLaunch.get());
}

TEST_F(HotWindowTest, NumberFieldsCommitOnReturnAndGiveUpTheFocus) {
    auto* col = w->setup;
    PrintSize p = hot->printSize.get();
    // The copy is changed and assigned back whole, so the property sees one change. Resize mode is
    // what brings up the short side, resolution and enlarge controls.
    p.mode = PrintSize::Mode::resize;
    hot->printSize = p;
    settle();
    ASSERT_TRUE(col->shortInches->isVisible());
    EXPECT_TRUE(col->enlarge->isVisible());

    // Each case gives the typed text, a getter for the engine's value, the value wanted there and
    // the text the field must then show. The getter runs after the commit, so it reads the new
    // value.
    struct Case {
        HotNumberField* field;
        const char* typed;
        std::function<double()> stored;
        double want;
        const char* shows;
    } cases[] = {
        {col->shortInches, "250", [&] { return hot->printSize->shortInches(); }, 200, "200"},
        {col->shortInches, "-3", [&] { return hot->printSize->shortInches(); }, 0, "0"},
        {col->dpi, "72.6", [&] { return double(hot->printSize->dpi()); }, 73, "73"},
        {col->dpi, "0", [&] { return double(hot->printSize->dpi()); }, 1, "1"},
        {col->reviewLimit, "0.2", [&] { return hot->reviewPercent.get(); }, 0.5, "0.5"},
        {col->reviewLimit, "40", [&] { return hot->reviewPercent.get(); }, 25, "25"},
        {col->reviewLimit, "many", [&] { return hot->reviewPercent.get(); }, 25, "25"},  // unreadable: nothing
    };
    // The cases run in order and build on each other. Out of range values go to the nearest limit,
    // so 250 becomes 200 and 0.2 becomes 0.5, while 72.6 is rounded to 73. "many" expects 25 only
    // because the case before it left 25 there.
    for (const auto& c : cases) {
        c.field->setFocus();
        // Typing then replaces the old number. Without the selection the digits would be added to
        // it.
        c.field->selectAll();
        QTest::keyClicks(c.field, c.typed);
        QTest::keyClick(c.field, Qt::Key_Return);
        settle();
        EXPECT_DOUBLE_EQ(c.stored(), c.want) << c.typed;
        EXPECT_EQ(c.field->text().toStdString(), c.shows) << c.typed;
        // Return must also release the focus, or later keys would go on being typed into the
        // field.
        EXPECT_FALSE(c.field->hasFocus()) << c.typed;
    }
    // Escape ends the edit as a loss of focus does: the typed value goes in.
    col->dpi->setFocus();
    col->dpi->selectAll();
    QTest::keyClicks(col->dpi, "600");
    QTest::keyClick(col->dpi, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(col->dpi->hasFocus());
    EXPECT_EQ(hot->printSize->dpi(), 600);
}

// Escape in a field ends only the edit; once nothing inside takes it, it
// closes the window, as in Settings.
TEST_F(HotWindowTest, EscapeOutsideAFieldClosesTheWindow) {
    // Focus and key handling depend on the active window, which a test run cannot count on getting
    // from the window system.
    QApplication::setActiveWindow(w);
    auto* field = w->setup->dpi;
    field->setFocus();
    // The first Escape is used up by the field: the focus goes, the window stays.
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(field->hasFocus());
    ASSERT_EQ(HotFolderWindow::instance(), w);
    EXPECT_TRUE(w->isVisible());

    // Closing deletes the window, so it is watched through a pointer that turns null by itself.
    // Reading w after the key could touch freed memory.
    QPointer<HotFolderWindow> gone(w);
    // After the first Escape there may be no focus widget, or one in another window. The key then
    // goes to the window itself.
    QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == w
                          ? QApplication::focusWidget()
                          : static_cast<QWidget*>(w);
    QTest::keyClick(target, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(!gone || !gone->isVisible());
    // Leaves TearDown a live window or null, never a deleted one.
    w = gone && gone->isVisible() ? gone.data() : nullptr;
}

TEST_F(HotWindowTest, NumbersFollowTheFieldsLocale) {
    auto* field = w->setup->reviewLimit;
    // Only this field gets the locale, not the application. The number shown must be written anew
    // with a comma, and typed text must be read by the same rule: "2,25" is stored as 2.25.
    field->setLocale(QLocale(QLocale::German, QLocale::Germany));
    settle();
    EXPECT_EQ(field->text(), "1,5");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "2,25");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_DOUBLE_EQ(hot->reviewPercent.get(), 2.25);
    EXPECT_EQ(field->text(), "2,25");
}

TEST_F(HotWindowTest, SuffixIsCleanedAsTypedKeepingTheCaret) {
    auto* field = w->setup->suffix;
    field->setFocus();
    // Keys arrive one at a time, so the text is cleaned after each. The slash and the colon are
    // dropped as they are typed, and the caret ends at 3, behind the three letters that stay.
    QTest::keyClicks(field, "a/b:c");
    settle();
    EXPECT_EQ(hot->nameSuffix.get(), "abc");
    EXPECT_EQ(field->text(), "abc");
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_TRUE(w->setup->suffixRow->toolTip().contains("E012.tif becomes E012abc.tif"));
    // A repair written over its original has no use for a suffix, so the field is locked in this
    // mode.
    hot->setAfterRepair(HotFolderEngine::AfterRepair::replace);
    settle();
    EXPECT_FALSE(field->isEnabled());
}

TEST_F(HotWindowTest, SensitivityAndTheRowsThatComeAndGo) {
    auto* col = w->setup;
    // The readout runs against the threshold: a threshold of 0.05 reads 95%, as the slider's upper
    // end shows below.
    EXPECT_EQ(col->sensitivityReadout->text(), "40%");
    // Fully right is the most sensitive: the floor of the threshold.
    col->sensitivity->setValue(col->sensitivity->range().hi);
    settle();
    EXPECT_EQ(hot->detectThreshold.get(), 0.05f);
    EXPECT_EQ(col->sensitivityReadout->text(), "95%");
    col->sensitivity->setValue(col->sensitivity->range().lo);
    settle();
    EXPECT_EQ(col->sensitivityReadout->text(), "5%");

    EXPECT_FALSE(col->rollLines->isVisible());
    // Set on the engine to show that the row follows the property, while the auto levels row
    // further down is brought up by a click on its checkbox.
    hot->removeRollLines = true;
    settle();
    EXPECT_TRUE(col->rollLines->isVisible());
    EXPECT_FALSE(col->clip->isVisible());
    QTest::mouseClick(col->autoLevels, Qt::LeftButton, {}, QPoint(6, col->autoLevels->height() / 2));
    settle();
    EXPECT_TRUE(hot->applyAutoLevels.get());
    EXPECT_TRUE(col->clip->isVisible());

    QTest::mouseClick(col->reviewHeavy, Qt::LeftButton, {}, QPoint(6, col->reviewHeavy->height() / 2));
    settle();
    EXPECT_FALSE(hot->reviewHeavy.get());
    // This row is disabled and not hidden, and its percentage stays at 1.5, so turning the option
    // on again finds the old limit.
    EXPECT_FALSE(col->reviewRow->isEnabled());
    EXPECT_DOUBLE_EQ(hot->reviewPercent.get(), 1.5);

    EXPECT_FALSE(col->watchedRow->isVisible());
    EXPECT_FALSE(col->openQCLog->isEnabled());
    // The input folder alone brings up the watched folders row and enables the QC log button. No
    // output folder is needed for either.
    hot->inputFolder = std::optional<fs::path>(in);
    settle();
    EXPECT_TRUE(col->watchedRow->isVisible());
    EXPECT_EQ(col->watchSummary->fullText(), "Watching every folder in In");
    EXPECT_TRUE(col->openQCLog->isEnabled());
}

TEST_F(HotWindowTest, FolderPanelsWriteTheChosenFolderAndCancelChangesNothing) {
    std::vector<QString> asked;
    std::vector<fs::path> startedIn;
    // What the panel will return; empty means cancelled. In this test the name hides the fixture's
    // answer(int).
    std::optional<fs::path> answer;
    // Replaces the system panel and calls back at once, before the click returns. It holds
    // references to locals of this test, so it must not be called after the test body ends.
    SetupColumn::pickFolder() = [&](QWidget*, const QString& accept, const fs::path& startIn, auto chosen) {
        asked.push_back(accept);
        startedIn.push_back(startIn);
        chosen(answer);
    };
    QTest::mouseClick(w->setup->chooseIn, Qt::LeftButton);
    settle();
    EXPECT_FALSE(hot->inputFolder->has_value());
    answer = in;
    QTest::mouseClick(w->setup->chooseIn, Qt::LeftButton);
    // The clicks from here on are not separated by settle(), so each panel has to take its
    // starting folder from the engine's current values.
    answer = out;
    QTest::mouseClick(w->setup->chooseOut, Qt::LeftButton);
    QTest::mouseClick(w->setup->chooseOut, Qt::LeftButton);
    settle();
    EXPECT_EQ(asked, (std::vector<QString>{"Watch", "Watch", "Export To", "Export To"}));
    EXPECT_EQ(hot->inputFolder.get(), in);
    EXPECT_EQ(hot->outputFolder.get(), out);
    EXPECT_EQ(w->setup->inName->fullText(), "Scans In");
    // A panel opens beside the folder already chosen for its side, or for the
    // other side, and in the home folder with neither: never in the folder
    // the program was started from.
    const fs::path home = QDir::homePath().toStdString();
    // The cancelled click leaves both sides unset, hence home twice. The first Export To panel has
    // only the input folder to go by, the second has the output folder just chosen.
    EXPECT_EQ(startedIn, (std::vector<fs::path>{home, home, in.parent_path(), out.parent_path()}));
}

// The application's key door, so keys travel as they do in the application.
class KeyDoor {
public:
    // Installed on the application object, so it sees events before the widgets they are meant
    // for. The destructor takes it out again, which keeps it from outliving the test that made it.
    explicit KeyDoor(std::shared_ptr<AppState> s) : filter_(s) { qApp->installEventFilter(&filter_); }
    ~KeyDoor() { qApp->removeEventFilter(&filter_); }

private:
    shell::KeyFilter filter_;
};

// Fills every list with data that fits together: frames 3, 2 and 1, of which 2 failed and has no
// output, two held files, and one file each to review, failed and to look at.
void seedLists(HotFolderEngine& hot, const fs::path& in, const fs::path& out) {
    std::vector<HotFolderEngine::FrameRecord> frames;
    // Counts down because the list keeps the newest frame first.
    for (int i = 3; i >= 1; --i) {
        HotFolderEngine::FrameRecord r;
        r.id = i;
        r.name = "F" + std::to_string(i) + ".tif";
        r.outcome = i == 2 ? HotFolderEngine::Outcome::failed : HotFolderEngine::Outcome::repaired;
        r.at = 1.7e9;
        r.original = in / r.name;
        if (i != 2) r.output = out / r.name;
        r.opensWithMarks = true;
        frames.push_back(r);
    }
    hot.recentFrames = frames;
    hot.heldNow = std::vector<fs::path>{in / "H1.tif", in / "H2.tif"};
    hot.flaggedFiles = std::vector<fs::path>{in / "_needs_review" / "V1.tif"};
    hot.failedFiles = std::vector<fs::path>{in / "F2.tif"};
    hot.lookFiles = std::vector<fs::path>{out / "F3.tif"};
    // Keyed by the repaired file. Each box is x, y, width and height as fractions of the image, so
    // it holds for any pixel size.
    hot.skippedBoxes = std::map<fs::path, std::vector<HotFolderEngine::Box>>{
        {out / "F3.tif", {{0.1, 0.2, 0.05, 0.1}, {0.5, 0.5, 0.1, 0.1}, {0.8, 0.1, 0.05, 0.05}}}};
}

TEST_F(HotWindowTest, ListsShowTheTabsRowsAndKeepTheSelectionById) {
    seedLists(*hot, in, out);
    settle();
    auto* lists = w->lists;
    EXPECT_EQ(lists->tabButtons[1]->text(), "To review 1");
    // The first tab shows the two held files and then the three recent frames.
    ASSERT_EQ(lists->rows().size(), 5u);
    // A row's id is a letter for its kind and then its key: "h" and the path for a held file, "r"
    // and the number for a recent frame. "f" and "s" with a path serve the failed and skipped
    // tabs.
    EXPECT_EQ(lists->rows()[0].id, "h" + (in / "H1.tif").string());
    EXPECT_EQ(lists->rows()[2].id, "r3");
    lists->setSelection({"r3"});
    settle();
    // A new frame pushes the row down; it stays selected.
    auto frames = hot->recentFrames.get();
    HotFolderEngine::FrameRecord newer;
    newer.id = 4;
    newer.name = "F4.tif";
    frames.insert(frames.begin(), newer);
    hot->recentFrames = frames;
    settle();
    ASSERT_EQ(lists->list->selectionModel()->selectedIndexes().size(), 1);
    // The row was at index 2, behind two held files. Frame 4 goes in ahead of it, so the same id
    // is now at 3. A selection kept by index would have moved to the new frame.
    EXPECT_EQ(lists->list->selectionModel()->selectedIndexes()[0].row(), 3);
    // The picture shows the selected row's repaired view (no marks picture).
    EXPECT_EQ(w->picture->viewing(), Viewing::repaired);
    EXPECT_EQ(w->picture->header->currentIndex(), 1);

    // A tab change empties the selection; clicking the chosen tab keeps it.
    lists->setTab(ListTab::failed);
    lists->setSelection({"f" + (in / "F2.tif").string()});
    QTest::mouseClick(lists->tabButtons[3], Qt::LeftButton);
    // The button clicked belongs to the tab already showing, so this is not a change and must not
    // empty the selection.
    EXPECT_EQ(lists->selection().size(), 1u);
    QTest::mouseClick(lists->tabButtons[1], Qt::LeftButton);
    EXPECT_TRUE(lists->selection().empty());
    EXPECT_EQ(lists->tab(), ListTab::review);
    lists->setTab(ListTab::skipped);
    settle();
    EXPECT_TRUE(lists->explanation->text().startsWith("1 repair skipped on 1 image. "));
}

TEST_F(HotWindowTest, DeleteTypesInAFieldAndRemovesSelectedRowsElsewhere) {
    KeyDoor door(s);
    seedLists(*hot, in, out);
    settle();
    w->activateWindow();
    // Without an active window the field and the list would not truly hold the focus, and the
    // filter would have nothing to tell apart.
    QApplication::setActiveWindow(w);
    auto* field = w->setup->suffix;
    field->setFocus();
    QTest::keyClicks(field, "_x");
    QTest::keyClick(field, Qt::Key_Backspace);
    settle();
    // Backspace takes away only the "x". The three frames are still there, so the key was not also
    // taken as a request to remove rows.
    EXPECT_EQ(hot->nameSuffix.get(), "_");
    EXPECT_EQ(hot->recentFrames->size(), 3u);

    auto* lists = w->lists;
    // Mixes kinds on purpose: two recent frames, which can be removed, and a held file, which
    // cannot.
    lists->setSelection({"r1", "r3", "h" + (in / "H1.tif").string()});
    lists->list->setFocus();
    QTest::keyClick(lists->list, Qt::Key_Delete);
    settle();
    // The recent frames go; a held file stays; the selection empties.
    ASSERT_EQ(hot->recentFrames->size(), 1u);
    EXPECT_EQ(hot->recentFrames->front().id, 2);
    EXPECT_EQ(hot->heldNow->size(), 2u);
    EXPECT_TRUE(lists->selection().empty());
    // Delete with nothing selected changes nothing; a plain letter does nothing.
    QTest::keyClick(lists->list, Qt::Key_Delete);
    QTest::keyClick(lists->list, Qt::Key_S);
    settle();
    EXPECT_EQ(hot->recentFrames->size(), 1u);
}

TEST_F(HotWindowTest, OpenNotesMenusAndClearing) {
    seedLists(*hot, in, out);
    // F3's repaired file is left out, and so is its original. For F1 both exist, while F2 and H1
    // have only the scan.
    present = {out / "F1.tif", in / "F1.tif", in / "F2.tif", in / "H1.tif"};
    settle();
    auto* lists = w->lists;
    // Dereferences an optional, so the id has to be among the rows of the tab now showing.
    const auto row = [&](const std::string& id) { return *selectedRow(lists->rows(), {id}); };

    struct Case {
        std::string id;
        QString note;
        bool opened;
    } cases[] = {
        {"r1", "Opened the repaired file, not the original. To see its marks on the original, use Review Marks.",
         true},
        {"r3", "That file is no longer where the Hot Folder left it.", false},  // output gone: no fallback
        {"r2", "There is no repaired file: the Hot Folder could not repair this one. Opened the scan as it is.", true},
        {"h" + (in / "H1.tif").string(),
         "There is no repaired file yet: this image is waiting for its roll. Opened the scan as it is.", true},
    };
    for (const auto& c : cases) {
        // The counter runs on through the whole test, so each case looks only at its own increase.
        const int before = editorShown;
        lists->open(row(c.id));
        settle();
        EXPECT_EQ(lists->explanation->text(), c.note) << c.id;
        EXPECT_EQ(editorShown - before, c.opened ? 1 : 0) << c.id;
    }

    // The menu is built for the ids passed in, not for the selection, and the caller owns it.
    std::unique_ptr<QMenu> one(lists->menuFor({"r1"}));
    QStringList titles;
    for (QAction* a : one->actions()) titles << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles, (QStringList{"Open Repaired File in Derodedo", "Review Marks", "Show Repaired File in Finder",
                                   "Show Original in Finder", "Quick Look", "-", "Remove from List"}));
    std::unique_ptr<QMenu> three(lists->menuFor({"r1", "r2", "r3"}));
    titles.clear();
    for (QAction* a : three->actions()) titles << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles, (QStringList{"Open 3 Repaired Files in Derodedo", "-", "Remove 3 from List"}));
    std::unique_ptr<QMenu> none(lists->menuFor({}));
    EXPECT_TRUE(none->actions().isEmpty());
    // The last entry is the one that removes. Triggering it runs the real action on all three
    // frames, leaving only the held files.
    three->actions().back()->trigger();
    settle();
    EXPECT_TRUE(hot->recentFrames->empty());
    // Only held files left: they can be opened, not cleared.
    EXPECT_TRUE(lists->openAllButton->isEnabled());
    EXPECT_FALSE(lists->clearButton->isEnabled());
    lists->setTab(ListTab::failed);
    settle();
    EXPECT_TRUE(lists->clearButton->isEnabled());
    QTest::mouseClick(lists->clearButton, Qt::LeftButton);
    settle();
    EXPECT_TRUE(hot->failedFiles->empty());
    EXPECT_TRUE(lists->emptyNote->isVisible());
    EXPECT_EQ(lists->emptyNote->text(), "Nothing has failed.");
}

TEST_F(HotWindowTest, QuickModeChangesShowOnlyTheLastModesPicture) {
    // Two real files: the original and its repair, of different sizes.
    const auto original = in / "Q.png", output = out / "Q.png";
    // Different sizes tell the two pictures apart later without comparing pixels.
    QImage a(60, 40, QImage::Format_RGB32), b(30, 50, QImage::Format_RGB32);
    a.fill(Qt::red);
    b.fill(Qt::blue);
    ASSERT_TRUE(a.save(QString::fromStdString(original.string())));
    ASSERT_TRUE(b.save(QString::fromStdString(output.string())));
    HotFolderEngine::FrameRecord r;
    r.id = 9;
    r.name = "Q.png";
    r.original = original;
    r.output = output;
    hot->recentFrames = std::vector<HotFolderEngine::FrameRecord>{r};
    settle();
    w->lists->setSelection({"r9"});
    // Two changes with no settle() between, so the read for the original may still be under way
    // when the repaired one is asked for.
    w->picture->setViewing(Viewing::original);
    w->picture->setViewing(Viewing::repaired);
    // The picture is read in the background, so this polls up to a deadline. settle() inside the
    // loop is what lets a finished read reach the pane.
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !w->picture->shown() && std::chrono::steady_clock::now() < end;) {
        QTest::qWait(5);
        settle();
    }
    ASSERT_TRUE(w->picture->shown());
    EXPECT_EQ(w->picture->shown()->size(), QSize(30, 50));
    // The original's read finishing later never replaces it.
    QTest::qWait(50);
    settle();
    EXPECT_EQ(w->picture->shown()->size(), QSize(30, 50));

    w->picture->setViewing(Viewing::marks);  // no marks picture: the note, at once
    EXPECT_EQ(w->picture->area->title(),
              "The picture of this image's marks is kept only for images finished since Derodedo opened.");
    // Going back to the latest image empties the selection too, and the header returns to its
    // first page. Nothing has been started, so the pane shows the idle title.
    QTest::mouseClick(w->picture->showLatest, Qt::LeftButton);
    settle();
    EXPECT_TRUE(w->lists->selection().empty());
    EXPECT_EQ(w->picture->header->currentIndex(), 0);
    EXPECT_EQ(w->picture->area->title(), "Not watching");
}

TEST_F(HotWindowTest, NextStepsThroughSkippedRepairsAndTheLastRequestCentres) {
    seedLists(*hot, in, out);
    auto docs = addDocs(*s, 1);
    // The open document's own path serves as the repaired file, so the list row and the document
    // are matched by path.
    const fs::path output = docs.front()->url;
    present = {output};
    // The skipped repairs of the open document, whose pixels are not in yet.
    hot->lookFiles = std::vector<fs::path>{output};
    hot->skippedBoxes = std::map<fs::path, std::vector<HotFolderEngine::Box>>{
        {output, {{0.0, 0.0, 0.2, 0.2}, {0.5, 0.5, 0.1, 0.1}, {0.8, 0.1, 0.1, 0.1}}}};
    // Keeps the pixels aside so they can be handed back later. Without them a request to centre
    // has to wait.
    auto scan = docs.front()->scan;
    docs.front()->scan.reset();
    s->currentID = docs.front()->id;
    w->lists->setTab(ListTab::skipped);
    w->lists->setSelection({"s" + output.string()});
    settle();
    auto* lists = w->lists;
    ASSERT_TRUE(lists->skipStrip->isVisible());
    EXPECT_EQ(lists->skipCount->text(), "Skipped repair 1 of 3");
    // A baseline, since the counter may already have moved. The checks below count from here.
    const auto requests = s->centerRequest.get();
    // Three requests in a row while nothing can be centred: box 1, then 2, then 3. Each newer one
    // must replace the one still waiting.
    QTest::mouseClick(lists->showInApp, Qt::LeftButton);
    QTest::mouseClick(lists->next, Qt::LeftButton);
    QTest::mouseClick(lists->next, Qt::LeftButton);
    EXPECT_EQ(lists->skipCount->text(), "Skipped repair 3 of 3");
    // The pixels arrive: only the newest request centres, once.
    docs.front()->scan = scan;
    EXPECT_TRUE(QTest::qWaitFor([&] { return s->centerRequest.get() > requests; }, eventDeadlineMs));
    // Stays for three more waiting periods, so an older request that was still alive would have
    // time to centre and be counted.
    QTest::qWait(ListsColumn::centreWaitMs * 3);
    settle();
    EXPECT_EQ(s->centerRequest.get(), requests + 1);
    // The middle of the third box in pixels: 0.8 + 0.1 / 2 = 0.85 of the width and 0.1 + 0.1 / 2 =
    // 0.15 of the height.
    EXPECT_DOUBLE_EQ(s->centerTarget.x, 0.85 * double(docs.front()->width));
    EXPECT_DOUBLE_EQ(s->centerTarget.y, 0.15 * double(docs.front()->height));
    // Stepping on from the last box goes round to the first.
    QTest::mouseClick(lists->next, Qt::LeftButton);
    EXPECT_EQ(lists->skipCount->text(), "Skipped repair 1 of 3");
    settle();
    // Already current and loaded: it centres at once.
    EXPECT_EQ(s->centerRequest.get(), requests + 2);
}

}  // namespace

namespace {

TEST_F(HotWindowTest, FoldersSheetEditsACopyThatOnlyDoneHandsOver) {
    for (const char* d : {"A/B", "A/C", "Z", "_qc"}) fs::create_directories(in / d);
    folders();
    auto* col = w->setup;
    ASSERT_TRUE(col->folders->isEnabled());
    // Opens the sheet and waits until its top level, named by the empty path, has been listed. It
    // uses EXPECT because ASSERT cannot be used in a function that returns a value, so callers
    // check the pointer themselves.
    const auto openSheet = [&] {
        QTest::mouseClick(col->folders, Qt::LeftButton);
        EXPECT_TRUE(w->foldersSheet);
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !w->foldersSheet->loaded("") && std::chrono::steady_clock::now() < end;) {
            QTest::qWait(5);
            settle();
        }
        return w->foldersSheet.data();
    };
    WatchFoldersSheet* sheet = openSheet();
    ASSERT_TRUE(sheet && sheet->loaded(""));
    EXPECT_EQ(sheet->summary->text(), "Watching everything");
    // Everything is watched already, so there is nothing for this button to do.
    EXPECT_FALSE(sheet->everything->isEnabled());
    ASSERT_TRUE(sheet->item("A") && sheet->item("Z"));
    // The folder is on disk but is not offered for watching.
    EXPECT_FALSE(sheet->item("_qc"));
    // Folders inside are listed only when their parent is opened, so "A/C" has no item until this
    // load has finished.
    sheet->toggleOpen("A");
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline; !sheet->loaded("A") && std::chrono::steady_clock::now() < end;) {
        QTest::qWait(5);
        settle();
    }
    ASSERT_TRUE(sheet->item("A/C"));
    // Clicking a checkbox unchecks the folder under a watched parent.
    sheet->item("A/C")->setCheckState(0, Qt::Unchecked);
    // A was checked as a whole. Taking C out splits it: "A/." stands for A's own files and "A/B"
    // for the folder still watched. Z is untouched, which makes three.
    EXPECT_EQ(*sheet->checked(), (std::vector<std::string>{"A/.", "A/B", "Z"}));
    EXPECT_EQ(sheet->item("A")->text(1), "its own files, some inside");
    EXPECT_EQ(sheet->summary->text(), "3 folders checked");
    EXPECT_FALSE(hot->watchedFolders->has_value());  // nothing reaches the engine yet
    QTest::mouseClick(sheet->cancel, Qt::LeftButton);
    settle();
    EXPECT_FALSE(hot->watchedFolders->has_value());

    sheet = openSheet();
    ASSERT_TRUE(sheet);
    // A new sheet starts from the engine's value, where everything is watched, so unchecking Z
    // leaves A whole. Had the cancelled edit survived, "A/." and "A/B" would be here instead.
    sheet->toggleChecked("Z");
    QTest::mouseClick(sheet->doneButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(hot->watchedFolders.get(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(col->watchSummary->fullText(), "A");
}

// The latest frame failed: its name stands over its reason, never over the
// picture of the frame before it.
TEST_F(HotWindowTest, AFailedFileShowsWhyAndNoEarlierPicture) {
    HotFolderEngine::ProcessResult repaired;
    repaired.outcome = HotFolderEngine::Outcome::repaired;
    // 4 by 3 pixels at 4 bytes each. The buffer's length has to agree with the width and height
    // given below.
    repaired.previewRGBA = std::vector<std::uint8_t>(4 * 3 * 4, 200);
    repaired.previewW = 4;
    repaired.previewH = 3;
    hot->record(in / "a.tif", repaired);
    settle();
    EXPECT_FALSE(w->picture->area->image().isNull());
    // This result has an outcome and a reason but no preview. The pane must therefore clear the
    // picture of a.tif and not go on showing it under the new name.
    hot->record(in / "b.tif", HotFolderEngine::ProcessResult::only(HotFolderEngine::Outcome::failed,
                                                                    "Couldn't open b.tif\u2014it is empty"));
    settle();
    EXPECT_EQ(w->picture->lastName->fullText(), "b.tif");
    EXPECT_TRUE(w->picture->area->image().isNull());
    EXPECT_EQ(w->picture->area->title(), "This image was not repaired.\nCouldn't open b.tif\u2014it is empty");
}

// A row whose file gives no picture is asked about once, not on every
// paint: its failure is kept like a picture until the file changes.
TEST_F(HotWindowTest, ARowWhoseFileGivesNoPictureIsAskedOnce) {
    // A real file with bytes that no image reader accepts, so the read itself takes place and
    // fails.
    writeFile(in / "bad.tif", "not a picture at all");
    hot->record(in / "bad.tif", HotFolderEngine::ProcessResult::only(HotFolderEngine::Outcome::failed, "bad"));
    w->show();
    settle();
    // Counts paints and lets each event through by returning false, so the list behaves as usual
    // while watched.
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } paints;
    w->lists->list->viewport()->installEventFilter(&paints);
    w->lists->list->viewport()->update();
    // Each turn finishes the pending thumbnail reads and then handles what they cause. If a failed
    // read led to a paint and the paint to a new read, thirty turns would show it as a rising
    // count.
    auto turns = [&] {
        for (int i = 0; i < 30; ++i) {
            RowThumbs::drain();
            settle();
        }
    };
    turns();
    ASSERT_GE(paints.count, 1);
    // Taken once the first read and its repaint are over. From here the count must stand still.
    const int settled = paints.count;
    turns();
    EXPECT_EQ(paints.count, settled) << "the row is painted again and again";
    // An entry holding a null picture means the file was tried and failed. No entry at all would
    // mean it was not tried, and the next paint would ask again.
    const auto kept = RowThumbs::cached(in / "bad.tif");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isNull());
}

}  // namespace
