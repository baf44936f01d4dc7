#pragma once
// The workspace colours behind the scan: the canvas's own dark grey and the
// four shades the user picks from (the choice itself is the state's
// `canvasShade`), their menu titles, and the menus that list them.

#include "app/state/StateTypes.h"

#include <QColor>
#include <QString>

#include <memory>

class QMenu;
class QWidget;

namespace derodedo {

class AppState;

// Every shade, in the order menus list them.
inline constexpr CanvasShade allCanvasShades[] = {CanvasShade::standard, CanvasShade::midGray,
                                                  CanvasShade::lightGray, CanvasShade::white};

// The dark workspace grey, sRGB 0.086.
QColor canvasColor();

QColor canvasShadeColor(CanvasShade shade);
// The menu title of a shade: "Mid Gray" and "Light Gray" are translated,
// "Default (Dark)" and "White" are shown as written.
QString canvasShadeLabel(CanvasShade shade);
// The colour of the state's shade, the canvas grey when there is no state.
QColor canvasShadedColor(const std::shared_ptr<AppState>& state);

// Fills `menu` afresh (whatever it held is cleared) with one checkable item
// per shade, the state's current one checked; choosing one sets the state's
// shade, if the state still exists. With `heading`, the disabled title
// "Workspace Background" and a separator come first (the canvas's context
// menu); the View menu's submenu has the four items alone. Returns false,
// leaving the menu empty, when the state is gone.
bool fillCanvasShadeMenu(QMenu& menu, const std::weak_ptr<AppState>& state, bool heading);

// The canvas's context menu: a new menu with the heading, or none when the
// state is gone (the canvas then offers its own default menu).
std::unique_ptr<QMenu> buildCanvasShadeMenu(const std::weak_ptr<AppState>& state, QWidget* parent = nullptr);

}  // namespace derodedo
