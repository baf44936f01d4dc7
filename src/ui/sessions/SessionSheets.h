#pragma once
// The interface's side of the state's hooks for sessions and files: the
// session browser as a window-modal sheet on the main window, the folder
// chooser (Locate…, the export folder), the save panel of a single image's
// export, the clipboard and byte counts in the locale's form. The main
// window installs it when it takes up its state.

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
}

namespace derodedo::ui {

class SessionPickerView;

class SessionSheets final : public QObject {
    Q_OBJECT
public:
    // `window` gives the main window, the sheets' host.
    explicit SessionSheets(std::function<QWidget*()> window, QObject* parent = nullptr);
    ~SessionSheets() override;

    // Fills the hooks this side serves into `hooks`; the rest stay as they
    // are. Once this object is gone its hooks answer as a run without a
    // window would.
    void install(UIHooks& hooks);
    // The state the session browser shows.
    void attach(const std::shared_ptr<AppState>& state);

    QDialog* pickerDialog() const { return picker_; }
    SessionPickerView* picker() const;
    QFileDialog* folderChooser() const { return chooser_; }
    QFileDialog* savePanel() const { return savePanel_; }

private:
    QWidget* host() const;
    UIToken presentPicker();
    void endSheet(const UIToken& token);
    void chooseFolder(const UIHooks::FolderRequest& request, std::function<void(std::optional<std::string>)> chosen);
    void saveFile(const UIHooks::SaveRequest& request, std::function<void(std::optional<std::string>)> chosen);

    std::function<QWidget*()> window_;
    std::weak_ptr<AppState> state_;
    QPointer<QDialog> picker_;
    QPointer<QFileDialog> chooser_;
    QPointer<QFileDialog> savePanel_;
    QString lastFolder_;
    QString lastSaveFolder_;
};

}  // namespace derodedo::ui
