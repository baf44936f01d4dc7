/*
 * Filters a settings store's change notices down to the chosen keys and posts each match to the
 * GUI thread's event queue, where a QPointer check skips the redraw if the owner has gone.
 */
#include "settings/KeyWatch.h"

#include "platform/DefaultsChanges.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace derodedo::settings {

KeyWatch::KeyWatch(const UserDefaults& store, std::vector<std::string> keys, QObject* owner,
                   std::function<void()> redraw) {
    QPointer<QObject> alive(owner);
    id_ = defaults::onChange(store, [keys = std::move(keys), alive, redraw = std::move(redraw)](const std::string& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) return;
        QMetaObject::invokeMethod(qApp, [alive, redraw] {
            if (alive) redraw();
        }, Qt::QueuedConnection);
    });
}

KeyWatch::~KeyWatch() {
    // An id of 0 means there is nothing to remove.
    if (id_) defaults::removeOnChange(id_);
}

}  // namespace derodedo::settings
