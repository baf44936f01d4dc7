#include "ui/sessions/SessionSheets.h"

#include "app/state/AppState.h"
#include "ui/sessions/MissingFilesSheet.h"
#include "ui/sessions/SessionPickerView.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLocale>
#include <QVBoxLayout>
#include <QWindow>

namespace derodedo::ui {

KeyModifiers currentQtModifiers() {
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    KeyModifiers k;
    k.shift = m.testFlag(Qt::ShiftModifier);
    k.option = m.testFlag(Qt::AltModifier);
    k.command = m.testFlag(Qt::ControlModifier);
    k.control = m.testFlag(Qt::MetaModifier);
    return k;
}

SessionSheets::SessionSheets(std::function<QWidget*()> window, QObject* parent)
    : QObject(parent), window_(std::move(window)) {}

SessionSheets::~SessionSheets() {
    if (picker_) picker_->deleteLater();
    if (missing_) missing_->deleteLater();
}

QWidget* SessionSheets::host() const {
    if (QWidget* w = window_ ? window_() : nullptr; w && w->isVisible()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !qobject_cast<QDialog*>(w)) return w;
    return nullptr;
}

SessionPickerView* SessionSheets::picker() const {
    return picker_ ? picker_->findChild<SessionPickerView*>() : nullptr;
}

MissingFilesSheet* SessionSheets::missingSheet() const {
    return missing_ ? missing_->findChild<MissingFilesSheet*>() : nullptr;
}

void SessionSheets::install(UIHooks& hooks) {
    QPointer<SessionSheets> self(this);
    hooks.currentModifiers = [] { return currentQtModifiers(); };
    hooks.beep = [] { QApplication::beep(); };
    hooks.backingScale = [self] {
        QWidget* w = self ? self->host() : nullptr;
        return w ? w->devicePixelRatioF() : 2.0;
    };
    hooks.presentSessionPicker = [self]() -> UIToken { return self ? self->presentPicker() : nullptr; };
    hooks.endSheet = [self](const UIToken& token) {
        if (self) self->endSheet(token);
    };
    hooks.setClipboardText = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    hooks.chooseFolder = [self](const UIHooks::FolderRequest& request,
                                std::function<void(std::optional<std::string>)> chosen) {
        if (!self) return;
        auto* dialog = new QFileDialog(self->host());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
        dialog->setWindowTitle(QString::fromStdString(request.message));
        dialog->setWindowModality(Qt::WindowModal);
        auto answered = std::make_shared<bool>(false);
        connect(dialog, &QFileDialog::fileSelected, dialog, [chosen, answered](const QString& folder) {
            if (*answered) return;
            *answered = true;
            chosen(folder.toStdString());
        });
        connect(dialog, &QDialog::rejected, dialog, [chosen, answered] {
            if (*answered) return;
            *answered = true;
            chosen(std::nullopt);
        });
        self->chooser_ = dialog;
        dialog->open();
    };
    hooks.formatBytes = [](std::int64_t bytes) {
        return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat).toStdString();
    };
    hooks.terminate = [] { QCoreApplication::quit(); };
}

void SessionSheets::attach(const std::shared_ptr<AppState>& state) {
    state_ = state;
    QPointer<SessionSheets> self(this);
    missingWatch_ = std::make_unique<Subscription>(state->showMissingSheet.sink([self](const bool& on) {
        if (self)
            QMetaObject::invokeMethod(self, [self, on] {
                if (self) self->showMissing(on);
            }, Qt::QueuedConnection);
    }));
    if (state->showMissingSheet.get()) showMissing(true);
}

UIToken SessionSheets::presentPicker() {
    auto state = state_.lock();
    QWidget* parent = host();
    if (!state || !parent) return nullptr;
    auto* dialog = new QDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Sessions"));
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new SessionPickerView(state, dialog));
    std::weak_ptr<AppState> weak = state;
    // Closed by its own window (Escape): the state hears of it.
    connect(dialog, &QDialog::rejected, dialog, [weak] {
        if (auto st = weak.lock(); st && st->showSessionPicker.get()) st->showSessionPicker = false;
    });
    picker_ = dialog;
    dialog->open();
    QPointer<QDialog> guard(dialog);
    return std::shared_ptr<void>(new QPointer<QDialog>(guard), [](void* p) { delete static_cast<QPointer<QDialog>*>(p); });
}

void SessionSheets::endSheet(const UIToken& token) {
    if (!token) return;
    auto* held = static_cast<QPointer<QDialog>*>(token.get());
    if (QDialog* dialog = *held) {
        dialog->hide();
        dialog->deleteLater();
    }
}

void SessionSheets::showMissing(bool on) {
    auto state = state_.lock();
    if (!state) return;
    if (!on) {
        if (missing_) {
            missing_->hide();
            missing_->deleteLater();
        }
        return;
    }
    if (missing_) return;
    QWidget* parent = host();
    if (!parent) return;
    auto* dialog = new QDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Missing files"));
    auto* v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new MissingFilesSheet(state, dialog));
    std::weak_ptr<AppState> weak = state;
    connect(dialog, &QDialog::rejected, dialog, [weak] {
        if (auto st = weak.lock(); st && st->showMissingSheet.get()) st->showMissingSheet = false;
    });
    missing_ = dialog;
    dialog->open();
}

}  // namespace derodedo::ui
