// The Settings window beside the real main window: the height rule of its
// panes, the stored tab it opens on and follows, the focus it takes away
// from the tab row, Escape, and every tab as drawn.

#include "LogCapture.h"
#include "SettingsFixture.h"
#include "settings/GeneralPane.h"
#include "settings/SettingsWindow.h"
#include "settings/StoragePane.h"
#include "storage/EditsIndex.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"
#include "ui/legal/PrivacyPane.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/SettingsFinder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

using namespace derodedo;
using namespace derodedo::settings;
using derodedo::testing::LogCapture;
using derodedo::testing::SettingsWindowTest;

namespace {

// Content of a set height whatever its width.
class Block final : public QWidget {
public:
    explicit Block(int h) : h_(h) {}
    QSize sizeHint() const override { return {600, h_}; }
    void setHintHeight(int h) {
        h_ = h;
        // Qt rereads a size hint only when told that it changed. Without this call the layout
        // would go on using the old height, and a pane waiting for a layout pass would have
        // nothing to follow.
        updateGeometry();
    }

private:
    int h_;
};

// Several rounds are run because one event may post the next: a layout request leads to a resize,
// which may ask for another layout. The plain tests below use this, having no fixture to turn the
// loop for them.
void turnQt() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(SettingsPaneCapTest, TheCapLeavesRoomOnTheScreenWithinItsBounds) {
    struct Case {
        std::optional<double> visible;
        double cap;
    };
    // The figures fit the visible height less 150, held between 640 and 900: 1000 gives 850, while
    // 700 would give 550 and is raised to 640. 790 and 1050 land exactly on the two bounds. An
    // unknown height has its own answer, 650, and is not the same as a height of 0, which gets the
    // lower bound. The -1 appears in failure messages for the unknown height.
    for (const Case& c : {Case{700, 640}, Case{1000, 850}, Case{1200, 900}, Case{std::nullopt, 650}, Case{790, 640},
                          Case{1050, 900}, Case{0, 640}})
        EXPECT_EQ(settingsPaneCap(c.visible), c.cap) << (c.visible ? *c.visible : -1);
}

TEST(SettingsPaneCapTest, AMeasureWithinHalfAPointOfTheLastIsIgnored) {
    struct Case {
        double accepted, report;
        bool takes;
    };
    // The threshold itself is refused: a step from 500 to 500.5 or to 499.5 is ignored, and 500.51
    // is the first to count. 500.5 has an exact binary form, so the comparison at the edge doesn't
    // hang on rounding.
    for (const Case& c : {Case{500, 500.5, false}, Case{500, 499.5, false}, Case{500, 500.51, true},
                          Case{500, 420, true}, Case{500, 500, false}}) {
        PaneHeight h;
        ASSERT_TRUE(h.report(c.accepted));
        EXPECT_EQ(h.report(c.report), c.takes) << c.accepted << " then " << c.report;
        // A refused report must leave the accepted height as it was. If natural() crept along with
        // the small steps, a run of them could move the pane although none was large enough by
        // itself.
        EXPECT_EQ(h.natural(), c.takes ? c.report : c.accepted);
    }
    // Nothing measured yet: the unmeasured height whatever the cap; a first
    // measure of half a point or less changes nothing.
    PaneHeight fresh;
    EXPECT_EQ(fresh.height(640), 360);
    // The cap of 300 does not cut the unmeasured height, so a pane can stand at 360 above its cap
    // until the first accepted measure.
    EXPECT_EQ(fresh.height(300), 360);
    EXPECT_FALSE(fresh.report(0.4));
    EXPECT_EQ(fresh.height(640), 360);
}

TEST(SettingsPaneCapTest, APaneTallerThanTheCapScrollsWithItsBarAlwaysShown) {
    struct Case {
        int content;
        int height;
        Qt::ScrollBarPolicy bar;
    };
    const double cap = 400;
    // Content exactly as tall as the cap still fits, so 400 keeps the bar on demand; 401 is the
    // first height that is cut to 400 and gets the permanent bar.
    for (const Case& c : {Case{250, 250, Qt::ScrollBarAsNeeded}, Case{400, 400, Qt::ScrollBarAsNeeded},
                          Case{401, 400, Qt::ScrollBarAlwaysOn}, Case{1200, 400, Qt::ScrollBarAlwaysOn}}) {
        auto* content = new Block(c.content);
        CappedPane capped(content, [cap] { return cap; });
        capped.setFixedWidth(710);
        capped.show();
        // Before its first measure the pane stands at the unmeasured height.
        EXPECT_EQ(capped.height(), 360);
        // The measure arrives through the event loop, not from show(), which is why the height is
        // still 360 just above and is the content's own, or the cap, just below.
        turnQt();
        EXPECT_EQ(capped.height(), c.height) << c.content;
        EXPECT_EQ(capped.verticalScrollBarPolicy(), c.bar) << c.content;
        // The policy alone says what the bar may do; this asks whether it is really on screen,
        // which must hold for 401 and 1200 and for neither 250 nor 400.
        EXPECT_EQ(capped.verticalScrollBar()->isVisible(), c.content > cap) << c.content;
    }
}

TEST(SettingsPaneCapTest, APaneFollowsItsContentAfterEveryLayout) {
    auto* content = new Block(300);
    CappedPane capped(content, [] { return 640.0; });
    capped.setFixedWidth(710);
    capped.show();
    turnQt();
    // The rest compares changes against this starting height, so the test stops here if the first
    // measure has not settled at 300.
    ASSERT_EQ(capped.height(), 300);
    content->setHintHeight(520);
    turnQt();
    EXPECT_EQ(capped.height(), 520);
    // Growing from 300 to 520 stayed below the cap of 640 and was followed in full. 900 goes past
    // it, so the height stops at 640 and the bar policy has to change on a pane that is already
    // showing.
    content->setHintHeight(900);
    turnQt();
    EXPECT_EQ(capped.height(), 640);
    EXPECT_EQ(capped.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

namespace {

// Drives the Settings window as a user would: from the main window's shortcut, by clicks on the
// tab row and by keys. The window reads its tab from the store, so the helpers write or click
// first and then turn the event loop before a test looks at the result.
class SettingsFrameTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        // The base has to be set up first, because the opener is made from its s.
        ui::installSettingsFinder(SettingsWindow::opener(s));
    }
    void TearDown() override {
        // The opener is not a member of the fixture, so it would carry over into the next test if
        // it were not emptied here. The window goes next, while the base's state that it was
        // opened on still stands; the base is taken down last. When a test has already closed its
        // window, instance() is null and the delete does nothing.
        OpeningFacet::settingsOpener() = nullptr;
        delete SettingsWindow::instance();
        SettingsWindowTest::TearDown();
    }
    // Shortcuts and focus depend on the window being active, and activation comes from the window
    // system some time after the request, hence the wait. The ASSERT ends this helper alone: a
    // calling test runs on with the failure recorded.
    static void activate(QWidget* w) {
        w->show();
        w->raise();
        QApplication::setActiveWindow(w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Ctrl+, in the main window, through its Edit menu's shortcut.
    SettingsWindow* ctrlComma() {
        activate(window.get());
        QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
        turn();
        // The window is looked up afterwards because a key press returns nothing. The result is
        // null if no window opened, so tests check it before use; with a window already open it is
        // that same one.
        return SettingsWindow::instance();
    }
    SettingsWindow* openedOn(const char* tag) {
        // The tab is stored before opening because the window takes its first tab from this key.
        // If a window is open already, the write itself turns it.
        store->set(SettingsWindow::tabKey, tag);
        SettingsWindow* w = SettingsWindow::open(s);
        turn();
        return w;
    }
    void clickTab(SettingsWindow* w, const char* tag) {
        QAbstractButton* b = w->tabButton(tag);
        ASSERT_NE(b, nullptr) << tag;
        // A real click at the middle of the button, not a call to select the tab: the window
        // treats a change made by mouse differently from one made by keyboard, and the focus test
        // relies on that.
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        turn();
    }
};

}  // namespace

TEST_F(SettingsFrameTest, CtrlCommaOpensTheLastTabAndEscapeClosesTheWindow) {
    store->set(SettingsWindow::tabKey, "storage");
    SettingsWindow* w = ctrlComma();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->tab(), "storage");
    EXPECT_NE(qobject_cast<StoragePane*>(w->pane()), nullptr);
    EXPECT_EQ(w->width(), 710);
    EXPECT_EQ(ui::settingsWindow(), w);

    clickTab(w, "panels");
    EXPECT_EQ(store->text(SettingsWindow::tabKey), "panels");
    activate(w);
    // Closing may destroy the window, so w must not be used after the key press. The QPointer
    // turns null in that case, and the check below accepts either a destroyed window or a hidden
    // one, but instance() has to be null both ways.
    QPointer<SettingsWindow> gone(w);
    QTest::keyClick(w, Qt::Key_Escape);
    turn();
    EXPECT_TRUE(!gone || !gone->isVisible());
    EXPECT_EQ(SettingsWindow::instance(), nullptr);

    // The second opening must show "panels", the tab clicked before Escape, and not the "storage"
    // written at the start. The last check reads the defaults file, so the choice has to have
    // reached it and not just the store in memory.
    w = ctrlComma();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->tab(), "panels");
    EXPECT_EQ(defaultsFile()["settingsTab"], "panels");
}

// It opens over the middle of the main window, not on its filmstrip, and
// says which tab it shows; brought forward again, it stays where it was put.
TEST_F(SettingsFrameTest, ItOpensOverTheMainWindowTitledByItsTab) {
    // Moves the main window near the top left corner, where a centred Settings window can run past
    // the screen's edge and the clamping below comes into play.
    window->move(40, 30);
    turn();
    store->set(SettingsWindow::tabKey, "storage");
    SettingsWindow* w = ctrlComma();
    ASSERT_NE(w, nullptr);
    // The placement is compared once the pane has a real measure; before that the pane stands at
    // its provisional height.
    ASSERT_TRUE(until([&] { return w->capped()->paneHeight().natural() > 0; }));
    turn();
    EXPECT_EQ(w->windowTitle(), "Settings \u2014 Storage");
    // Its middle on the main window's, unless that would put part of it off
    // the screen: then against the screen's edge (give or take its frame).
    const QRect main = window->frameGeometry(), settings = w->frameGeometry();
    const QRect room = window->screen()->availableGeometry();
    // QRect's right() and bottom() are the last pixel inside, hence the + 1. On a screen from 0 to
    // 999 with a window 710 wide, a middle of 300 gives 300 - 355 = -55, raised to 0; the furthest
    // left edge is 999 - 710 + 1 = 290. std::clamp needs lo no greater than that upper limit, so
    // the window has to fit the available area.
    auto placed = [](int middle, int size, int lo, int hi) { return std::clamp(middle - size / 2, lo, hi - size + 1); };
    EXPECT_LE(std::abs(settings.left() - placed(main.center().x(), settings.width(), room.left(), room.right())), 4)
        << settings.x() << " on a screen " << room.width() << " wide";
    EXPECT_LE(std::abs(settings.top() - placed(main.center().y(), settings.height(), room.top(), room.bottom())), 4)
        << settings.y() << " on a screen " << room.height() << " high";

    clickTab(w, "stats");
    EXPECT_EQ(w->windowTitle(), "Settings \u2014 Stats");
    // The shift makes the position differ from the one chosen at opening, so a second Ctrl+, that
    // placed the window again would show as a changed pos().
    w->move(w->x() + 25, w->y() + 15);
    turn();
    const QPoint moved = w->pos();
    ctrlComma();
    EXPECT_EQ(SettingsWindow::instance(), w);
    EXPECT_EQ(w->pos(), moved);
}

TEST_F(SettingsFrameTest, OpeningOnATabStoresItInTheStatesSettingsAndTurnsAnOpenWindow) {
    // With no window yet, the one call has to do both things: write the tab to the store and open
    // a window that shows it.
    s->openSettingsWindow("panels");
    turn();
    SettingsWindow* w = SettingsWindow::instance();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->tab(), "panels");
    EXPECT_EQ(store->text(SettingsWindow::tabKey), "panels");

    // Open already: the stored tab turns it, from whatever wrote it.
    s->openSettingsWindow("export");
    turn();
    EXPECT_EQ(SettingsWindow::instance(), w);
    EXPECT_EQ(w->tab(), "export");
    EXPECT_TRUE(w->tabButton("export")->isChecked());
    store->set(SettingsWindow::tabKey, "privacy");
    turn();
    EXPECT_EQ(w->tab(), "privacy");
    EXPECT_NE(qobject_cast<ui::PrivacyPane*>(w->pane()), nullptr);
}

TEST_F(SettingsFrameTest, ATabThisWindowLacksOpensGeneralAndStaysStored) {
    // An unknown tag, an empty one and a known one in the wrong case: tags are matched exactly, so
    // "General" gets the general tab by falling back to it, not by matching. The stored text is
    // checked too, because the fallback must not overwrite it. Closing at the end of the round
    // lets the next value be tried by a newly opened window.
    for (const char* stored : {"advanced", "", "General"}) {
        SettingsWindow* w = openedOn(stored);
        EXPECT_EQ(w->tab(), "general") << stored;
        EXPECT_NE(qobject_cast<GeneralPane*>(w->pane()), nullptr) << stored;
        EXPECT_EQ(store->text(SettingsWindow::tabKey), stored);
        w->close();
        turn();
    }
}

TEST_F(SettingsFrameTest, ATabShownAgainGetsANewPaneThatReadsTheFiguresAnew) {
    SettingsWindow* w = openedOn("storage");
    auto* first = qobject_cast<StoragePane*>(w->pane());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->noSavedCaption->isVisibleTo(first));
    // Changing tabs destroys the pane that was shown, so first dangles after the click below. The
    // QPointer is what can still be asked whether it is gone.
    QPointer<QWidget> old(first);

    clickTab(w, "general");
    EXPECT_TRUE(old.isNull());
    // No image is written at this path; an index record and a mask under the same key are enough
    // for the pane to count one. Both are added while another tab is showing, so the figure can
    // appear just because the new pane reads the storage when it is built. The mask holds 64 * 48
    // bytes to match the recorded size.
    const auto url = dir / "scans" / "a.tif";
    EditsIndex::record(url, SessionStore::key(url), 64, 48, std::nullopt, std::nullopt);
    ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), SessionStore::key(url)));
    clickTab(w, "storage");
    auto* again = qobject_cast<StoragePane*>(w->pane());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->savedRow->isVisibleTo(again));
    EXPECT_TRUE(again->savedLabel->text().startsWith("1 image with hand repairs"));
}

TEST_F(SettingsFrameTest, ThePaneIsAsTallAsItsContentWithinTheCapAndStatsSizesItself) {
    SettingsWindow* w = openedOn("storage");
    ASSERT_TRUE(until([&] { return w->capped()->paneHeight().natural() > 0; }));
    const double cap = settingsPaneCap(w->visibleHeight());
    // The measure is rounded to whole pixels before the cap is applied: with a cap of 850, a
    // natural height of 512.6 gives 513, and one of 1200 gives 850. The cap is worked out from the
    // window's own visibleHeight(), so the result holds on screens of different sizes.
    EXPECT_EQ(w->capped()->height(), std::min<int>(cap, std::lround(w->capped()->paneHeight().natural())));
    EXPECT_EQ(w->capped()->mapTo(w, QPoint()).y(), w->capped()->parentWidget()->mapTo(w, QPoint()).y())
        << "a pane stands at the top of its page";
    EXPECT_LE(w->capped()->height() + w->capped()->mapTo(w, QPoint()).y(), w->height());
    EXPECT_EQ(w->capped()->widget(), w->pane());

    clickTab(w, "stats");
    // Stats gets no CappedPane, so capped() is null while it shows and must be checked before use
    // in code that walks the tabs. The pane must not sit in another scroll area either.
    EXPECT_EQ(w->capped(), nullptr);
    ASSERT_NE(w->pane(), nullptr);
    EXPECT_EQ(qobject_cast<QScrollArea*>(w->pane()->parentWidget()), nullptr);
    EXPECT_TRUE(w->pane()->isVisible());
}

// Going through the tabs, the window keeps the one height it opened with
// (the panes run from a few rows to a screenful).
TEST_F(SettingsFrameTest, EveryTabKeepsTheWindowsHeight) {
    SettingsWindow* w = openedOn("general");
    ASSERT_TRUE(until([&] { return w->capped()->paneHeight().natural() > 0; }));
    const int opened = w->height();
    // Collects the distinct pane heights. If all panes happened to be equally tall, an unchanged
    // window height would prove nothing, so the last check asks for at least two.
    std::set<int> panes;
    for (const auto& tab : SettingsWindow::tabs()) {
        clickTab(w, tab.tag);
        // A newly shown pane has to be measured before its height is compared. Stats has no capped
        // pane to wait for, and its own height is recorded instead.
        if (w->capped()) {
            ASSERT_TRUE(until([&] { return w->capped()->paneHeight().natural() > 0; })) << tab.tag;
        }
        turn();
        EXPECT_EQ(w->height(), opened) << tab.tag;
        panes.insert(w->capped() ? w->capped()->height() : w->pane()->height());
    }
    EXPECT_GT(panes.size(), 1u) << "the panes differ, the window does not";
}

TEST_F(SettingsFrameTest, AMouseTabChangeDropsTheTabRowsFocusAKeyboardOneKeepsIt) {
    SettingsWindow* w = openedOn("general");
    activate(w);
    turn();
    // Capturing starts once the window is open and active, so the counts below cover the tab
    // changes and not the opening.
    LogCapture log;

    // Keyboard: the arrows move along the row and the focus stays on it.
    QAbstractButton* general = w->tabButton("general");
    general->setFocus(Qt::TabFocusReason);
    turn();
    QTest::keyClick(general, Qt::Key_Right);
    turn();
    EXPECT_EQ(w->tab(), "detect");
    EXPECT_EQ(QApplication::focusWidget(), w->tabButton("detect"));
    EXPECT_FALSE(log.contains("drops the focus")) << log.text();

    // Mouse: one line naming the tab and what held the focus, then none.
    clickTab(w, "storage");
    EXPECT_EQ(w->tab(), "storage");
    // Asks the window for its own focus child rather than the application for the focused widget,
    // so the answer does not depend on which window is active.
    EXPECT_EQ(w->focusWidget(), nullptr);
    EXPECT_EQ(log.count("drops the focus"), 1u) << log.text();
    EXPECT_TRUE(log.contains("settings: tab storage drops the focus of")) << log.text();

    // A text field being edited keeps the focus.
    auto* field = new QLineEdit(w);
    w->layout()->addWidget(field);
    field->show();
    field->setFocus();
    turn();
    // The line logged by the earlier click would otherwise be found again and fail the last check.
    log.clear();
    clickTab(w, "privacy");
    EXPECT_EQ(w->tab(), "privacy");
    EXPECT_EQ(w->focusWidget(), field);
    EXPECT_FALSE(log.contains("drops the focus")) << log.text();
}

// Every tab speaks of this platform: no other system's tools, devices or
// names in a label, a control or a tooltip.
TEST_F(SettingsFrameTest, NoTabSpeaksOfAnotherSystem) {
    // The word boundaries keep ordinary words out: "Machine" does not match Mac as a whole word.
    // The parts without them match anywhere in a text, also inside a longer word.
    const QRegularExpression foreign(
        QStringLiteral("\\bConsole\\b|Force Touch|trackpad|macOS|\\bMac\\b|Finder|\u2318|\u2325"));
    SettingsWindow* w = openedOn("general");
    for (const auto& t : SettingsWindow::tabs()) {
        clickTab(w, t.tag);
        ASSERT_NE(w->pane(), nullptr) << t.tag;
        QStringList texts;
        // findChildren goes down through all levels and includes hidden widgets, so rows that the
        // present data keeps out of sight are read as well.
        for (const QWidget* c : w->pane()->findChildren<QWidget*>()) {
            texts << c->toolTip();
            if (const auto* l = qobject_cast<const QLabel*>(c)) texts << l->text();
            if (const auto* b = qobject_cast<const QAbstractButton*>(c)) texts << b->text();
        }
        for (const QString& text : texts) EXPECT_FALSE(foreign.match(text).hasMatch()) << t.tag << ": " << text.toStdString();
    }
}

TEST_F(SettingsFrameTest, Screenshots) {
    // Figures for the Storage tab.
    for (int i = 0; i < 3; ++i) {
        const auto url = writeScan("shot" + std::to_string(i) + ".tif");
        const std::string key = SessionStore::key(url);
        EditsIndex::record(url, key, 64, 48, std::nullopt, std::nullopt);
        ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), key));
        ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(64 * 48, 0.2f), 64, 48, key));
    }
    // An ofstream does not create missing folders, so without this the cache files below would
    // silently not be written.
    std::filesystem::create_directories(RepairCache::directory());
    for (const char* key : {"batch1", "batch2"}) std::ofstream(RepairCache::url(key)) << std::string(240'000, 'r');
    // An absent style reads as empty here and is removed again at the end instead of being stored
    // as empty text. The theme is refreshed after that, so later tests draw with the restored
    // style and not with the last palette used.
    const std::string before = UserDefaults::standard().text("chromeStyle").value_or("");
    for (const char* palette : {"safelight", "daylight"}) {
        usePalette(palette);
        for (const SettingsTab& t : SettingsWindow::tabs()) {
            SettingsWindow* w = openedOn(t.tag);
            // The privacy pane fills its list of stores some time after it is shown, so the
            // picture waits for it. On the other tabs the cast gives null and there is no wait.
            if (auto* privacy = qobject_cast<ui::PrivacyPane*>(w->pane()))
                until([&] { return !privacy->stores().empty(); });
            turn();
            // Each tab is saved in two palettes at two pixel ratios, giving names such as
            // "window-storage-daylight-2x.png".
            for (double dpr : {1.0, 2.0})
                savePng(w, std::string("window-") + t.tag + "-" + palette + "-" + std::to_string(int(dpr)) + "x.png",
                        dpr);
            w->close();
            turn();
        }
    }
    if (before.empty()) UserDefaults::standard().remove("chromeStyle");
    else UserDefaults::standard().set("chromeStyle", before);
    ThemeStore::shared().refresh();
}
