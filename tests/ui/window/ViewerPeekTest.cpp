// Hidden panels on real widgets with the delays turned by hand: a tab
// opens its panel only after resting 0.3 s with no button held; the panel
// closes 0.35 s after the pointer leaves it (not while typing), or when the
// pointer poll finds it outside twice; a mode switch closes everything.

#include "ViewerFixture.h"

#include "ui/inspector/InspectorView.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/HiddenPanels.h"

#include <QEnterEvent>

using namespace derodedo;
using namespace derodedo::testing;
using namespace derodedo::ui;

namespace {

class ViewerPeekTest : public ViewerTest {
protected:
    void hover(QWidget* w, bool enter) {
        if (enter) {
            QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
            QCoreApplication::sendEvent(w, &e);
        } else {
            QEvent e(QEvent::Leave);
            QCoreApplication::sendEvent(w, &e);
        }
    }
    void wait(double seconds) {
        loop.advance(seconds);
        QCoreApplication::processEvents();
    }
    HiddenPanels& peek() { return *view->peek(); }
    void openBy(PeekEdge edge) {
        hover(peek().tab(edge), true);
        wait(0.31);
        hover(peek().tab(edge), false);
        ASSERT_EQ(peek().peekEdge(), std::optional<PeekEdge>(edge));
        hover(peek().panel(), true);
    }
    void pointAt(QPoint inView) { pointer = view->mapToGlobal(inView); }
};

}  // namespace

TEST_F(ViewerPeekTest, TabOpensAfterRestingWithNoButtonHeld) {
    auto s = make();
    addDocs(*s, 3);
    s->panelsHidden = true;
    build(s);
    ASSERT_TRUE(peek().present());
    EXPECT_TRUE(peek().tab(PeekEdge::leading)->isVisible());
    EXPECT_TRUE(peek().tab(PeekEdge::trailing)->isVisible());
    EXPECT_TRUE(peek().tab(PeekEdge::top)->isHidden());

    // Entered and left within 0.3 s: nothing opens.
    hover(peek().tab(PeekEdge::leading), true);
    wait(0.2);
    hover(peek().tab(PeekEdge::leading), false);
    wait(0.5);
    EXPECT_FALSE(peek().peekEdge());

    // A button held on entering, or when the check fires: nothing opens.
    buttons = true;
    hover(peek().tab(PeekEdge::leading), true);
    EXPECT_FALSE(peek().peekPending());
    wait(0.5);
    EXPECT_FALSE(peek().peekEdge());
    buttons = false;
    hover(peek().tab(PeekEdge::leading), true);
    EXPECT_EQ(peek().peekPending(), std::optional<PeekEdge>(PeekEdge::leading));
    buttons = true;
    wait(0.5);
    EXPECT_FALSE(peek().peekEdge());
    buttons = false;

    // Resting: the strip slides in along the left edge.
    hover(peek().tab(PeekEdge::leading), false);
    openBy(PeekEdge::leading);
    QWidget* panel = peek().panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->x(), 0);
    EXPECT_EQ(panel->height(), view->innerBody()->height());
    EXPECT_TRUE(panel->findChild<FilmstripView*>());
    EXPECT_FALSE(panel->findChild<InspectorView*>());
    EXPECT_FALSE(peek().peekFrame().isNull());
}

TEST_F(ViewerPeekTest, PanelClosesAfterLeavingUnlessTypingOrComingBack) {
    auto s = make();
    addDocs(*s, 3);
    s->panelsHidden = true;
    s->filmstripPosition = FilmstripPosition::right;
    build(s);
    EXPECT_TRUE(peek().tab(PeekEdge::leading)->isHidden());
    pointAt({view->width() - 20, 200});
    openBy(PeekEdge::trailing);
    // Strip on the right: the inspector, and the filmstrip to its right.
    QWidget* panel = peek().panel();
    auto* insp = panel->findChild<InspectorView*>();
    auto* strip = panel->findChild<FilmstripView*>();
    ASSERT_TRUE(insp && strip);
    EXPECT_LT(insp->x(), strip->x());
    EXPECT_EQ(panel->geometry().right(), view->innerBody()->width() - 1);

    // Left and back within 0.35 s: still open.
    hover(panel, false);
    wait(0.2);
    hover(panel, true);
    wait(0.5);
    EXPECT_EQ(peek().peekEdge(), std::optional<PeekEdge>(PeekEdge::trailing));

    // Left while a field is being edited: stays.
    typing = true;
    pointAt({10, 10});
    hover(panel, false);
    wait(1.0);
    EXPECT_TRUE(peek().peekEdge());

    // Left for good.
    typing = false;
    hover(panel, true);
    hover(panel, false);
    wait(0.36);
    EXPECT_FALSE(peek().peekEdge());
}

TEST_F(ViewerPeekTest, PointerPollClosesWhenTheLeaveEventNeverCame) {
    auto s = make();
    addDocs(*s, 3);
    s->panelsHidden = true;
    build(s);
    pointAt({30, 300});
    openBy(PeekEdge::leading);
    const QRect frame = peek().peekFrame();
    // Eight points beyond the panel's edge still counts as inside.
    pointAt({frame.right() + 1 + 8, 300});
    wait(1.0);
    EXPECT_TRUE(peek().peekEdge());
    // A held button or typing keeps it too.
    pointAt({frame.right() + 200, 300});
    buttons = true;
    wait(1.0);
    EXPECT_TRUE(peek().peekEdge());
    buttons = false;
    // Two checks outside: closed within about 0.4 s.
    wait(0.2);
    EXPECT_TRUE(peek().peekEdge());
    wait(0.21);
    EXPECT_FALSE(peek().peekEdge());
}

TEST_F(ViewerPeekTest, ModeSwitchAndGridRemoveTabsAndPanel) {
    auto s = make();
    auto docs = addDocs(*s, 3);
    s->select(docs[0]->id);
    s->panelsHidden = true;
    build(s);
    pointAt({30, 300});
    openBy(PeekEdge::leading);
    s->panelsHidden = false;
    settle();
    EXPECT_FALSE(peek().peekEdge());
    EXPECT_FALSE(peek().panel());
    EXPECT_TRUE(peek().tab(PeekEdge::leading)->isHidden());
    s->panelsHidden = true;
    settle();
    EXPECT_TRUE(peek().tab(PeekEdge::leading)->isVisible());
    EXPECT_FALSE(peek().panel());

    // A pending open does not survive the switch either.
    hover(peek().tab(PeekEdge::leading), true);
    s->panelsHidden = false;
    settle();
    s->panelsHidden = true;
    settle();
    wait(0.5);
    EXPECT_FALSE(peek().peekEdge());

    s->gridMode = true;
    settle();
    EXPECT_FALSE(peek().present());
    EXPECT_TRUE(peek().tab(PeekEdge::trailing)->isHidden());
    EXPECT_TRUE(peek().notice()->isHidden());
}
