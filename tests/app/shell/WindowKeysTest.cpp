// Keys and the pointer as a person uses them on Linux, through the real main
// window with the application's key door on the application: keys held
// long enough for X11 to repeat them (a release and a press flagged as
// repeats, again and again), menu shortcuts that meet the key handler
// first, the Hot Folder window keeping its keys, Caps Lock from the keys'
// native state, the Space watchdog asking whether Space is still down, the
// clone source by Ctrl-click, files dropped on a text field, and Esc on an
// open drop-down of the export sheet.

#include "app/shell/KeyFilter.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/hotfolder/window/HotFolderWindow.h"
#include "ui/theme/ControlStyles.h"
#include "ui/window/ContentView.h"
#include "ui/window/FilterBar.h"
#include "ui/window/OptionBar.h"
#include "ui/window/SheetPresenter.h"
#include "ui/window/export/ExportSheet.h"

#include "SessionFixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// The Lock bit of an X11 key event's state.
constexpr quint32 kLockMask = 0x2;

class WindowKeysTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (!qobject_cast<RedozozeStyle*>(QApplication::style())) installTheme();
        // The application's own answers about buttons, modifiers and held keys.
        shell::KeyFilter::installHooks(ui);
        launch();
        ui::HotFolderWindow::install(s);
        window = std::make_unique<shell::MainWindow>();
        window->attach(s, delegate);
        window->resize(1200, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        keys = std::make_unique<shell::KeyFilter>(s);
        qApp->installEventFilter(keys.get());
    }
    void TearDown() override {
        qApp->removeEventFilter(keys.get());
        if (auto* hot = ui::HotFolderWindow::instance()) hot->close();
        window.reset();
        keys.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SessionTest::TearDown();
    }
    void turn() {
        for (int i = 0; i < 4; ++i) {
            loop.settle();
            QApplication::processEvents();
        }
    }
    canvas::ScanCanvas* canvas() { return window->findChild<canvas::ScanCanvas*>(); }
    // Opens scans, shows the first on the canvas and gives the canvas the keys.
    void openOnCanvas(int frames = 1) {
        std::vector<fs::path> files;
        for (int i = 0; i < frames; ++i) files.push_back(writeScan("k" + std::to_string(i) + ".tif", 240, 160));
        openAndSelect(files);
        turn();
        ASSERT_TRUE(canvas());
        canvas()->setFocus();
        turn();
        ASSERT_EQ(QApplication::focusWidget(), canvas());
    }
    // A key event as the display sends it, to whatever holds the focus.
    void key(bool press, Qt::Key k, Qt::KeyboardModifiers mods = {}, bool repeat = false, quint32 native = 0) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_TRUE(to);
        QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, k, mods, 0, 0, native, QString(), repeat);
        QApplication::sendEvent(to, &e);
        turn();
    }
    // A key held past the repeat delay on X11: between the press and the
    // last release, each repeat is a release and a press flagged as repeats.
    // `during` runs after every repeat.
    void holdWithRepeats(Qt::Key k, Qt::KeyboardModifiers mods, int repeats, const std::function<void()>& during) {
        key(true, k, mods);
        for (int i = 0; i < repeats; ++i) {
            loop.advance(0.2);
            key(false, k, mods, true);
            key(true, k, mods, true);
            if (during) during();
        }
    }
    int triggers(const std::string& title, const std::function<void()>& act) {
        QAction* a = window->menus()->action(title);
        EXPECT_TRUE(a) << title;
        QSignalSpy spy(a, &QAction::triggered);
        act();
        return static_cast<int>(spy.count());
    }

    shell::OpenRequests requests;
    shell::OpenFilesDelegate delegate{requests};
    std::unique_ptr<shell::MainWindow> window;
    std::unique_ptr<shell::KeyFilter> keys;
};

}  // namespace

// ---- Keys

TEST_F(WindowKeysTest, HeldKeysKeepTheirToolThroughX11RepeatsAndSpringBackOnTheRelease) {
    openOnCanvas();
    struct Case {
        Qt::Key key;
        Tool held;
    };
    for (const Case& c : {Case{Qt::Key_Space, Tool::hand}, Case{Qt::Key_Z, Tool::zoom}, Case{Qt::Key_B, Tool::add}}) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        s->tool = Tool::erase;
        turn();
        holdWithRepeats(c.key, {}, 3, [&] { EXPECT_EQ(s->tool.get(), c.held) << "while the key is down"; });
        if (c.key == Qt::Key_Space) {
            // A drag meant to pan pans: nothing is painted.
            QWidget* surface = canvas()->viewport();
            const QPoint from = surface->rect().center();
            QTest::mousePress(surface, Qt::LeftButton, {}, from);
            QTest::mouseMove(surface, from + QPoint(40, 10));
            QTest::mouseRelease(surface, Qt::LeftButton, {}, from + QPoint(40, 10));
            turn();
            EXPECT_FALSE(s->current()->hasEdits);
        }
        key(false, c.key);
        turn();
        EXPECT_EQ(s->tool.get(), Tool::erase) << "back to the tool before once the key is up";
    }
}

TEST_F(WindowKeysTest, ShortcutsMeetTheKeyHandlerFirst) {
    openOnCanvas();
    auto doc = s->current();
    // Three brush strokes to undo.
    s->tool = Tool::add;
    for (int i = 0; i < 3; ++i) {
        s->stroke({{30.0 + 40 * i, 40}}, 4);
        s->strokeEnded();
        ASSERT_TRUE(pump([&] { return !s->liveHealing->contains(doc->id) && !s->queuedHeals.contains(doc->id); }));
    }
    turn();
    const auto strokes = doc->undoStack.size();
    ASSERT_GE(strokes, 3u);
    // Ctrl+Z held: one undo, whatever X11 repeats.
    holdWithRepeats(Qt::Key_Z, Qt::ControlModifier, 2, {});
    key(false, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc->undoStack.size(), strokes - 1);

    // G is the handler's grid, which fits the canvas when it closes.
    s->tool = Tool::hand;
    key(true, Qt::Key_G);
    key(false, Qt::Key_G);
    EXPECT_TRUE(s->gridMode.get());
    const auto fits = s->fitRequest.get();
    key(true, Qt::Key_G);
    key(false, Qt::Key_G);
    EXPECT_FALSE(s->gridMode.get());
    EXPECT_EQ(s->fitRequest.get(), fits + 1);
}

TEST_F(WindowKeysTest, TheHotFolderWindowKeepsItsKeysFromTheMainWindowsMenus) {
    openOnCanvas(2);
    auto* hot = ui::HotFolderWindow::open(s);
    ASSERT_TRUE(hot);
    QApplication::setActiveWindow(hot);
    ASSERT_TRUE(QTest::qWaitForWindowActive(hot));
    turn();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* item;
    };
    const Case cases[] = {
        {Qt::Key_G, {}, "Grid"},
        {Qt::Key_Backspace, Qt::ControlModifier, "Remove from List"},
        {Qt::Key_D, Qt::ControlModifier, "Detect Dust"},
        {Qt::Key_R, Qt::ControlModifier, "Repair"},
        {Qt::Key_O, Qt::ControlModifier, "Open\u2026"},
        {Qt::Key_E, Qt::ControlModifier, "Export\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(triggers(c.item,
                           [&] {
                               key(true, c.key, c.mods);
                               key(false, c.key, c.mods);
                           }),
                  0)
            << c.item;
    }
    EXPECT_FALSE(s->gridMode.get());
    EXPECT_EQ(s->docs->size(), 2u);
    EXPECT_FALSE(s->showExportSheet.get());
}

TEST_F(WindowKeysTest, CapsLockSwitchesThePreciseCursorByTheKeysNativeState) {
    openOnCanvas();
    s->tool = Tool::add;
    turn();
    ASSERT_FALSE(canvas()->preciseCursor());
    // Any key typed with the lock on tells it; its own key leaves the
    // answer to the display server, which this platform has not.
    key(true, Qt::Key_H, {}, false, kLockMask);
    key(false, Qt::Key_H, {}, false, kLockMask);
    EXPECT_TRUE(s->capsLockOn);
    EXPECT_TRUE(canvas()->preciseCursor());
    s->tool = Tool::add;
    turn();
    EXPECT_EQ(canvas()->cursorKind(), canvas::CursorKind::crosshair) << "an exact crosshair for the brush";
    key(true, Qt::Key_CapsLock, {}, false, kLockMask);
    key(false, Qt::Key_CapsLock, {}, false, kLockMask);
    EXPECT_TRUE(canvas()->preciseCursor());
    key(true, Qt::Key_H);
    key(false, Qt::Key_H);
    EXPECT_FALSE(s->capsLockOn);
    EXPECT_FALSE(canvas()->preciseCursor());
}

// Alt swaps the Repair buttons for the commit button while held: a release
// this window never sees must not leave it swapped.
TEST_F(WindowKeysTest, AltLetGoWhereTheWindowDoesNotHearItLeavesNothingHeld) {
    openOnCanvas();
    // Let go in an open menu (Alt+F, then the release).
    QTest::keyPress(canvas(), Qt::Key_Alt, Qt::AltModifier);
    turn();
    ASSERT_TRUE(s->optionHeld.get());
    QMenu menu;
    menu.addAction("Open\u2026");
    menu.popup(window->mapToGlobal(QPoint(40, 40)));
    turn();
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    QTest::keyRelease(&menu, Qt::Key_Alt, Qt::NoModifier);
    turn();
    EXPECT_FALSE(s->optionHeld.get()) << "released in the menu";
    menu.close();
    turn();
    // Held as the keyboard goes to another program (Alt+Tab): the release
    // goes there.
    QTest::keyPress(canvas(), Qt::Key_Alt, Qt::AltModifier);
    turn();
    ASSERT_TRUE(s->optionHeld.get());
    QApplicationStateChangeEvent away(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &away);
    turn();
    EXPECT_FALSE(s->optionHeld.get()) << "the keyboard went elsewhere";
    QApplicationStateChangeEvent back(Qt::ApplicationActive);
    QApplication::sendEvent(qApp, &back);
    turn();
    EXPECT_FALSE(s->optionHeld.get());
    QTest::keyRelease(canvas(), Qt::Key_Alt, Qt::NoModifier);
    turn();
}

TEST_F(WindowKeysTest, TheSpaceWatchdogRestoresTheToolWhenSpaceWasReleasedElsewhere) {
    openOnCanvas();
    s->tool = Tool::add;
    turn();
    key(true, Qt::Key_Space);
    ASSERT_EQ(s->tool.get(), Tool::hand);
    // The release goes to another window.
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    key(false, Qt::Key_Space);
    EXPECT_EQ(s->tool.get(), Tool::hand) << "the canvas window never heard the release";
    loop.advance(0.1);
    turn();
    EXPECT_EQ(s->tool.get(), Tool::add) << "the watchdog found Space up";
}

// ---- Pointer

TEST_F(WindowKeysTest, CtrlClickSetsTheCloneSource) {
    // A full-screen window: the picture is fitted far above 100 %, so a
    // shift by one bar's height would be many image pixels.
    window->resize(1920, 1200);
    turn();
    openOnCanvas();
    QWidget* surface = canvas()->viewport();
    const canvas::Pt aim{97, 61};
    // Where the aimed point is drawn on the screen, before any bar shows.
    const QPoint onScreen = surface->mapToGlobal(canvas()->docToView(aim)).toPoint();
    for (Tool tool : {Tool::crop, Tool::lint, Tool::clone}) {
        SCOPED_TRACE(rawValue(tool));
        s->tool = tool;
        turn();
        ASSERT_GT(s->optionsBarHeight.get(), 0) << "the tool's bar shows";
        EXPECT_EQ(surface->mapToGlobal(canvas()->docToView(aim)).toPoint(), onScreen)
            << "the picture stays where it was on the screen under the bar";
        auto* bar = window->findChild<ui::OptionBar*>();
        ASSERT_TRUE(bar && bar->isVisible());
        const auto doc = s->current();
        for (const canvas::Pt corner : {canvas::Pt{0, 0}, canvas::Pt{double(doc->width), 0}})
            EXPECT_GE(surface->mapToGlobal(canvas()->docToView(corner)).y(), bar->mapToGlobal(QPoint(0, bar->height())).y())
                << "the bar covers none of the fitted picture's top rows";
    }
    // A click where the point was drawn before the bar came acts on it.
    const QPoint at = surface->mapFromGlobal(onScreen);
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    turn();
    EXPECT_FALSE(s->cloneSource.get());
    EXPECT_EQ(s->statusMessage.get(),
              "Clone: \u2318-click (or \u2325-click) the film you want to copy FROM first, then paint.");
    QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, at);
    turn();
    ASSERT_TRUE(s->cloneSource.get());
    EXPECT_NEAR(s->cloneSource.get()->x, aim.x, 0.5);
    EXPECT_NEAR(s->cloneSource.get()->y, aim.y, 0.5);
    EXPECT_EQ(s->statusMessage.get(), "Clone source set\u2014now paint where it should go.");
}

TEST_F(WindowKeysTest, ZoomingOutPastTheViewCentresThePictureAsAFitDoes) {
    openOnCanvas();
    auto doc = s->current();
    QWidget* surface = canvas()->viewport();
    // The middle of the view below the band the tools' bars take.
    const auto offCentre = [&] {
        const QPointF middle = canvas()->docToView({doc->width / 2.0, doc->height / 2.0});
        const QRectF below = QRectF(surface->rect()).adjusted(0, s->optionsBarHeight.get(), 0, 0);
        return QLineF(middle, below.center()).length();
    };
    struct Case {
        const char* route;
        std::function<void()> zoomOut;
    };
    const Case cases[] = {
        {"Ctrl+wheel at the top-left corner",
         [&] {
             for (int i = 0; i < 8; ++i) {
                 QWheelEvent wheel(QPointF(4, 4), surface->mapToGlobal(QPointF(4, 4)), QPoint(), QPoint(0, -120),
                                   Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
                 QApplication::sendEvent(surface, &wheel);
             }
         }},
        {"Zoom Out after panning a close view to a corner",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 key(true, Qt::Key_Equal, Qt::ControlModifier);
                 key(false, Qt::Key_Equal, Qt::ControlModifier);
             }
             const QPoint from = surface->rect().center();
             QTest::mousePress(surface, Qt::LeftButton, {}, from);
             QTest::mouseMove(surface, from + QPoint(250, 200));
             QTest::mouseRelease(surface, Qt::LeftButton, {}, from + QPoint(250, 200));
             turn();
             ASSERT_GT(offCentre(), 100);
             for (int i = 0; i < 4; ++i) {
                 key(true, Qt::Key_Minus, Qt::ControlModifier);
                 key(false, Qt::Key_Minus, Qt::ControlModifier);
             }
         }},
    };
    for (const Case& c : cases) {
        s->tool = Tool::hand;
        s->fit();
        turn();
        ASSERT_LT(offCentre(), 1.0) << "a fit centres it";
        const QPointF fitted = canvas()->docToView({0, 0});
        c.zoomOut();
        turn();
        EXPECT_NE(canvas()->docToView({0, 0}), fitted) << c.route << " zoomed";
        EXPECT_LT(offCentre(), 1.0) << c.route;
    }
}

TEST_F(WindowKeysTest, FilesDroppedOnTheFilmstripFilterAreOpenedNotTyped) {
    openOnCanvas();
    auto* field = window->findChild<ui::FilterField*>();
    ASSERT_TRUE(field);
    const fs::path dropped = writeScan("dropped.tif");
    QMimeData mime;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(dropped.string()));
    mime.setUrls({url});
    mime.setText(url.toString());
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    ASSERT_TRUE(pump([&] { return s->docs->size() == 2; }));
    EXPECT_EQ(s->docs->back()->url, dropped);
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(WindowKeysTest, EscOnAnOpenDropDownClosesOnlyTheDropDown) {
    openOnCanvas();
    s->exportSelection(true);
    ASSERT_TRUE(pump([&] {
        QApplication::processEvents();
        return window->findChild<ui::ExportSheet*>() && window->findChild<ui::ExportSheet*>()->isVisible();
    }));
    auto* sheet = window->findChild<ui::ExportSheet*>();
    auto* dropDown = sheet->findChild<QComboBox*>();
    ASSERT_TRUE(dropDown);
    dropDown->showPopup();
    turn();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(popup);
    QTest::keyClick(popup, Qt::Key_Escape);
    turn();
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays";
    EXPECT_TRUE(s->showExportSheet.get());
    // A second Esc, with the drop-down closed, closes the sheet.
    QTest::keyClick(sheet, Qt::Key_Escape);
    turn();
    EXPECT_FALSE(s->showExportSheet.get());
}
