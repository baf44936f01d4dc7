#pragma once
// The Updates tab: the application's version, the crash-report switch with
// its contact address, and where detection models come from. The package
// manager updates the application itself, so the pane offers no
// application-update controls.

#include "platform/Published.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::settings {

class UpdatesPane final : public QWidget {
public:
    UpdatesPane(std::shared_ptr<AppState> state, QWidget* parent);

    // "version (build id)", a question mark for what the build does not say.
    static QString versionText();

    // For tests.
    QLabel* versionValue() const { return version_; }
    QCheckBox* crashReportsBox() const { return crashReports_; }
    QWidget* emailRow() const { return emailRow_; }
    QLineEdit* emailField() const { return email_; }
    QLabel* emailCaption() const { return emailCaption_; }
    // None while this build can check for model updates.
    QLabel* notConfiguredCaption() const { return notConfigured_; }
    QLabel* modelValue() const { return model_; }
    QCheckBox* unlockBox() const { return unlock_; }
    QLineEdit* tokenField() const { return token_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* checkModelsButton() const { return checkModels_; }
    QWidget* sourcePart() const { return source_; }

private:
    void refresh();

    std::shared_ptr<AppState> state_;
    QLabel* version_ = nullptr;
    QCheckBox* crashReports_ = nullptr;
    QWidget* emailRow_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLabel* emailCaption_ = nullptr;
    QLabel* notConfigured_ = nullptr;
    QLabel* model_ = nullptr;
    QWidget* source_ = nullptr;  // the download source and the check
    QCheckBox* unlock_ = nullptr;
    QLineEdit* token_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* checkModels_ = nullptr;
    Subscription watch_;
};

}  // namespace derodedo::settings
