#pragma once
// The views of long work's progress, each observing the one progress model
// (never the state, which does not forward its changes): the bar with its
// percentage or prep clock, the repair's stage line, the live-heal row with
// its clock, queue and cancel, and the second-look chip. They only read the
// model. Animation runs only while a view is shown and animating: the sweep
// at the screen's frame rate, the clocks once a second.

#include "app/state/BusyProgress.h"
#include "ui/inspector/InspectorLogic.h"
#include "ui/inspector/InspectorWidgets.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace derodedo::ui {

class CircularSpinner;

// Seconds on a monotonic clock; tests pass their own.
using MonotonicClock = std::function<double()>;
MonotonicClock steadyClock();

// A 5-point capsule track with either a fill from the leading edge or the
// sweeping segment.
class SweepBar final : public QWidget {
public:
    explicit SweepBar(MonotonicClock clock = steadyClock(), QWidget* parent = nullptr);
    void setFill(double value);  // shows the fill; stops sweeping
    void setSweeping(bool sweeping);
    bool sweeping() const { return sweeping_; }
    double fill() const { return fill_; }
    bool animating() const { return timer_.isActive(); }
    QSize sizeHint() const override { return QSize(60, 5); }
    QSize minimumSizeHint() const override { return QSize(10, 5); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void follow();
    MonotonicClock clock_;
    QTimer timer_;
    double fill_ = 0;
    bool sweeping_ = false;
};

// "healing… 0:07" / "prep… 1:05": counts from the moment it last came on
// screen, redrawn once a second while shown.
class ElapsedClock final : public QLabel {
public:
    ElapsedClock(std::string prefix, MonotonicClock clock = steadyClock(), QWidget* parent = nullptr);
    void tick();
    bool animating() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    std::string prefix_;
    MonotonicClock clock_;
    QTimer timer_;
    double start_ = 0;
};

// The bar and its readout as two widgets the host lays out in its own row.
class BusyBar final : public QObject {
public:
    BusyBar(std::shared_ptr<BusyProgress> busy, BusyKind kind, QWidget* host, MonotonicClock clock = steadyClock());
    SweepBar* bar() const { return bar_; }
    QWidget* readout() const { return readout_; }
    QLabel* percent() const { return percent_; }
    ElapsedClock* prepClock() const { return prep_; }
    double value() const;
    void refresh();

private:
    std::shared_ptr<BusyProgress> busy_;
    BusyKind kind_;
    SweepBar* bar_;
    QWidget* readout_;
    QLabel* percent_;
    ElapsedClock* prep_;
    Subscription sub_;
};

class RepairStageLine final : public ElidedLabel {
public:
    explicit RepairStageLine(std::shared_ptr<BusyProgress> busy, QWidget* parent = nullptr);
    void refresh();

private:
    std::shared_ptr<BusyProgress> busy_;
    Subscription sub_;
};

class HealingRow final : public QWidget {
public:
    HealingRow(std::shared_ptr<BusyProgress> busy, std::function<void()> onCancel = {},
               MonotonicClock clock = steadyClock(), QWidget* parent = nullptr);
    void refresh();
    HealRowLogic::State state() const;
    SweepBar* bar() const { return bar_; }
    ElapsedClock* clock() const { return clock_; }
    QLabel* waiting() const { return waiting_; }
    QLabel* healed() const { return healed_; }
    QToolButton* cancel() const { return cancel_; }

private:
    std::shared_ptr<BusyProgress> busy_;
    std::function<void()> onCancel_;
    HealRowLogic logic_;
    QWidget* row_;
    SweepBar* bar_;
    ElapsedClock* clock_;
    QLabel* waiting_;
    QToolButton* cancel_;
    QLabel* healed_;
    Subscription sub_;
};

class SecondLookChip final : public QWidget {
public:
    explicit SecondLookChip(std::shared_ptr<BusyProgress> busy, QWidget* parent = nullptr);
    void refresh();
    CircularSpinner* spinner() const { return spinner_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<BusyProgress> busy_;
    CircularSpinner* spinner_;
    Subscription sub_;
};

}  // namespace derodedo::ui
