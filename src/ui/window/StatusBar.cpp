#include "ui/window/StatusBar.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

StatusBar::StatusBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {}

StatusBar::~StatusBar() = default;

}  // namespace derodedo::ui
