/*
 * Paints a small rounded chip by hand and turns a left-button hold on it into a temporary change
 * of the state's showCleaned flag. A press inside the rounded shape parks the flag in beforeHeld
 * and clears it; the release, or hiding the widget mid-hold, puts it back. beforeHeld sits in the
 * shared state and decides how the chip is painted, while pressing_ is this widget's own note that
 * it took a press and owes a release. sizeHint and paintEvent walk the same paddings and fonts, so
 * they must change together.
 */
#include "ui/window/BeforeChip.h"

#include "app/state/AppState.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace derodedo::ui {

namespace {

constexpr int kPadH = 7, kPadV = 2, kSpacing = 5;
constexpr double kIcon = 11;  // the 9-point symbol's box

QFont titleFont() {
    QFont f = textFont(TextStyle::caption);
    f.setWeight(QFont::Medium);
    return f;
}

QFont keyFont() {
    QFont f = textFont(TextStyle::caption2);
    f.setFamily("monospace");
    f.setStyleHint(QFont::Monospace);
    return f;
}

}  // namespace

BeforeChip::BeforeChip(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
    setObjectName("beforeChip");
    tip(this, "Hold to see the scan as it was before the repair. P leaves it on.");
    setAccessibleName(localized("Before"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BeforeChip::press(AppState& s) {
    // Keeps the first saved view. With showCleaned true, a second pass would save the false set by
    // the first one, and the release would then leave the scan on.
    if (s.beforeHeld.get()) return;
    s.beforeHeld = std::optional<bool>(s.showCleaned.get());
    s.showCleaned = false;
}

void BeforeChip::release(AppState& s) {
    // Without a hold showCleaned stays as it is. A saved false is still a hold: the optional tells
    // whether one runs, the bool inside which view returns.
    if (const auto saved = s.beforeHeld.get()) s.showCleaned = *saved;
    s.beforeHeld = std::nullopt;
}

bool BeforeChip::held() const { return state_->beforeHeld.get().has_value(); }

QSize BeforeChip::sizeHint() const {
    const QFontMetrics title(titleFont()), key(keyFont());
    // The fixed part is 7 * 2 + 11 + 5 + 5 = 35; the widths of the two texts come on top.
    const int w = kPadH * 2 + int(kIcon) + kSpacing + title.horizontalAdvance(localized("Before")) + kSpacing +
                  key.horizontalAdvance("P");
    const int h = kPadV * 2 + std::max(title.height(), key.height());
    return {w, h};
}

void BeforeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette pal = paletteOf(this);
    const bool on = held();
    QColor fill = on ? pal.accent : pal.text;
    fill.setAlphaF(on ? 0.9f : 0.06f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(shape, fill);

    const QColor fg = on ? QColor(Qt::white) : dimText(this);
    double x = kPadH;
    const QPixmap icon = symbolPixmap(on ? "eye" : "eye.slash", QSizeF(kIcon, kIcon), fg, devicePixelRatioF());
    // An icon that could not be made is skipped, but x still moves past its box, so the texts stay
    // where sizeHint counted them.
    if (!icon.isNull()) p.drawPixmap(QPointF(x, (height() - kIcon) / 2), icon);
    x += kIcon + kSpacing;
    p.setPen(fg);
    p.setFont(titleFont());
    const QString title = localized("Before");
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    x += QFontMetrics(titleFont()).horizontalAdvance(title) + kSpacing;
    p.setPen(dimText(this));
    p.setFont(keyFont());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, "P");
}

void BeforeChip::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // Only the rounded shape takes the press.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    if (!shape.contains(e->position())) return QWidget::mousePressEvent(e);
    pressing_ = true;
    press(*state_);
    update();
}

void BeforeChip::mouseMoveEvent(QMouseEvent* e) {
    // Moving while held, on or off the chip, changes nothing.
    if (pressing_) press(*state_);
    QWidget::mouseMoveEvent(e);
}

void BeforeChip::mouseReleaseEvent(QMouseEvent* e) {
    // Another button let go during the hold is passed on and the hold goes on.
    if (e->button() != Qt::LeftButton || !pressing_) return QWidget::mouseReleaseEvent(e);
    pressing_ = false;
    release(*state_);
    update();
}

void BeforeChip::hideEvent(QHideEvent* e) {
    // A chip taken away mid-hold (its image lost the repair, another image
    // came up) gets no release: end the hold here, or the scan would stay
    // on with the hold still marked.
    if (pressing_) {
        pressing_ = false;
        release(*state_);
    }
    QWidget::hideEvent(e);
}

}  // namespace derodedo::ui
