#pragma once
// The main window as far as it stands: the open images by name, the
// status line and the menu bar. The window's own views come with the
// interface; this one carries the menus, the start-up on showing and the
// quit flow on closing.

#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;

namespace derodedo {
class AppState;
class Subscription;
}

namespace derodedo::shell {

class Menus;
class OpenFilesDelegate;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;
    void attach(std::shared_ptr<AppState> state, OpenFilesDelegate& delegate);
    Menus* menus() const { return menus_; }
    // Runs each time the window comes on screen, not when it comes back
    // from being minimised.
    std::function<void()> onShown;

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the last window asks the quit flow; the window stays unless
    // it answers yes.
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    Menus* menus_ = nullptr;
    OpenFilesDelegate* delegate_ = nullptr;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<Subscription> watch_;
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace derodedo::shell
