#pragma once
// A thin slider in the palette's colours: a hairline track, an accent fill
// from the leading edge (or from a neutral value, marked by a tick) to a
// round knob. A drag (a plain click counts as one) writes every movement,
// clamped to the range and, with a step, rounded to the step's grid counted
// from zero. Shift held during a drag moves the value at a tenth of the
// pointer's pace from where it stands (a press with Shift does not jump to
// the pointer), for fine settings on a short track. No keyboard control, no
// reset gesture.

#include <QWidget>

#include <functional>
#include <optional>

namespace derodedo {

// The values at a slider's two ends; hi above lo.
struct SliderRange {
    double lo = 0;
    double hi = 1;
};

class AccentSlider final : public QWidget {
    Q_OBJECT
public:
    using Range = SliderRange;
    static constexpr double knob = 12;  // knob diameter and the control's height
    static constexpr double track = 4;  // track thickness
    static constexpr double fineRate = 0.1;  // a Shift drag's pace against the pointer's

    explicit AccentSlider(Range range = SliderRange{}, std::optional<double> neutral = {},
                          std::optional<double> step = {}, QWidget* parent = nullptr);

    // The value shown. With a binding, read through it; setValue() then
    // writes through it too.
    double value() const;
    void setValue(double value);
    // Reads and writes another's value (a state field) in place of the
    // slider's own.
    void bind(std::function<double()> read, std::function<void(double)> write);

    // Told true once before the first write of a drag and false once when
    // it ends.
    void setOnEditing(std::function<void(bool)> onEditing) { onEditing_ = std::move(onEditing); }
    bool editing() const { return editing_; }

    Range range() const { return range_; }
    std::optional<double> neutral() const { return neutral_; }
    std::optional<double> step() const { return step_; }

    // The value a pointer at `x` (the control's own coordinates) writes.
    double valueAt(double x) const;
    // Width left for the knob to travel: the control's width less the knob,
    // never below 1.
    double usable() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Every write of a drag, after the value took it.
    void valueWritten(double value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void moved(double x, bool fine);
    void write(double t);
    void ended();
    double frac(double v) const;

    Range range_;
    std::optional<double> neutral_;
    std::optional<double> step_;
    double own_ = 0;
    std::function<double()> read_;
    std::function<void(double)> write_;
    std::function<void(bool)> onEditing_;
    bool editing_ = false;
    // A drag goes relative from the first fine movement on: the value then
    // follows the pointer's travel from this anchor, not its place.
    struct Anchor {
        double x = 0, value = 0;
        bool fine = false;
    };
    std::optional<Anchor> anchor_;
    double lastX_ = 0;
};

}  // namespace derodedo
