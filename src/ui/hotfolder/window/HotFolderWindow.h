#pragma once
// The Hot Folder window: the overwrite bar, the status bar with the watching
// controls, and below a divider the setup column, the latest frame and the
// lists. One window at a time: opening it again raises it; closing it drops
// what it showed while the engine runs on. It follows the engine with one
// refresh per coalesced change and never rebuilds its widgets.

#include "app/state/AppState.h"

#include <QPointer>
#include <QWidget>

#include <QColor>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace derodedo::ui {

class HotFolderModeChip;
class ElidedLabel;
class FramePane;
class ListsColumn;
class SetupColumn;
class WatchFoldersSheet;

namespace hotwindow {
// One counter of the status bar: the count over its caption.
class Counter final : public QWidget {
public:
    Counter(const char* caption, std::optional<QColor> colour, QWidget* parent = nullptr);
    void set(int count);
    QColor numberColour() const;
    QLabel* number = nullptr;
    QLabel* caption = nullptr;

private:
    std::optional<QColor> colour_;
};
// The watching dot: green watching, yellow paused, grey at 60 % otherwise.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set(QColor c);
    QColor colour() const { return colour_; }
    QSize sizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_;
};
}  // namespace hotwindow

class HotFolderWindow final : public QWidget {
public:
    static constexpr const char* windowID = "hotfolder";
    static constexpr int defaultWidth = 1320, defaultHeight = 960;
    static constexpr int minWidth = 1080, minHeight = 640;

    explicit HotFolderWindow(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~HotFolderWindow() override;

    // Opens the one window, or raises it.
    static HotFolderWindow* open(const std::shared_ptr<AppState>& state);
    static HotFolderWindow* instance();
    // Hooks the inspector's button, the status bar's chip and the state's key
    // filter to this window.
    static void install(const std::shared_ptr<AppState>& state);
    // The key filter the state asks for every key of this window.
    static KeyAnswer keyDown(const KeyEvent& e);

    void refresh();
    // Runs the one-time fit now (it runs by itself after layout).
    void fitOnce();

    // Status bar.
    QWidget* overwriteBar = nullptr;
    hotwindow::StatusDot* dot = nullptr;
    QLabel* statusWord = nullptr;
    HotFolderModeChip* modeChip = nullptr;
    ElidedLabel* folderLine = nullptr;
    QLabel* waitingLine = nullptr;
    hotwindow::Counter* done = nullptr;
    hotwindow::Counter* toReview = nullptr;
    hotwindow::Counter* withSkipped = nullptr;
    hotwindow::Counter* failed = nullptr;
    QPushButton* pauseResume = nullptr;
    QPushButton* startStop = nullptr;
    SetupColumn* setup = nullptr;
    FramePane* picture = nullptr;
    ListsColumn* lists = nullptr;
    // The Folders to Watch sheet while it is shown.
    QPointer<WatchFoldersSheet> foldersSheet;

    // Told by the key filter: remove the selected list rows.
    std::function<void()> onRemoveSelected;

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Escape that nothing inside took (a field ending its edit, the
    // preview, the folders sheet) closes the window, as in Settings.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void measure();
    void followSelection();
    std::shared_ptr<AppState> s_;
    std::shared_ptr<HotFolderEngine> hot_;
    Subscription sub_;
    int setupHeight_ = 0;
    int setupRoom_ = 0;
};

}  // namespace derodedo::ui
