/*
 * Builds the sheet's boxes and rows out of plain widgets and nested layouts. A box hands back the
 * layout inside its painted frame, and the caller adds rows to that. The row overload for a single
 * widget wraps it in a layout and passes it on to the layout overload, so both align alike.
 */
#include "ui/window/export/SheetRows.h"

#include "ui/theme/Palette.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace derodedo::ui::exportsheet {

namespace {

// The box's ground: a slightly recessed rounded panel with a hairline edge.
class BoxFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Palette pal = paletteOf(this);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel pen on whole pixels: in a 100 wide box the
        // path runs from 0.5 to 99.5, so the edge covers 0 to 1 and 99 to 100 and is not clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QColor fill = pal.panelDeep;
        fill.setAlphaF(0.6);
        p.fillPath(path, fill);
        p.setPen(QPen(pal.hairline, 1));
        p.drawPath(path);
    }
};

}  // namespace

QLabel* dimLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    setTextStyle(l, TextStyle::body, TextTone::dim);
    return l;
}

QWidget* box(const QString& title, QVBoxLayout*& rows, QWidget* parent) {
    auto* outer = new QWidget(parent);
    auto* v = new QVBoxLayout(outer);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* caption = new QLabel(title, outer);
    setTextStyle(caption, TextStyle::callout);
    QFont f = caption->font();
    f.setWeight(QFont::DemiBold);
    caption->setFont(f);
    v->addWidget(caption);
    auto* frame = new BoxFrame(outer);
    rows = new QVBoxLayout(frame);
    rows->setContentsMargins(6 + 6, 6 + 4, 6 + 6, 6 + 4);
    rows->setSpacing(8);
    v->addWidget(frame);
    return outer;
}

QWidget* row(const QString& caption, QLayout* content, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* label = dimLabel(caption, w);
    // Fixed even for an empty caption, so the content of every row starts at the same x: 104 plus
    // the spacing of 8 gives 112.
    label->setFixedWidth(labelWidth);
    h->addWidget(label, 0, Qt::AlignVCenter);
    h->addLayout(content, 1);
    return w;
}

QWidget* row(const QString& caption, QWidget* content, QWidget* parent) {
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    // Texts take the row's width (to wrap or give way); controls keep
    // their own size at the leading edge.
    if (qobject_cast<QLabel*>(content))
        h->addWidget(content, 1);
    else
        h->addWidget(content, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The layout has no parent until this call adds it to the row's own; Qt then reparents the
    // content to the row widget.
    return row(caption, h, parent);
}

}  // namespace derodedo::ui::exportsheet
