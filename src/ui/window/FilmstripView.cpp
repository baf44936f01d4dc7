#include "ui/window/FilmstripView.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

FilmstripView::FilmstripView(std::shared_ptr<AppState> state, bool horizontal, QWidget* parent) : QWidget(parent), state_(std::move(state)) { (void)horizontal; }

FilmstripView::~FilmstripView() = default;

}  // namespace derodedo::ui
