// The grid driven as a user would: its column count written from its width
// and followed by the key handler's row steps, clicks and double clicks,
// the turn buttons, the bar's counts and the empty states.

#include "FilmstripFixture.h"

#include "app/shell/KeyFilter.h"
#include "ui/theme/AccentSlider.h"
#include "ui/window/CellPaint.h"
#include "ui/window/FilmstripModel.h"
#include "ui/window/FilterBar.h"
#include "ui/window/GridCell.h"
#include "ui/window/GridView.h"
#include "ui/window/StripList.h"
#include "TestSupport.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class GridViewTest : public FilmstripTest {
protected:
    std::unique_ptr<GridView> grid(const std::shared_ptr<AppState>& s, QSize size) {
        auto g = std::make_unique<GridView>(s);
        g->resize(size);
        g->show();
        g->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(g.get()));
        turn();
        return g;
    }
    static QPoint centre(GridView& g, int row) { return g.list()->visualRect(g.model()->index(row)).center(); }
};

}  // namespace

TEST_F(GridViewTest, ColumnsFollowTheWidthAndTheCellSize) {
    auto s = make();
    roll(*s, 30);
    s->gridMode = true;
    s->gridCellSize = 200.0;
    auto g = grid(s, QSize(900, 600));
    EXPECT_EQ(g->columns(), strip::gridColumns(g->sheetWidth(), 200));
    EXPECT_EQ(s->gridColumns, g->columns());
    // Every cell of a row stands at the same height, one row of columns.
    const int cols = g->columns();
    ASSERT_GE(cols, 2);
    EXPECT_EQ(g->list()->visualRect(g->model()->index(0)).top(),
              g->list()->visualRect(g->model()->index(cols - 1)).top());
    EXPECT_LT(g->list()->visualRect(g->model()->index(cols - 1)).top(),
              g->list()->visualRect(g->model()->index(cols)).top());

    // The slider's cell size changes the count live.
    s->gridCellSize = 110.0;
    turn();
    EXPECT_EQ(g->columns(), strip::gridColumns(g->sheetWidth(), 110));
    EXPECT_GT(g->columns(), cols);
    EXPECT_EQ(s->gridColumns, g->columns());
}

TEST_F(GridViewTest, KeysReachTheStateAndStepByRows) {
    auto s = make();
    auto docs = roll(*s, 20);
    s->gridMode = true;
    s->gridCellSize = 200.0;
    s->select(docs[0]->id);
    loop.settle();
    auto g = grid(s, QSize(900, 600));
    ASSERT_TRUE(QTest::qWaitForWindowActive(g.get()));
    // The grid stands in the window the state takes keys from.
    const UIToken window = shell::KeyFilter::windowToken(g.get());
    s->canvasWindow = window;
    shell::KeyFilter keys(s);
    qApp->installEventFilter(&keys);
    const int cols = s->gridColumns;
    ASSERT_GE(cols, 2);

    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : g.get();
    QTest::keyClick(target, Qt::Key_Down);
    turn();
    EXPECT_EQ(s->currentID.get(), docs[static_cast<std::size_t>(cols)]->id);
    QTest::keyClick(target, Qt::Key_Right);
    turn();
    EXPECT_EQ(s->currentID.get(), docs[static_cast<std::size_t>(cols) + 1]->id);
    QTest::keyClick(target, Qt::Key_Up, Qt::ShiftModifier);
    turn();
    EXPECT_GT(s->selectedIDs->size(), 1u);  // Shift extends the selection by a row
    QTest::keyClick(target, Qt::Key_Return);
    turn();
    EXPECT_FALSE(s->gridMode.get());  // Return opened the current image
    qApp->removeEventFilter(&keys);
}

TEST_F(GridViewTest, ClicksDoubleClicksAndTurnButtons) {
    auto s = make();
    auto docs = roll(*s, 8);
    s->gridMode = true;
    s->gridCellSize = 200.0;
    auto g = grid(s, QSize(900, 600));

    QTest::mouseClick(g->list()->viewport(), Qt::LeftButton, {}, centre(*g, 2));
    turn();
    EXPECT_EQ(s->currentID.get(), docs[2]->id);
    QTest::mouseClick(g->list()->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*g, 4));
    turn();
    EXPECT_EQ(s->selectedIDs.get(), (std::set<std::string>{docs[2]->id, docs[4]->id}));
    EXPECT_EQ(g->selectionLabel()->text(), "\u00b7 2 selected");
    EXPECT_TRUE(g->selectionLabel()->isVisible());
    EXPECT_EQ(g->autoRotateButton()->text(), "Auto-Rotate 2");

    // The turn buttons show over the hovered picture and turn that image alone.
    const QRect cell = g->list()->visualRect(g->model()->index(4));
    QMouseEvent move(QEvent::MouseMove, QPointF(cell.center()), g->list()->viewport()->mapToGlobal(QPointF(cell.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(g->list()->viewport(), &move);
    turn();
    ASSERT_EQ(g->cell()->hoverRow(), 4);
    const auto [left, right] = g->cell()->turnButtons(cell);
    QTest::mouseClick(g->list()->viewport(), Qt::LeftButton, {}, right.center().toPoint());
    turn();
    EXPECT_EQ(docs[4]->rotation.get(), 90);
    EXPECT_EQ(docs[2]->rotation.get(), 0);
    EXPECT_EQ(s->selectedIDs->size(), 2u);  // the turn is not a click

    QTest::mouseDClick(g->list()->viewport(), Qt::LeftButton, {}, centre(*g, 6));
    turn();
    EXPECT_FALSE(s->gridMode.get());
    EXPECT_EQ(s->currentID.get(), docs[6]->id);
    EXPECT_EQ(s->selectedIDs.get(), std::set<std::string>{docs[6]->id});
}

TEST_F(GridViewTest, BarCountsAndEmptyStates) {
    auto s = make();
    auto g = grid(s, QSize(900, 600));
    EXPECT_EQ(g->emptyText()->text(), "No images open.");
    EXPECT_FALSE(g->clearFilterButton()->isVisible());
    EXPECT_EQ(g->countLabel()->text(), "0 images");

    roll(*s, 5);
    s->filmstripFilter = std::string("zzz");
    turn();
    EXPECT_EQ(g->emptyText()->text(), "No images match \u201czzz\u201d");
    EXPECT_TRUE(g->clearFilterButton()->isVisible());
    EXPECT_EQ(g->countLabel()->text(), "0 of 5 images");
    QTest::mouseClick(g->clearFilterButton(), Qt::LeftButton);
    turn();
    EXPECT_EQ(s->filmstripFilter.get(), "");
    EXPECT_EQ(g->model()->rowCount(), 5);
    EXPECT_EQ(g->countLabel()->text(), "5 images");
    EXPECT_FALSE(g->selectionLabel()->isVisible());
    EXPECT_FALSE(g->rotateLeftButton()->isEnabled());  // no image current

    // Esc in the filter field clears the filter and leaves the grid open.
    s->gridMode = true;
    s->filmstripFilter = std::string("a");
    turn();
    g->field()->setFocus();
    QTest::keyClick(g->field(), Qt::Key_Escape);
    turn();
    EXPECT_EQ(s->filmstripFilter.get(), "");
    EXPECT_TRUE(s->gridMode.get());
    EXPECT_FALSE(g->field()->hasFocus());

    QTest::mouseClick(g->closeButton(), Qt::LeftButton);
    turn();
    EXPECT_FALSE(s->gridMode.get());
}

// The list leaves the ground under the pictures to the cells: nothing of
// the list is left unpainted, with stand-ins and with the pictures landed.
TEST_F(GridViewTest, EveryPixelOfTheListIsPainted) {
    auto s = make();
    auto docs = roll(*s, 14);
    docs[3]->rotation = 90;
    docs[5]->thumbnail = nullptr;
    docs[5]->loadFailed = true;
    loop.settle();
    auto g = grid(s, QSize(1100, 700));
    QWidget* viewport = g->list()->viewport();
    const QColor unpainted(255, 0, 255);
    auto holes = [&] {
        QImage img(viewport->size(), QImage::Format_RGB32);
        img.fill(unpainted);
        viewport->render(&img);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == unpainted;
        return n;
    };
    EXPECT_EQ(holes(), 0) << "stand-ins";
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline; g->cell()->pictures().pending() > 0 && std::chrono::steady_clock::now() < end;) {
        QTest::qWait(10);
        turn(1);
    }
    ASSERT_EQ(g->cell()->pictures().pending(), 0u);
    EXPECT_EQ(holes(), 0) << "pictures";
}

TEST_F(GridViewTest, PicturesAreKeptForAFewScreensNotTheWholeRoll) {
    auto s = make();
    roll(*s, 240);
    auto g = grid(s, QSize(1100, 700));
    CellPictures& pictures = g->cell()->pictures();
    auto settled = [&] {
        for (const auto end = std::chrono::steady_clock::now() + eventDeadline; pictures.pending() > 0 && std::chrono::steady_clock::now() < end;) {
            QTest::qWait(10);
            turn(1);
        }
        return pictures.pending() == 0;
    };
    auto* bar = g->list()->verticalScrollBar();
    ASSERT_TRUE(settled());
    for (int page = 0; bar->value() < bar->maximum() && page < 100; ++page) {
        bar->setValue(bar->value() + bar->pageStep());
        turn();
        g->list()->viewport()->repaint();
        ASSERT_TRUE(settled());
    }
    const auto [first, last] = g->list()->visibleRows();
    const std::size_t screen = static_cast<std::size_t>(last - first + 1);
    // The whole roll was made on the way down; the kept ones are some
    // screens around this one, the screen shown among them.
    EXPECT_GE(pictures.made(), 200u);
    EXPECT_LE(pictures.size(), 7 * screen);
    const qreal dpr = g->list()->viewport()->devicePixelRatioF();
    for (int r = first; r <= last; ++r) {
        const auto d = g->model()->doc(r);
        const QRectF pic = g->cell()->pictureRect(*d, QRectF(0, 0, g->cell()->side(), g->cell()->side()));
        EXPECT_FALSE(pictures.picture(*d, CellPictures::Kind::grid, GridCell::devicePixels(pic, dpr),
                                      cellpaint::cornerRadius * dpr)
                         .isNull())
            << r;
    }
}
