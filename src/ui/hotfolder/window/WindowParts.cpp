/*
 * Gives the window's regions their shared look from the theme's palette and text styles: one
 * function paints a background, the others return a ready-made divider, label or font.
 */
#include "ui/hotfolder/window/WindowParts.h"

#include "ui/kit/Translate.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace derodedo::ui::hotwindow {

void paintWell(QWidget* widget, QColor border) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette pal = paletteOf(widget);
    QPainterPath path;
    // Pulled in by half a unit so that the one-unit outline, centred on the path, stays inside the
    // widget instead of losing its outer half at the edges.
    path.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.fillPath(path, pal.well);
    p.setPen(QPen(border.isValid() ? border : pal.hairline, 1));
    p.drawPath(path);
}

QFrame* divider(QWidget* parent, bool vertical) {
    auto* line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    // A plain frame line is drawn in the WindowText colour, so that palette entry is what tints
    // it.
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, paletteOf(parent).hairline);
    line->setPalette(p);
    return line;
}

QLabel* sectionHeading(const char* text, QWidget* parent) {
    auto* t = new QLabel(localized(text), parent);
    QFont f = textFont(TextStyle::caption2);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    setTextStyle(t, TextStyle::caption2, TextTone::dim);
    // Set after setTextStyle so that the weight and spacing hold whatever font the style gives.
    t->setFont(f);
    return t;
}

QFont monoCallout() {
    QFont mono = textFont(TextStyle::callout);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    return mono;
}

}  // namespace derodedo::ui::hotwindow
