// The filmstrip divider: the size a drag gives, and drags of the real
// widget on each edge.

#include "SheetsFixture.h"

#include "ui/window/FilmstripDivider.h"

#include <QMouseEvent>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

TEST(DividerRule, SizeFollowsTheDragClampedAndRoundedHalvesAway) {
    struct Case {
        double start, translation, sign, size;
    };
    const Case cases[] = {
        {120, 30.4, 1, 150},     // left edge, to the right
        {120, 30.5, 1, 151},     // the half goes up
        {120, -30.5, -1, 151},   // right edge: dragging left grows
        {120, 20, -1, 100},      // right edge: dragging right shrinks
        {120, 1000, 1, 300},     // stops at the top of the range
        {120, -1000, 1, 92},     // and at the bottom
        {150.4, 0, 1, 150},      // a press alone settles a fraction
        {40, 0, 1, 92},          // and a size outside the range
        {300, -0.5, 1, 300},     // 299.5 rounds back up
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FilmstripDivider::dragged(c.start, c.translation, c.sign), c.size)
            << c.start << " + " << c.sign << " × " << c.translation;
}

class DividerTest : public WindowTest {
protected:
    void send(QWidget* w, QEvent::Type type, QPointF global) {
        const QPointF local = w->mapFromGlobal(global);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, local, global, button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
};

TEST_F(DividerTest, DragOnTheLeftEdgeFollowsThePointerAndStopsAtTheEnds) {
    auto s = make();
    s->filmstripSize = 120;
    QWidget window;
    window.resize(300, 200);
    ui::FilmstripDivider divider(s, Qt::Horizontal, 1, &window);
    divider.setGeometry(120, 0, ui::FilmstripDivider::thickness, 200);
    window.show();
    EXPECT_EQ(divider.width(), 7);
    EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);

    int writes = 0;
    Subscription counted = s->filmstripSize.sink([&](const double&) { ++writes; });
    const QPointF at = divider.mapToGlobal(QPointF(3, 100));
    send(&divider, QEvent::MouseButtonPress, at);
    EXPECT_EQ(writes, 0) << "a press on a whole size inside the range writes nothing";
    EXPECT_TRUE(divider.dragging());
    send(&divider, QEvent::MouseMove, at + QPointF(30, 0));
    EXPECT_EQ(s->filmstripSize.get(), 150);
    // The divider moves with the strip; the distance is still from the press.
    divider.move(150, 0);
    send(&divider, QEvent::MouseMove, at + QPointF(31, 40));
    EXPECT_EQ(s->filmstripSize.get(), 151);
    send(&divider, QEvent::MouseMove, at + QPointF(900, 0));
    EXPECT_EQ(s->filmstripSize.get(), 300);
    send(&divider, QEvent::MouseMove, at + QPointF(100, 0));
    EXPECT_EQ(s->filmstripSize.get(), 220) << "back inside the range it resizes at once";
    send(&divider, QEvent::MouseButtonRelease, at + QPointF(100, 0));
    EXPECT_FALSE(divider.dragging());

    // The next drag starts from where this one left the size.
    send(&divider, QEvent::MouseButtonPress, at);
    send(&divider, QEvent::MouseMove, at + QPointF(-10, 0));
    EXPECT_EQ(s->filmstripSize.get(), 210);
    send(&divider, QEvent::MouseButtonRelease, at + QPointF(-10, 0));
    EXPECT_EQ(s->settings().real("filmstripSize"), 210.0) << "kept for the next launch";
}

TEST_F(DividerTest, BottomAndTopEdgesFollowVerticalMovementOnly) {
    auto s = make();
    s->filmstripSize = 120;
    QWidget window;
    window.resize(300, 300);
    ui::FilmstripDivider bottom(s, Qt::Vertical, -1, &window);
    bottom.setGeometry(0, 180, 300, ui::FilmstripDivider::thickness);
    window.show();
    EXPECT_EQ(bottom.height(), 7);
    EXPECT_EQ(bottom.cursor().shape(), Qt::SizeVerCursor);
    const QPointF at = bottom.mapToGlobal(QPointF(150, 3));
    send(&bottom, QEvent::MouseButtonPress, at);
    send(&bottom, QEvent::MouseMove, at + QPointF(80, 0));
    EXPECT_EQ(s->filmstripSize.get(), 120);
    send(&bottom, QEvent::MouseMove, at + QPointF(80, -25));
    EXPECT_EQ(s->filmstripSize.get(), 145) << "a strip at the bottom grows upwards";
    send(&bottom, QEvent::MouseButtonRelease, at + QPointF(80, -25));

    // A size that is not a whole point is settled by a press alone.
    s->filmstripSize = 133.6;
    ui::FilmstripDivider top(s, Qt::Vertical, 1, &window);
    top.setGeometry(0, 40, 300, ui::FilmstripDivider::thickness);
    top.show();
    const QPointF t = top.mapToGlobal(QPointF(10, 3));
    send(&top, QEvent::MouseButtonPress, t);
    EXPECT_EQ(s->filmstripSize.get(), 134);
    send(&top, QEvent::MouseButtonRelease, t);
}

}  // namespace
