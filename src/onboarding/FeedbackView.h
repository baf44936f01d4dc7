#pragma once
// The Send Feedback sheet: a short note to the maker, optionally with the
// end of the diagnostic log. It keeps nothing of its own: the text, the log
// choice and the sending flag are the state's, so a draft left with Cancel
// is there again when the sheet reopens, and the delivery (sent, held for
// later, or neither) is the state's sendFeedback().

#include "platform/Published.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::onboarding {

class FeedbackView final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* flag = "showFeedback";
    static constexpr int sheetWidth = 420;
    // The Help menu's item that the community line points to.
    static constexpr const char* communityItem = "Derodedo Community (Discord)\u2026";

    explicit FeedbackView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~FeedbackView() override;

    QPlainTextEdit* textArea() const { return text_; }
    QCheckBox* logBox() const { return includeLog_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* communityLine() const { return community_; }

    // Whether a text has something to send: anything but white space and
    // line breaks.
    static bool sendable(const QString& text);

private:
    void follow();

    std::shared_ptr<AppState> state_;
    QPlainTextEdit* text_ = nullptr;
    QCheckBox* includeLog_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* community_ = nullptr;
    Subscription watch_;
};

}  // namespace derodedo::onboarding
