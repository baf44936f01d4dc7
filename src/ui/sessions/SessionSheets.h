#pragma once
// The interface's side of the state's hooks for sessions: the window the
// sheets sit on, the session browser and missing-files sheets as
// window-modal dialogs, the clipboard, the folder chooser, the keyboard's
// modifiers, byte counts in the locale's form, and the end of the
// application.

#include "app/state/UIHooks.h"

#include <QDialog>
#include <QFileDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace derodedo {
class AppState;
class Subscription;
}

namespace derodedo::ui {

class SessionPickerView;
class MissingFilesSheet;

class SessionSheets final : public QObject {
    Q_OBJECT
public:
    // `window` gives the main window, the sheets' host.
    explicit SessionSheets(std::function<QWidget*()> window, QObject* parent = nullptr);
    ~SessionSheets() override;

    // Fills the hooks this side serves into `hooks`; the rest stay as they
    // are. The object must outlive the state that calls them.
    void install(UIHooks& hooks);
    // Starts following the state: the missing-files sheet shows while its
    // flag is set.
    void attach(const std::shared_ptr<AppState>& state);

    QDialog* pickerDialog() const { return picker_; }
    SessionPickerView* picker() const;
    QDialog* missingDialog() const { return missing_; }
    MissingFilesSheet* missingSheet() const;
    QFileDialog* folderChooser() const { return chooser_; }

private:
    QWidget* host() const;
    UIToken presentPicker();
    void endSheet(const UIToken& token);
    void showMissing(bool on);

    std::function<QWidget*()> window_;
    std::weak_ptr<AppState> state_;
    QPointer<QDialog> picker_;
    QPointer<QDialog> missing_;
    QPointer<QFileDialog> chooser_;
    std::unique_ptr<Subscription> missingWatch_;
};

// Modifier keys held now, in the state's terms (Ctrl is Command, Alt is
// Option, Meta is Control).
KeyModifiers currentQtModifiers();

}  // namespace derodedo::ui
