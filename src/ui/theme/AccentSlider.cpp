/*
 * Turns pointer movement into a value within a range and paints it as track, fill and knob. Press
 * and move events go to moved(), which takes either the place under the pointer or the travel from
 * an anchor and passes the result to write(). That opens the edit if none is open, stores through
 * setValue() and emits valueWritten; release closes the edit through ended(). The value is read
 * through value() at each use, so a binding stays the one source.
 */
#include "ui/theme/AccentSlider.h"

#include "ui/theme/ThemeStore.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace derodedo {

AccentSlider::AccentSlider(Range range, std::optional<double> neutral, std::optional<double> step, QWidget* parent)
    : QWidget(parent), range_(range), neutral_(neutral), step_(step), own_(range.lo) {
    setFixedHeight(int(knob));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

double AccentSlider::value() const { return read_ ? read_() : own_; }

void AccentSlider::setValue(double v) {
    if (write_)
        write_(v);
    else
        own_ = v;
    update();
}

void AccentSlider::bind(std::function<double()> read, std::function<void(double)> write) {
    read_ = std::move(read);
    write_ = std::move(write);
    update();
}

QSize AccentSlider::sizeHint() const { return {120, int(knob)}; }
QSize AccentSlider::minimumSizeHint() const { return {int(knob), int(knob)}; }

// The floor of 1 keeps the divisions in valueAt() and moved() defined when the control is no wider
// than its knob.
double AccentSlider::usable() const {
    const double u = width() - knob;
    return u <= 1 ? 1 : u;
}

double AccentSlider::frac(double v) const {
    const double span = range_.hi - range_.lo;
    // Callers never pass an empty range; draw it as empty rather than divide by zero.
    if (!(span > 0)) return 0;
    return std::clamp((v - range_.lo) / span, 0.0, 1.0);
}

double AccentSlider::valueAt(double px) const {
    const double u = usable();
    const double x = std::clamp(px - knob / 2, 0.0, u);
    double t = range_.lo + (range_.hi - range_.lo) * x / u;
    // The grid counts from zero, not from the low end; std::round takes
    // halves away from zero.
    if (step_ && *step_ > 0) t = *step_ * std::round(t / *step_);
    // Rounding can leave the range: with lo 0.1 and step 0.25, 0.1 rounds to 0 and is brought back
    // to 0.1, so an end may lie off the grid.
    return std::clamp(t, range_.lo, std::max(range_.lo, range_.hi));
}

void AccentSlider::write(double t) {
    if (!editing_) {
        editing_ = true;
        // Runs before the store, so the listener can still read the old value.
        if (onEditing_) onEditing_(true);
    }
    setValue(t);
    Q_EMIT valueWritten(t);
}

void AccentSlider::moved(double x, bool fine) {
    // `from` is the previous pointer place; anchoring there makes the travel of this very event
    // count.
    const double from = std::exchange(lastX_, x);
    if (!fine && !anchor_) return write(valueAt(x));
    // Each change of pace starts again from where the value stands, so the
    // knob never leaps when Shift is pressed or let go mid-drag.
    if (!anchor_ || anchor_->fine != fine) anchor_ = Anchor{from, value(), fine};
    // Measured from the anchor, not from the last write, so travel too small for one step adds up
    // instead of being rounded away. Over a range of 0 to 1 with 100 usable, 10 of fine travel
    // adds 0.01.
    const double span = range_.hi - range_.lo;
    double t = anchor_->value + (x - anchor_->x) * span / usable() * (fine ? fineRate : 1.0);
    if (step_ && *step_ > 0) t = *step_ * std::round(t / *step_);
    t = std::clamp(t, range_.lo, std::max(range_.lo, range_.hi));
    // A press alone writes nothing: the value stays until the pointer moves.
    if (!editing_ && x == anchor_->x) return;
    write(t);
}

void AccentSlider::ended() {
    anchor_.reset();
    if (!editing_) return;
    editing_ = false;
    if (onEditing_) onEditing_(false);
}

void AccentSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    anchor_.reset();
    // Makes `from` equal `x` in moved(), which is how a Shift press is known not to have
    // travelled.
    lastX_ = e->position().x();
    moved(lastX_, e->modifiers() & Qt::ShiftModifier);
}

void AccentSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(e);
    moved(e->position().x(), e->modifiers() & Qt::ShiftModifier);
}

void AccentSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    ended();
}

void AccentSlider::paintEvent(QPaintEvent*) {
    const Palette pal = paletteOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);

    const double u = usable();
    const double cy = height() / 2.0;
    auto capsule = [&](double x, double w, const QColor& c) {
        QPainterPath path;
        path.addRoundedRect(QRectF(x, cy - track / 2, w, track), track / 2, track / 2);
        p.fillPath(path, c);
    };

    capsule(0, width(), pal.hairline);
    const double f = frac(value());
    if (!neutral_) {
        capsule(0, u * f + knob / 2, pal.accent);
    } else {
        const double nf = frac(*neutral_);
        QColor tick = pal.mark;
        tick.setAlphaF(tick.alphaF() * 0.9f);
        p.fillRect(QRectF(u * nf + knob / 2 - 0.5, cy - (track + 4) / 2, 1, track + 4), tick);
        // The fill runs between the two knob centres, whichever is lower first, and stays 1 wide
        // when the value sits on the neutral.
        capsule(u * std::min(f, nf) + knob / 2, std::max(std::abs(u * (f - nf)), 1.0), pal.accent);
    }
    p.setBrush(pal.accent);
    p.drawEllipse(QRectF(u * f, cy - knob / 2, knob, knob));
}

}  // namespace derodedo
