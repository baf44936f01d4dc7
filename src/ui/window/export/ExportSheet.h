/*
 * Holds a shared hold on the application state, its own sheet model and bare pointers to the
 * controls, which the accessors hand out without giving up ownership. The private helpers return
 * or refresh parts of the sheet, and refresh() is the public way to bring it up to date. The order
 * of the data members matters, since C++ destroys them in reverse.
 */
#pragma once
// The export sheet: where the files go, how they are named, the order
// fields names may use, the format and print size, then Cancel or Export.
// Every control writes its setting at once; Cancel undoes none of them.

#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace derodedo {
class AppState;
class ExportSheetModel;
class Subscription;
}

namespace derodedo::ui {

class ExportFormatSection;
class ThumbStrip;

class ExportSheet final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 640;

    explicit ExportSheet(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    // Defined out of line because ExportSheetModel and Subscription are only forward declared
    // here, and unique_ptr needs the complete types to delete them.
    ~ExportSheet() override;

    void refresh();

    QLabel* title() const { return title_; }
    ThumbStrip* thumbStrip() const { return strip_; }
    QComboBox* presetPopUp() const { return preset_; }
    QPushButton* savePresetButton() const { return savePreset_; }
    QPushButton* deletePresetButton() const { return deletePreset_; }
    QComboBox* destinationPopUp() const { return destination_; }
    QPushButton* selectFolderButton() const { return selectFolder_; }
    QLabel* folderLine() const { return folderLine_; }
    QCheckBox* subfoldersToggle() const { return subfolders_; }
    QLabel* example() const { return example_; }
    // at() throws std::out_of_range for an index past the array, so valid slots are 0 to 3.
    QComboBox* slotKind(std::size_t i) const { return slots_.at(i).kind; }
    QLineEdit* slotField(std::size_t i) const { return slots_.at(i).field; }
    // The order fields: order number, client ID, client, twin check.
    QLineEdit* orderField(std::size_t i) const { return orderFields_.at(i); }
    QLabel* unusedNote() const { return unused_; }
    QPushButton* clearButton() const { return clear_; }
    ExportFormatSection* formatSection() const { return format_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* exportButton() const { return export_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct SlotEditor {
        QComboBox* kind = nullptr;
        QLineEdit* field = nullptr;
    };
    QWidget* presetRow();
    QWidget* slotPair(std::size_t a, std::size_t b);
    void refreshPresets();

    std::shared_ptr<AppState> state_;
    // Declared after state_, so the model is destroyed while the sheet still holds its share of
    // the state. Child widgets go later still, in QWidget's destructor, so nothing they do then
    // may reach the model.
    std::unique_ptr<ExportSheetModel> model_;
    QLabel* title_ = nullptr;
    ThumbStrip* strip_ = nullptr;
    QComboBox* preset_ = nullptr;
    QStringList presetItems_;
    QPushButton* savePreset_ = nullptr;
    QPushButton* deletePreset_ = nullptr;
    QComboBox* destination_ = nullptr;
    QPushButton* selectFolder_ = nullptr;
    QLabel* folderLine_ = nullptr;
    QString folderText_;
    QCheckBox* subfolders_ = nullptr;
    QLabel* example_ = nullptr;
    std::array<SlotEditor, 4> slots_{};
    std::array<QLineEdit*, 4> orderFields_{};
    QLabel* unused_ = nullptr;
    QPushButton* clear_ = nullptr;
    ExportFormatSection* format_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;
    bool appeared_ = false;
    // Keep this last: it is destroyed first, so the subscription is released while the model and
    // the other members still exist.
    std::unique_ptr<Subscription> watch_;
};

}  // namespace derodedo::ui
