#include "ui/window/SheetPresenter.h"

#include "app/state/AppState.h"

#include <QWidget>

namespace derodedo::ui {

SheetPresenter::SheetPresenter(std::shared_ptr<AppState> state, QWidget* window)
    : QObject(window), state_(std::move(state)), window_(window) {}

SheetPresenter::~SheetPresenter() = default;

void SheetPresenter::registerSheet(const std::string&, SheetFactory) {}

}  // namespace derodedo::ui
