/*
 * Hands the main loop's immediate and delayed work to Qt as queued calls on the application
 * object, so work posted from another thread still runs on the application's thread.
 */
#include "ui/sessions/QtMainLoop.h"

#include "platform/MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace derodedo::ui {

namespace {

// Runs `work` on the application's thread from any thread.
void onAppThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no loop to queue on, and the work is dropped.
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

void installQtMainLoop() {
    mainloop::setScheduler([](mainloop::Work work) { onAppThread(std::move(work)); });
    mainloop::setDelayedScheduler([](double seconds, mainloop::Work work) {
        // Rounded up so the timer is not set short: 0.0004 s becomes 1 ms, and a negative delay
        // becomes 0.
        const int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000.0));
        onAppThread([ms, work = std::move(work)]() mutable {
            QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(work));
        });
    });
}

void uninstallQtMainLoop() {
    mainloop::setScheduler({});
    mainloop::setDelayedScheduler({});
}

}  // namespace derodedo::ui
