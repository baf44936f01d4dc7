#pragma once
// The sheet that lists the files of a session that could not be found and
// offers to copy their paths, locate the folder they moved to, or forget
// them.

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace derodedo {
class AppState;
class Subscription;
}

namespace derodedo::ui {

class MissingFilesSheet final : public QWidget {
    Q_OBJECT
public:
    explicit MissingFilesSheet(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~MissingFilesSheet() override;

    QLabel* title() const { return title_; }
    QPlainTextEdit* list() const { return list_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* locateButton() const { return locate_; }
    QPushButton* forgetButton() const { return forget_; }
    QCheckBox* stopShowing() const { return stop_; }
    QPushButton* doneButton() const { return done_; }

private:
    void refresh();

    std::shared_ptr<AppState> state_;
    QLabel* title_ = nullptr;
    QPlainTextEdit* list_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* locate_ = nullptr;
    QPushButton* forget_ = nullptr;
    QCheckBox* stop_ = nullptr;
    QPushButton* done_ = nullptr;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
};

}  // namespace derodedo::ui
