#pragma once
// The main window as far as it stands: the open images by name, the
// status line, and the File menu's Open and Quit. The window's own views
// come with the interface; this one carries the hooks and open requests.

#include <QMainWindow>

#include <memory>

class QLabel;
class QListWidget;

namespace derodedo {
class AppState;
class Subscription;
}

namespace derodedo::shell {

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;
    void attach(std::shared_ptr<AppState> state);

private:
    void refresh();
    std::shared_ptr<AppState> state_;
    std::unique_ptr<Subscription> watch_;
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace derodedo::shell
