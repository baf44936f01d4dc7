// The slider on the real widget: pointer positions to written values,
// steps counted from zero, clamping at both ends, and one editing pair per
// drag.

#include "ui/theme/AccentSlider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace derodedo;

namespace {

struct Recorder {
    std::vector<double> writes;
    std::vector<bool> editing;
    void attach(AccentSlider& s) {
        QObject::connect(&s, &AccentSlider::valueWritten, [this](double v) { writes.push_back(v); });
        s.setOnEditing([this](bool on) { editing.push_back(on); });
    }
};

// A slider 212 wide: 200 of knob travel.
std::unique_ptr<AccentSlider> slider(AccentSlider::Range r, std::optional<double> neutral = {},
                                     std::optional<double> step = {}) {
    auto s = std::make_unique<AccentSlider>(r, neutral, step);
    s->resize(212, 12);
    s->show();
    return s;
}

QPoint at(double x) { return QPoint(int(std::lround(x)), 6); }

}  // namespace

TEST(AccentSliderTest, PointerPositionsWriteTheirValues) {
    struct Case {
        AccentSlider::Range range;
        std::optional<double> step;
        double x;  // pointer x
        double expected;
    };
    const Case cases[] = {
        {{0, 1}, {}, 6 + 50, 0.25},          // knob/2 + usable * 0.25
        {{0, 1}, {}, 6, 0},                  // the knob's centre at the leading end
        {{0, 1}, {}, 206, 1},
        {{-100, 100}, 1.0, 6 + 101, 1},      // 1.0 exactly on the grid
        {{-100, 100}, 1.0, -40, -100},       // past the leading end
        {{-100, 100}, 1.0, 400, 100},        // past the trailing end
        {{0.1, 1}, 0.3, 6, 0.1},             // 0.1/0.3 rounds to 0, clamped up to lo
        {{0.1, 1}, 0.3, 6 + 200 * (0.35 - 0.1) / 0.9, 0.3},  // the grid counts from 0, not from lo
        {{-1, 1}, 0.5, 6 + 200 * 0.375, -0.5},  // -0.25/0.5 = -0.5 rounds away from zero
    };
    for (const auto& c : cases) {
        auto s = slider(c.range, {}, c.step);
        Recorder r;
        r.attach(*s);
        QTest::mouseClick(s.get(), Qt::LeftButton, {}, at(c.x));
        ASSERT_EQ(r.writes.size(), 1u) << c.x;
        EXPECT_NEAR(r.writes[0], c.expected, 1e-9) << "x " << c.x << " range " << c.range.lo << "…" << c.range.hi;
        EXPECT_NEAR(s->value(), c.expected, 1e-9);
    }
}

TEST(AccentSliderTest, ADragWithAStepNeverWritesAFraction) {
    auto s = slider({-100, 100}, 0.0, 1.0);
    Recorder r;
    r.attach(*s);
    QTest::mousePress(s.get(), Qt::LeftButton, {}, at(100));
    for (int x = -20; x <= 240; x += 7) QTest::mouseMove(s.get(), at(x));
    QTest::mouseRelease(s.get(), Qt::LeftButton, {}, at(240));
    ASSERT_GT(r.writes.size(), 10u);
    for (double v : r.writes) {
        EXPECT_EQ(v, std::round(v));
        EXPECT_GE(v, -100);
        EXPECT_LE(v, 100);
    }
    EXPECT_EQ(r.writes.front(), std::round(-100 + 200 * 94 / 200.0));
    EXPECT_EQ(r.writes.back(), 100);
    EXPECT_EQ(r.editing, (std::vector<bool>{true, false}));
}

TEST(AccentSliderTest, AClickStartsAndEndsOneEdit) {
    auto s = slider({0, 1});
    std::vector<std::string> order;
    QObject::connect(s.get(), &AccentSlider::valueWritten, [&](double) { order.push_back("write"); });
    s->setOnEditing([&](bool on) { order.push_back(on ? "begin" : "end"); });
    QTest::mouseClick(s.get(), Qt::LeftButton, {}, at(106));
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "write", "end"}));
    EXPECT_FALSE(s->editing());
}

TEST(AccentSliderTest, ABindingIsReadAndWrittenInPlaceOfItsOwnValue) {
    double field = 0.75;
    auto s = slider({0, 1});
    s->bind([&] { return field; }, [&](double v) { field = v; });
    EXPECT_EQ(s->value(), 0.75);
    QTest::mouseClick(s.get(), Qt::LeftButton, {}, at(56));
    EXPECT_NEAR(field, 0.25, 1e-9);
}

TEST(AccentSliderTest, ANarrowControlStillDividesByOne) {
    auto s = std::make_unique<AccentSlider>(AccentSlider::Range{0, 10});
    s->resize(10, 12);
    EXPECT_EQ(s->usable(), 1);
    EXPECT_EQ(s->valueAt(6.5), 5);  // half of the one unit of travel
    EXPECT_EQ(s->valueAt(100), 10);
    // An empty range, which callers never pass, neither crashes nor writes outside it.
    AccentSlider empty(AccentSlider::Range{3, 3});
    empty.resize(100, 12);
    EXPECT_EQ(empty.valueAt(50), 3);
    empty.grab();
}

TEST(AccentSliderTest, ItIsAlwaysAsTallAsItsKnob) {
    auto s = slider({0, 1});
    EXPECT_EQ(s->height(), 12);
    EXPECT_EQ(s->sizeHint().height(), 12);
}

namespace {

// One pointer event with the modifiers a person holds; QTest's moves carry none.
void send(AccentSlider& s, QEvent::Type type, double x, Qt::KeyboardModifiers mods) {
    const QPointF local(x, 6);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, local, s.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  mods);
    QApplication::sendEvent(&s, &e);
}

}  // namespace

TEST(AccentSliderTest, AShiftDragMovesATenthOfThePointersWayFromWhereTheValueStands) {
    // Exposure's −5…5 on 200 px of travel: 20 px an EV plainly, 200 with Shift.
    double field = 1.0;
    auto s = slider({-5, 5}, 0.0);
    s->bind([&] { return field; }, [&](double v) { field = v; });
    Recorder r;
    r.attach(*s);
    // A press with Shift far from the knob leaves the value where it is.
    send(*s, QEvent::MouseButtonPress, 20, Qt::ShiftModifier);
    EXPECT_EQ(field, 1.0);
    EXPECT_TRUE(r.editing.empty());
    send(*s, QEvent::MouseMove, 60, Qt::ShiftModifier);  // 40 px: 0.2 EV
    EXPECT_NEAR(field, 1.2, 1e-9);
    // Letting Shift go mid-drag goes on at the plain pace from there: no leap to the pointer.
    send(*s, QEvent::MouseMove, 70, {});  // 10 px plain: 0.5 EV
    EXPECT_NEAR(field, 1.7, 1e-9);
    send(*s, QEvent::MouseMove, 80, Qt::ShiftModifier);  // 10 px fine: 0.05 EV
    EXPECT_NEAR(field, 1.75, 1e-9);
    send(*s, QEvent::MouseMove, 2000, Qt::ShiftModifier);  // clamped at the end
    EXPECT_EQ(field, 5.0);
    send(*s, QEvent::MouseButtonRelease, 2000, Qt::ShiftModifier);
    EXPECT_EQ(r.editing, (std::vector<bool>{true, false}));

    // The next plain press jumps to the pointer again.
    QTest::mouseClick(s.get(), Qt::LeftButton, {}, at(106));
    EXPECT_NEAR(field, 0.0, 1e-9);
}
