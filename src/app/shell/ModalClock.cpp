/*
 * Reports to stallwatch whenever the main thread's dispatcher is about to sleep under a modal
 * widget or a nested loop.
 */
#include "app/shell/ModalClock.h"

#include "platform/StallWatch.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>

namespace derodedo::shell {

void installModalClock() {
    auto* dispatcher = QAbstractEventDispatcher::instance(qApp->thread());
    if (!dispatcher) return;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, qApp, [] {
        // Level 1 is the application's own loop; a nested one makes it 2.
        if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1)
            stallwatch::modalWaitBegins();
    });
}

}  // namespace derodedo::shell
