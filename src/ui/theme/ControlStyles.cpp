/*
 * Draws push buttons, checkboxes, pop-up badges and focus rings in the palette's look on top of
 * Qt's Fusion style. The free functions mark widgets with dynamic properties, and the style reads
 * those marks whenever it measures or draws, handing everything else to QProxyStyle.
 * buttonVoiceOf() and checkboxVoiceOf() decide which look applies, from the widget's own mark or
 * from its ancestors up to the window; measuring, drawing and key handling ask the same functions
 * and so agree. installTheme() puts the style on the application.
 */
#include "ui/theme/ControlStyles.h"

#include "ui/theme/WrapCheckBox.h"

#include "ui/kit/Symbols.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace derodedo {

namespace {

// Names of dynamic properties: the setters below write them and the style looks them up, so both
// sides must go through these constants.
constexpr const char* kButtonVoice = "redozozeButton";
constexpr const char* kButtonsInside = "derodedoButtons";
constexpr const char* kCheckbox = "redozozeCheckbox";
constexpr const char* kFocusRing = "redozozeFocusRing";
constexpr const char* kClassicPopUp = "classicPopUp";

constexpr double kRingGrow = 2;      // the focus ring stands this far outside a control's shape
constexpr double kButtonRadius = 5;
constexpr double kButtonMinHeight = 22;
constexpr double kButtonInset = 8;   // label inset left and right
constexpr double kBox = 13;          // checkbox square
constexpr double kBoxRadius = 3.5;
constexpr double kBoxGap = 6;        // between the box and its label
constexpr double kBoxBelowBaseline = 2.5;
// Above the first line of a wrapped checkbox label.
constexpr double kWrapInset = 2;
constexpr double kBadge = 18;
constexpr double kBadgeInset = 3;

QFont buttonFont(bool primary) {
    QFont f = textFont(TextStyle::caption);
    if (primary) f.setWeight(QFont::Medium);
    return f;
}

void roundedFill(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& border) {
    QPainterPath outer;
    outer.addRoundedRect(r, radius, radius);
    p.fillPath(outer, fill);
    // A 1-wide border inside the edge of the same shape.
    QPainterPath inner;
    // A pen is centred on its path, so a 1-wide line inset by 0.5 ends exactly at the shape's
    // edge. The radius shrinks by the same 0.5 to keep the corners concentric.
    inner.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.strokePath(inner, QPen(border, 1));
}

// Swallows Return and Enter before the watched widget sees them, even when the action is empty;
// other events pass through.
class ReturnFilter final : public QObject {
public:
    ReturnFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
        if (action_) action_();
        return true;
    }

private:
    std::function<void()> action_;
};

}  // namespace

void setButtonVoice(QAbstractButton* button, ButtonVoice voice) {
    button->setProperty(kButtonVoice, int(voice));
    // The voices measure differently in sizeFromContents(), so the layout has to ask for the size
    // again, not just repaint.
    button->updateGeometry();
    button->update();
}

void optionalButtonVoice(QWidget* container, bool on) {
    // Only the container is marked. Buttons look the mark up when drawn, so ones added later
    // follow it too; the loop merely refreshes those already inside.
    container->setProperty(kButtonsInside, on);
    for (auto* b : container->findChildren<QPushButton*>()) {
        b->updateGeometry();
        b->update();
    }
}

void useRedozozeCheckbox(QAbstractButton* checkbox) {
    checkbox->setProperty(kCheckbox, true);
    checkbox->updateGeometry();
    checkbox->update();
}

void redozozeFocusRing(QWidget* widget) {
    widget->setProperty(kFocusRing, true);
    widget->update();
}

void classicPopUp(QComboBox* popup, bool natural) {
    popup->setProperty(kClassicPopUp, true);
    if (natural) {
        popup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        popup->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    popup->updateGeometry();
    popup->update();
}

void neutralControlTint(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Highlight, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    widget->setPalette(p);
}

void returnActivates(QWidget* widget, std::function<void()> action) {
    // The widget owns the filter. Qt runs the filter installed last first, so after a second call
    // the newer action takes the key and the older one no longer runs.
    widget->installEventFilter(new ReturnFilter(widget, std::move(action)));
}

void drawFocusRing(QPainter& p, const QRectF& shape, const Palette& palette) {
    // A shape 20 wide gets a ring 24 wide. Callers must leave kRingGrow free on each side, or the
    // ring is clipped at the widget's edge.
    const QRectF ring = shape.adjusted(-kRingGrow, -kRingGrow, kRingGrow, kRingGrow);
    QColor c = palette.text;
    c.setAlphaF(0.75f);
    const double half = 0.75;  // a 1.5 line kept inside the ring's edge
    QPainterPath path;
    path.addRoundedRect(ring.adjusted(half, half, -half, -half), 6 - half, 6 - half);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.strokePath(path, QPen(c, 1.5));
    p.restore();
}

ButtonVoice buttonVoiceOf(const QWidget* button) {
    if (!qobject_cast<const QPushButton*>(button)) return ButtonVoice::own;
    const QVariant own = button->property(kButtonVoice);
    // A button set to `inherit` counts as unmarked and goes on to the ancestors.
    if (own.isValid() && ButtonVoice(own.toInt()) != ButtonVoice::inherit) return ButtonVoice(own.toInt());
    // The nearest marked ancestor wins: a container marked false inside a chrome marked true keeps
    // its buttons' own look. The search ends at the window, so a dialog does not take the mark of
    // the window it belongs to.
    for (const QWidget* w = button; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const QVariant inside = w->property(kButtonsInside);
        if (inside.isValid()) return inside.toBool() ? ButtonVoice::standard : ButtonVoice::own;
    }
    return ButtonVoice::own;
}

bool checkboxVoiceOf(const QWidget* checkbox) {
    if (!qobject_cast<const QCheckBox*>(checkbox)) return false;
    if (checkbox->property(kCheckbox).toBool()) return true;
    // Unlike the button search there is no way to opt out below a chrome: one chrome root between
    // the checkbox and its window is enough.
    for (const QWidget* w = checkbox; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (wearsChrome(w)) return true;
    return false;
}

RedozozeStyle::RedozozeStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

void RedozozeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                                const QWidget* widget) const {
    if (element == CE_PushButton && widget) {
        const ButtonVoice voice = buttonVoiceOf(widget);
        const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option);
        // The other voices fall through to the base style at the end.
        if (b && (voice == ButtonVoice::standard || voice == ButtonVoice::primary)) {
            const bool primary = voice == ButtonVoice::primary;
            const Palette pal = paletteOf(widget);
            const bool enabled = b->state & State_Enabled;
            // State_On makes a checked checkable button look held down.
            const bool pressed = b->state & (State_Sunken | State_On);
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            // Disabled goes before pressed, so a disabled button that is also checked is drawn at
            // 0.4.
            p->setOpacity(!enabled ? 0.4 : pressed ? (primary ? 0.75 : 0.7) : 1.0);
            // The button's shape is smaller than its rectangle by the room the focus ring needs;
            // sizeFromContents() adds that room back.
            const QRectF shape = QRectF(b->rect).adjusted(kRingGrow, kRingGrow, -kRingGrow, -kRingGrow);
            roundedFill(*p, shape, kButtonRadius, primary ? pal.accent : pal.buttonFill,
                        primary ? pal.accent : pal.hairline);
            p->setFont(buttonFont(primary));
            // Taken from the active group whatever the window's state; a disabled button is shown
            // by opacity alone, not by a second, greyer colour.
            const QColor label = primary ? pal.onAccent : b->palette.color(QPalette::Active, QPalette::ButtonText);
            QRectF content = shape.adjusted(kButtonInset, 0, -kButtonInset, 0);
            if (!b->icon.isNull()) {
                const QSize is = b->iconSize;
                const int tw = QFontMetrics(p->font()).horizontalAdvance(b->text);
                // Icon and text are centred as one block with 4 between them. With an icon 16
                // wide, text 40 wide and the centre at 50, the block is 60 wide, the icon starts
                // at 20 and the text at 40.
                const double total = is.width() + (b->text.isEmpty() ? 0 : 4 + tw);
                const double x = content.center().x() - total / 2;
                const QPixmap pm = b->icon.pixmap(is, p->device()->devicePixelRatioF());
                p->drawPixmap(QPointF(x, content.center().y() - is.height() / 2.0), pm);
                content.setLeft(x + is.width() + 4);
                if (!b->text.isEmpty()) {
                    p->setPen(label);
                    p->drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextHideMnemonic, b->text);
                }
            } else {
                p->setPen(label);
                p->drawText(content, Qt::AlignCenter | Qt::TextHideMnemonic, b->text);
            }
            // Lifts the pressed dimming before the ring is drawn, so the ring keeps its strength
            // while the button is held.
            p->setOpacity(enabled ? 1.0 : 0.4);
            if (b->state & State_HasFocus) drawFocusRing(*p, shape, pal);
            p->restore();
            return;
        }
    }
    if (element == CE_CheckBox && widget && checkboxVoiceOf(widget)) {
        const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (b) {
            const Palette pal = paletteOf(widget);
            const bool enabled = b->state & State_Enabled;
            const bool on = b->state & State_On;
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setOpacity(enabled ? 1.0 : 0.4);
            const QFontMetricsF fm(widget->font());
            // A label too long for its row wraps where the checkbox allows it,
            // the box beside its first line; otherwise the text is centred.
            const double textWidth = b->rect.width() - kBox - kBoxGap;
            // Wrapping needs both the checkbox's permission and a label wider than the room beside
            // the box; a short label in a wrapping checkbox is still centred.
            const bool wrapped = checkboxWraps(widget) && fm.horizontalAdvance(b->text) > textWidth;
            const double firstLine = wrapped ? b->rect.top() + kWrapInset : b->rect.top() + (b->rect.height() - fm.height()) / 2;
            const double baseline = firstLine + fm.ascent();
            // The box hangs from the text's baseline, not from the row's centre, so it stays
            // beside the first line when the label wraps. With the baseline at 15 it runs from 4.5
            // to 17.5.
            const QRectF box(b->rect.left(), baseline + kBoxBelowBaseline - kBox, kBox, kBox);
            roundedFill(*p, box, kBoxRadius, on ? pal.accent : pal.buttonFill, on ? pal.accent : pal.hairline);
            if (on) {
                const QSizeF mark(8.5, 8.5);
                const QPixmap pm = ui::symbolPixmap("checkmark", mark, pal.onAccent, p->device()->devicePixelRatioF());
                p->drawPixmap(QRectF(box.center() - QPointF(mark.width() / 2, mark.height() / 2), mark), pm,
                              QRectF(pm.rect()));
            }
            // A wrapped label starts at the first line and takes the rest of the row's height; a
            // single line gets the full height and is centred in it.
            const QRectF label(box.right() + kBoxGap, wrapped ? firstLine : b->rect.top(),
                               b->rect.right() - box.right() - kBoxGap, wrapped ? b->rect.bottom() - firstLine : b->rect.height());
            p->setPen(b->palette.color(QPalette::Active, QPalette::WindowText));
            p->drawText(label,
                        (wrapped ? Qt::AlignTop | Qt::TextWordWrap : Qt::AlignVCenter) | Qt::AlignLeft | Qt::TextHideMnemonic,
                        b->text);
            if (b->state & State_HasFocus) drawFocusRing(*p, box, pal);
            p->restore();
            return;
        }
    }
    QProxyStyle::drawControl(element, option, p, widget);
}

void RedozozeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* p,
                                  const QWidget* widget) const {
    if (element == PE_FrameFocusRect && widget && widget->property(kFocusRing).toBool()) {
        // drawFocusRing() grows the shape it is given, so the rectangle is shrunk by the same
        // amount first and the ring ends at its edge.
        drawFocusRing(*p, QRectF(option->rect).adjusted(kRingGrow, kRingGrow, -kRingGrow, -kRingGrow),
                      paletteOf(widget));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, p, widget);
}

void RedozozeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* p,
                                       const QWidget* widget) const {
    // The base draws the whole combo box first, so that the badge lies on top of it.
    QProxyStyle::drawComplexControl(control, option, p, widget);
    if (control != CC_ComboBox || !widget || !widget->property(kClassicPopUp).toBool()) return;
    const Palette pal = paletteOf(widget);
    const bool enabled = option->state & State_Enabled;
    const bool active = option->state & State_Active;
    // QRect::right() is one less than left plus width, hence the + 1. For a box 100 wide starting
    // at 0, the badge runs from 79 to 97, leaving 3 at the right.
    const QRectF badge(option->rect.right() + 1 - kBadgeInset - kBadge, option->rect.center().y() + 0.5 - kBadge / 2,
                       kBadge, kBadge);
    QColor fill = pal.accent;
    // In an inactive window the badge turns a translucent grey in place of the accent.
    if (!active) {
        fill = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
        fill.setAlphaF(0.45f);
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setOpacity(enabled ? 1.0 : 0.4);
    QPainterPath path;
    path.addRoundedRect(badge, 5, 5);
    p->fillPath(path, fill);
    const QSizeF chevron(9, 9);
    const QPixmap pm =
        ui::symbolPixmap("chevron.up.chevron.down", chevron, Qt::white, p->device()->devicePixelRatioF());
    p->drawPixmap(QRectF(badge.center() - QPointF(chevron.width() / 2, chevron.height() / 2), chevron), pm,
                  QRectF(pm.rect()));
    p->restore();
}

// The button branch ignores the size passed in and must add up the same font, icon gap, insets and
// ring room that drawControl() uses, or labels would be cut. A label 40 wide without an icon gives
// 40 + 16 + 4 = 60; a font 15 high gives the minimum of 22, plus 4, so 26.
QSize RedozozeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                      const QWidget* widget) const {
    if (type == CT_PushButton && widget) {
        const ButtonVoice voice = buttonVoiceOf(widget);
        const auto* b = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (b && (voice == ButtonVoice::standard || voice == ButtonVoice::primary)) {
            const QFontMetrics fm(buttonFont(voice == ButtonVoice::primary));
            int w = fm.horizontalAdvance(b->text);
            if (!b->icon.isNull()) w += b->iconSize.width() + (b->text.isEmpty() ? 0 : 4);
            const double h = std::max(kButtonMinHeight, double(fm.height() + 4));
            return QSize(int(std::ceil(w + 2 * kButtonInset + 2 * kRingGrow)), int(std::ceil(h + 2 * kRingGrow)));
        }
    }
    if (type == CT_ComboBox && widget && widget->property(kClassicPopUp).toBool()) {
        const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Widens the base size by the badge's inset and keeps the height at 22 or more, so the 18
        // high badge has 2 to spare above and below.
        return QSize(base.width() + int(kBadgeInset), std::max(base.height(), int(kBadge + 4)));
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect RedozozeStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    // The whole row of a checkbox answers clicks.
    if ((element == SE_CheckBoxClickRect || element == SE_CheckBoxFocusRect) && widget && checkboxVoiceOf(widget))
        return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

// The search for the overlay mark climbs through all parents and, unlike the voice searches, does
// not stop at a window.
int RedozozeStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
    // Alt is the tools' modifier (erase while held with the Brush, Alt-click,
    // Alt with the arrows): letting it go must not hand the keyboard to the
    // menu bar, which would also swallow the release the key handler waits for.
    if (hint == SH_MenuBar_AltKeyNavigation) return 0;
    // A panel of a fixed width keeps all of it for its content: its scroll
    // bar lies over the content and shows while it scrolls.
    if (hint == SH_ScrollBar_Transient)
        for (const QWidget* w = widget; w; w = w->parentWidget())
            if (w->property(overlayScrollBarsProperty).toBool()) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// Gives the base style's own checkbox measurements the box and gap that drawControl() paints;
// changing one without the other would misjudge the label's room.
int RedozozeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (widget && checkboxVoiceOf(widget)) {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return int(kBox);
        if (metric == PM_CheckBoxLabelSpacing) return int(kBoxGap);
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void RedozozeStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Each checkbox gets the filter, whatever its look, because a mark or a chrome may come after
    // polishing; eventFilter() asks for the voice at each key press.
    if (qobject_cast<QCheckBox*>(widget)) widget->installEventFilter(this);
    refreshTextTone(widget);
}

void RedozozeStyle::unpolish(QWidget* widget) {
    // Undoes polish(), so a checkbox that moves to another style no longer has its Return key
    // taken here.
    if (qobject_cast<QCheckBox*>(widget)) widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

bool RedozozeStyle::eventFilter(QObject* watched, QEvent* event) {
    // Return flips a checkbox as Space does; Qt's own checkbox leaves Return
    // to the dialog's default button. A disabled box never has the focus, so
    // its keys travel on.
    if (event->type() == QEvent::KeyPress) {
        auto* box = qobject_cast<QCheckBox*>(watched);
        auto* k = static_cast<QKeyEvent*>(event);
        if (box && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && box->isEnabled() &&
            checkboxVoiceOf(box)) {
            // click() goes the ordinary way, with the signals a mouse click would send; returning
            // true then keeps the key from the dialog's default button.
            box->click();
            return true;
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}

void installTheme() {
    // The application takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(new RedozozeStyle);
    ThemeStore::shared();
}

}  // namespace derodedo
