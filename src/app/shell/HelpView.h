#pragma once
// The help window: a sheet over the main window that explains the whole
// application in short paragraphs, one per feature, and lists the keys. It
// holds nothing of its own; "Done" (Return) closes it and the presenter
// lowers the state's showHelp.

#include <QDialog>

#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace derodedo::shell {

class HelpView final : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* flag = "showHelp";

    // One grid row: a section's title and text (paragraphs split by a blank
    // line), or a key row's keys and description. Titles, texts and
    // descriptions are translation keys; the keys are shown as they are, in
    // every language, written as the menus and the key handler bind them.
    struct Row {
        const char* first;
        const char* text;
    };
    static const std::vector<Row>& sections();
    static const std::vector<Row>& keyRows();

    explicit HelpView(QWidget* parent = nullptr);

    QPushButton* doneButton() const { return done_; }
    QScrollArea* body() const { return body_; }
    QGridLayout* sectionGrid() const { return sectionGrid_; }
    QGridLayout* keyGrid() const { return keyGrid_; }

private:
    QPushButton* done_ = nullptr;
    QScrollArea* body_ = nullptr;
    QGridLayout* sectionGrid_ = nullptr;
    QGridLayout* keyGrid_ = nullptr;
};

// Registers the help window with the main window's sheet presenter.
void registerHelpSheet();

}  // namespace derodedo::shell
