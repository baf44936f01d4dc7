#include "app/shell/MainWindow.h"

#include "app/shell/Menus.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/RuntimeL10n.h"
#include "app/state/AppState.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

namespace derodedo::shell {

MainWindow::MainWindow() {
    setObjectName("MainWindow");
    setWindowTitle("Derodedo");
    list_ = new QListWidget(this);
    list_->setObjectName("OpenImages");
    setCentralWidget(list_);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    resize(900, 600);
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(std::shared_ptr<AppState> state, OpenFilesDelegate& delegate) {
    state_ = std::move(state);
    delegate_ = &delegate;
    menus_ = new Menus(*this, state_, delegate);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!state_ || row < 0 || row >= static_cast<int>(state_->docs->size())) return;
        const auto& id = state_->docs->at(static_cast<std::size_t>(row))->id;
        if (state_->currentID.get() != id) state_->select(id);
    });
    watch_ = std::make_unique<Subscription>(state_->observe([this] { refresh(); }));
    refresh();
}

void MainWindow::refresh() {
    if (!state_) return;
    const auto& docs = state_->docs.get();
    if (list_->count() != static_cast<int>(docs.size())) {
        list_->clear();
        for (const auto& d : docs) list_->addItem(QString::fromStdString(d->name()));
    }
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (state_->currentID.get() == docs[i]->id && list_->currentRow() != static_cast<int>(i)) {
            QSignalBlocker block(list_);
            list_->setCurrentRow(static_cast<int>(i));
        }
    status_->setText(QString::fromStdString(displayText(RuntimeL10n::tr(state_->statusMessage.get()))));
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
