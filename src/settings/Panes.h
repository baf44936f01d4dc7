#pragma once
// The panes of the Settings window, one per tab. Each is made afresh when
// its tab is shown, with the application state; it reads and writes its
// settings at once and keeps nothing else.

#include <memory>

class QWidget;

namespace derodedo {
class AppState;
}

namespace derodedo::settings {

QWidget* makeGeneralPane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeDetectPane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeEditingPane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeExportPane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeUpdatesPane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeStoragePane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makePanelsPane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeContributePane(const std::shared_ptr<AppState>& state, QWidget* parent);
QWidget* makeStatsPane(const std::shared_ptr<AppState>& state, QWidget* parent);

}  // namespace derodedo::settings
