#pragma once
// The small outlined pill of status lines, for short titles such as "1:1":
// it lights up under the pointer and darkens while pressed. The status bar
// uses it, and so does the shell's own full-screen mode.

#include <QAbstractButton>

#include <functional>

namespace derodedo::ui {

class StatusPillButton final : public QAbstractButton {
    Q_OBJECT
public:
    // `title` is shown as given (not looked up for translation).
    StatusPillButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool hover() const { return hover_; }
    // The outline's opacity now: 0.8 under the pointer, else 0.45.
    double outlineOpacity() const { return hover_ ? 0.8 : 0.45; }
    // The pressed fill's opacity: 0.25 while held down, else none.
    double pressFillOpacity() const { return isDown() ? 0.25 : 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    std::function<void()> action_;
    bool hover_ = false;
};

}  // namespace derodedo::ui
