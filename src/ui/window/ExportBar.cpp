#include "ui/window/ExportBar.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

ExportBar::ExportBar(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {}

ExportBar::~ExportBar() = default;

}  // namespace derodedo::ui
