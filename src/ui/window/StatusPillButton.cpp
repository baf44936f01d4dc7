/*
 * A button that paints itself: text, a rounded outline, and a fill while held down. The enter and
 * leave events keep the hover flag, which sets the text colour and the outline's opacity, while
 * the base class tracks the press and emits the click that runs the action. The same rounded shape
 * serves for painting and for hit testing.
 */
#include "ui/window/StatusPillButton.h"

#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QPainter>
#include <QPainterPath>

namespace derodedo::ui {

namespace {

constexpr int kPadH = 5, kPadV = 1;
constexpr double kRadius = 4;

QFont pillFont() {
    QFont f = textFont(TextStyle::caption);
    f.setWeight(QFont::DemiBold);
    return f;
}

// The platform's secondary colour: the palette's dimmed text.
QColor secondaryAt(const QWidget* w, double opacity) {
    // Scales the colour's own alpha rather than replacing it: a palette colour at 0.5 asked for at
    // 0.8 comes out at 0.4.
    QColor c = paletteOf(w).secondary;
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QPainterPath pill(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, kRadius, kRadius);
    return path;
}

}  // namespace

StatusPillButton::StatusPillButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setText(title);
    setFont(pillFont());
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    QObject::connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    QObject::connect(this, &QAbstractButton::released, this, [this] { update(); });
}

// A text 18 wide and 14 high gives a pill of 28 by 16.
QSize StatusPillButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * kPadH, fm.height() + 2 * kPadV};
}

// Tests the rounded shape, so a click in the cut-off corners, such as at (0, 0), does not count.
bool StatusPillButton::hitButton(const QPoint& pos) const { return pill(QRectF(rect())).contains(QPointF(pos)); }

void StatusPillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    // Filled first, so that the text and the outline lie on top.
    if (isDown()) p.fillPath(pill(r), secondaryAt(this, pressFillOpacity()));
    p.setPen(hover_ ? bodyText(this) : dimText(this));
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
    // Stroked inside its edge: the path is inset by half the line.
    const double half = 0.75 / 2;
    QPen pen(secondaryAt(this, outlineOpacity()), 0.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(pill(r.adjusted(half, half, -half, -half)), pen);
}

void StatusPillButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void StatusPillButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

}  // namespace derodedo::ui
