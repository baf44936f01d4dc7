#include "app/shell/MainWindow.h"

#include "app/shell/Menus.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/UserDefaults.h"
#include "ui/sessions/SessionSheets.h"
#include "ui/window/ContentView.h"
#include "ui/window/FillScreen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include <QDialog>

namespace derodedo::shell {

MainWindow::MainWindow() {
    setObjectName("MainWindow");
    setWindowTitle("Derodedo");
    resize(1280, 800);
}

MainWindow::~MainWindow() {
    if (geometryWrite_.isActive()) writeGeometry();
}

QRect MainWindow::firstFrame(const QRect& available, const QSize& minimum) {
    // Most of the screen: the picture is the work, and a window a third of
    // the screen leaves the scan small beside the panels round it.
    constexpr double share = 0.85;
    QSize size(static_cast<int>(available.width() * share), static_cast<int>(available.height() * share));
    size = size.expandedTo(minimum).boundedTo(available.size());
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    return frame;
}

void MainWindow::keepGeometry(UserDefaults& store) {
    geometryStore_ = &store;
    bool restored = false;
    if (auto saved = store.text(geometryKey)) {
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(*saved));
        restored = !bytes.isEmpty() && restoreGeometry(bytes);
        if (!restored) dlog("window: the saved size and place were not usable");
    }
    if (!restored) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect frame = firstFrame(screen->availableGeometry(), minimumSize().expandedTo(minimumSizeHint()));
            resize(frame.size());
            move(frame.topLeft());
        }
    }
    // A drag or a resize moves the window many times a second: one write
    // once it has held still.
    geometryWrite_.setSingleShot(true);
    geometryWrite_.setInterval(400);
    QObject::connect(&geometryWrite_, &QTimer::timeout, this, [this] { writeGeometry(); });
}

void MainWindow::geometryChanged() {
    // Full screen is left before the next launch; the frame to keep is the
    // one it comes back to.
    if (!geometryStore_ || !isVisible() || isFullScreen() || ui::FillScreen::shared().isOn()) return;
    geometryWrite_.start();
}

void MainWindow::writeGeometry() {
    geometryWrite_.stop();
    if (!geometryStore_) return;
    geometryStore_->set(geometryKey, saveGeometry().toBase64().toStdString());
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    geometryChanged();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    geometryChanged();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) geometryChanged();
}

void MainWindow::attach(std::shared_ptr<AppState> state, OpenFilesDelegate& delegate) {
    state_ = std::move(state);
    delegate_ = &delegate;
    // The session browser, the folder chooser and the clipboard sit on this
    // window; the state reaches them through its hooks.
    sheets_ = new ui::SessionSheets([this] { return this; }, this);
    sheets_->attach(state_);
    sheets_->install(state_->ui());
    menus_ = new Menus(*this, state_, delegate);
    // The content sets the window's title from the session.
    content_ = new ui::ContentView(state_, this);
    setCentralWidget(content_);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && onShown) onShown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool last = true;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->isWindow() && !w->windowFlags().testFlag(Qt::Popup) &&
            !w->windowFlags().testFlag(Qt::ToolTip) && !qobject_cast<QDialog*>(w))
            last = false;
    if (!last || !delegate_ || !OpenFilesDelegate::terminateAfterLastWindowClosed) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The window stays up while the flow asks; it goes with the application.
    event->ignore();
    delegate_->shouldTerminate(true);
}

}  // namespace derodedo::shell
