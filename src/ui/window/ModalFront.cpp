/*
 * Decides whether a modal window keeps another from taking input, by visibility, modality and
 * parentage; modalOver() tries Qt's active modal first, then the other top-level windows.
 */
#include "ui/window/ModalFront.h"

#include <QApplication>
#include <QWidget>

namespace derodedo::ui {

namespace {

bool blocks(QWidget* modal, QWidget* window) {
    if (!modal || modal == window || !modal->isVisible() || !modal->isWindow()) return false;
    if (modal->windowModality() == Qt::ApplicationModal) return true;
    if (modal->windowModality() != Qt::WindowModal) return false;
    // Each ancestor's window is compared, so a dialog parented to a button deep inside the window
    // still counts as over it.
    for (QWidget* p = modal->parentWidget(); p; p = p->parentWidget())
        if (p->window() == window) return true;
    return false;
}

}  // namespace

QWidget* modalOver(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    if (!window) return nullptr;
    // The one Qt stacks last is the one to show: the newest.
    if (QWidget* m = QApplication::activeModalWidget(); blocks(m, window)) return m;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (blocks(w, window)) return w;
    return nullptr;
}

void bringForward(QWidget* window) {
    if (!window) return;
    window->raise();
    window->activateWindow();
}

}  // namespace derodedo::ui
