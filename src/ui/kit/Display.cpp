/*
 * Funnels both string types and fixed keys through displayText, so a key is translated first and
 * adapted to the platform after.
 */
#include "ui/kit/Display.h"

#include "app/state/Alerts.h"
#include "ui/kit/Translate.h"

namespace derodedo::ui {

QString displayed(const std::string& text) { return QString::fromStdString(displayText(text)); }
QString displayed(const QString& text) { return displayed(text.toStdString()); }
QString fixedText(const char* key) { return displayed(localized(key)); }

}  // namespace derodedo::ui
