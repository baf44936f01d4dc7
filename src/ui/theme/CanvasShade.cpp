/*
 * Maps each workspace shade to a colour and a menu title, and builds the menus that choose between
 * them. A menu item carries its shade as raw text; when triggered it parses that text back and
 * assigns the state's canvasShade. The menus hold the state weakly, so an open menu does not keep
 * it alive.
 */
#include "ui/theme/CanvasShade.h"

#include "app/state/AppState.h"
#include "ui/kit/Translate.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace derodedo {

QColor canvasColor() {
    static const QColor c = QColor::fromRgbF(0.086f, 0.086f, 0.086f);
    return c;
}

QColor canvasShadeColor(CanvasShade shade) {
    switch (shade) {
    case CanvasShade::standard: return canvasColor();
    case CanvasShade::midGray: return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    case CanvasShade::lightGray: return QColor::fromRgbF(0.78f, 0.78f, 0.78f);
    case CanvasShade::white: return QColor::fromRgbF(1, 1, 1);
    }
    // Reached only by a value that is none of the four shades; it gets the canvas grey.
    return canvasColor();
}

QString canvasShadeLabel(CanvasShade shade) {
    switch (shade) {
    case CanvasShade::standard: return QStringLiteral("Default (Dark)");
    case CanvasShade::midGray: return ui::localized("Mid Gray");
    case CanvasShade::lightGray: return ui::localized("Light Gray");
    case CanvasShade::white: return QStringLiteral("White");
    }
    return {};
}

QColor canvasShadedColor(const std::shared_ptr<AppState>& state) {
    return state ? canvasShadeColor(state->canvasShade.get()) : canvasColor();
}

bool fillCanvasShadeMenu(QMenu& menu, const std::weak_ptr<AppState>& weak, bool heading) {
    menu.clear();
    // clear() removes the actions but not the group, which is a child of the menu; without this
    // loop each refill would leave another group behind.
    for (auto* old : menu.findChildren<QActionGroup*>(QStringLiteral("canvasShades"), Qt::FindDirectChildrenOnly))
        delete old;
    const auto state = weak.lock();
    if (!state) return false;
    if (heading) {
        QAction* title = menu.addAction(ui::localized("Workspace Background"));
        title->setEnabled(false);
        menu.addSeparator();
    }
    auto* group = new QActionGroup(&menu);
    group->setObjectName(QStringLiteral("canvasShades"));
    group->setExclusive(true);
    const CanvasShade current = state->canvasShade.get();
    for (CanvasShade shade : allCanvasShades) {
        QAction* item = menu.addAction(canvasShadeLabel(shade));
        item->setCheckable(true);
        item->setChecked(shade == current);
        item->setData(QString::fromStdString(rawValue(shade)));
        group->addAction(item);
        // Choosing the shade already set sets it again: the state stores
        // and announces every assignment.
        QObject::connect(item, &QAction::triggered, item, [item, weak] {
            // The state may have gone since the menu was filled, so it is locked again here; a
            // missing state or unreadable raw text changes nothing.
            const auto s = weak.lock();
            const auto picked = canvasShadeFromRaw(item->data().toString().toStdString());
            if (s && picked) s->canvasShade = *picked;
        });
    }
    return true;
}

// The heading is requested here, and a failed fill destroys the new menu on return.
std::unique_ptr<QMenu> buildCanvasShadeMenu(const std::weak_ptr<AppState>& state, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    if (!fillCanvasShadeMenu(*menu, state, true)) return nullptr;
    return menu;
}

}  // namespace derodedo
