#pragma once
// The Contribute tab: the switch that sends hand corrections as training
// data (through the state, which asks for consent the first time), what
// goes along with uploads (a contact, the upload token behind an unlock
// that is never stored), the corrections waiting for upload with Upload
// Now, Reveal and Clear, and the install ID that names every upload.

#include "platform/Published.h"
#include "ui/kit/Reveal.h"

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

class ContributePane final : public QWidget {
public:
    ContributePane(std::shared_ptr<AppState> state, QWidget* parent);

    void refresh();

    // How Reveal reaches the file manager (tests replace it).
    ui::RevealRoutes revealRoutes = ui::desktopRevealRoutes();

    QCheckBox* contribute() const { return contribute_; }
    QLabel* destination() const { return destination_; }
    QLabel* notConfigured() const { return notConfigured_; }
    QLineEdit* contact() const { return contact_; }
    QCheckBox* unlock() const { return unlock_; }
    QLineEdit* token() const { return token_; }
    QLabel* pending() const { return pending_; }
    QPushButton* uploadNow() const { return upload_; }
    QPushButton* reveal() const { return reveal_; }
    QPushButton* clear() const { return clear_; }
    QLabel* installID() const { return installID_; }

private:
    std::shared_ptr<AppState> s_;
    QCheckBox* contribute_;
    QLabel* destination_;
    QLabel* notConfigured_;
    QLineEdit* contact_;
    QCheckBox* unlock_;
    QLineEdit* token_;
    QLabel* pending_;
    QPushButton* upload_;
    QPushButton* reveal_;
    QPushButton* clear_;
    QLabel* installID_;
    Subscription stateSub_;
};

}  // namespace derodedo::settings
