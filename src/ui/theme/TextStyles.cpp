/*
 * Turns a text style into a font, and a tone into a colour of the palette the widget draws with.
 * setTextStyle() keeps the tone as a property on the widget itself. refreshTextTone() reads it
 * back to colour the text, both then and after a theme change, so no list of toned widgets is
 * kept.
 */
#include "ui/theme/TextStyles.h"

#include "ui/theme/ThemeStore.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace derodedo {

int textSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline:
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2: return 10;
    }
    // Reached only by a value outside the enum, which gets the body size.
    return 13;
}

QFont textFont(TextStyle style) {
    QFont f = QApplication::font();
    f.setPixelSize(textSize(style));
    if (style == TextStyle::headline) f.setWeight(QFont::DemiBold);
    return f;
}

QColor bodyText(const QWidget* widget) { return paletteOf(widget).text; }
QColor dimText(const QWidget* widget) { return paletteOf(widget).secondary; }

void setTextStyle(QWidget* widget, TextStyle style, TextTone tone) {
    widget->setFont(textFont(style));
    widget->setProperty("derodedoTextTone", tone == TextTone::dim ? "dim" : "body");
    refreshTextTone(widget);
}

void refreshTextTone(QWidget* widget) {
    const QVariant tone = widget->property("derodedoTextTone");
    if (!tone.isValid()) return;
    const Palette colours = paletteOf(widget);
    const QColor c = tone.toString() == "dim" ? colours.secondary : colours.text;
    QPalette p = widget->palette();
    // setPalette() can set off palette change events, so a widget already in the right colour
    // stops here.
    if (p.color(QPalette::WindowText) == c && p.color(QPalette::Text) == c) return;
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    widget->setPalette(p);
}

}  // namespace derodedo
