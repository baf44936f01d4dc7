// Not built yet: an empty pane.
#include "settings/Panes.h"

#include <QWidget>

namespace derodedo::settings {

QWidget* makeUpdatesPane(const std::shared_ptr<AppState>&, QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName("UpdatesPane");
    return pane;
}

}  // namespace derodedo::settings
