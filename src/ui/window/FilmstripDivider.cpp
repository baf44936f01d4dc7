/*
 * Draws a hairline and turns a left-button drag on it into AppState's filmstripSize. A press
 * stores the starting size and position, and press, move and release each pass through follow(),
 * which works out the size from those two.
 */
#include "ui/window/FilmstripDivider.h"

#include "app/state/AppState.h"
#include "ui/theme/Palette.h"
#include "ui/theme/ThemeStore.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace derodedo::ui {

// The sign tells which drag direction enlarges the strip; it is reduced to -1 or 1, with 0 taken
// as 1.
FilmstripDivider::FilmstripDivider(std::shared_ptr<AppState> state, Qt::Orientation axis, double sign, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), axis_(axis), sign_(sign < 0 ? -1.0 : 1.0) {
    if (axis_ == Qt::Horizontal) {
        setFixedWidth(thickness);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        setCursor(Qt::SizeHorCursor);
    } else {
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::SizeVerCursor);
    }
}

FilmstripDivider::~FilmstripDivider() = default;

// Clamps, then rounds to a whole point: start 120, translation 10.4 and sign -1 give 109.6, so 110
// if the range allows it.
double FilmstripDivider::dragged(double start, double translation, double sign) {
    const double n = std::clamp(start + sign * translation, LayoutFacet::filmstripMin, LayoutFacet::filmstripMax);
    return std::round(n);
}

void FilmstripDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Palette pal = paletteOf(this);
    if (axis_ == Qt::Horizontal)
        p.fillRect(QRect(width() / 2, 0, 1, height()), pal.hairline);
    else
        p.fillRect(QRect(0, height() / 2, width(), 1), pal.hairline);
}

void FilmstripDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A press is the drag's first step: it records the size and settles a
    // size that is not a whole point or lies outside the range.
    startSize_ = state_->filmstripSize.get();
    // Global, because the divider itself moves as the size changes and local positions would move
    // with it.
    pressAt_ = event->globalPosition();
    follow(pressAt_);
    event->accept();
}

void FilmstripDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!startSize_) return QWidget::mouseMoveEvent(event);
    follow(event->globalPosition());
    event->accept();
}

void FilmstripDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (!startSize_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    follow(event->globalPosition());
    startSize_.reset();
    event->accept();
}

void FilmstripDivider::follow(const QPointF& globalPos) {
    // Measured from the press, not the last move, so rounding does not add up.
    const QPointF moved = globalPos - pressAt_;
    const double t = axis_ == Qt::Horizontal ? moved.x() : moved.y();
    const double n = dragged(*startSize_, t, sign_);
    // Writes only a real change, sparing the state needless updates.
    if (n != state_->filmstripSize.get()) state_->filmstripSize = n;
}

}  // namespace derodedo::ui
