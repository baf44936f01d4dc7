#include "ui/window/OptionBar.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

OptionBar::OptionBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {}

OptionBar::~OptionBar() = default;

}  // namespace derodedo::ui
