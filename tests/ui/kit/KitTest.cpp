// The helpers every window shares: tooltips, fixed texts, symbols, tour
// anchors and showing files in the file manager.

#include "ui/kit/Display.h"
#include "ui/kit/Reveal.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/TourAnchors.h"
#include "ui/kit/Translate.h"
#include "ui/kit/WindowPlace.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace derodedo;

namespace {

// Installs a translator for one scope. The destructor also runs when a failed ASSERT returns
// early, so the next test does not inherit it. It sets nullptr instead of the translator that was
// there before, so two of these must not be nested.
struct Translation {
    explicit Translation(ui::Translator t) { ui::setTranslator(std::move(t)); }
    ~Translation() { ui::setTranslator(nullptr); }
};

}  // namespace

TEST(TipTest, FixedTipsAreTranslatedThenDisplayedAndVerbatimOnesAreNot) {
    Translation fr([](const std::string& key) {
        return key == "Undo (\u2318Z)" ? std::string("Annuler (\u2318Z)") : key;
    });
    QPushButton b("Undo");
    ui::tip(&b, "Undo (\u2318Z)");
    EXPECT_EQ(b.toolTip(), "Annuler (Ctrl+Z)");
    // A path can hold the very symbol and word that the display step rewrites, and it must still
    // name the real file.
    ui::tipVerbatim(&b, "/scans/\u2318 Finder.tif");
    EXPECT_EQ(b.toolTip(), "/scans/\u2318 Finder.tif");
    ui::tipVerbatim(&b, "");
    EXPECT_TRUE(b.toolTip().isEmpty());
    // The translator hands this key back unchanged, so the new wording comes from the display step
    // alone.
    ui::tip(&b, "Show in Finder");
    EXPECT_EQ(b.toolTip(), "Show in your file manager");
    EXPECT_EQ(ui::fixedText("Open (\u2318O)"), "Open (Ctrl+O)");
}

TEST(TipTest, AButtonWithATipStillTakesItsClicks) {
    QPushButton b("Detect");
    b.resize(100, 30);
    ui::tip(&b, "Find dust on this image");
    b.show();
    QSignalSpy clicked(&b, &QPushButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton, {}, b.rect().center());
    EXPECT_EQ(clicked.count(), 1);
}

// A paragraph of explanation shows wrapped to a readable width, for a
// control and for a menu item alike; the control keeps its text as given
// and a short tip stays plain.
TEST(TipTest, LongTipsShowWrappedAndShortOnesStayPlain) {
    // Takes the application, not a widget, so this one call covers both the button and the menu
    // below.
    ui::wrapLongTips(*qApp);
    const QString longText = QString("Each file goes beside its original; an original is never replaced, and the "
                                     "names follow the slots below. ").repeated(4);
    // Finds Qt's own tooltip label by its object name, since QToolTip gives no access to the
    // widget. The visibility check matters because a hidden label can linger for a while.
    auto shownTip = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) return w;
        // The cast gives both returns the same type, which the lambda's return type deduction
        // needs.
        return static_cast<QWidget*>(nullptr);
    };
    QPushButton b("Export");
    b.resize(100, 30);
    ui::tipVerbatim(&b, longText);
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    // Sent by hand, so the test depends neither on the pointer's position nor on the hover delay.
    QHelpEvent help(QEvent::ToolTip, b.rect().center(), b.mapToGlobal(b.rect().center()));
    QApplication::sendEvent(&b, &help);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTip() != nullptr; }));
    const int lineHeight = QFontMetrics(QToolTip::font()).height();
    // The 40 pixels leave room for what surrounds the text. Unwrapped text would break this limit
    // and also stay one line high, failing the next check.
    EXPECT_LE(shownTip()->width(), ui::tipLineWidth + 40);
    EXPECT_GT(shownTip()->height(), 3 * lineHeight);
    EXPECT_EQ(b.toolTip(), longText);
    QToolTip::hideText();
    // The first tip must be gone before the menu is tried, or the wait further down would find it
    // and pass at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTip() == nullptr; }));

    QMenu menu;
    // A QMenu shows no tooltips for its actions unless this is set.
    menu.setToolTipsVisible(true);
    QAction* item = menu.addAction("Clear Edits");
    item->setToolTip(longText);
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // actionGeometry is in the menu's coordinates. The menu picks the action from this position,
    // so it has to lie inside the item.
    const QPoint at = menu.actionGeometry(item).center();
    QHelpEvent overItem(QEvent::ToolTip, at, menu.mapToGlobal(at));
    QApplication::sendEvent(&menu, &overItem);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownTip() != nullptr; }));
    EXPECT_LE(shownTip()->width(), ui::tipLineWidth + 40);
    QToolTip::hideText();

    EXPECT_EQ(ui::wrappedTip("Find dust on this image"), "Find dust on this image");
    EXPECT_EQ(ui::wrappedTip(""), "");
}

// A window of its own opens with its middle over the main window's, and
// stays whole on the screen when the main window sits near its edge.
TEST(WindowPlaceTest, AWindowOpensOverTheMainWindowAndWholeOnTheScreen) {
    QWidget main;
    main.setObjectName(ui::mainWindowName);
    main.setGeometry(200, 150, 400, 300);
    QWidget other;
    other.resize(200, 100);
    // The name alone is not enough: the widget carries it already but has not been shown.
    EXPECT_EQ(ui::visibleMainWindow(), nullptr);
    ui::centreOverMainWindow(other);  // no main window shows: left alone
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    EXPECT_EQ(ui::visibleMainWindow(), &main);
    ui::centreOverMainWindow(other);
    // Without frames the middle is (400, 300), which puts the 200 by 100 window at (300, 250). Two
    // pixels are allowed for rounding when sizes are halved.
    EXPECT_LE((other.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(), 2);

    const QRect room = main.screen()->availableGeometry();
    // Plain centring would now put the other window 50 pixels left of the available area and 20
    // above it (-150 + 200 - 100 and -120 + 150 - 50), so both directions need correcting.
    main.move(room.left() - 150, room.top() - 120);
    QCoreApplication::processEvents();
    ui::centreOverMainWindow(other);
    EXPECT_GE(other.x(), room.left());
    EXPECT_GE(other.y(), room.top());
}

TEST(SymbolsTest, DrawnSymbolsComeFromOurSvgsInOneColour) {
    // The size is in logical pixels: 10 by 10 at a ratio of 2 gives 20 by 20 device pixels.
    const QPixmap pm = ui::symbolPixmap("checkmark", QSizeF(10, 10), Qt::red, 2);
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.size(), QSize(20, 20));
    EXPECT_EQ(pm.devicePixelRatio(), 2);
    const QImage img = pm.toImage();
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Smoothed edges are partly transparent and their colour may be rounded, so the exact
            // colour is asked of opaque pixels alone.
            if (c.alpha() == 255) {
                ++ink;
                EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb());
            }
        }
    // Without this an empty pixmap would pass, as the loop would have compared nothing.
    EXPECT_GT(ink, 10);
    EXPECT_FALSE(ui::symbolIcon("checkmark").isNull());
    EXPECT_EQ(ui::freedesktopName("trash"), "user-trash");
    EXPECT_EQ(ui::freedesktopName("no.such.symbol"), "no.such.symbol");
    // Found nowhere: nothing to draw, and no crash.
    EXPECT_TRUE(ui::symbolPixmap("no.such.symbol", QSizeF(8, 8), Qt::white, 1).isNull());
}

TEST(TourAnchorsTest, AnchorsNeverOutliveTheirWidgets) {
    auto detect = std::make_unique<QWidget>();
    QWidget brush;
    ui::setTourAnchor("detect", detect.get());
    ui::setTourAnchor("brush", &brush);
    EXPECT_EQ(ui::tourAnchor("detect"), detect.get());
    // The ids come back sorted, not in the order they were set.
    EXPECT_EQ(ui::tourAnchorIds(), (std::vector<std::string>{"brush", "detect"}));
    // Destroys the widget without telling the registry, which has to drop the id by itself.
    detect.reset();
    EXPECT_EQ(ui::tourAnchor("detect"), nullptr);
    EXPECT_EQ(ui::tourAnchorIds(), std::vector<std::string>{"brush"});
    QWidget other;
    // Setting a known id again replaces its widget, and setting it to nullptr removes it.
    ui::setTourAnchor("brush", &other);
    EXPECT_EQ(ui::tourAnchor("brush"), &other);
    ui::setTourAnchor("brush", nullptr);
    EXPECT_EQ(ui::tourAnchor("brush"), nullptr);
    EXPECT_EQ(ui::tourAnchor("never"), nullptr);
}

TEST(RevealTest, TheFileManagerSelectsTheFilesElseTheFolderOpens) {
    QStringList shown;
    QList<QUrl> opened;
    bool managerAnswers = true;
    ui::RevealRoutes routes{[&](const QStringList& uris, std::function<void(bool)> answered) {
                                shown = uris;
                                answered(managerAnswers);
                            },
                            [&](const QUrl& folder) {
                                opened << folder;
                                return true;
                            }};
    ui::revealInFileManager({"/scans/roll 1/a.tif", "/scans/roll 1/b.tif"}, routes);
    EXPECT_EQ(shown, (QStringList{"file:///scans/roll%201/a.tif", "file:///scans/roll%201/b.tif"}));
    EXPECT_TRUE(opened.isEmpty());

    // A no from the file manager leads to the folder that holds the file, not to the file itself.
    managerAnswers = false;
    ui::revealInFileManager({"/scans/roll 1/a.tif"}, routes);
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/scans/roll 1")});

    // Cleared first, so that an empty list stays empty only if the file manager was not asked.
    shown.clear();
    ui::revealInFileManager({}, routes);
    EXPECT_TRUE(shown.isEmpty());
}
