#include "ui/window/ToolStrip.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

ToolStrip::ToolStrip(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {}

ToolStrip::~ToolStrip() = default;

}  // namespace derodedo::ui
