// Where the main window's regions stand: the layout per filmstrip position
// and grid mode, the canvas area's state, the peek edges, and the same
// rules seen on real widgets (order on screen, minimum size, the banner's
// Turn Off, the title).

#include "ViewerFixture.h"

#include "ui/inspector/InspectorView.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/FilmstripDivider.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/WindowLayout.h"
#include "ui/window/WindowParts.h"

#include <QPushButton>
#include <QTest>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

TEST(ViewerRules, LayoutPerPositionGridAndHiddenPanels) {
    struct Row {
        bool grid, hidden, tour;
        FilmstripPosition pos;
        bool expectGrid, panels;
        QBoxLayout::Direction dir;
        bool horizontal;
        Qt::Orientation axis;
        double sign;
    };
    using P = FilmstripPosition;
    const Row rows[] = {
        {false, false, false, P::left, false, true, QBoxLayout::LeftToRight, false, Qt::Horizontal, 1},
        {false, false, false, P::right, false, true, QBoxLayout::RightToLeft, false, Qt::Horizontal, -1},
        {false, false, false, P::top, false, true, QBoxLayout::TopToBottom, true, Qt::Vertical, 1},
        {false, false, false, P::bottom, false, true, QBoxLayout::BottomToTop, true, Qt::Vertical, -1},
        // Hidden panels drop strip, divider and inspector...
        {false, true, false, P::left, false, false, QBoxLayout::LeftToRight, false, Qt::Horizontal, 1},
        // ...but never while a tour step shows.
        {false, true, true, P::top, false, true, QBoxLayout::TopToBottom, true, Qt::Vertical, 1},
        // The grid ignores both.
        {true, true, false, P::right, true, false, QBoxLayout::LeftToRight, false, Qt::Horizontal, 1},
        {true, false, true, P::bottom, true, false, QBoxLayout::LeftToRight, false, Qt::Horizontal, 1},
    };
    for (const Row& r : rows) {
        const WindowLayout l = windowLayout(r.grid, r.hidden, r.tour, r.pos);
        SCOPED_TRACE(filmstrip::rawValue(r.pos) + (r.grid ? " grid" : "") + (r.hidden ? " hidden" : "") +
                     (r.tour ? " tour" : ""));
        EXPECT_EQ(l.grid, r.expectGrid);
        EXPECT_EQ(l.panelsShown, r.panels);
        if (r.expectGrid) continue;
        EXPECT_EQ(l.direction, r.dir);
        EXPECT_EQ(l.horizontalStrip, r.horizontal);
        EXPECT_EQ(l.dividerAxis, r.axis);
        EXPECT_EQ(l.dividerSign, r.sign);
    }
}

TEST(ViewerRules, CanvasAreaStateFirstMatchWins) {
    using S = CanvasAreaState;
    struct Row {
        bool current, decoded, loading, restoring;
        S expect;
    };
    const Row rows[] = {
        {true, true, true, true, S::canvas},
        {true, false, true, true, S::loading},
        // A document that failed while the session restores is unreadable.
        {true, false, false, true, S::unreadable},
        {true, false, false, false, S::unreadable},
        {false, false, true, true, S::restoring},
        {false, false, false, false, S::empty},
        {false, false, true, false, S::empty},
    };
    for (const Row& r : rows)
        EXPECT_EQ(canvasAreaState(r.current, r.decoded, r.loading, r.restoring), r.expect)
            << r.current << r.decoded << r.loading << r.restoring;
}

TEST(ViewerRules, PeekEdgesFollowTheStrip) {
    using E = PeekEdge;
    EXPECT_EQ(peekEdges(FilmstripPosition::left).tabs, (std::vector<E>{E::leading, E::trailing}));
    EXPECT_EQ(peekEdges(FilmstripPosition::left).strip, E::leading);
    EXPECT_EQ(peekEdges(FilmstripPosition::right).tabs, (std::vector<E>{E::trailing}));
    EXPECT_EQ(peekEdges(FilmstripPosition::right).strip, E::trailing);
    EXPECT_EQ(peekEdges(FilmstripPosition::top).tabs, (std::vector<E>{E::top, E::trailing}));
    EXPECT_EQ(peekEdges(FilmstripPosition::bottom).tabs, (std::vector<E>{E::bottom, E::trailing}));
    EXPECT_EQ(peekEdges(FilmstripPosition::bottom).strip, E::bottom);
}

class ViewerLayoutTest : public ViewerTest {};

namespace {
QRect inView(QWidget* w, QWidget* root) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); }
}  // namespace

TEST_F(ViewerLayoutTest, RegionsStandInOrderOnScreen) {
    auto s = make();
    addDocs(*s, 3);
    auto& v = build(s);
    EXPECT_GE(v.minimumSize().width(), 1100);
    EXPECT_GE(v.minimumSize().height(), 700);

    // Right: viewer, inspector, divider, filmstrip, left to right.
    s->filmstripPosition = FilmstripPosition::right;
    settle();
    const QRect viewer = inView(v.viewer(), &v), insp = inView(v.inspector(), &v);
    const QRect div = inView(v.divider(), &v), strip = inView(v.filmstrip(), &v);
    EXPECT_LT(viewer.left(), insp.left());
    EXPECT_LE(insp.right(), div.left());
    EXPECT_LE(div.left(), strip.left());
    EXPECT_FALSE(v.filmstrip()->isHidden());

    // Top: the strip spans the width above the viewer-and-inspector row;
    // the inspector keeps its place at the viewer's right.
    s->filmstripPosition = FilmstripPosition::top;
    settle();
    const QRect top = inView(v.filmstrip(), &v);
    EXPECT_EQ(top.width(), v.innerBody()->width());
    EXPECT_LE(top.bottom(), inView(v.viewer(), &v).top());
    EXPECT_LT(inView(v.viewer(), &v).left(), inView(v.inspector(), &v).left());

    // Hidden panels: only the viewer remains, and the tour brings the panels back.
    s->panelsHidden = true;
    settle();
    EXPECT_TRUE(v.filmstrip()->isHidden());
    EXPECT_TRUE(v.inspector()->isHidden());
    s->tourStep = TourStep{};
    settle();
    EXPECT_FALSE(v.filmstrip()->isHidden());
    EXPECT_FALSE(v.inspector()->isHidden());
    s->tourStep = std::nullopt;

    // Grid mode: the grid column alone, whatever panelsHidden says.
    s->gridMode = true;
    settle();
    EXPECT_TRUE(v.gridColumn()->isVisible());
    EXPECT_FALSE(v.viewer()->isVisible());
    EXPECT_TRUE(v.peek()->tab(PeekEdge::trailing)->isHidden());
}

TEST_F(ViewerLayoutTest, OverwriteBannerStandsAboveBothColumnsAndTurnsOff) {
    auto s = make();
    addDocs(*s, 2);
    auto& v = build(s);
    auto* banner = v.viewer()->banner();
    EXPECT_TRUE(banner->isHidden());
    s->overwriteMode = true;
    settle();
    EXPECT_TRUE(banner->isVisible());
    // Above the status bar: the first row of the column.
    EXPECT_EQ(banner->y(), 0);
    QTest::mouseClick(banner->turnOffButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(s->overwriteMode.get());
    EXPECT_TRUE(banner->isHidden());

    s->gridMode = true;
    s->overwriteMode = true;
    settle();
    EXPECT_TRUE(v.gridBanner()->isVisible());
    QTest::mouseClick(v.gridBanner()->turnOffButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(s->overwriteMode.get());
    EXPECT_TRUE(v.gridBanner()->isHidden());
}

TEST_F(ViewerLayoutTest, TitleCarriesTheSessionSubtitle) {
    auto s = make();
    auto& v = build(s);
    EXPECT_EQ(v.windowTitle(), "Derodedo");
    addDocs(*s, 2);
    settle();
    EXPECT_EQ(v.windowTitle(), QString::fromStdString("Derodedo \u2014 " + s->sessionSubtitle()));
    EXPECT_FALSE(s->sessionSubtitle().empty());
}
