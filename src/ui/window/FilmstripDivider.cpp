#include "ui/window/FilmstripDivider.h"

#include "app/state/AppState.h"

namespace derodedo::ui {

FilmstripDivider::FilmstripDivider(std::shared_ptr<AppState> state, Qt::Orientation axis, double sign, QWidget* parent) : QWidget(parent), state_(std::move(state)) { (void)axis; (void)sign; }

FilmstripDivider::~FilmstripDivider() = default;

}  // namespace derodedo::ui
