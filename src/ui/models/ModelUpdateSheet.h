#pragma once
// The sheet through which the user checks for, downloads and installs a
// newer detection model. It holds no state of its own: it draws the state's
// update phase and the installed model's version, and its buttons call the
// update operations or lower the flag that raises it. Escape presses the
// phase's closing button.

#include "app/state/StateTypes.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace derodedo {
class AppState;
class Subscription;
}  // namespace derodedo

namespace derodedo::ui {

class CircularSpinner;

class ModelUpdateSheet final : public QDialog {
    Q_OBJECT
public:
    // The state flag that raises the sheet.
    static constexpr const char* flag = "showUpdateSheet";

    explicit ModelUpdateSheet(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ModelUpdateSheet() override;

    // The size-and-note line of an offer, and a download's percentage.
    static QString offerLine(const ModelOffer& offer);
    static QString percentText(double fraction);

    // For tests and screenshots.
    QPushButton* notNowButton() const { return notNow_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* okButton() const { return ok_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* percentLabel() const { return percent_; }
    QProgressBar* progressBar() const { return bar_; }
    // Whatever the phase's content shows now, one text per label, in order.
    QStringList shownTexts() const;

    void reject() override;  // Escape

private:
    void refresh();
    QPushButton* closingButton() const;

    std::shared_ptr<AppState> state_;
    QWidget* checking_ = nullptr;
    QWidget* available_ = nullptr;
    QWidget* downloading_ = nullptr;
    QWidget* installing_ = nullptr;
    QWidget* result_ = nullptr;
    QLabel* header_ = nullptr;
    QLabel* availableTitle_ = nullptr;
    QLabel* offer_ = nullptr;
    QLabel* current_ = nullptr;
    QLabel* downloadingText_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* checkingText_ = nullptr;
    QLabel* installingText_ = nullptr;
    CircularSpinner* checkingSpinner_ = nullptr;
    CircularSpinner* installingSpinner_ = nullptr;
    QLabel* resultIcon_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* notNow_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
};

// Registers the sheet with the main window's sheet presenter under its flag.
void registerModelUpdateSheet();

}  // namespace derodedo::ui
