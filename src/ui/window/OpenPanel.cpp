/*
 * Runs Qt's own file dialog so that files and folders can be chosen together, and hands the result
 * on as path strings. Selection and folder changes reach the namer through renamePrompt(); the
 * namer reads the paths and titles the button through PanelView. accept() stores the selection,
 * and the finished handler in showOpenPanel() passes it to the caller. The hooks tie this panel
 * and the window checks to the main window, which they ask for anew at each call that needs it.
 */
#include "ui/window/OpenPanel.h"

#include "app/state/OpenPromptNamer.h"
#include "ui/window/ModalFront.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QTreeView>

namespace derodedo::ui {

// What the namer reads of the panel and how it sets the button.
class PanelView final : public OpenPanelView {
public:
    explicit PanelView(OpenPanelDialog* dialog) : dialog_(dialog) {}
    std::vector<std::filesystem::path> selectedURLs() const override {
        std::vector<std::filesystem::path> out;
        if (!dialog_) return out;
        for (const auto& s : dialog_->selection()) out.emplace_back(s);
        return out;
    }
    void setPrompt(const std::string& prompt) override {
        if (!dialog_) return;
        dialog_->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
        // The longer title must not be clipped by the width the short one set.
        if (auto* box = dialog_->findChild<QDialogButtonBox*>())
            for (QAbstractButton* b : box->buttons()) b->setMinimumWidth(b->sizeHint().width());
    }
    // Run from the dialog's destructor: the view is shared, so a remaining holder must find null
    // here, which both methods above check for.
    void detach() { dialog_ = nullptr; }

private:
    OpenPanelDialog* dialog_;
};

OpenPanelDialog::OpenPanelDialog(QWidget* parent, const QString& message) : QFileDialog(parent) {
    setObjectName("OpenPanel");
    // Comes first because the layout, the list view and the button box looked up below belong to
    // Qt's widget dialog, not to a native one.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Directory mode lists files as well unless told to show folders only,
    // and lets the selection hold folders; several items may be chosen.
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, false);
    setNameFilter(tr("Images (*.tif *.tiff *.TIF *.TIFF *.png *.PNG *.jpg *.jpeg *.JPG *.JPEG *.dng *.DNG)"));
    setWindowTitle(tr("Open"));
    setLabelText(QFileDialog::FileName, tr("Name:"));
    // The stock dialog has no message line: it goes under the browser.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        auto* line = new QLabel(message, this);
        line->setObjectName("OpenPanelMessage");
        line->setWordWrap(true);
        // rowCount() is the index of the first free row, so the message gets a row of its own
        // across all columns.
        grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Must follow setFileMode(), which puts the views back to single selection in Directory mode.
    for (auto* v : findChildren<QAbstractItemView*>())
        if (qobject_cast<QListView*>(v) || qobject_cast<QTreeView*>(v))
            v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto view = std::make_shared<PanelView>(this);
    view_ = view;
    namer_ = std::make_unique<OpenPromptNamer>();
    namer_->panel = view_;
    if (auto* list = findChild<QListView*>("listView"); list && list->selectionModel())
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { renamePrompt(); });
    connect(this, &QFileDialog::directoryEntered, this, [this] { renamePrompt(); });
    // Titles the button for the starting selection, before any signal has fired.
    namer_->panelSelectionDidChange();
}

OpenPanelDialog::~OpenPanelDialog() {
    // The cast holds because the constructor stores nothing but a PanelView in view_.
    if (auto v = std::static_pointer_cast<PanelView>(view_)) v->detach();
}

void OpenPanelDialog::renamePrompt() {
    if (namer_) namer_->panelSelectionDidChange();
}

std::vector<std::string> OpenPanelDialog::selection() const {
    std::vector<std::string> out;
    auto* list = findChild<QListView*>("listView");
    if (!list || !list->selectionModel()) return out;
    // One index per row, so a file is not listed once for each column of the detail view.
    for (const QModelIndex& index : list->selectionModel()->selectedRows())
        out.push_back(index.data(QFileSystemModel::FilePathRole).toString().toStdString());
    return out;
}

QString OpenPanelDialog::prompt() const { return labelText(QFileDialog::Accept); }

void OpenPanelDialog::accept() {
    // The browser's selection is what is chosen, folders included: the
    // stock dialog would enter a selected folder instead of taking it.
    chosen_ = selection();
    // With nothing selected, a name typed in the field can still count, but only if it exists on
    // disk.
    if (chosen_.empty()) {
        for (const QString& f : selectedFiles())
            if (QFileInfo::exists(f)) chosen_.push_back(f.toStdString());
    }
    // Nothing to take: the panel stays open, so an accepted panel has at least one path and an
    // empty result means it was cancelled.
    if (chosen_.empty()) return;
    QDialog::accept();
}

OpenPanelDialog* showOpenPanel(QWidget* parent, const UIHooks::OpenRequest& request,
                               std::function<void(std::vector<std::string>)> chosen) {
    auto* dialog = new OpenPanelDialog(parent, QString::fromStdString(request.message));
    if (!request.startFolder.empty()) dialog->setDirectory(QString::fromStdString(request.startFolder.string()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) dialog->setWindowModality(Qt::WindowModal);
    // Delete-on-close waits for the event loop, so the dialog can still be read in this handler.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        chosen(result == QDialog::Accepted ? dialog->chosen() : std::vector<std::string>{});
    });
    // open() returns at once; the result arrives later through the callback.
    dialog->open();
    return dialog;
}

void installWindowHooks(UIHooks& hooks, std::function<QWidget*()> window) {
    hooks.openPanel = [window](const UIHooks::OpenRequest& request,
                               std::function<void(std::vector<std::string>)> chosen) {
        showOpenPanel(window ? window() : nullptr, request, std::move(chosen));
    };
    hooks.bringToFront = [window] {
        QWidget* w = window ? window() : nullptr;
        if (!w) return;
        // Raising does not restore a minimized window, so that comes first.
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
        // A question or sheet waiting over the window stays above it.
        if (QWidget* modal = modalOver(w)) bringForward(modal);
    };
    hooks.modalWindowUp = [] { return QApplication::activeModalWidget() != nullptr; };
    hooks.keyWindowHasSheet = [window] {
        QWidget* key = QApplication::activeWindow();
        // While another application is active Qt reports no active window, and the main window
        // stands in.
        if (!key) key = window ? window() : nullptr;
        if (!key) return false;
        // A sheet that holds the focus is the key window itself.
        if (key->windowModality() == Qt::WindowModal && key->parentWidget()) return true;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != key && top->isVisible() && top->windowModality() == Qt::WindowModal && top->parentWidget() &&
                top->parentWidget()->window() == key)
                return true;
        return false;
    };
}

}  // namespace derodedo::ui
