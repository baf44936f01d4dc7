#pragma once
// The sheets of the legal documents over the main window: one document with
// its edition (raised by the state's showLegalDoc), and the terms gate that
// holds a launch back until both documents are accepted (showTermsGate).

#include "app/state/StateTypes.h"
#include "ui/theme/TextStyles.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class LegalDocView final : public QDialog {
    Q_OBJECT
public:
    LegalDocView(LegalDoc doc, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QScrollArea* body() const { return body_; }
    QPushButton* doneButton() const { return done_; }

private:
    QLabel* version_ = nullptr;
    QScrollArea* body_ = nullptr;
    QPushButton* done_ = nullptr;
};

class TermsGateView final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* flag = "showTermsGate";

    explicit TermsGateView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* introLabel() const { return intro_; }
    QLabel* footerLabel() const { return footer_; }
    QPushButton* agreeButton() const { return agree_; }
    QPushButton* quitButton() const { return quit_; }

    // Neither Escape nor the window manager's close dismisses the gate.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void agree();
    void quit();

    std::shared_ptr<AppState> state_;
    QLabel* title_ = nullptr;
    QLabel* intro_ = nullptr;
    QLabel* footer_ = nullptr;
    QPushButton* agree_ = nullptr;
    QPushButton* quit_ = nullptr;
};

// Registers the two legal sheets and the acknowledgements with the main
// window's presenter.
void registerLegalSheets();

// The sheets' shared parts: a horizontal divider, and a scroll area holding
// a column inset by `margin` on every side.
QWidget* divider(QWidget* parent);
// A plain-text label in a text style and tone, wrapping when asked.
QLabel* styledText(const QString& text, TextStyle style, TextTone tone, QWidget* parent, bool wrap = false);
QScrollArea* scrollingColumn(QWidget* content, int margin, QWidget* parent);

}  // namespace derodedo::ui
