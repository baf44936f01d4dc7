// The filmstrip driven as a user would: clicks with Ctrl and Shift, the
// frame menu on a secondary click, the filter field's keys and focus, the
// no-match notice, thumbnails asked for only on screen, the strip keeping
// the open image in view, with its log lines, and its scroll bar.

#include "FilmstripFixture.h"

#include "ui/window/FilmstripModel.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/FilterBar.h"
#include "ui/window/StripList.h"
#include "TestSupport.h"

#include <QBackingStore>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class FilmstripViewTest : public FilmstripTest {
protected:
    std::unique_ptr<FilmstripView> strip(const std::shared_ptr<AppState>& s, bool horizontal, QSize size) {
        auto v = std::make_unique<FilmstripView>(s, horizontal);
        v->resize(size);
        v->show();
        v->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
        turn();
        return v;
    }
    static QPoint centre(FilmstripView& v, int row) {
        return v.list()->visualRect(v.model()->index(row)).center();
    }
    static QStringList titles(QMenu* m) {
        QStringList t;
        if (!m) return t;
        for (QAction* a : m->actions())
            if (!a->isSeparator()) t << a->text();
        return t;
    }
    static QMenu* rightClick(FilmstripView& v, int row) {
        const QPoint at = centre(v, row);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, v.list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(v.list()->viewport(), &e);
        return v.lastMenu();
    }
};

}  // namespace

TEST_F(FilmstripViewTest, CellClicksOpenAndExtendTheSelection) {
    auto s = make();
    auto docs = roll(*s, 6);
    auto v = strip(s, false, QSize(0, 900));

    QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, {}, centre(*v, 1));
    turn();
    EXPECT_EQ(s->currentID.get(), docs[1]->id);
    EXPECT_EQ(s->selectedIDs.get(), std::set<std::string>{docs[1]->id});

    QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*v, 3));
    turn();
    EXPECT_EQ(s->selectedIDs.get(), (std::set<std::string>{docs[1]->id, docs[3]->id}));

    QTest::mouseClick(v->list()->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(*v, 5));
    turn();
    EXPECT_EQ(s->selectedIDs.get(), (std::set<std::string>{docs[3]->id, docs[4]->id, docs[5]->id}));
    EXPECT_EQ(s->currentID.get(), docs[5]->id);
}

TEST_F(FilmstripViewTest, RightClickMenuActsOnTheVisibleSelectionOrTheOneFrame) {
    auto s = make();
    auto docs = roll(*s, 6);
    docs[1]->hasRepair = true;
    docs[2]->hasRepair = true;
    docs[4]->hasDetection = true;
    s->currentID = docs[0]->id;
    s->selectedIDs = std::set<std::string>{docs[0]->id, docs[1]->id, docs[2]->id};
    auto v = strip(s, false, QSize(0, 900));

    QMenu* menu = rightClick(*v, 1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu), (QStringList{"Show in your file manager", "Detect Dust", "Reset 3 Images - VADE Only\u2026",
                                         "Reset 3 Images - VADE and Tone\u2026", "Export 2 Repaired\u2026",
                                         "Remove 3 from List"}))
        << titles(menu).join(" | ").toStdString();
    menu->close();
    turn();

    // A frame outside the selection speaks for itself and leaves the
    // selection alone.
    menu = rightClick(*v, 4);
    ASSERT_TRUE(menu);
    EXPECT_EQ(titles(menu), (QStringList{"Show in your file manager", "Reset Image - VADE Only\u2026",
                                         "Reset Image - VADE and Tone\u2026", "Remove from List"}))
        << titles(menu).join(" | ").toStdString();
    for (QAction* a : menu->actions())
        if (a->text() == "Remove from List") a->trigger();
    turn();
    EXPECT_EQ(s->docs->size(), 5u);
    EXPECT_EQ(s->selectedIDs->size(), 3u);
    EXPECT_EQ(v->model()->rowCount(), 5);
}

TEST_F(FilmstripViewTest, FilterFieldFocusReturnEscapeAndTab) {
    auto s = make();
    roll(*s, 4);
    auto v = strip(s, true, QSize(900, 0));
    ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
    FilterField* field = v->filterBar()->field();
    // The empty field does not take the focus when the strip shows.
    EXPECT_FALSE(field->hasFocus());

    bump(s->filterFocusRequest);
    turn();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "b");
    turn();
    EXPECT_EQ(s->filmstripFilter.get(), "b");
    EXPECT_EQ(v->model()->rowCount(), 1);
    EXPECT_TRUE(v->filterBar()->count()->isVisible());
    EXPECT_EQ(v->filterBar()->count()->text(), "1/4");

    QTest::keyClick(field, Qt::Key_Return);
    turn();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(s->filmstripFilter.get(), "b");

    bump(s->filterFocusRequest);
    turn();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Tab);
    turn();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);  // not moved on to another control
    EXPECT_EQ(s->filmstripFilter.get(), "b");

    bump(s->filterFocusRequest);
    turn();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->hasFocus());  // at once
    turn();
    EXPECT_EQ(s->filmstripFilter.get(), "");
    EXPECT_EQ(v->model()->rowCount(), 4);
    EXPECT_FALSE(v->filterBar()->count()->isVisible());
}

TEST_F(FilmstripViewTest, NoMatchNoticeAndClearFilter) {
    auto s = make();
    roll(*s, 3);
    auto v = strip(s, false, QSize(0, 500));
    s->filmstripFilter = std::string("dust");
    turn();
    ASSERT_TRUE(v->noMatch()->isVisible());
    auto* text = v->noMatch()->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "No images match \u201cdust\u201d");
    QTest::mouseClick(v->noMatch()->findChild<QPushButton*>("clearFilterLink"), Qt::LeftButton);
    turn();
    EXPECT_EQ(s->filmstripFilter.get(), "");
    EXPECT_FALSE(v->noMatch()->isVisible());
    EXPECT_EQ(v->model()->rowCount(), 3);

    // The re-repair filter hiding every image shows the empty strip, not the notice.
    s->filmstripFilter = std::string("   ");
    turn();
    EXPECT_FALSE(v->noMatch()->isVisible());  // spaces filter nothing
    EXPECT_FALSE(v->filterBar()->count()->isVisible());
    EXPECT_TRUE(v->filterBar()->clearButton()->isVisible());
}

TEST_F(FilmstripViewTest, ReRepairChipCyclesThroughItsStates) {
    auto s = make();
    auto docs = roll(*s, 5);
    s->reRepairIDs = std::vector<std::string>{docs[0]->id, docs[1]->id, docs[2]->id};
    s->reRepairFilterOn = true;
    docs[0]->hasRepair = true;
    auto v = strip(s, true, QSize(1000, 0));
    QToolButton* chip = v->filterBar()->chip();
    ASSERT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->text(), "Needs Re-repair \u00b7 2 of 3 left");
    EXPECT_TRUE(v->filterBar()->chipClose()->isVisible());
    EXPECT_EQ(v->model()->rowCount(), 3);
    EXPECT_EQ(v->filterBar()->count()->text(), "3/5");  // counted with an empty text field

    QTest::mouseClick(chip, Qt::LeftButton);
    turn();
    EXPECT_FALSE(s->reRepairFilterOn.get());
    EXPECT_FALSE(v->filterBar()->chipClose()->isVisible());
    EXPECT_EQ(v->model()->rowCount(), 5);

    docs[1]->hasRepair = true;
    docs[2]->hasRepair = true;
    bump(s->filterFocusRequest);  // any change of the state redraws
    turn();
    EXPECT_EQ(chip->text(), "All 3 repaired");
    QTest::mouseClick(chip, Qt::LeftButton);
    turn();
    EXPECT_EQ(chip->text(), "All 3 repaired \u00b7 Show All");
    QTest::mouseClick(chip, Qt::LeftButton);
    turn();
    EXPECT_TRUE(s->reRepairIDs->empty());
    EXPECT_FALSE(chip->isVisible());
}

TEST_F(FilmstripViewTest, ThumbnailsAreAskedForOnlyOnScreen) {
    auto s = make();
    auto docs = roll(*s, 60);
    auto v = strip(s, false, QSize(0, 600));
    const auto shown = v->onScreen();
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), 20u);
    EXPECT_TRUE(shown.contains(docs[0]->id));
    EXPECT_FALSE(shown.contains(docs[59]->id));
    EXPECT_EQ(s->visibleThumbs, shown);

    v->list()->verticalScrollBar()->setValue(v->list()->verticalScrollBar()->maximum());
    turn();
    EXPECT_TRUE(v->onScreen().contains(docs[59]->id));
    EXPECT_FALSE(v->onScreen().contains(docs[0]->id));
    EXPECT_EQ(s->visibleThumbs, v->onScreen());
}

TEST_F(FilmstripViewTest, KeepsTheOpenImageInViewAndLogsWhatItDoes) {
    auto s = make();
    auto docs = roll(*s, 40);
    s->currentID = docs[30]->id;
    s->selectedIDs = std::set<std::string>{docs[30]->id};
    loop.settle();
    auto v = strip(s, false, QSize(0, 600));
    loop.advance(0.2);
    turn();
    EXPECT_TRUE(log.contains("filmstrip: reveal(appear) horizontal=false")) << log.text();
    EXPECT_TRUE(log.contains("filmstrip: scrolling to the open frame, index 30 of 40")) << log.text();
    const QRect area = v->list()->viewport()->rect();
    EXPECT_TRUE(area.contains(v->list()->visualRect(v->model()->index(30)))) << log.text();
    EXPECT_TRUE(v->didInitialScroll());

    // Later triggers only log.
    const auto firstScrolls = log.count("scrolling to the open frame");
    v->resize(v->width(), 640);
    turn();
    EXPECT_EQ(log.count("scrolling to the open frame"), firstScrolls);

    // Opening another image scrolls to it, and the open frame is the new
    // cell's from the first report on.
    s->select(docs[2]->id);
    turn();
    EXPECT_TRUE(log.contains("filmstrip: currentID changed, scrolling"));
    EXPECT_EQ(v->activeCellFrame(), QRectF(v->list()->visualRect(v->model()->index(2))));
    QTRY_VERIFY_WITH_TIMEOUT(area.contains(v->list()->visualRect(v->model()->index(2))), eventDeadlineMs);
    // The glide to it runs on real time and may still be moving once the
    // cell is in view; let it end, or it would drag the scroll below back.
    QTest::qWait(400);

    // A reset while the open cell is off screen brings it back; while it is
    // on screen, the checks only log.
    bump(s->filmstripRevealTick);
    turn();
    loop.advance(0.3);
    turn();
    EXPECT_TRUE(log.contains("filmstrip: after reset (1), open cell "));
    EXPECT_FALSE(log.contains("off screen, scrolling back"));
    v->list()->verticalScrollBar()->setValue(v->list()->verticalScrollBar()->maximum());
    turn();
    loop.advance(1.8);
    turn();
    EXPECT_TRUE(log.contains("filmstrip: after reset (2)"));
    EXPECT_TRUE(log.contains(" -- off screen, scrolling back")) << log.text();
    QTRY_VERIFY_WITH_TIMEOUT(area.contains(v->list()->visualRect(v->model()->index(2))), eventDeadlineMs);

    // The offset lines are rate-limited and say how many they left out.
    EXPECT_TRUE(log.contains("filmstrip: offset "));
}

TEST_F(FilmstripViewTest, NoOpenImageNeverScrolls) {
    auto s = make();
    roll(*s, 30);
    auto v = strip(s, true, QSize(800, 0));
    loop.advance(0.2);
    turn();
    EXPECT_TRUE(log.contains("current=nil present=false of 30")) << log.text();
    EXPECT_FALSE(log.contains("scrolling to the open frame"));
    EXPECT_EQ(v->list()->horizontalScrollBar()->value(), 0);
    // The strip's outer size follows the setting.
    s->filmstripSize = 200.0;
    turn();
    EXPECT_EQ(v->height(), 200);
}

TEST_F(FilmstripViewTest, TheFadedGroundIsPaintedBlendedOverAPlainBackdropAndSeeThroughOverAnyOther) {
    auto s = make();
    roll(*s, 3);
    struct Case {
        const char* what;
        QBrush backdrop;
        bool opaque;
    };
    const Case cases[] = {
        {"a plain colour", QBrush(QColor(40, 90, 160)), true},
        {"a gradient", QBrush(QLinearGradient(0, 0, 0, 600)), false},
    };
    for (const auto& c : cases) {
        QWidget host;
        host.resize(200, 600);
        host.setAutoFillBackground(true);
        QPalette pal = host.palette();
        pal.setBrush(QPalette::Window, c.backdrop);
        host.setPalette(pal);
        auto* v = new FilmstripView(s, false, &host);
        // The strip's own window colour differs from what it stands on.
        QPalette own = v->palette();
        own.setColor(QPalette::Window, QColor(230, 220, 200));
        v->setPalette(own);
        v->resize(200, 600);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        turn();
        QWidget* port = v->list()->viewport();
        EXPECT_EQ(port->testAttribute(Qt::WA_OpaquePaintEvent), c.opaque) << c.what;
        if (!c.opaque) continue;
        // The ground where no cell is: the faded colour over the backdrop,
        // as a see-through fill would have left it.
        QImage seen(port->size(), QImage::Format_ARGB32_Premultiplied);
        port->render(&seen);
        QImage expected(1, 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(c.backdrop.color());
        {
            QPainter p(&expected);
            QColor faded(230, 220, 200);
            faded.setAlphaF(0.6);
            p.fillRect(QRect(0, 0, 1, 1), faded);
        }
        EXPECT_EQ(seen.pixel(2, port->height() - 2), expected.pixel(0, 0)) << c.what;
    }
}

// The scroll bar skips repaints while its handle stays on the same pixels:
// what the window shows of it is still, step by step, a fresh painting of
// it, from one end of the roll to the other.
TEST_F(FilmstripViewTest, TheScrollBarShownIsAlwaysTheOneAtItsValue) {
    auto s = make();
    roll(*s, 120);
    loop.settle();
    auto v = strip(s, false, QSize(150, 600));
    QScrollBar* bar = v->list()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), 0);
    auto* shown = dynamic_cast<QImage*>(v->backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    const QRect at(bar->mapTo(v.get(), QPoint(0, 0)) * shown->devicePixelRatio(),
                   bar->size() * shown->devicePixelRatio());
    // Steps too small to move the handle a pixel, the ends included.
    const int step = std::max(1, bar->maximum() / bar->height());
    for (int value = 0; value <= bar->maximum() + step; value += step) {
        bar->setValue(value);
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        const QImage fresh = bar->grab().toImage().convertToFormat(shown->format());
        ASSERT_EQ(shown->copy(at), fresh) << "at " << bar->value();
    }
}
