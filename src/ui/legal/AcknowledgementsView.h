#pragma once
// Credits for the outside work the application is built on and ships: one
// block per component (from the resource "acknowledgements.json", which
// tools/third-party-notices fills from the installed packages), the tools
// that trained the detectors, and the full licence texts
// ("ThirdPartyNotices.txt"). A sheet over the main window while the state's
// showAcknowledgements is up.

#include <QDialog>
#include <QString>

#include <filesystem>
#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace derodedo {
class AppState;
}

namespace derodedo::ui {

class AcknowledgementsView final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* flag = "showAcknowledgements";

    struct Component {
        QString name, holder, license, url, note;
        bool operator==(const Component&) const = default;
    };
    struct Credits {
        std::vector<Component> shipped;
        QString toolsCredit;
    };
    // The rows of a credits file; none when it is missing or not the JSON
    // expected (entries without a name are passed over).
    static Credits readCredits(const std::filesystem::path& file);
    // The licence texts, or the sentence that says they could not be read
    // (missing, unreadable, or not UTF-8).
    static QString readNotices(const std::filesystem::path& file);

    explicit AcknowledgementsView(std::shared_ptr<AppState> state, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scroll_; }
    QPlainTextEdit* notices() const { return notices_; }
    QPushButton* doneButton() const { return done_; }
    // The lines of component block `i`, top to bottom.
    QStringList blockLines(int i) const;

private:
    std::shared_ptr<AppState> state_;
    QScrollArea* scroll_ = nullptr;
    QPlainTextEdit* notices_ = nullptr;
    QPushButton* done_ = nullptr;
    std::vector<QWidget*> blocks_;
};

void registerAcknowledgementsSheet();

}  // namespace derodedo::ui
