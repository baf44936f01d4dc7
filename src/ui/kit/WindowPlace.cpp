/*
 * Finds the visible main window by its object name and centres another window on it, held to that
 * screen.
 */
#include "ui/kit/WindowPlace.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace derodedo::ui {

QWidget* visibleMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(mainWindowName)) return w;
    return nullptr;
}

void centreOver(QWidget& window, const QWidget& over) {
    const QRect under = over.frameGeometry();
    QRect placed(QPoint(0, 0), window.size());
    placed.moveCenter(under.center());
    if (const QScreen* screen = over.screen()) {
        const QRect room = screen->availableGeometry();
        // The inner max keeps the bounds in order, as clamp requires: a window 1200 wide in a room
        // from 0 to 999 gets the range 0 to 0, so it starts at the left edge.
        placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() - placed.width())));
        placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() - placed.height())));
    }
    window.move(placed.topLeft());
}

void centreOverMainWindow(QWidget& window) {
    if (const QWidget* main = visibleMainWindow()) centreOver(window, *main);
}

}  // namespace derodedo::ui
