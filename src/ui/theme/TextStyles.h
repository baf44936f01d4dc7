#pragma once
// The text styles: one font table in the sizes the interface is drawn at
// (logical pixels, so they follow the device pixel ratio), and the two text
// colours, body and dim, that resolve to the palette a widget draws with.

#include <QColor>
#include <QFont>

class QWidget;

namespace derodedo {

enum class TextStyle {
    largeTitle,   // 26
    title,        // 22
    title2,       // 17
    title3,       // 15
    headline,     // 13, semibold
    body,         // 13
    callout,      // 12
    subheadline,  // 11
    footnote,     // 10
    caption,      // 10
    caption2,     // 10
};

// The application font at the style's size and weight.
QFont textFont(TextStyle style);
// Logical pixel size of a style.
int textSize(TextStyle style);

// The palette's primary and secondary text colours for a widget.
QColor bodyText(const QWidget* widget);
QColor dimText(const QWidget* widget);

// Sets a widget's font to `style` and its text to the body or dim colour of
// the palette it draws with (read again when the theme changes).
enum class TextTone { body, dim };
void setTextStyle(QWidget* widget, TextStyle style, TextTone tone = TextTone::body);
// Takes up the palette again for a widget given a tone by setTextStyle (the
// chrome calls it when the theme changes); other widgets are left alone.
void refreshTextTone(QWidget* widget);

}  // namespace derodedo
