/*
 * Measures and paints the small widgets of the window's bars. For a button, contentSize() is the
 * common basis: sizeHint() builds the requested size from it, and paintEvent() centres the same
 * content in whatever size the layout grants. Text and tint colours are looked up from the theme
 * during painting instead of being stored. Setters that affect the measurement must call
 * updateGeometry(), while a change of colour needs only update().
 */
#include "ui/window/BarParts.h"

#include "ui/kit/Symbols.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace derodedo::ui {

BarButton::BarButton(QWidget* parent, bool returnKey) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setTextStyle(this, TextStyle::caption);
    if (returnKey)
        returnActivates(this, [this] {
            if (isEnabled()) click();
        });
}

void BarButton::setSymbol(const QString& name, double symbolSize) {
    symbol_ = name;
    symbolSize_ = symbolSize;
    updateGeometry();
    update();
}

void BarButton::setHighlight(std::optional<QColor> fill, double radius) {
    highlight_ = fill;
    radius_ = radius;
    update();
}

// The gap of 3 counts only when both parts are present: a symbol of 15 beside a text 20 wide gives
// 38. The height is that of the taller part.
QSize BarButton::contentSize() const {
    const QFontMetrics fm(font());
    int w = 0, h = 0;
    if (!symbol_.isEmpty()) {
        w += int(std::ceil(symbolSize_));
        h = std::max(h, int(std::ceil(symbolSize_)));
    }
    if (!text().isEmpty()) {
        if (w > 0) w += 3;
        w += fm.horizontalAdvance(text());
        h = std::max(h, fm.height());
    }
    return {w, h};
}

QSize BarButton::sizeHint() const {
    const QSize c = contentSize();
    QSize s(c.width() + 2 * padH_, c.height() + 2 * padV_);
    // Each axis is decided separately, so a face of 26 by 0 fixes the width and leaves the height
    // to content and padding.
    if (face_.width() > 0) s.setWidth(face_.width());
    if (face_.height() > 0) s.setHeight(face_.height());
    return s;
}

QColor BarButton::foreground() const {
    // A colour of the button's own wins over the primary flag, and the dim colour is the fallback.
    // Disabled is tested before pressed, so a disabled button is never lightened.
    QColor c = fg_ ? *fg_ : primary_ ? bodyText(this) : dimText(this);
    if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.4);
    else if (isDown()) c = c.lighter(140);
    return c;
}

void BarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (highlight_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(path, *highlight_);
    }
    const QColor fg = foreground();
    const QSize c = contentSize();
    double x = (width() - c.width()) / 2.0;
    if (!symbol_.isEmpty()) {
        const QPixmap px = symbolPixmap(symbol_, QSizeF(symbolSize_, symbolSize_), fg, devicePixelRatioF());
        const double y = (height() - symbolSize_) / 2.0;
        if (!px.isNull()) p.drawPixmap(QPointF(x, y), px);
        // Must advance by the same rounded width and gap that contentSize() counted, or the text
        // would sit off centre.
        x += std::ceil(symbolSize_) + 3;
    }
    if (!text().isEmpty()) {
        p.setPen(fg);
        p.setFont(font());
        // The top moves down while the height stays full, so the vertically centred text shifts by
        // exactly drop_.
        const QRectF r(x, drop_, width() - x, height());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
    if (hasFocus()) drawFocusRing(p, QRectF(rect()).adjusted(2, 2, -2, -2), paletteOf(this));
}

BarDivider::BarDivider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(1, height); }

void BarDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), paletteOf(this).hairline);
}

Capsule::Capsule(QWidget* parent) : QWidget(parent) {}

void Capsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = height() / 2.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, quaternaryTint(this));
}

QColor quaternaryTint(const QWidget* widget) {
    QColor c = bodyText(widget);
    c.setAlphaF(0.1f);
    return c;
}

}  // namespace derodedo::ui
