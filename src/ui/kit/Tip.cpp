#include "ui/kit/Tip.h"

#include "ui/kit/Display.h"
#include "ui/kit/Translate.h"

#include <QWidget>

namespace derodedo::ui {

void tip(QWidget* widget, const char* key) { tipVerbatim(widget, displayed(localized(key))); }
void tip(QWidget* widget, const std::string& key) { tipVerbatim(widget, displayed(localized(key))); }

void tipVerbatim(QWidget* widget, const QString& text) {
    // Rebuilding a view with the same text leaves the tooltip untouched.
    if (widget->toolTip() != text) widget->setToolTip(text);
}

}  // namespace derodedo::ui
