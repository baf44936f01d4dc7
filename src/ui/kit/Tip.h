#pragma once
// The one way a control shows a tooltip. `tip` takes a fixed text (a
// translation key, shown translated and in this platform's key names);
// `tipVerbatim` a text shown exactly as given (paths, file names, texts
// built at run time). An empty text removes the tooltip. Qt's tooltip takes
// no part in pointer handling, so clicks and drags reach the control as if
// it had none.

#include <QString>

#include <string>

class QWidget;

namespace derodedo::ui {

void tip(QWidget* widget, const char* key);
void tip(QWidget* widget, const std::string& key);
void tipVerbatim(QWidget* widget, const QString& text);

}  // namespace derodedo::ui
