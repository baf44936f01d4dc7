#pragma once
// Where the guided tour points: widgets register under an id ("detect",
// "sensitivity"...) and the tour looks them up. Entries never keep a widget
// alive; a destroyed widget reads as none.

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace derodedo::ui {

// Registers `widget` under `id`, replacing what was there (null removes it).
void setTourAnchor(const std::string& id, QWidget* widget);
// The widget under `id`, or null when none or it is gone.
QWidget* tourAnchor(const std::string& id);
// The ids whose widgets still exist, sorted.
std::vector<std::string> tourAnchorIds();

}  // namespace derodedo::ui
