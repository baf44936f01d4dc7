#pragma once
// The one way a control shows a tooltip. `tip` takes a fixed text (a
// translation key, shown translated and in this platform's key names);
// `tipVerbatim` a text shown exactly as given (paths, file names, texts
// built at run time). An empty text removes the tooltip. Qt's tooltip takes
// no part in pointer handling, so clicks and drags reach the control as if
// it had none.
//
// Qt draws a plain-text tooltip on one line however long it is: a
// paragraph of explanation ran across most of the screen. `wrapLongTips`
// has every long tooltip of the application (a control's, a menu item's)
// shown wrapped to a readable width; the text the control holds stays as
// it was given.

#include <QPoint>
#include <QRect>
#include <QString>

#include <string>

class QApplication;
class QWidget;

namespace derodedo::ui {

void tip(QWidget* widget, const char* key);
void tip(QWidget* widget, const std::string& key);
void tipVerbatim(QWidget* widget, const QString& text);

// The widest a tooltip's line runs, in pixels of its font.
inline constexpr int tipLineWidth = 480;
// A text as the tooltip shows it: a plain text wider than one line becomes a
// paragraph that wraps (its line breaks kept); others stay as they are.
QString wrappedTip(const QString& text);
// Shows `text` wrapped, for `widget`, while the pointer stays inside `rect`
// (the whole widget when empty).
void showTip(QPoint globalPos, const QString& text, QWidget* widget, const QRect& rect = {});
// Installs the wrapping for every tooltip the application shows.
void wrapLongTips(QApplication& app);

}  // namespace derodedo::ui
