/*
 * Draws a pop-up button in palette colours and opens a native menu of its options. Options are
 * reached through four virtuals, so this code never sees the bound value's type. A click goes
 * through showMenu() to buildMenu(), and a chosen item calls pick() and then repaints. Title, size
 * and check marks ask optionSelected() afresh each time, so no selection is stored here to fall
 * out of step.
 */
#include "ui/inspector/PalettePopUp.h"

#include "ui/kit/Symbols.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>

namespace derodedo::ui {

PalettePopUpBase::PalettePopUpBase(QWidget* parent) : QAbstractButton(parent) {
    setFont(textFont(TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { showMenu(); });
}

std::pair<QMenu*, QAction*> PalettePopUpBase::buildMenu() {
    auto* menu = new QMenu(this);
    QAction* under = nullptr;
    for (int i = 0; i < optionCount(); ++i) {
        QAction* a = menu->addAction(QString::fromStdString(optionTitle(i)));
        a->setData(i);
        a->setCheckable(true);
        if (optionSelected(i)) {
            a->setChecked(true);
            under = a;  // a later match replaces an earlier one
        }
        // The item carries its index, not its value, and pick() turns it back into a write. The
        // repaint follows the write because paintEvent() reads the title anew.
        QObject::connect(a, &QAction::triggered, this, [this, i] {
            pick(i);
            update();
        });
    }
    return {menu, under};
}

void PalettePopUpBase::showMenu() {
    if (!isEnabled()) return;
    auto [menu, under] = buildMenu();
    menu->exec(QCursor::pos(), under);
    // The menu is a child of this button, so without this each click would leave another one
    // behind until the button dies.
    menu->deleteLater();
}

QMenu* PalettePopUpBase::popup() {
    if (!isEnabled()) return nullptr;
    auto [menu, under] = buildMenu();
    // popup() returns while the menu is still open, so deletion hangs on the close instead.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos(), under);
    return menu;
}

QString PalettePopUpBase::title() const {
    for (int i = 0; i < optionCount(); ++i)
        if (optionSelected(i)) return QString::fromStdString(optionTitle(i));
    return {};
}

QSize PalettePopUpBase::sizeHint() const {
    const QFontMetrics fm(font());
    // Two more than the paint takes: a title 50 wide asks for 84, and paintEvent() then leaves it
    // 84 - 18 - 6 - 8 = 52, so rounding doesn't elide it.
    return QSize(8 + fm.horizontalAdvance(title()) + 6 + 2 + 16 + 2, std::max(18, fm.height()) + 4);
}

QSize PalettePopUpBase::minimumSizeHint() const { return QSize(8 + 2 + 16 + 2 + 6, sizeHint().height()); }

void PalettePopUpBase::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const Palette pal = paletteOf(this);
    // Half a unit in on each side keeps the 1-wide outline inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    p.fillPath(shape, pal.buttonFill);
    p.setPen(QPen(pal.hairline, 1));
    p.drawPath(shape);

    const QRectF badge(width() - 2 - 16, (height() - 18) / 2.0, 16, 18);
    QPainterPath b;
    b.addRoundedRect(badge, 4, 4);
    p.fillPath(b, pal.accent);
    const QPixmap chevrons = symbolPixmap("chevron.up.chevron.down", QSizeF(9, 9), pal.onAccent, devicePixelRatioF());
    if (!chevrons.isNull())
        p.drawPixmap(QPointF(badge.center().x() - 4.5, badge.center().y() - 4.5), chevrons);

    p.setPen(pal.text);
    p.setFont(font());
    const QRectF text(8, 0, badge.left() - 6 - 8, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(title(), Qt::ElideRight, int(text.width())));
}

}  // namespace derodedo::ui
