#pragma once
// The main window: the content view (filmstrip or grid, canvas, bars,
// inspector, sheets) under the menu bar. This one carries the menus, the
// start-up on showing and the quit flow on closing.

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

namespace derodedo {
class AppState;
class Subscription;
class UserDefaults;
}

namespace derodedo::ui {
class ContentView;
class SessionSheets;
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
    ui::ContentView* content() const { return content_; }
    ui::SessionSheets* sessionSheets() const { return sheets_; }
    // Runs each time the window comes on screen, not when it comes back
    // from being minimised.
    std::function<void()> onShown;

    // The window takes the size, place and maximised state it had when the
    // last run left it (call before showing), else its first frame, and
    // keeps them in `store` as they change from now on.
    void keepGeometry(UserDefaults& store);
    // Where a window with no size and place kept opens: most of the
    // screen's free area, centred on it, never below `minimum` nor past the
    // area.
    static QRect firstFrame(const QRect& available, const QSize& minimum);
    static constexpr const char* geometryKey = "mainWindowGeometry";

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the last window asks the quit flow; the window stays unless
    // it answers yes.
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Menus* menus_ = nullptr;
    OpenFilesDelegate* delegate_ = nullptr;
    std::shared_ptr<AppState> state_;
    ui::ContentView* content_ = nullptr;
    void geometryChanged();
    void writeGeometry();
    UserDefaults* geometryStore_ = nullptr;
    QTimer geometryWrite_;
    ui::SessionSheets* sheets_ = nullptr;
};

}  // namespace derodedo::shell
