#pragma once
// An indeterminate circular progress indicator: twelve spokes whose
// brightness runs round once a second. Qt has none; the main window's status
// bar shares this one. It animates only while shown and running.

#include <QTimer>
#include <QWidget>

namespace derodedo::ui {

class CircularSpinner final : public QWidget {
public:
    explicit CircularSpinner(QWidget* parent = nullptr, int diameter = 12);

    void setRunning(bool running);
    bool running() const { return running_; }
    bool animating() const { return timer_.isActive(); }
    int step() const { return step_; }

    QSize sizeHint() const override { return QSize(diameter_, diameter_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void follow();
    QTimer timer_;
    int diameter_;
    int step_ = 0;
    bool running_ = true;
};

}  // namespace derodedo::ui
