#include "ui/window/GridView.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

GridView::GridView(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {}

GridView::~GridView() = default;

}  // namespace derodedo::ui
