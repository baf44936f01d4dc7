#pragma once
// The main window's sheets and overlays: each sheet is a window-modal dialog
// raised by a flag of the state, one at a time; the auto-clean overlay and
// the file drop hang on the same window.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QDialog;
class QWidget;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

// Builds the dialog of one sheet over the window; the presenter opens it
// and clears the flag when it closes.
using SheetFactory = std::function<QDialog*(const std::shared_ptr<AppState>& state, QWidget* window)>;

class SheetPresenter final : public QObject {
    Q_OBJECT
public:
    SheetPresenter(std::shared_ptr<AppState> state, QWidget* window);
    ~SheetPresenter() override;

    // Sheets of later windows register under the name of the state flag
    // that raises them, before the main window is built.
    static void registerSheet(const std::string& flag, SheetFactory factory);

private:
    std::shared_ptr<AppState> state_;
    QWidget* window_ = nullptr;
};

}  // namespace derodedo::ui
