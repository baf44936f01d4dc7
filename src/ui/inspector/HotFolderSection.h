#pragma once
// The inspector's small hot-folder panel: the In and Out folders, start and
// stop, the way to the Hot Folder window, the status line, and chips for the
// images that failed, were set aside for review, or had a repair skipped.
// Its header's context menu moves it below or above the tone panel.

#include "app/state/AppState.h"
#include "ui/inspector/InspectorWidgets.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace derodedo::ui {

class HotFolderModeChip;
class StatusChip;

class HotFolderSection final : public QWidget {
public:
    HotFolderSection(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    void refresh();

    // Opens the Hot Folder window (the window registered as "hotfolder");
    // unset, the window button is disabled.
    static std::function<void()>& openWindow();
    // Shows files selected in the file manager; unset, the desktop's own way.
    static std::function<void(const std::vector<std::filesystem::path>&)>& reveal();
    // Told after the header's menu moved the section.
    std::function<void()> onMoved;

    // The header's menu as it opens now (the caller owns it).
    QMenu* headerMenu();
    bool belowTone() const;

    QWidget* header = nullptr;
    HotFolderModeChip* modeChip = nullptr;
    ElidedLabel* folderLine = nullptr;
    QLabel* folderHint = nullptr;
    QPushButton* start = nullptr;
    QPushButton* window = nullptr;
    LineLimitedLabel* status = nullptr;
    StatusChip* failed = nullptr;
    StatusChip* review = nullptr;
    StatusChip* skipped = nullptr;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<AppState> s_;
    std::shared_ptr<HotFolderEngine> hot_;
    Subscription sub_;
    // The start button's symbol, made anew only when it changes: the
    // inspector refreshes on every change of the state.
    std::string startIcon_;
};

}  // namespace derodedo::ui
