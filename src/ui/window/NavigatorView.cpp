#include "ui/window/NavigatorView.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

NavigatorView::NavigatorView(std::shared_ptr<AppState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {}

NavigatorView::~NavigatorView() = default;

}  // namespace derodedo::ui
