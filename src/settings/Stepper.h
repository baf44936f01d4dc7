#pragma once
// A stepper: two small arrows, one above the other, that move a whole number
// one step up or down between two ends; the arrow pointing past an end is
// disabled. The Up and Down keys step too while it has the focus. Its
// value is shown by a label of the caller's, not by the stepper.

#include <QWidget>

class QToolButton;

namespace derodedo::settings {

class Stepper final : public QWidget {
    Q_OBJECT
public:
    Stepper(int minimum, int maximum, QWidget* parent = nullptr);

    int value() const { return value_; }
    // Sets the value (held within the ends) without telling anyone.
    void setValue(int value);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

    QToolButton* upArrow() const { return up_; }
    QToolButton* downArrow() const { return down_; }

Q_SIGNALS:
    // The user moved the value (an arrow or a key); not sent by setValue.
    void stepped(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void step(int by);
    void refreshArrows();

    int minimum_, maximum_;
    int value_;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

}  // namespace derodedo::settings
