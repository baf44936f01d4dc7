// The own full screen on real widgets offscreen: which windows it takes, the
// pointer poll at the screen's top, the title bar setting switched while on,
// the strip's lights and pill, and the window manager ending it.

#include "SheetsFixture.h"

#include "ui/window/FillScreen.h"

#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

namespace derodedo::testing {
namespace {

using ui::FillScreen;

// Each test gets a fresh window and a fresh mode object on the same settings store. Most tests
// call enter(), let events run with pump(), then move the pointer through pointAt() and read the
// mode's state back. They also check the window itself, so the mode's flags and the real widgets
// have to agree.
class FillScreenTest : public WindowTest {
protected:
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<FillScreen> fill;
    QAction* open = nullptr;
    int opened = 0;
    // Read by the applicationActive hook at each call, so a test can leave the application by
    // clearing this flag, without any real focus change.
    bool active = true;

    void SetUp() override {
        WindowTest::SetUp();
        // With this key false, handles() refuses even the main window, so the tests need it on as
        // their starting point.
        store->set(FillScreen::nonNativeKey, true);
        fill = std::make_unique<FillScreen>(*store);
        fill->applicationActive = [this] { return active; };
        window = std::make_unique<QMainWindow>();
        window->setObjectName("MainWindow");
        window->setWindowTitle("roll-12.tif");
        auto* file = window->menuBar()->addMenu("File");
        open = file->addAction("Open\u2026");
        open->setShortcut(QKeySequence("Ctrl+O"));
        open->setShortcutContext(Qt::ApplicationShortcut);
        window->addAction(open);  // as the menus do: keys work while the bar hides
        QObject::connect(open, &QAction::triggered, [this] { ++opened; });
        window->menuBar()->addMenu("View");
        window->setCentralWidget(new QLabel("canvas"));
        // An ordinary place and size, unlike the full screen's, so that a later comparison with it
        // can tell whether exit really restored the window.
        window->setGeometry(100, 120, 700, 500);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pump();
    }
    // The mode is left first, while the window it holds still exists, then the mode object goes
    // and the window last. A test may end with the mode on or off, since exit() does nothing while
    // off.
    void TearDown() override {
        fill->exit();
        fill.reset();
        window.reset();
        WindowTest::TearDown();
    }
    QRect screen() const { return window->screen()->geometry(); }
    // Takes screen coordinates and calls tick() itself, so a check right after it does not wait
    // for the poll's timer.
    void pointAt(int x, int y) {
        QCursor::setPos(window->screen(), QPoint(x, y));
        fill->tick();
    }
};

// The first table is asked with the mode off and the setting on. A plain resizable top-level
// widget is taken as well as the QMainWindow. Dialogs, tool windows, fixed sizes, settings
// windows, child widgets and null are refused.
TEST_F(FillScreenTest, OnlyAResizableMainWindowIsTakenAndWhileOnOnlyItsOwn) {
    auto dialog = std::make_unique<QDialog>();
    auto tool = std::make_unique<QWidget>(nullptr, Qt::Tool);
    auto fixed = std::make_unique<QWidget>();
    // Equal minimum and maximum sizes are what make this window impossible to resize.
    fixed->setFixedSize(300, 200);
    auto settings = std::make_unique<QWidget>();
    settings->setObjectName("SettingsWindow");
    auto prefs = std::make_unique<QWidget>();
    // The settings windows are told by object name, and this one shows that the name need not be
    // exactly "Preferences".
    prefs->setObjectName("MyPreferences");
    auto second = std::make_unique<QWidget>();
    auto child = std::make_unique<QWidget>();
    // Has a parent and so is no window of its own; the parent deletes it.
    auto* inner = new QWidget(child.get());
    struct Case {
        QWidget* w;
        bool handled;
    } cases[] = {{window.get(), true}, {dialog.get(), false}, {tool.get(), false}, {fixed.get(), false},
                 {settings.get(), false}, {prefs.get(), false}, {second.get(), true}, {inner, false}, {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(fill->handles(c.w), c.handled) << (c.w ? c.w->objectName().toStdString() : "none");

    // The same FillScreen object answers differently after each change, so the setting has to be
    // read afresh and not kept from construction.
    store->set(FillScreen::nonNativeKey, false);
    EXPECT_FALSE(fill->handles(window.get())) << "not chosen";
    store->set(FillScreen::nonNativeKey, true);
    fill->enter(window.get());
    EXPECT_TRUE(fill->handles(window.get()));
    EXPECT_FALSE(fill->handles(second.get())) << "a second window gets the plain full screen";
    // While on, the answer depends on which window holds the mode and no longer on the setting.
    // Otherwise the user could not leave through the same path that entered.
    store->set(FillScreen::nonNativeKey, false);
    EXPECT_TRUE(fill->handles(window.get())) << "turning the setting off never strands the mode";
}

TEST_F(FillScreenTest, EnterCoversTheScreenHidesTheBarAndExitPutsEverythingBack) {
    // Taken before enter(), as the geometry to be found again after exit().
    const QRect before = window->geometry();
    fill->enter(window.get());
    pump();
    EXPECT_TRUE(fill->isOn());
    EXPECT_TRUE(fill->titleBarHidden()) << "the setting absent reads false";
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(window->geometry(), screen());
    EXPECT_FALSE(window->menuBar()->isVisible());
    EXPECT_TRUE(fill->polling());
    EXPECT_FALSE(fill->stripShown());

    fill->enter(window.get());  // twice: nothing changes
    EXPECT_TRUE(fill->isOn());

    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(opened, 1) << "menu keys work while the menu bar hides";

    fill->exit();
    pump();
    EXPECT_FALSE(fill->isOn());
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->geometry(), before);
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_FALSE(fill->polling());
    fill->exit();  // while off: nothing
    EXPECT_FALSE(fill->window());
}

// Showing and hiding use different limits: the strip comes within 2 px of the screen's top, but
// goes only beyond 6 px under its own lower edge. The gap keeps it from flickering while the
// pointer is on its way to a menu.
TEST_F(FillScreenTest, TheStripComesAtTheTopEdgeStaysNearAndGoesFarOrWhenInactive) {
    fill->enter(window.get());
    pump();
    QWidget* canvas = window->centralWidget();
    const QRect canvasPlace = canvas->geometry();
    const QRect s = screen();
    const int mid = s.center().x();

    // This has to come before the 2 px step: once shown, the strip would stay at 3 px too, and the
    // check would say nothing about the edge.
    pointAt(mid, s.top() + 3);
    EXPECT_FALSE(fill->stripShown()) << "3 px below the edge is not the edge";
    pointAt(mid, s.top() + 2);
    ASSERT_TRUE(fill->stripShown());
    QWidget* overlay = fill->overlay();
    ASSERT_TRUE(overlay && overlay->isVisible());
    EXPECT_EQ(overlay->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(overlay->width(), window->width());
    EXPECT_EQ(canvas->geometry(), canvasPlace) << "the strip comes over the content, which does not move";
    auto* menus = overlay->findChild<QMenuBar*>("FillScreenMenus");
    ASSERT_TRUE(menus);
    EXPECT_EQ(menus->actions(), window->menuBar()->actions()) << "the same menus, not copies";
    savePng(window.get(), "fillscreen-strip");

    // The first row below the strip, in screen coordinates like the pointer's. With a strip 40 px
    // high at the screen's top it is 40, so 46 still keeps the strip and 47 hides it.
    const int bottom = overlay->mapToGlobal(QPoint(0, overlay->height())).y();
    pointAt(mid, bottom + 6);
    EXPECT_TRUE(fill->stripShown()) << "within 6 px of the strip it stays";
    pointAt(mid, bottom + 7);
    EXPECT_FALSE(fill->stripShown());
    // Going far only hides the overlay, so this pointer stays valid; switching the title bar on
    // removes the overlay altogether.
    EXPECT_FALSE(overlay->isVisible());

    pointAt(mid, s.top());
    ASSERT_TRUE(fill->stripShown());
    active = false;
    fill->tick();
    EXPECT_FALSE(fill->stripShown()) << "hidden at the next tick after the application is left";
    pointAt(mid, s.top());
    EXPECT_FALSE(fill->stripShown()) << "never shown while inactive";
}

TEST_F(FillScreenTest, TheTitleBarSettingSwitchesWhileOn) {
    fill->enter(window.get());
    pump();
    pointAt(screen().center().x(), screen().top());
    ASSERT_TRUE(fill->stripShown());

    // Nothing but the store is touched here: the mode follows the change by itself, without
    // leaving full screen or entering again.
    store->set(FillScreen::titleBarKey, true);
    pump();
    EXPECT_FALSE(fill->titleBarHidden());
    EXPECT_TRUE(window->menuBar()->isVisible()) << "the menu bar stays";
    EXPECT_FALSE(fill->polling());
    EXPECT_FALSE(fill->stripShown());
    EXPECT_FALSE(fill->overlay()) << "the strip goes with the poll";
    EXPECT_TRUE(window->isFullScreen());
    savePng(window.get(), "fillscreen-titlebar-shown");

    // The way back has to restart the poll as well as hide the menu bar, or the strip could never
    // be called up again.
    store->set(FillScreen::titleBarKey, false);
    pump();
    EXPECT_TRUE(fill->titleBarHidden());
    EXPECT_TRUE(fill->polling());
    EXPECT_FALSE(window->menuBar()->isVisible());
}

TEST_F(FillScreenTest, LightsAndPillsLeaveTheModeFirst) {
    const QRect before = window->geometry();
    // Refers to the mode object, so it must go first. As a local it is destroyed at the end of the
    // test body, before TearDown resets the mode.
    auto pill = std::make_unique<ui::FillScreenExitButton>(*fill);
    EXPECT_TRUE(pill->isHidden());

    struct Case {
        const char* control;
        // True where the control also closes the window once the mode is off; the others leave it
        // visible.
        bool closes;
    } cases[] = {{"Exit Full Screen", false}, {"exit", false}, {"Close", true}};
    for (const auto& c : cases) {
        window->show();
        fill->enter(window.get());
        pump();
        EXPECT_FALSE(pill->isHidden());
        pointAt(screen().center().x(), screen().top());
        ASSERT_TRUE(fill->overlay());
        auto* control = fill->overlay()->findChild<QAbstractButton*>(c.control);
        ASSERT_TRUE(control) << c.control;
        QTest::mouseClick(control, Qt::LeftButton);
        pump();
        EXPECT_FALSE(fill->isOn()) << c.control;
        // Holds for Close as well: the window is back at its old geometry before it is hidden, so
        // showing it again brings the ordinary window.
        EXPECT_EQ(window->geometry(), before) << c.control;
        EXPECT_EQ(window->isVisible(), !c.closes) << c.control;
        EXPECT_TRUE(pill->isHidden());
    }

    // Close was the last case and left the window hidden but alive, so it can be shown and used
    // again.
    window->show();
    fill->enter(window.get());
    pump();
    auto* statusPill = pill->findChild<QAbstractButton*>();
    ASSERT_TRUE(statusPill);
    EXPECT_EQ(statusPill->toolTip(), "Exit Full Screen (F11)");
    QTest::mouseClick(statusPill, Qt::LeftButton);
    pump();
    EXPECT_FALSE(fill->isOn());
}

TEST_F(FillScreenTest, TheWindowManagerEndingFullScreenEndsTheMode) {
    fill->enter(window.get());
    pump();
    // Goes past fill altogether, so the mode has to notice the window's own state change and then
    // undo the hidden menu bar and the poll as exit() would.
    window->showNormal();  // as a window manager's own key would
    pump();
    EXPECT_FALSE(fill->isOn());
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_FALSE(fill->polling());
}

}  // namespace
}  // namespace derodedo::testing
