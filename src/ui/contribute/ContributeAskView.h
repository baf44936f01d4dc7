#pragma once
// The one-time question after a visible correction: whether to send
// corrections like it to help train the detector. It holds no state: the
// opening sentence follows the counts that raised it, "Contribute
// Corrections" (Return) opts in, "Not Now" and Escape decline; either
// answer is final.

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class ContributeAskView final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* flag = "showContributeAsk";

    explicit ContributeAskView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ContributeAskView() override;

    // The opening sentence for the counts of the correction.
    static QString openingSentence(long long added, long long erased);

    QPushButton* notNowButton() const { return notNow_; }
    QPushButton* contributeButton() const { return contribute_; }
    QLabel* questionLabel() const { return question_; }

    void reject() override;  // Escape: not now

private:
    void answer(bool optIn);

    std::shared_ptr<AppState> state_;
    QLabel* question_ = nullptr;
    QPushButton* notNow_ = nullptr;
    QPushButton* contribute_ = nullptr;
    bool answered_ = false;
};

// Registers the view with the main window's sheet presenter under its flag.
void registerContributeAskView();

}  // namespace derodedo::ui
