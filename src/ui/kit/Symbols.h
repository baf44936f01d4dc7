#pragma once
// Symbols by name ("checkmark", "folder", "trash"...): the SVGs we draw in
// the resources' icons folder, else the desktop's icon theme under the
// freedesktop name that stands for the symbol, else nothing.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSizeF>
#include <QString>

namespace derodedo::ui {

QIcon symbolIcon(const QString& name);

// The symbol drawn in one colour (symbols are shapes; their own colours are
// dropped), `size` in logical pixels at device pixel ratio `dpr`. An empty
// pixmap when the symbol is found nowhere.
QPixmap symbolPixmap(const QString& name, const QSizeF& size, const QColor& color, qreal dpr);

// The freedesktop icon name that stands for a symbol, or the name itself.
QString freedesktopName(const QString& symbol);

}  // namespace derodedo::ui
