#pragma once
// The setup column of the Hot Folder window: every hot-folder setting in six
// titled groups, bound straight to the engine (it clamps, stores and
// publishes; the column keeps no copy). refresh() shows the engine as it is
// now; widgets are made once and only shown, hidden or set.

#include "app/state/AppState.h"
#include "hotfolder/HotFolderEngine.h"
#include "imaging/OutputFormat.h"
#include "imaging/PrintSize.h"
#include "ui/inspector/PalettePopUp.h"

#include <QScrollArea>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace derodedo {
class AccentSlider;
}

namespace derodedo::ui {

class ElidedLabel;
class HotNumberField;

class SetupColumn final : public QScrollArea {
public:
    static constexpr int width = 340;
    SetupColumn(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    void refresh();

    // The folder panel: the accept text ("Watch", "Export To") and the folder
    // it opens in, then the chosen folder or none (async; unset: the
    // non-native folder dialog).
    using FolderPick = std::function<void(QWidget* over, const QString& accept, const std::filesystem::path& startIn,
                                          std::function<void(std::optional<std::filesystem::path>)> chosen)>;
    static FolderPick& pickFolder();
    // Opens a file with the desktop's application (unset: QDesktopServices).
    static std::function<void(const std::filesystem::path&)>& openFile();
    // The Folders to Watch sheet (unset: nothing opens).
    std::function<void()> onChooseFolders;

    // The full height of the settings and the room the column shows.
    int setupHeight() const;
    int setupRoom() const;

    // FOLDERS
    ElidedLabel* inName = nullptr;
    ElidedLabel* outName = nullptr;
    QPushButton* chooseIn = nullptr;
    QPushButton* chooseOut = nullptr;
    QWidget* watchedRow = nullptr;
    ElidedLabel* watchSummary = nullptr;
    QPushButton* folders = nullptr;
    // AFTER A REPAIR, THE ORIGINAL
    QButtonGroup* afterGroup = nullptr;
    QRadioButton* keep = nullptr;
    QRadioButton* remove = nullptr;
    QRadioButton* replace = nullptr;
    QCheckBox* removeEmptied = nullptr;
    QLabel* afterNote = nullptr;
    // DETECT
    QLabel* sensitivityReadout = nullptr;
    AccentSlider* sensitivity = nullptr;
    QCheckBox* secondLook = nullptr;
    QLabel* crashNote = nullptr;
    QCheckBox* reviewHeavy = nullptr;
    QWidget* reviewRow = nullptr;
    HotNumberField* reviewLimit = nullptr;
    // PICTURE
    QCheckBox* autoRotate = nullptr;
    QCheckBox* rollLines = nullptr;
    QCheckBox* autoLevels = nullptr;
    PalettePopUp<double>* clip = nullptr;
    QCheckBox* desaturate = nullptr;
    // OUTPUT
    PalettePopUp<OutputFormat>* format = nullptr;
    PalettePopUp<std::string>* rawReading = nullptr;
    PalettePopUp<PrintSize::Mode>* printMode = nullptr;
    QWidget* printRow = nullptr;
    QWidget* shortSide = nullptr;  // "Short side", its field, "in at"
    HotNumberField* shortInches = nullptr;
    HotNumberField* dpi = nullptr;
    QCheckBox* enlarge = nullptr;
    QLabel* printNote = nullptr;
    QLineEdit* suffix = nullptr;
    QWidget* suffixRow = nullptr;
    // CHECKING ITS WORK
    QCheckBox* saveQC = nullptr;
    QCheckBox* showQC = nullptr;
    QPushButton* openQCLog = nullptr;
    QCheckBox* resume = nullptr;

    QWidget* content = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

private:
    void pickAfter(HotFolderEngine::AfterRepair mode);
    void choose(bool input);
    std::filesystem::path startFolder(bool input) const;
    QVBoxLayout* group(QVBoxLayout* column, const char* title, bool first);
    // The six groups, each built in the column's order.
    void buildFolders(QVBoxLayout* col);
    void buildAfterRepair(QVBoxLayout* col);
    void buildDetect(QVBoxLayout* col);
    void buildPicture(QVBoxLayout* col);
    void buildOutput(QVBoxLayout* col);
    void buildChecking(QVBoxLayout* col);
    // Rows inside a group.
    void addFolderRow(QVBoxLayout* g, const char* caption, ElidedLabel*& name, QPushButton*& button, bool input);
    void addSensitivity(QVBoxLayout* g);
    void addReviewLimit(QVBoxLayout* g);
    void addAutoLevels(QVBoxLayout* g);
    QWidget* addTitledRow(QVBoxLayout* g, const char* title, QWidget* control, const char* help);
    void addFormatRows(QVBoxLayout* g);
    void addPrintSizeRows(QVBoxLayout* g);
    void addSuffixRow(QVBoxLayout* g);
    std::shared_ptr<AppState> s_;
    std::shared_ptr<HotFolderEngine> hot_;
};

}  // namespace derodedo::ui
