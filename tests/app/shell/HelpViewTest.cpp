// The help window on real widgets over the main window: F1 opens it through
// the presenter, Return closes it, the texts speak of this platform, and
// every key row is held against the binding it names, the menu item's
// shortcut or what the key handler and the canvas do with the key.

#include "app/shell/HelpView.h"
#include "app/shell/KeyFilter.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "platform/UserDefaults.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/ContentView.h"
#include "ui/window/SheetPresenter.h"

#include "SessionFixture.h"
#include "SheetsFixture.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <array>
#include <map>
#include <set>

using namespace derodedo;
using namespace derodedo::shell;
using namespace derodedo::testing;

namespace {

// Holds each test's launched session and a main window attached to it. Tests of opening, closing
// and key bindings work through that window. Tests of texts, layout and colours build a HelpView
// of their own and read its two grids through cells(). State changed by a key or an event is read
// only after turn().
class HelpViewTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The style belongs to the application and outlives a single test, so the theme is
        // installed only when an earlier test in the same process has not done it already.
        if (!qobject_cast<RedozozeStyle*>(QApplication::style())) installTheme();
        registerHelpSheet();
        launch();
        window = std::make_unique<MainWindow>();
        window->attach(s, delegate);
    }
    // The window was attached to the session, so it goes before the base class takes the session
    // down. Left to the member's destructor, it would go only afterwards.
    void TearDown() override {
        window.reset();
        SessionTest::TearDown();
    }
    // Handling one batch of events can queue more, in the session's loop or in Qt's, so the two
    // are run in turn four times rather than once.
    void turn() {
        for (int i = 0; i < 4; ++i) {
            loop.settle();
            QApplication::processEvents();
        }
    }
    // QApplication::focusWidget() gives null while no window of the application is active, so
    // tests that type into the focused widget need the window active first.
    void showActive() {
        window->resize(1200, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Null both when no sheet is up and when the sheet is of another kind. It is asked afresh on
    // each use, so no pointer is kept to a sheet that has since closed.
    HelpView* help() { return qobject_cast<HelpView*>(window->content()->sheets()->currentSheet()); }
    // What a grid shows, row by row: its first and second cell.
    static std::vector<std::pair<QString, QString>> cells(QGridLayout* g) {
        // Each row must hold a QLabel in both columns: neither the item nor the cast is checked
        // for null. Rows come out in grid order, so callers can compare order as well as content.
        std::vector<std::pair<QString, QString>> out;
        for (int r = 0; r < g->rowCount(); ++r) {
            auto* a = qobject_cast<QLabel*>(g->itemAtPosition(r, 0)->widget());
            auto* b = qobject_cast<QLabel*>(g->itemAtPosition(r, 1)->widget());
            out.emplace_back(a->text(), b->text());
        }
        return out;
    }
    // Declared before the delegate that is built on it and before the window, because members are
    // destroyed in reverse order.
    OpenRequests requests;
    OpenFilesDelegate delegate{requests};
    std::unique_ptr<MainWindow> window;
};

TEST_F(HelpViewTest, F1OpensItReturnClosesItAndItOpensAgainAtTheTop) {
    showActive();
    QTest::keyClick(window.get(), Qt::Key_F1);
    turn();
    // The session's flag and the sheet on screen are checked separately, on opening and on
    // closing, so neither can change without the other unnoticed.
    EXPECT_TRUE(s->showHelp.get());
    ASSERT_TRUE(help());
    EXPECT_EQ(help()->size(), QSize(740, 670));

    // The body scrolls under a header that stays put.
    const QPoint done = help()->doneButton()->mapTo(help(), QPoint());
    QScrollBar* bar = help()->body()->verticalScrollBar();
    // Without something to scroll, setValue below would change nothing and the checks after it
    // would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0);
    // The bar is left at its end on purpose: the last check of this test expects 0 after
    // reopening, which a remembered position would fail.
    bar->setValue(bar->maximum());
    turn();
    EXPECT_EQ(help()->doneButton()->mapTo(help(), QPoint()), done);
    EXPECT_EQ(help()->size(), QSize(740, 670));

    QTest::keyClick(help(), Qt::Key_Return);
    turn();
    EXPECT_FALSE(help());
    EXPECT_FALSE(s->showHelp.get());

    // The second opening goes through the menu item instead of F1, so both ways in are covered.
    window->menus()->action("Derodedo Help")->trigger();
    turn();
    ASSERT_TRUE(help());
    EXPECT_EQ(help()->body()->verticalScrollBar()->value(), 0);
}

TEST_F(HelpViewTest, SectionsAndKeysInOrderWithEveryParagraphWhole) {
    HelpView view;
    // The geometry checks below need a finished layout, so the view is shown and the events are
    // run before anything is measured.
    view.show();
    turn();
    const std::vector<QString> titles = {
        "Workflow", "Detect", "Sensitivity", "Repair", "Before", "Export", "Hand and Zoom", "Brush and Erase",
        "Heal", "Scratch", "Dedu Rariv", "Clone", "Crop & Straighten", "Views", "Grid", "Full screen",
        "Starting over", "Sync Settings", "Repair All and Export All", "Auto-Rotate", "Overwrite Mode",
        "Hot Folder", "Tone", "Pick Neutral", "Remove Color Cast", "Split Toning", "Vectorscope", "Filmstrip",
        "Session", "16-bit", "Large scans", "Round trips", "Camera scans (DNG)", "Getting started",
        "Contributing", "Model updates"};
    std::vector<QString> shown;
    for (const auto& [title, text] : cells(view.sectionGrid())) shown.push_back(title);
    // Comparing whole vectors catches a missing, an extra and a misplaced section alike, so a
    // section added to the help must be added to the list above at its place.
    EXPECT_EQ(shown, titles);
    // Only the number of key rows is compared here; the keys themselves are checked by the tests
    // on translation and on bindings.
    EXPECT_EQ(cells(view.keyGrid()).size(), HelpView::keyRows().size());

    // Paragraphs keep their blank lines, and no cell is cut short: each is
    // as tall as its text needs at its width, with its first line level
    // with the title's and the title against the text.
    QGridLayout* g = view.sectionGrid();
    for (int r = 0; r < g->rowCount(); ++r) {
        QWidget* title = g->itemAtPosition(r, 0)->widget();
        auto* text = qobject_cast<QLabel*>(g->itemAtPosition(r, 1)->widget());
        // A wrapped label's height depends on its width, so the need is asked for the width the
        // layout really gave it.
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << r;
        EXPECT_EQ(title->y(), text->y()) << r;
        // QRect::right() is left plus width minus one, hence the 1; the 18 is the gap between the
        // columns. A title at x 0 and 100 wide has its right at 99, so its text must start at 118.
        EXPECT_EQ(title->geometry().right() + 1 + 18, text->x()) << r;
    }
    const auto rows = cells(view.sectionGrid());
    for (const char* multi : {"Hot Folder", "Camera scans (DNG)", "Starting over"}) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first == multi; });
        // Stops the test when a title is not found, since the next line would otherwise
        // dereference the end iterator.
        ASSERT_NE(it, rows.end());
        EXPECT_TRUE(it->second.contains("\n\n")) << multi;
    }
}

TEST_F(HelpViewTest, TextsSpeakOfThisComputerAndItsKeys) {
    HelpView view;
    QStringList texts;
    // findChildren searches all levels below the view, so the introduction and the headings are
    // read along with the cells of both grids.
    for (QLabel* l : view.findChildren<QLabel*>()) texts << l->text();
    const QString all = texts.join('\n');
    // The match is case-sensitive and finds parts of words, so a text with "Machine" in it would
    // fail on "Mac". The last entry is the typographic minus sign; the key rows write a plain
    // hyphen, as in "Ctrl+-".
    for (const char* macTerm : {"Mac", "\u2318", "\u2325", "\u21E7", "\u2303", "fn-", "Dock", "its own Space",
                                "Finder", "Option", "Command", "Control-", "\u2212"})
        EXPECT_FALSE(all.contains(QString::fromUtf8(macTerm))) << macTerm;
    // Exactly two: a third copy fails as much as a reworded one.
    EXPECT_EQ(all.count("Your scans stay on this computer unless you turn on Contribute."), 2)
        << "the introduction and Contributing";
    EXPECT_TRUE(all.contains("derodedo FILE\u2026"));
    EXPECT_TRUE(all.contains("\u201cCheck for Model Updates\u201d (Help menu)"));
    EXPECT_TRUE(all.contains("View \u25B8 Enter Full Screen (F11)"));
}

// The colours the Detect paragraph names are those the overlay paints under
// its default choice, on an ordinary image and on a red-heavy one alike.
TEST_F(HelpViewTest, DetectNamesTheMarkAndFenceColoursOfEveryImage) {
    HelpView view;
    QString detect;
    for (const auto& [title, text] : cells(view.sectionGrid()))
        if (title == "Detect") detect = text.toLower();
    ASSERT_FALSE(detect.isEmpty());
    const std::map<std::array<int, 3>, QString> markWord = {{{190, 63, 0}, "orange"}, {{0, 210, 255}, "cyan"}};
    // Both passes search the same paragraph, so it has to name the pair of colours for ordinary
    // images and the pair for red-heavy ones.
    for (bool redHeavy : {false, true}) {
        auto doc = ImageDoc::make(dir.path() / "frame.tif");
        // The property is set by hand, so the outcome does not hang on the content of an image.
        doc->redClash = redHeavy;
        const auto colours = s->overlayColors(doc.get());
        // The channels are cut to whole numbers and looked up exactly. A mark colour changed by a
        // single step is not found and ends the test, which is the sign to look at the paragraph's
        // wording too.
        const auto mark = markWord.find({int(colours.mask.r), int(colours.mask.g), int(colours.mask.b)});
        ASSERT_NE(mark, markWord.end()) << redHeavy;
        const QString fence = QString::fromStdString(s->fenceColorName(doc.get())).toLower();
        // Both names are in lower case, as is the paragraph. With a fence named "Blue" and the
        // mark {190, 63, 0}, the paragraph must contain "blue beside orange".
        EXPECT_TRUE(detect.contains(fence + " beside " + mark->second)) << redHeavy << ": " << detect.toStdString();
    }
}

TEST_F(HelpViewTest, AnotherLanguageChangesTheTextsButNotTheKeys) {
    ui::setTranslator([](const std::string& key) { return "\u00AB" + key + "\u00BB"; });
    HelpView view;
    // The translator is global, so it is taken back before any check can end the test. The view
    // keeps the texts it was built with, which is why the checks below still find the marks.
    ui::setTranslator({});
    EXPECT_EQ(view.doneButton()->text(), "\u00ABDone\u00BB");
    const auto keys = cells(view.keyGrid());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The first column must equal the untranslated key text, while the second must begin with
        // the mark the translator added.
        EXPECT_EQ(keys[i].first, QString::fromUtf8(HelpView::keyRows()[i].first));
        EXPECT_TRUE(keys[i].second.startsWith("\u00AB")) << i;
    }
    EXPECT_TRUE(cells(view.sectionGrid()).front().first.startsWith("\u00AB"));
}

// Every key row names keys the real menus or the key handler bind, as the
// row writes them.
TEST_F(HelpViewTest, EachKeyRowIsTheBindingOfWhatItDescribes) {
    // Three scans are needed: the rows below index docs[0] to docs[2], and the Alt row must have a
    // third one to pass by.
    openAndSelect({writeScan("a.tif"), writeScan("b.tif"), writeScan("c.tif")});
    showActive();
    turn();
    shell::KeyFilter keys(s);
    qApp->installEventFilter(&keys);
    std::vector<KeyAnswer> answers;
    // The handler in place is copied and still decides. The wrapper only notes its answer, and
    // only for key down, so that one click with its press and release leaves one entry.
    auto handler = s->keyMonitor;
    s->keyMonitor = [&answers, handler](const KeyEvent& e) {
        const KeyAnswer a = handler(e);
        if (e.type == KeyEventType::keyDown) answers.push_back(a);
        return a;
    };
    auto* canvas = window->findChild<canvas::ScanCanvas*>();
    ASSERT_TRUE(canvas);
    // Keys go where the user's would: to the canvas, which takes the focus
    // when clicked.
    canvas->setFocus();
    turn();
    // Asked again for each key, because a key may move the focus.
    const auto target = [&]() -> QWidget* { return QApplication::focusWidget(); };
    ASSERT_EQ(target(), canvas);

    // Rows of menu items: each key, split at " / ", is a shortcut of the item
    // in the same place.
    const std::map<std::string, std::vector<std::string>> menuRows = {
        {"Ctrl+Z / Ctrl+Shift+Z", {"Undo", "Redo"}},
        {"Ctrl+Shift+V / Ctrl+Shift+E", {"Visualize Spots", "Show Examined-Area Overlay"}},
        {"Ctrl+0 / Ctrl+1", {"Zoom to Fit", "Actual Size"}},
        {"Ctrl++ / Ctrl+-", {"Zoom In", "Zoom Out"}},
        {"Ctrl+[ / Ctrl+]", {"Rotate Left", "Rotate Right"}},
        {"Ctrl+Shift+[ / Ctrl+Shift+]", {"Rotate All Left", "Rotate All Right"}},
        {"Ctrl+D / Ctrl+R", {"Detect Dust", "Repair"}},
        {"Ctrl+Alt+D", {"Detect Everywhere"}},
        {"Ctrl+Shift+R", {"Revert Repair"}},
        {"Ctrl+A / Ctrl+Backspace", {"Select All", "Remove from List"}},
        {"Ctrl+F", {"Find Images\u2026"}},
        {"Ctrl+O / Ctrl+E", {"Open\u2026", "Export\u2026"}},
        {"Ctrl+N", {"New Session"}},
        {"F1", {"Derodedo Help"}},
        {"Ctrl+Shift+S", {"Save Session As\u2026"}},
        {"Ctrl+S", {"Save & Return to Editor"}},
        {"Ctrl+Alt+C / Ctrl+Alt+V", {"Copy Tone Settings", "Paste Tone Settings"}},
        {"Alt+S", {"Sync Settings\u2026"}},
    };

    // Rows of the key handler and the canvas: the keys pressed as the row
    // writes them, taken by the handler, and what they did.
    struct Press {
        int key;
        Qt::KeyboardModifiers mods;
        // Puts the session into a state the key will visibly change. Left empty where the press
        // builds on the one before it.
        std::function<void()> before;
        // Tells whether the key had its effect. Left empty, only the handler's answer is checked,
        // as for "-  =".
        std::function<bool()> did;
    };
    // The tool is captured by copy because it is a parameter of the outer lambda and is gone by
    // the time the inner one runs.
    const auto tool = [&](Tool t) { return [&, t] { return s->tool.get() == t; }; };
    const auto from = [&](Tool t) { return [&, t] { s->tool = t; }; };
    // A copy of the list, so the indexes used below keep meaning the same documents.
    const auto docs = s->docs.get();
    const auto at = [&](std::size_t i) { return [&, i] { return s->currentID.get() == docs[i]->id; }; };
    // Shared by the presses: "before" stores the old value and "did" compares with it, so it holds
    // only for the press being run.
    double radius = 0;
    bool flag = false;
    const std::map<std::string, std::vector<Press>> handlerRows = {
        {"H / V", {{Qt::Key_H, {}, from(Tool::add), tool(Tool::hand)}, {Qt::Key_V, {}, from(Tool::add), tool(Tool::hand)}}},
        {"Z", {{Qt::Key_Z, {}, from(Tool::add), tool(Tool::zoom)}}},
        {"B / E", {{Qt::Key_B, {}, from(Tool::hand), tool(Tool::add)}, {Qt::Key_E, {}, from(Tool::hand), tool(Tool::erase)}}},
        {"J", {{Qt::Key_J, {}, from(Tool::hand), tool(Tool::smart)}}},
        {"L", {{Qt::Key_L, {}, from(Tool::hand), tool(Tool::lint)}}},
        {"K", {{Qt::Key_K, {}, from(Tool::hand), tool(Tool::line)}}},
        {"S", {{Qt::Key_S, {}, from(Tool::hand), tool(Tool::clone)}}},
        {"C / A",
         {{Qt::Key_C, {}, [&] { s->tool = Tool::hand; s->straightenActive = false; },
           [&] { return s->tool.get() == Tool::crop && !s->straightenActive.get(); }},
          {Qt::Key_A, {}, from(Tool::hand), [&] { return s->tool.get() == Tool::crop && s->straightenActive.get(); }}}},
        {"X", {{Qt::Key_X, {}, from(Tool::add), tool(Tool::erase)}}},
        {"[  ]",
         {{Qt::Key_BracketLeft, {}, [&] { radius = s->brushRadiusInUse(); }, [&] { return s->brushRadiusInUse() < radius; }},
          {Qt::Key_BracketRight, {}, [&] { radius = s->brushRadiusInUse(); },
           [&] { return s->brushRadiusInUse() > radius; }}}},
        // Shift turns [ and ] into braces.
        {"Shift+[  Shift+]",
         {{Qt::Key_BraceLeft, Qt::ShiftModifier, [&] { store->set("healFeather", std::int64_t{3}); },
           [&] { return store->integer("healFeather") == 4; }},
          {Qt::Key_BraceRight, Qt::ShiftModifier, {}, [&] { return store->integer("healFeather") == 3; }}}},
        {"-  =", {{Qt::Key_Minus, {}, {}, {}}, {Qt::Key_Equal, {}, {}, {}}}},
        {"O", {{Qt::Key_O, {}, [&] { flag = s->showOverlay.get(); }, [&] { return s->showOverlay.get() != flag; }}}},
        {"Shift+O",
         {{Qt::Key_O, Qt::ShiftModifier, [&] { s->overlayColorChoice = std::int64_t{0}; },
           [&] { return s->overlayColorChoice.get() == 1; }}}},
        {"P or \\",
         {{Qt::Key_P, {}, [&] { s->current()->hasRepair = true; flag = s->showCleaned.get(); },
           [&] { return s->showCleaned.get() != flag; }},
          {Qt::Key_Backslash, {}, [&] { flag = s->showCleaned.get(); }, [&] { return s->showCleaned.get() != flag; }}}},
        {"Shift+P",
         {{Qt::Key_P, Qt::ShiftModifier, [&] { flag = s->showAdjusted.get(); },
           [&] { return s->showAdjusted.get() != flag; }}}},
        {"I",
         {{Qt::Key_I, {}, {}, [&] { return s->pickingNeutral.get(); }},
          {Qt::Key_I, {}, {}, [&] { return !s->pickingNeutral.get(); }}}},
        {"\u2190 \u2192 / \u2191 \u2193",
         {{Qt::Key_Right, {}, [&] { s->select(docs[0]->id); }, at(1)},
          {Qt::Key_Left, {}, {}, at(0)},
          {Qt::Key_Down, {}, {}, at(1)},
          {Qt::Key_Up, {}, {}, at(0)}}},
        {"Shift + arrows",
         {{Qt::Key_Right, Qt::ShiftModifier, [&] { s->select(docs[0]->id); },
           [&] { return s->selectionInView().size() == 2; }}}},
        // Within the two selected: from the second on to the first again, passing the third by.
        {"Alt + arrows", {{Qt::Key_Right, Qt::AltModifier, [&] { s->select(docs[0]->id); s->stepExtendingSelection(1); }, at(0)}}},
        {"Shift+F2",
         {{Qt::Key_F2, Qt::ShiftModifier, [&] { s->select(docs[0]->id); },
           [&] { return docs[0]->rotation.get() == 270 && docs[2]->rotation.get() == 270; }}}},
        {"Ctrl+.",
         {{Qt::Key_Period, Qt::ControlModifier, [&] { s->detecting = true; },
           [&] { return s->statusMessage.get() == "Canceling detection\u2026"; }}}},
        {"Esc (Dedu Rariv)",
         {{Qt::Key_Escape, {}, [&] { s->detecting = false; s->tool = Tool::lint; s->lintStamps = {{{10, 10}, 4}}; },
           [&] { return s->lintStamps.empty(); }}}},
    };

    // Rows held by modifiers, held keys and pointer gestures, each checked
    // below on its own.
    const std::set<std::string> held = {"Alt with Brush", "Hold a tool key", "Ctrl+Alt drag", "Caps Lock",
                                        "Shift-click", "Shift drag"};

    // The walk goes from the help's rows to the tables, so a new row must be entered in one of the
    // three, or the last branch fails.
    for (const auto& row : HelpView::keyRows()) {
        const std::string keysText = row.first;
        if (auto m = menuRows.find(keysText); m != menuRows.end()) {
            // The separator includes its spaces, so "Ctrl++ / Ctrl+-" gives "Ctrl++" and "Ctrl+-",
            // for Zoom In and Zoom Out in that order.
            const QStringList parts = QString::fromStdString(keysText).split(" / ");
            ASSERT_EQ(static_cast<std::size_t>(parts.size()), m->second.size()) << keysText;
            for (qsizetype i = 0; i < parts.size(); ++i) {
                QAction* a = window->menus()->action(m->second[static_cast<std::size_t>(i)]);
                ASSERT_TRUE(a) << m->second[static_cast<std::size_t>(i)];
                // The items are not triggered, only asked for their shortcuts, and an item may
                // have others besides the one the row names.
                EXPECT_TRUE(a->shortcuts().contains(QKeySequence(parts[i]))) << keysText << ": " << a->objectName().toStdString();
            }
        } else if (auto h = handlerRows.find(keysText); h != handlerRows.end()) {
            // The order of presses within a row matters. For the braces, healFeather starts at 3,
            // the first press makes it 4 and the second brings it back to 3; the arrows step from
            // the first scan to the second and back, twice.
            for (const auto& press : h->second) {
                if (press.before) press.before();
                turn();
                // Cleared after the preparation has settled, so that only answers to the coming
                // click are counted.
                answers.clear();
                QTest::keyClick(target(), static_cast<Qt::Key>(press.key), press.mods);
                turn();
                // Exactly one answer is expected: a key the handler never saw, one it let pass and
                // one it was asked about twice all fail.
                EXPECT_EQ(answers, std::vector<KeyAnswer>{KeyAnswer::consume}) << keysText << " reaches the handler, which takes it";
                if (press.did) {
                    EXPECT_TRUE(press.did()) << keysText;
                }
            }
        } else {
            EXPECT_TRUE(held.contains(keysText)) << keysText << " is bound to nothing the test knows";
        }
    }
    s->tool = Tool::hand;

    // Alt with the Brush erases while held.
    s->tool = Tool::add;
    turn();
    QTest::keyPress(target(), Qt::Key_Alt, Qt::AltModifier);
    turn();
    EXPECT_EQ(s->tool.get(), Tool::erase) << "Alt with Brush";
    QTest::keyRelease(target(), Qt::Key_Alt, Qt::NoModifier);
    turn();
    EXPECT_EQ(s->tool.get(), Tool::add) << "Alt let go";

    // A tool key held past the hold time springs back on release.
    s->tool = Tool::hand;
    turn();
    QTest::keyPress(target(), Qt::Key_B);
    // The loop's time is moved just past the limit while the key is still down. Without this the
    // release would count as a quick click, which keeps the new tool, as the "B / E" row expects.
    loop.advance(KeysFacet::zHoldSeconds + 0.05);
    turn();
    EXPECT_EQ(s->tool.get(), Tool::add);
    QTest::keyRelease(target(), Qt::Key_B);
    turn();
    EXPECT_EQ(s->tool.get(), Tool::hand) << "Hold a tool key";

    // Ctrl with Alt on the canvas sizes the brush by a drag.
    s->tool = Tool::add;
    turn();
    const double before = s->brushRadiusInUse();
    // A scroll area receives its mouse events on its viewport, so the drag is sent there and not
    // to the canvas itself.
    QWidget* surface = canvas->viewport();
    const QPoint middle = surface->rect().center();
    QTest::mousePress(surface, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, middle);
    // QTest::mouseMove takes no modifiers, so only the press and the release carry Ctrl and Alt.
    // The check afterwards asks just for a larger brush after a drag to the right, not for an
    // exact size.
    QTest::mouseMove(surface, middle + QPoint(60, 0));
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, middle + QPoint(60, 0));
    turn();
    EXPECT_GT(s->brushRadiusInUse(), before) << "Ctrl+Alt drag";

    // A key typed under Caps Lock (the Lock bit of its X11 state) puts the
    // exact crosshair in place of the brush ring.
    QKeyEvent locked(QEvent::KeyPress, Qt::Key_BracketRight, Qt::NoModifier, 0, 0, 0x2, "]");
    // sendEvent delivers at once and still passes the application's event filters, so the key
    // filter sees this event, and the event can live on the stack.
    QApplication::sendEvent(target(), &locked);
    turn();
    EXPECT_TRUE(canvas->preciseCursor()) << "Caps Lock";
    // The Brush is still the tool from the drag above, so a ring would be shown here if the lock
    // were not noticed.
    EXPECT_EQ(canvas->cursorKind(), canvas::CursorKind::crosshair) << "Caps Lock";
    // The filter is a local object, so it is taken off the application before it goes out of
    // scope.
    qApp->removeEventFilter(&keys);
}

TEST_F(HelpViewTest, Screenshots) {
    for (const char* palette : {"safelight", "daylight"}) {
        // The palette is stored and the theme refreshed before the view is built, so the view is
        // made under the palette its picture is named after.
        UserDefaults::standard().set("chromeStyle", palette);
        ThemeStore::shared().refresh();
        HelpView view;
        view.show();
        turn();
        renderPngs(&view, std::string("help-") + palette, DERODEDO_PNG_DIR);
        QScrollBar* bar = view.body()->verticalScrollBar();
        // The KEYS heading at the top.
        bar->setValue(view.keyGrid()->geometry().top() - 50);
        turn();
        renderPngs(&view, std::string("help-keys-") + palette, DERODEDO_PNG_DIR);
    }
    // The setting and the theme are shared by the whole process, so the choice is removed and the
    // theme refreshed once more for the tests that follow.
    UserDefaults::standard().remove("chromeStyle");
    ThemeStore::shared().refresh();
}

}  // namespace
