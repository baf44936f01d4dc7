/*
 * Paints the separator line and the overwrite warning bar. Both fetch their fill colour at each
 * paint, but the banner's text and icon hold colours that restyle() gave them, so it has to run
 * again when the palette changes. The banner neither shows nor hides itself here: its button only
 * switches the mode off in the state.
 */
#include "ui/window/WindowParts.h"

#include "app/state/AppState.h"
#include "ui/kit/Display.h"
#include "ui/kit/Symbols.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace derodedo::ui {

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    // The orientation is that of the line: a horizontal one is fixed at 1 pixel high and grows in
    // width.
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), paletteOf(this).hairline);
}

OverwriteBanner::OverwriteBanner(std::shared_ptr<AppState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setObjectName("OverwriteBanner");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    text_ = new QLabel(fixedText("OVERWRITE MODE\u2014Export and Save replace the original files"), this);
    QFont f = textFont(TextStyle::body);
    f.setWeight(QFont::DemiBold);
    text_->setFont(f);
    turnOff_ = new QPushButton(fixedText("Turn Off"), this);
    turnOff_->setObjectName("TurnOff");
    setButtonVoice(turnOff_, ButtonVoice::standard);
    row->addWidget(icon_);
    row->addWidget(text_);
    row->addStretch(1);
    row->addWidget(turnOff_);
    std::weak_ptr<AppState> weak = state_;
    connect(turnOff_, &QPushButton::clicked, this, [weak] {
        // The connection holds no share in the state; if it is gone, lock() gives null and the
        // click does nothing.
        if (auto s = weak.lock()) s->setOverwriteMode(false);
    });
    restyle();
}

void OverwriteBanner::restyle() {
    const Palette pal = paletteOf(this);
    QPalette qp = text_->palette();
    qp.setColor(QPalette::WindowText, pal.onAccent);
    text_->setPalette(qp);
    const qreal dpr = devicePixelRatioF();
    // The colour is drawn into the pixmap, so a new palette needs a new pixmap, made at the
    // screen's pixel ratio.
    icon_->setPixmap(symbolPixmap("exclamationmark.triangle.fill", QSizeF(14, 14), pal.onAccent, dpr));
}

void OverwriteBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // restyle() sets a palette on the label and not on the banner, so it does not bring this event
    // back to the banner.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) restyle();
}

void OverwriteBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), paletteOf(this).accent);
}

}  // namespace derodedo::ui
