/*
 * Fills in the UI hooks with Qt dialogs: the session browser, a folder chooser and a save panel,
 * plus clipboard text and byte sizes. The dialogs open without blocking, so the two file dialogs
 * answer through callbacks and the browser through a token that endSheet() takes back. install()
 * connects the hooks, and attach() has to supply the state before the browser can be shown.
 */
#include "ui/sessions/SessionSheets.h"

#include "app/state/AppState.h"
#include "platform/Paths.h"
#include "ui/sessions/SessionPickerView.h"
#include "ui/theme/Chrome.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace derodedo::ui {

SessionSheets::SessionSheets(std::function<QWidget*()> window, QObject* parent)
    : QObject(parent), window_(std::move(window)) {}

// The dialogs are not children of this object, so they are removed here; deleteLater() leaves the
// deletion to the event loop.
SessionSheets::~SessionSheets() {
    if (picker_) picker_->deleteLater();
    if (chooser_) chooser_->deleteLater();
    if (savePanel_) savePanel_->deleteLater();
}

// Prefers the supplied window while it is visible, then takes a visible top-level window that is
// not a dialog. The result can be null: the file dialogs then open without a parent, while
// presentPicker() gives up.
QWidget* SessionSheets::host() const {
    if (QWidget* w = window_ ? window_() : nullptr; w && w->isVisible()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !qobject_cast<QDialog*>(w)) return w;
    return nullptr;
}

SessionPickerView* SessionSheets::picker() const {
    return picker_ ? picker_->findChild<SessionPickerView*>() : nullptr;
}

void SessionSheets::install(UIHooks& hooks) {
    // The hooks may outlive this object, so they hold a guarded pointer. Once it is null, the
    // choosers answer with no choice, so the caller is not left waiting, and the picker hook
    // returns an empty token.
    QPointer<SessionSheets> self(this);
    hooks.presentSessionPicker = [self]() -> UIToken { return self ? self->presentPicker() : nullptr; };
    hooks.endSheet = [self](const UIToken& token) {
        if (self) self->endSheet(token);
    };
    hooks.setClipboardText = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    hooks.chooseFolder = [self](const UIHooks::FolderRequest& request,
                                std::function<void(std::optional<std::string>)> chosen) {
        if (!self) return chosen(std::nullopt);
        self->chooseFolder(request, std::move(chosen));
    };
    hooks.saveFile = [self](const UIHooks::SaveRequest& request,
                            std::function<void(std::optional<std::string>)> chosen) {
        if (!self) return chosen(std::nullopt);
        self->saveFile(request, std::move(chosen));
    };
    hooks.formatBytes = [](std::int64_t bytes) {
        // Uses powers of 1000 and one decimal: 1500000 bytes read "1.5 MB" in an English locale.
        return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
    };
}

// Held weakly, so the sheets do not keep the state alive.
void SessionSheets::attach(const std::shared_ptr<AppState>& state) { state_ = state; }

void SessionSheets::chooseFolder(const UIHooks::FolderRequest& request,
                                 std::function<void(std::optional<std::string>)> chosen) {
    auto* dialog = new QFileDialog(host());
    dialog->setObjectName("FolderChooser");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog->setWindowTitle(QString::fromStdString(request.message.empty() ? request.prompt : request.message));
    // Without a folder of its own it opens where the last one was chosen,
    // the first time in the home folder.
    if (request.folder)
        dialog->setDirectory(QString::fromStdString(*request.folder));
    else
        dialog->setDirectory(lastFolder_.isEmpty() ? QString::fromStdString(paths::home().string()) : lastFolder_);
    dialog->setWindowModality(Qt::WindowModal);
    // Shared by both handlers below, so whichever signal comes first answers and chosen is called
    // at most once.
    auto answered = std::make_shared<bool>(false);
    QPointer<SessionSheets> self(this);
    connect(dialog, &QFileDialog::fileSelected, dialog, [self, chosen, answered](const QString& folder) {
        if (*answered) return;
        *answered = true;
        // Just remembering the folder needs this object; the answer goes out even if it has been
        // destroyed.
        if (self) self->lastFolder_ = folder;
        chosen(QDir::cleanPath(folder).toStdString());
    });
    connect(dialog, &QDialog::rejected, dialog, [chosen, answered] {
        if (*answered) return;
        *answered = true;
        chosen(std::nullopt);
    });
    chooser_ = dialog;
    // Returns at once; the choice arrives later through the signals connected above.
    dialog->open();
}

namespace {

// The one file type a save panel allows, as its name filter.
QString saveFilter(const std::string& type) {
    if (type == "jpeg") return QStringLiteral("JPEG image (*.jpg *.jpeg)");
    if (type == "png") return QStringLiteral("PNG image (*.png)");
    if (type == "dng") return QStringLiteral("DNG raw image (*.dng)");
    // A type other than the three above gets the TIFF filter.
    return QStringLiteral("TIFF image (*.tif *.tiff)");
}

}  // namespace

void SessionSheets::saveFile(const UIHooks::SaveRequest& request,
                             std::function<void(std::optional<std::string>)> chosen) {
    auto* dialog = new QFileDialog(host());
    dialog->setObjectName("SavePanel");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowTitle(QStringLiteral("Export a Separate Copy"));
    dialog->setNameFilter(saveFilter(request.fileType));
    // A name typed without its extension gets the proposed one.
    const QString proposed = QString::fromStdString(request.proposedName);
    // "shot.final.tif" gives the suffix "tif". A name without a dot (-1) or with just a leading
    // one (0) sets no default suffix.
    if (const qsizetype dot = proposed.lastIndexOf('.'); dot > 0) dialog->setDefaultSuffix(proposed.mid(dot + 1));
    if (request.folder)
        dialog->setDirectory(QString::fromStdString(*request.folder));
    else
        dialog->setDirectory(lastSaveFolder_.isEmpty() ? QString::fromStdString(paths::home().string())
                                                       : lastSaveFolder_);
    dialog->selectFile(proposed);
    dialog->setWindowModality(Qt::WindowModal);
    auto answered = std::make_shared<bool>(false);
    QPointer<SessionSheets> self(this);
    // The panel itself asks before an existing file is replaced.
    connect(dialog, &QFileDialog::fileSelected, dialog, [self, chosen, answered](const QString& file) {
        // An empty name is ignored without setting the flag, so a later cancel can still answer.
        if (*answered || file.isEmpty()) return;
        *answered = true;
        const QString path = QDir::cleanPath(file);
        // Keeps the folder alone, "/a/b" for "/a/b/shot.tif", and apart from lastFolder_, so
        // saving does not move the folder chooser.
        if (self) self->lastSaveFolder_ = QFileInfo(path).absolutePath();
        chosen(path.toStdString());
    });
    connect(dialog, &QDialog::rejected, dialog, [chosen, answered] {
        if (*answered) return;
        *answered = true;
        chosen(std::nullopt);
    });
    savePanel_ = dialog;
    dialog->open();
}

// Needs both a living state and a visible window; otherwise it returns an empty token, which
// endSheet() ignores.
UIToken SessionSheets::presentPicker() {
    auto state = state_.lock();
    QWidget* parent = host();
    if (!state || !parent) return nullptr;
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("SessionBrowser");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Sessions"));
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    // As large as the browser and no larger: with nothing to drag, the
    // window manager draws no resize handle along the bottom edge.
    v->setSizeConstraint(QLayout::SetFixedSize);
    v->addWidget(new SessionPickerView(state, dialog));
    derodedoChrome(dialog);
    std::weak_ptr<AppState> weak = state;
    // Closed by its own window (Escape): the state hears of it.
    connect(dialog, &QDialog::rejected, dialog, [weak] {
        // The flag is written just when it is still true, so a browser already marked as closed
        // causes no second change.
        if (auto st = weak.lock(); st && st->showSessionPicker.get()) st->showSessionPicker = false;
    });
    picker_ = dialog;
    dialog->open();
    QPointer<QDialog> guard(dialog);
    // The token owns a heap-allocated guarded pointer, not the dialog: dropping it frees the
    // pointer and leaves the dialog open. endSheet() is the call that takes the dialog down.
    return std::shared_ptr<void>(new QPointer<QDialog>(guard), [](void* p) { delete static_cast<QPointer<QDialog>*>(p); });
}

void SessionSheets::endSheet(const UIToken& token) {
    if (!token) return;
    // The cast is unchecked, so the token must come from presentPicker(). The guarded pointer
    // inside reads null if the dialog has been destroyed meanwhile, for instance along with its
    // parent window.
    auto* held = static_cast<QPointer<QDialog>*>(token.get());
    if (QDialog* dialog = *held) {
        dialog->hide();
        // Hidden at once but deleted later, so a call made from a signal of one of the dialog's
        // own buttons does not destroy that button while it is still emitting.
        dialog->deleteLater();
    }
}

}  // namespace derodedo::ui
