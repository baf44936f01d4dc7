#pragma once
// The export sheet's Format box: the output format, the print size with its
// short side and DPI, the note on what that does, and for raw DNG scans
// whether they follow the format.

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace derodedo {
class AppState;
class ExportSheetModel;
}

namespace derodedo::ui {

class ExportFormatSection final : public QWidget {
    Q_OBJECT
public:
    ExportFormatSection(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ExportFormatSection() override;

    // Takes up the settings again (the sheet calls it once per change).
    void refresh();

    QComboBox* formatPopUp() const { return format_; }
    QComboBox* printSizePopUp() const { return mode_; }
    QLineEdit* shortSideField() const { return inches_; }
    QLineEdit* dpiField() const { return dpi_; }
    QCheckBox* enlargeToggle() const { return enlarge_; }
    QLabel* note() const { return note_; }
    QWidget* rawRows() const { return rawRows_; }
    QCheckBox* rawToggle() const { return rawToggle_; }
    QLabel* rawExplanation() const { return rawText_; }

    // How the fields show their numbers in the user's locale: the short
    // side with up to two decimals, the DPI as a whole number.
    static QString inchesText(double inches);
    static QString dpiText(int dpi);

private:
    void commitInches(bool finished);
    void commitDPI(bool finished);

    std::shared_ptr<AppState> state_;
    std::unique_ptr<ExportSheetModel> model_;
    QComboBox* format_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLineEdit* inches_ = nullptr;
    QLineEdit* dpi_ = nullptr;
    QCheckBox* enlarge_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* rawRows_ = nullptr;
    QCheckBox* rawToggle_ = nullptr;
    QLabel* rawText_ = nullptr;
};

}  // namespace derodedo::ui
