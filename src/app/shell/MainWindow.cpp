#include "app/shell/MainWindow.h"

#include "app/state/AppState.h"

#include <QAction>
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

void MainWindow::attach(std::shared_ptr<AppState> state) {
    state_ = std::move(state);
    QMenu* file = menuBar()->addMenu(tr("&File"));
    std::weak_ptr<AppState> weak = state_;
    QAction* open = file->addAction(tr("Open\u2026"), this, [weak] {
        if (auto s = weak.lock()) s->openPanel();
    });
    open->setShortcut(QKeySequence::Open);
    file->addSeparator();
    QAction* quit = file->addAction(tr("Quit"), this, [weak] {
        if (auto s = weak.lock()) s->requestQuit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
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
    status_->setText(QString::fromStdString(displayText(state_->statusMessage.get())));
}

}  // namespace derodedo::shell
