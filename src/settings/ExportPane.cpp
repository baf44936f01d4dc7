// Not built yet: an empty pane.
#include "settings/Panes.h"

#include <QWidget>

namespace derodedo::settings {

QWidget* makeExportPane(const std::shared_ptr<AppState>&, QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName("ExportPane");
    return pane;
}

}  // namespace derodedo::settings
