#include "ui/canvas/WindowToken.h"

#include <QVariant>
#include <QWidget>

namespace {
// Carried in a QVariant property of the window, alive as long as it.
struct Holder {
    derodedo::UIToken token;
};
}  // namespace

Q_DECLARE_METATYPE(Holder)

namespace derodedo::ui {

UIToken windowToken(QWidget* widget) {
    if (!widget) return nullptr;
    QWidget* window = widget->window();
    const QVariant v = window->property("derodedoWindowToken");
    if (v.canConvert<Holder>()) return v.value<Holder>().token;
    Holder h{std::make_shared<char>(0)};
    window->setProperty("derodedoWindowToken", QVariant::fromValue(h));
    return h.token;
}

}  // namespace derodedo::ui
