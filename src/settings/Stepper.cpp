/*
 * Holds a number within two ends and passes user input, from either arrow or the keyboard, through
 * step(), the one place that emits stepped. setValue() changes the same number silently, so a slot
 * may call it without starting a loop.
 */
#include "settings/Stepper.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace derodedo::settings {

namespace {

QToolButton* arrow(Qt::ArrowType type, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setArrowType(type);
    // Holding an arrow repeats clicked, and so the step.
    b->setAutoRepeat(true);
    b->setFixedSize(15, 11);
    // The stepper as a whole takes the focus; the arrows are for the mouse.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

// Ends given in the wrong order collapse onto the minimum: 5 and 2 become 5 to 5, with both arrows
// disabled.
Stepper::Stepper(int minimum, int maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(std::max(minimum, maximum)), value_(minimum) {
    setObjectName("Stepper");
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    up_ = arrow(Qt::UpArrow, this);
    down_ = arrow(Qt::DownArrow, this);
    column->addWidget(up_);
    column->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshArrows();
}

void Stepper::setValue(int value) {
    value_ = std::clamp(value, minimum_, maximum_);
    refreshArrows();
}

void Stepper::step(int by) {
    const int next = std::clamp(value_ + by, minimum_, maximum_);
    // Up at the maximum lands here: the number stays and no signal goes out.
    if (next == value_) return;
    value_ = next;
    refreshArrows();
    Q_EMIT stepped(value_);
}

void Stepper::refreshArrows() {
    up_->setEnabled(value_ < maximum_);
    down_->setEnabled(value_ > minimum_);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up: step(+1); return;
        case Qt::Key_Down: step(-1); return;
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace derodedo::settings
