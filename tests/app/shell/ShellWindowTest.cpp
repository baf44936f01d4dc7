// The application's window side on real widgets: the menus' titles and
// enable rules, shortcuts by key clicks (and text fields keeping their
// typing), open requests before and after the start-up drains them, the
// start-up order with the terms held and a second showing, closing the
// last window through the quit flow, and each menu drawn open.

#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "app/shell/Startup.h"
#include "app/state/LegalDocs.h"
#include "app/workflows/contribute/Usage.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "ui/window/FillScreen.h"
#include "ui/theme/ControlStyles.h"

#include "FirstRun.h"
#include "SessionFixture.h"

#include <QAction>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>

using namespace derodedo;
using namespace derodedo::shell;
using namespace derodedo::testing;

namespace {

// Drives a real main window, its menus and a start-up sequence against the session state that the
// base fixture sets up, and reads the results back from that state, the log and recorded calls.
// The window and the sequence are built for each test, but the sequence does not run until a test
// calls startup->run(), so what holds before it can be checked too. Open requests go in through
// requests and reach the state by way of the delegate and the sequence's open step. The steps are
// replaceable functions, which tests swap to record their order or to keep them quiet. A change of
// state is looked for in the menu items after settle().
class ShellWindowTest : public SessionTest {
protected:
    // The welcome is marked as seen in the store before launch() runs. The window and the start-up
    // are built after it, because both are handed the state s.
    void SetUp() override {
        SessionTest::SetUp();
        markWelcomeSeen(*store);
        launch();
        window = std::make_unique<MainWindow>();
        window->attach(s, delegate);
        startup = std::make_unique<Startup>(delegate, s);
    }
    // The reverse of SetUp: the start-up and the window were both given the fixture's state, so
    // they go before the base fixture takes it down.
    void TearDown() override {
        startup.reset();
        window.reset();
        SessionTest::TearDown();
    }
    Menus& menus() { return *window->menus(); }
    // Finds an item by the title it is registered under, not by its present text: "Hide Panels"
    // still finds the item while it reads "Show Panels". A missing title is reported by name and
    // null is returned, since ASSERT cannot be used in a function that returns a value.
    QAction* item(const std::string& title) {
        QAction* a = menus().action(title);
        EXPECT_TRUE(a) << title;
        return a;
    }
    // Queued work runs first and the refresh comes last, so the items are set from the state as
    // that work left it.
    void settle() {
        loop.settle();
        menus().refresh();
    }
    // The titles of a menu's items as shown, separators as "-".
    static std::vector<std::string> titles(QMenu* m) {
        std::vector<std::string> out;
        for (QAction* a : m->actions()) {
            // Hidden items are left out, so an item a build or state does not show has no place in
            // the expected lists.
            if (!a->isVisible()) continue;
            // Qt marks a mnemonic with one ampersand and writes a literal one as two, so "Save &&
            // Return to Editor" becomes "Save & Return to Editor". A single ampersand stays as it
            // is, and a mnemonic would therefore fail the comparison.
            out.push_back(a->isSeparator() ? "-" : a->text().replace("&&", "&").toStdString());
        }
        return out;
    }
    // Shortcuts fire in the active window, so key clicks need this first. The offscreen platform
    // has no user to activate a window, hence the explicit call and the wait.
    void showActive() {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Declared before the delegate that is built from it: members are constructed in this order
    // and destroyed in the reverse one.
    OpenRequests requests;
    OpenFilesDelegate delegate{requests};
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Startup> startup;
};

}  // namespace

// Whole lists are compared, separators included, so an item that is added, dropped or moved fails
// here. Nothing is open and the start-up has not run, which gives the plain titles without counts
// of images.
TEST_F(ShellWindowTest, MenuTitlesInOrder) {
    std::vector<std::string> bar;
    for (QAction* a : window->menuBar()->actions()) bar.push_back(a->text().toStdString());
    EXPECT_EQ(bar, (std::vector<std::string>{"File", "Edit", "View", "Image", "Help"}));
    // The trailing underscore keeps this local from hiding the fixture's menus(), which the loop
    // below calls.
    const std::vector<std::pair<std::string, std::vector<std::string>>> menus_ = {
        {"File",
         {"New Session", "Open\u2026", "Reload from Disk", "Open Recent Session", "-", "Save Session As\u2026",
          "Open Saved Session", "-", "Browse Sessions\u2026", "Save & Return to Editor", "Cancel Round Trip",
          "Export\u2026", "-", "Quit"}},
        {"Edit", {"Undo", "Redo", "-", "Find Images\u2026", "Select All", "-", "Settings\u2026"}},
        {"View",
         {"Show Images Needing Re-repair", "-", "Visualize Spots", "Mark Spots Shown", "Mark Whole Image Examined",
          "Show Examined-Area Overlay", "Show Navigator", "-", "Workspace Background", "-", "Zoom In", "Zoom Out",
          "Zoom to Fit", "Actual Size", "Show Tool Labels", "-", "Grid", "Hide Panels", "Filmstrip", "Tone Panel",
          "-", "Use Non-Native Full Screen", "Enter Full Screen"}},
        {"Image",
         {"Select All Images", "Remove from List", "Show Raw as Positive", "Clear Brush Edits",
          "Show Skipped Marks Again", "Reset Image - VADE Only\u2026", "Reset Image - VADE and Tone\u2026", "-",
          "Copy Tone Settings", "Paste Tone Settings", "Sync Settings\u2026", "-", "Auto-Rotate All",
          "Auto Levels All Images", "-",
          "Detect Dust", "Detect Everywhere", "Clear Detection", "Repair", "Revert Repair",
          "Commit Selected for Training", "-", "Rotate Left", "Rotate Right", "Rotate All Left", "Rotate All Right",
          "-", "Previous Image", "Next Image"}},
        {"Help",
         {"Derodedo Help", "Release Notes Online\u2026", "Getting Started", "Open Sample Scan", "-",
          "Send Feedback\u2026", "Derodedo Community (Discord)\u2026", "Acknowledgments\u2026", "-",
          "Terms of Use\u2026", "Privacy Notice\u2026", "-", "About Derodedo", "Check for Model Updates\u2026"}},
    };
    for (const auto& [menu, items] : menus_) EXPECT_EQ(titles(menus().menu(menu)), items) << menu;
    // Shortcuts in this platform's names; no mnemonics.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"Quit", "Ctrl+Q"},          {"Settings\u2026", "Ctrl+,"},      {"Remove from List", "Ctrl+Backspace"},
        {"Derodedo Help", "F1"},     {"Enter Full Screen", "F11"},      {"Sync Settings\u2026", "Alt+S"},
        {"Grid", "G"},               {"Detect Everywhere", "Ctrl+Alt+D"}, {"Save Session As\u2026", "Ctrl+Shift+S"},
        {"Zoom In", "Ctrl++"},       {"Previous Image", "Ctrl+Left"},
    };
    // toString() gives Qt's portable names unless told otherwise, so the expected strings do not
    // change with the language of the machine.
    for (const auto& [title, key] : keys)
        EXPECT_EQ(item(title)->shortcut().toString().toStdString(), key) << title;
    // shortcut() returns just the first key of an item, so the existence of a second one is
    // checked by the size of the list. For Zoom In, Ctrl with the equals key also works, as the
    // key click test shows.
    EXPECT_EQ(item("Zoom In")->shortcuts().size(), 2);
    EXPECT_EQ(item("Rotate All Left")->shortcuts().size(), 2);
}

// Takes one window through three stages: nothing open, flags set by hand, then two files open.
// Each change is followed by settle(), without which the items would still show the stage before.
TEST_F(ShellWindowTest, EnableRulesFollowTheState) {
    // Nothing open.
    settle();
    const std::vector<std::pair<std::string, bool>> empty = {
        {"New Session", true},          {"Open\u2026", true},           {"Open Saved Session", true},
        {"Redo", false},                {"Find Images\u2026", false},   {"Reload from Disk", false},
        {"Save Session As\u2026", false}, {"Export\u2026", false},      {"Browse Sessions\u2026", false},
        {"Open Recent Session", true},  {"Select All", false},          {"Select All Images", false},
        {"Rotate All Left", false},     {"Auto Levels All Images", false}, {"Previous Image", true},
        {"Next Image", true},           {"Repair", false},              {"Visualize Spots", false},
        {"Mark Spots Shown", false},    {"Workspace Background", true}, {"Show Images Needing Re-repair", false},
        {"Settings\u2026", true},       {"Derodedo Help", true},        {"About Derodedo", true},
        {"Commit Selected for Training", true}, {"Quit", true},         {"Hide Panels", true},
    };
    for (const auto& [title, on] : empty) EXPECT_EQ(item(title)->isEnabled(), on) << title;
    // The commit item is enabled even with nothing open, as the table above expects; a commit
    // already under way is what greys it.
    s->committingCorrections = true;
    settle();
    EXPECT_FALSE(item("Commit Selected for Training")->isEnabled());
    s->committingCorrections = false;

    // Mark Spots Shown follows the threshold view alone; re-repair follows its list alone.
    s->visualizeSpots = true;
    // The filter is on while its list is empty. The check mark follows the flag and the enabling
    // follows the list, so the item ends up checked and greyed at once.
    s->reRepairFilterOn = true;
    s->sessionHistoryCount = 0;
    // With the grid on and the panels hidden, the item is greyed, yet its text still turns to
    // "Show Panels": the text is kept up to date on a disabled item too.
    s->gridMode = true;
    s->panelsHidden = true;
    settle();
    EXPECT_TRUE(item("Mark Spots Shown")->isEnabled());
    EXPECT_FALSE(item("Show Images Needing Re-repair")->isEnabled());
    EXPECT_TRUE(item("Show Images Needing Re-repair")->isChecked());
    EXPECT_FALSE(item("Open Recent Session")->isEnabled());
    EXPECT_FALSE(item("Hide Panels")->isEnabled());
    EXPECT_EQ(item("Hide Panels")->text().toStdString(), "Show Panels");
    // Both go back to off before files are opened, so that the next table is not read through the
    // threshold view or the grid.
    s->visualizeSpots = false;
    s->gridMode = false;

    // One image open and current, then a selection of two.
    startup->run();
    openAndSelect({writeScan("a.tif"), writeScan("b.tif")});
    settle();
    const std::vector<std::pair<std::string, bool>> open = {
        {"Find Images\u2026", true},   {"Reload from Disk", true}, {"Save Session As\u2026", true},
        {"Export\u2026", true},        {"Select All", true},       {"Visualize Spots", true},
        {"Sync Settings\u2026", true}, {"Clear Brush Edits", false}, {"Show Raw as Positive", false},
        {"Save & Return to Editor", false}, {"Cancel Round Trip", false}, {"Clear Detection", false},
    };
    for (const auto& [title, on] : open) EXPECT_EQ(item(title)->isEnabled(), on) << title;
    // With a single image selected the title still speaks of all images; it changes below, when
    // two are selected.
    EXPECT_EQ(item("Rotate All Right")->text().toStdString(), "Rotate All Right");
    // From two selected images on, titles carry the count: "Reset Image" becomes "Reset 2 Images"
    // and "Rotate All Left" becomes "Rotate 2 Selected Left". The lookups go on using the
    // registered titles.
    s->selectAllImages();
    settle();
    EXPECT_EQ(item("Reset Image - VADE Only\u2026")->text().toStdString(), "Reset 2 Images - VADE Only\u2026");
    EXPECT_EQ(item("Paste Tone Settings")->text().toStdString(), "Paste Tone Settings to 2 Images");
    EXPECT_EQ(item("Rotate All Left")->text().toStdString(), "Rotate 2 Selected Left");
}

// The first half sends keys to the window with no text field in focus, where they act as
// shortcuts. The second half sends some of the same keys to a field and expects the state to stay
// as it was.
TEST_F(ShellWindowTest, ShortcutsByKeyClicksAndTextFieldsKeepTheirTyping) {
    startup->run();
    openAndSelect({writeScan("a.tif"), writeScan("b.tif")});
    settle();
    showActive();
    QTest::keyClick(window.get(), Qt::Key_G);
    EXPECT_TRUE(s->gridMode.get());
    QTest::keyClick(window.get(), Qt::Key_G);
    EXPECT_FALSE(s->gridMode.get());
    QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(s->visualizeSpots.get());
    // Zoom and find requests are counters, not flags, so the value is noted before the click and
    // exactly one more is expected after it.
    const auto zoomed = s->zoomInRequest.get();
    QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(s->zoomInRequest.get(), zoomed + 1);
    QTest::keyClick(window.get(), Qt::Key_Right, Qt::ControlModifier);
    // The move to the next image is read after the loop has settled; before that the current image
    // may still be the first.
    loop.settle();
    EXPECT_EQ(s->current()->name(), "b.tif");
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(s->selectionInView().size(), 2u);
    const auto focus = s->filterFocusRequest.get();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(s->filterFocusRequest.get(), focus + 1);

    // A text field with the focus types G, moves by word and deletes words.
    auto* field = new QLineEdit(window->statusBar());
    // The field is placed inside the main window so that the window's shortcuts compete for its
    // keys. The status bar owns it.
    window->statusBar()->addWidget(field);
    field->show();
    field->setFocus();
    // Lets the focus change arrive. The assertion after it is needed because without the focus the
    // rest would say nothing about text fields.
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Traced: the text is "ag g" with the cursor at the end. Ctrl+Left moves it before the last g,
    // Ctrl+Backspace deletes "ag " and leaves "g", and Ctrl+A selects that.
    QTest::keyClicks(field, "ag g");
    QTest::keyClick(field, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // Had the window taken the keys, Ctrl+Left would have gone back to a.tif and Ctrl+Backspace
    // would have removed an image from the list; the name, the text and the count of two rule that
    // out.
    EXPECT_FALSE(s->gridMode.get());
    EXPECT_EQ(s->current()->name(), "b.tif");
    EXPECT_EQ(field->text().toStdString(), "g");
    EXPECT_EQ(field->selectedText().toStdString(), "g");
    EXPECT_EQ(s->docs->size(), 2u);
}

// Runs F11 in and out twice, once with the application's own full screen chosen and once with the
// plain one. The window reports full screen in both, so the menu bar, the pill and isOn() are what
// tell them apart.
TEST_F(ShellWindowTest, F11UsesTheOwnFullScreenOnlyWhenChosen) {
    startup->run();
    showActive();
    auto& defaults = UserDefaults::standard();
    auto& fill = ui::FillScreen::shared();
    QWidget* pill = window->findChild<QWidget*>("FillScreenExitButton");
    ASSERT_TRUE(pill) << "the status line carries the exit pill";
    struct Case {
        bool own;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        // Set before the key click, since the choice is read when full screen is entered.
        defaults.set(ui::FillScreen::nonNativeKey, c.own);
        QTest::keyClick(window.get(), Qt::Key_F11);
        QApplication::processEvents();
        settle();
        EXPECT_TRUE(window->isFullScreen()) << c.own;
        EXPECT_EQ(fill.isOn(), c.own);
        EXPECT_EQ(window->menuBar()->isVisible(), !c.own) << "the plain full screen keeps the menu bar";
        // isHidden() tells whether the pill itself was hidden, whatever its parents do, whereas
        // isVisible() would also depend on the status line and the window.
        EXPECT_EQ(!pill->isHidden(), c.own) << "shown with the status line";
        EXPECT_EQ(item("Enter Full Screen")->text(), "Exit Full Screen");
        // The same key leaves full screen, which also returns the window to its normal state for
        // the next case.
        QTest::keyClick(window.get(), Qt::Key_F11);
        QApplication::processEvents();
        settle();
        EXPECT_FALSE(window->isFullScreen()) << c.own;
        EXPECT_FALSE(fill.isOn());
        EXPECT_TRUE(window->menuBar()->isVisible());
        EXPECT_EQ(item("Enter Full Screen")->text(), "Enter Full Screen");
    }
    // The shared defaults outlast this fixture, so the key is taken out again; otherwise later
    // tests would start with the last case's choice.
    defaults.remove(ui::FillScreen::nonNativeKey);
}

TEST_F(ShellWindowTest, RequestsBeforeTheDrainArriveTogetherBeforeTheRestoreAndLaterOnesAtOnce) {
    const auto a = writeScan("a.tif"), b = writeScan("b.tif"), c = writeScan("c.tif");
    requests.receive({a.string()});
    requests.receive({b.string()});
    std::vector<std::string> order;
    // The real step is copied before it is replaced, and the wrapper calls the copy. The files are
    // thus really opened while the order of calls is noted.
    auto open = startup->steps.openFiles;
    startup->steps.openFiles = [&, open](const std::vector<std::string>& urls, const std::set<std::string>& t) {
        order.push_back("open " + std::to_string(urls.size()));
        open(urls, t);
    };
    auto restore = startup->steps.restoreSession;
    startup->steps.restoreSession = [&, restore] {
        order.push_back("restore");
        restore();
    };
    // Both requests have been received, but they are held until the start-up drains them.
    EXPECT_TRUE(s->docs->empty());
    startup->run();
    // Two separate requests arrive as one call with two files, and that call comes before the
    // restore.
    EXPECT_EQ(order, (std::vector<std::string>{"open 2", "restore"}));
    ASSERT_EQ(s->docs->size(), 2u);
    EXPECT_EQ(s->docs->at(0)->name(), "a.tif");
    // After the drain a request goes straight to the open step within receive() itself, so its
    // call is on record with no turn of the loop in between.
    requests.receive({c.string()});
    EXPECT_EQ(order.back(), "open 1");
    EXPECT_EQ(s->docs->size(), 3u);
    // The files opened above load in the background; they are waited for before the fixture is
    // taken down.
    waitForLoads();
}

TEST_F(ShellWindowTest, StartUpOrderWithTheTermsHeldAndASecondShowing) {
    std::vector<std::string> order;
    // Replaces a step with one that just notes its name, so no real work is done. The name is
    // copied into the step because the argument is a temporary that is gone when the step runs.
    auto record = [&](std::function<void()>& step, const std::string& name) {
        step = [&order, name] { order.push_back(name); };
    };
    auto& st = startup->steps;
    record(st.watchMemoryPressure, "memory");
    record(st.migrateEditsIndex, "index");
    record(st.archiveLastSession, "archive");
    record(st.restoreSession, "restore");
    record(st.flushPendingFeedback, "feedback");
    record(st.showWelcomeIfFirstRun, "welcome");
    record(st.maybeShowSessionPicker, "picker");
    record(st.checkForModelUpdatesSilently, "models");
    record(st.uploadCorrections, "corrections");
    record(st.sendLaunchPing, "ping");
    record(st.uploadCrashReports, "crashes");
    record(st.uploadSignals, "signals");
    record(st.resumeHotFolder, "hotfolder");
    record(st.releaseStores, "stores");
    st.openFiles = [&](const std::vector<std::string>&, const std::set<std::string>&) { order.push_back("open"); };
    startup->needsAcceptance = [] { return true; };
    // The path need not exist: the open step above records the call without touching the disk.
    requests.receive({"/nowhere/x.tif"});

    EXPECT_FALSE(delegate.canSelectAll());
    startup->run();
    // The request is drained between the archive and the restore. The welcome is absent because
    // the terms gate is up, and neither the launch services nor the release of the stores has run.
    EXPECT_EQ(order, (std::vector<std::string>{"memory", "index", "archive", "open", "restore", "feedback"}));
    EXPECT_TRUE(s->showTermsGate.get());
    EXPECT_TRUE(log.contains("terms: gate shown\u2014accepted nothing but running ; launch services held until it is "
                             "accepted"));
    // The picker does not come from within run() but later, from the loop, so the clock has to be
    // moved on before it shows in the order.
    loop.advance(0.8);
    EXPECT_EQ(order.back(), "picker");
    // The hooks are bound.
    EXPECT_FALSE(delegate.canSelectAll());
    // canSelectAll() is false both before and after the start-up, as no image is open, so the
    // callbacks themselves are what prove the binding.
    ASSERT_TRUE(delegate.onQuitRequest && delegate.onQuitFromMenu && delegate.onSelectAllImages);

    order.clear();
    // Accepting releases everything that was held, within this call. The stores come first, so
    // that they can be written to by the time the launch services run.
    s->acceptTerms();
    EXPECT_EQ(order,
              (std::vector<std::string>{"stores", "models", "corrections", "ping", "crashes", "signals", "hotfolder"}));

    // Shown again: the sequence runs again, the launch services do not.
    startup->needsAcceptance = [] { return false; };
    // On this second run the request is already drained, so there is no "open". With no gate in
    // the way the welcome step now takes its turn.
    order.clear();
    startup->run();
    loop.advance(0.8);
    EXPECT_EQ(order, (std::vector<std::string>{"memory", "index", "archive", "restore", "feedback", "welcome",
                                               "picker"}));
}

// Until the terms are accepted nothing is stored, so a Quit at them leaves
// no settings, counts or session behind; accepted, what was held is written.
TEST_F(ShellWindowTest, NothingIsStoredBeforeTheTermsAreAccepted) {
    namespace fs = std::filesystem;
    // A missing file reads as "(none)", which keeps it apart from an empty one and lets a file
    // that was not created count as unchanged.
    auto contents = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(none)");
    };
    const fs::path manifest = SessionStore::directory() / "session.json";
    // The acceptance is removed and the removal written out before the snapshots are taken, so
    // that any later difference comes from writes made while the stores are held.
    store->remove(LegalDocs::acceptedVersionKey);
    ASSERT_TRUE(store->flush());
    const std::string settingsBefore = contents(store->file()), usageBefore = contents(Usage::file()),
                      sessionBefore = contents(manifest);
    // From here until the acceptance, the stores take changes but do not put them on disk. flush()
    // still returns true in that time, so the files are compared instead.
    ASSERT_TRUE(Startup::holdStoresUntilAccepted(*store));
    auto& st = startup->steps;
    // releaseStores is left out of this list on purpose of the test: accepting the terms has to
    // reach the real step for the held values to be written.
    for (auto* step : {&st.watchMemoryPressure, &st.migrateEditsIndex, &st.archiveLastSession, &st.restoreSession,
                       &st.flushPendingFeedback, &st.showWelcomeIfFirstRun, &st.maybeShowSessionPicker,
                       &st.checkForModelUpdatesSilently, &st.uploadCorrections, &st.sendLaunchPing,
                       &st.uploadCrashReports, &st.uploadSignals, &st.resumeHotFolder})
        *step = [] {};
    startup->needsAcceptance = [] { return true; };
    startup->run();
    ASSERT_TRUE(s->showTermsGate.get());
    store->set("probe", true);
    EXPECT_TRUE(store->flush());
    Usage::bump("launches");
    Usage::saveNow();
    // Goes past the delay of the timed save, so that a save by timer has had its chance as well as
    // the direct one above.
    loop.advance(Usage::saveDelay + 1);
    s->flushSessionSave();
    EXPECT_EQ(contents(store->file()), settingsBefore);
    EXPECT_EQ(contents(Usage::file()), usageBefore);
    EXPECT_EQ(contents(manifest), sessionBefore);

    s->acceptTerms();
    ASSERT_TRUE(store->flush());
    // The probe and the count were set during the hold and are not set again, so finding them
    // shows that held changes were kept and not dropped.
    EXPECT_NE(contents(store->file()).find("\"probe\""), std::string::npos);
    EXPECT_NE(contents(Usage::file()).find("\"launches\""), std::string::npos);
    s->flushSessionSave();
    // The manifest may not have existed before; now it must.
    EXPECT_NE(contents(manifest), "(none)");
}

// An item greyed for good says why where a person looks: its tooltip.
TEST_F(ShellWindowTest, HelpItemsThisBuildCannotOpenSayWhy) {
    settle();
    for (const char* title : {"Release Notes Online\u2026", "Derodedo Community (Discord)\u2026"}) {
        QAction* a = item(title);
        // item() returns null for an unknown title, so the test stops here before the pointer is
        // used.
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->isEnabled()) << title;
        EXPECT_TRUE(a->toolTip().contains("Not in this build")) << title << ": " << a->toolTip().toStdString();
    }
}

TEST_F(ShellWindowTest, TheWindowRunsTheStartUpEachTimeItIsShown) {
    int shown = 0;
    // Stands in for the start-up with a counter. Hiding and showing again counts as a new showing,
    // so it is up to the start-up to run its launch services just once.
    window->onShown = [&] { ++shown; };
    window->show();
    EXPECT_EQ(shown, 1);
    window->hide();
    window->show();
    EXPECT_EQ(shown, 2);
}

TEST_F(ShellWindowTest, ClosingTheLastWindowAsksTheQuitFlowAndStaysOnCancel) {
    startup->run();
    s->add({writeScan("a.tif")});
    // A repair marked on an image counts as unfinished work, which is what makes the quit flow
    // ask.
    docNamed("a.tif")->hasRepair = true;
    window->show();
    // The answers are queued before the close, because the alert takes its answer from the script
    // when it is shown. The number is the button's index, starting at 0.
    alerts->script.push_back(answer(1));  // Cancel
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(alerts->shown.back().message, "Quit with unfinished work?");
    EXPECT_EQ(terminated, 0);
    alerts->script.push_back(answer(0));  // Quit Anyway
    window->close();
    // The quit goes on after close() returns, so the loop is moved on in small steps until the
    // termination has been counted.
    ASSERT_TRUE(pump([&] {
        loop.advance(0.05);
        return terminated == 1;
    }));
    EXPECT_TRUE(log.contains("quit: delegate replying 1"));
}

// The Quit item has two paths. Before the start-up binds the delegate it ends the event loop
// directly; afterwards it asks the state, which ends in a termination. The counts stay at one
// each, so no click takes both.
TEST_F(ShellWindowTest, TheQuitItemGoesToTheStateOnceBoundAndEndsTheLoopBefore) {
    int ended = 0;
    delegate.endEventLoop = [&] { ++ended; };
    item("Quit")->trigger();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(log.contains("quit: delegate replying 1"));
    startup->run();
    item("Quit")->trigger();
    loop.advance(0.1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(terminated, 1);
}

TEST_F(ShellWindowTest, EachMenuDrawnOpen) {
    // Drawn as the application draws them, in the interface's palette.
    installTheme();
    startup->run();
    openAndSelect({writeScan("a.tif"), writeScan("b.tif")});
    s->showNavigator = true;
    s->canvasShade = CanvasShade::midGray;
    settle();
    window->show();
    const std::string dir = DERODEDO_PNG_DIR;
    std::filesystem::create_directories(dir);
    std::vector<QMenu*> all;
    for (const char* t : {"File", "Edit", "View", "Image", "Help"}) all.push_back(menus().menu(t));
    // These three are reached through the items that open them, as they do not stand on the menu
    // bar.
    for (const char* sub : {"Workspace Background", "Filmstrip", "Open Saved Session"})
        all.push_back(item(sub)->menu());
    for (QMenu* m : all) {
        // popup() returns at once, where exec() would wait for a choice and block the test. It
        // also announces the opening, so menus that are filled at that moment have their items.
        m->popup(QPoint(0, 0));
        QApplication::processEvents();
        ASSERT_TRUE(m->isVisible());
        for (int dpr : {1, 2}) {
            // The pixmap is sized in device pixels and the ratio set to match: a menu of 200 by
            // 300 gives 400 by 600 at ratio 2, with the same layout drawn finer.
            QPixmap pm(m->size() * dpr);
            pm.setDevicePixelRatio(dpr);
            // A new pixmap has undefined contents, so it is cleared before the menu is drawn on
            // it.
            pm.fill(Qt::transparent);
            m->render(&pm);
            std::string name = m->title().isEmpty() ? m->objectName().toStdString() : m->title().toStdString();
            if (name.empty()) name = m->menuAction()->objectName().toStdString();
            for (auto& ch : name)
                if (ch == ' ') ch = '-';
            const std::string file = dir + "/menu-" + name + "@" + std::to_string(dpr) + "x.png";
            EXPECT_TRUE(pm.save(QString::fromStdString(file))) << file;
        }
        m->hide();
    }
}

TEST_F(ShellWindowTest, WorkspaceBackgroundChecksTheCurrentShadeAndSetsTheChosenOne) {
    QMenu* m = item("Workspace Background")->menu();
    ASSERT_TRUE(m);
    // Sent by hand because the menu is not opened here, and its items are brought up to date on
    // this signal.
    Q_EMIT m->aboutToShow();
    std::vector<std::string> names;
    QAction* light = nullptr;
    for (QAction* a : m->actions()) {
        names.push_back(a->text().toStdString());
        if (a->text() == "Light Gray") light = a;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Default (Dark)", "Mid Gray", "Light Gray", "White"}));
    ASSERT_TRUE(light);
    light->trigger();
    EXPECT_EQ(s->canvasShade.get(), CanvasShade::lightGray);
    // Sent again so that the check marks are read anew from the shade just chosen.
    Q_EMIT m->aboutToShow();
    int checked = 0;
    for (QAction* a : m->actions()) checked += a->isChecked() ? 1 : 0;
    // Exactly one mark: the choice before it must have lost its own.
    EXPECT_EQ(checked, 1);
}

// A build whose legal documents cannot be read has nothing to accept: no
// gate, the launch services held for the run, one log line and the status
// line; a stored key does not unlock it.
TEST_F(ShellWindowTest, UnreadableLegalDocumentsHoldTheLaunchServicesWithoutAGate) {
    TempDir res;
    const char* old = std::getenv("DERODEDO_RESOURCES");
    // The text is copied because a later setenv may invalidate the pointer. After this, old just
    // tells whether the variable was set at all.
    const std::string previous = old ? old : "";
    ::setenv("DERODEDO_RESOURCES", res.path().c_str(), 1);
    auto writeDoc = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(res / (name + ".md"), std::ios::binary) << bytes;
    };
    struct Case {
        const char* name;
        std::string terms, privacy;  // empty: missing
    } cases[] = {
        {"privacy notice missing", "# Terms of Use\n2025-03-01\n", ""},
        {"terms not UTF-8", "# Terms of Use\n2025-03-01 \xe9t\xe9\n", "# Privacy Notice\n2025-02-14\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so a document written for the case before cannot
        // stand in for one that is missing here.
        scratchRemoveAll(res.path());
        std::filesystem::create_directories(res.path());
        if (!c.terms.empty()) writeDoc("legal-terms", c.terms);
        if (!c.privacy.empty()) writeDoc("legal-privacy", c.privacy);
        // Rearms the log line, so that each case can count its own.
        LegalDocs::detail::resetWarning();
        // The stored key is the one that would match, which shows that the unreadable document
        // decides and not the key.
        store->set(LegalDocs::acceptedVersionKey, LegalDocs::acceptanceKey());

        std::mutex m;
        int unreadableLines = 0;
        // The sink may be called from another thread, hence the lock. The whole line must match,
        // and each match adds one.
        debuglog::CaptureSink sink([&](const std::string& l) {
            std::lock_guard lock(m);
            unreadableLines += l == "terms: a bundled document is unreadable\u2014launch services held";
        });
        // A separate start-up for each case, made after the files are in place. useLegalDocs() has
        // it go by the documents themselves instead of a stubbed answer.
        Startup st(delegate, s);
        st.useLegalDocs();
        int services = 0;
        for (auto* step : {&st.steps.checkForModelUpdatesSilently, &st.steps.uploadCorrections, &st.steps.sendLaunchPing,
                           &st.steps.uploadCrashReports, &st.steps.uploadSignals, &st.steps.resumeHotFolder})
            *step = [&services] { ++services; };
        st.run();
        loop.advance(10);
        st.run();  // shown again
        // Even a direct call must not start the services, and the ten seconds after it give
        // delayed ones time to show up.
        st.launchServices();
        loop.advance(10);
        EXPECT_FALSE(s->showTermsGate.get());
        EXPECT_EQ(services, 0);
        EXPECT_EQ(s->statusMessage.get(), LegalDocs::unreadableStatus());
        EXPECT_TRUE(LegalDocs::needsAcceptance(*store));
        std::lock_guard lock(m);
        EXPECT_EQ(unreadableLines, 1);
    }
    // A variable that was not set before is removed, since an empty value is not the same as none.
    if (old) ::setenv("DERODEDO_RESOURCES", previous.c_str(), 1);
    else ::unsetenv("DERODEDO_RESOURCES");
}
