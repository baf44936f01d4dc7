#pragma once
// The lists column of the Hot Folder window: the four tabs, the list of the
// chosen tab with its multiple selection kept by row id, the skipped-repairs
// strip, the explanation line and the bottom bar, and every action on rows
// (open, Review Marks, reveal, preview, remove, clear, stepping through the
// skipped repairs with the canvas centred on each).

#include "app/state/AppState.h"
#include "ui/hotfolder/window/HotLists.h"

#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>

class QDialog;
class QLabel;
class QListView;
class QMenu;
class QPushButton;

namespace derodedo::ui {

namespace hotwindow {

// The rows of one tab for the list view; rebuilt whole when they change.
class RowModel final : public QAbstractListModel {
public:
    enum Roles { NoteRole = Qt::UserRole + 1, TintRole, FileRole, IdRole };
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Takes new rows; false (and nothing happens) when they are the same.
    bool setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

}  // namespace hotwindow

class ListsColumn final : public QWidget {
public:
    static constexpr int width = 350;
    ListsColumn(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~ListsColumn() override;

    void refresh();

    hotwindow::ListTab tab() const { return tab_; }
    void setTab(hotwindow::ListTab tab);
    const std::set<std::string>& selection() const { return selection_; }
    void setSelection(std::set<std::string> ids);
    const std::vector<hotwindow::Row>& rows() const { return model_->rows(); }
    std::optional<hotwindow::Row> selectedRow() const;
    const std::optional<QString>& listNote() const { return listNote_; }
    const std::optional<std::filesystem::path>& quickLook() const { return quickLook_; }
    int skipIndex() const { return skipIndex_; }

    // Actions on rows.
    void open(const hotwindow::Row& row);
    void reviewMarks(const hotwindow::Row& row);
    void reviewMarksSelected();
    void remove(const std::vector<hotwindow::Row>& rows);
    void removeSelected();
    void openAll();
    void clearList();
    void showQuickLook(const std::filesystem::path& file);
    void closeQuickLook();
    void showSkipped(const hotwindow::Row& row, int index);
    void nextSkipped();
    // The menu for the rows with these ids (the caller owns it).
    QMenu* menuFor(const std::set<std::string>& ids);

    // Told after the selection changed (the picture follows it).
    std::function<void()> onSelectionChanged;
    // Told when "Next" picked another skipped repair.
    std::function<void()> onSkipChanged;
    // Told when "Show in Derodedo" wants the repaired picture shown.
    std::function<void()> onShowRepaired;
    // Brings the main window forward (unset: the first window titled
    // "Derodedo").
    static std::function<void()>& showEditor();
    // Whether a file is there (unset: the file system).
    static std::function<bool(const std::filesystem::path&)>& exists();
    // Centring tries: the wait between them and how many.
    static constexpr int centreWaitMs = 150, centreTries = 80;
    // Centring tasks started and superseded (tests).
    std::uint64_t centreGeneration() const { return centreGeneration_; }

    QPushButton* tabButtons[4] = {};
    QListView* list = nullptr;
    QLabel* emptyNote = nullptr;
    QWidget* skipStrip = nullptr;
    QLabel* skipCount = nullptr;
    QPushButton* showInApp = nullptr;
    QPushButton* next = nullptr;
    QLabel* explanation = nullptr;
    QPushButton* openAllButton = nullptr;
    QPushButton* reviewMarksButton = nullptr;
    QPushButton* clearButton = nullptr;
    QDialog* preview = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectionFromView();
    void selectionChanged();
    void applySelectionToView();
    void note(std::optional<QString> text);
    void centre(std::filesystem::path output, std::vector<double> box, std::uint64_t generation, int triesLeft);
    std::set<std::string> actedOn(const QModelIndex& clicked) const;
    hotwindow::Exists existsFn() const;

    std::shared_ptr<AppState> s_;
    std::shared_ptr<HotFolderEngine> hot_;
    hotwindow::RowModel* model_ = nullptr;
    hotwindow::ListTab tab_ = hotwindow::ListTab::recent;
    std::set<std::string> selection_;
    std::optional<QString> listNote_;
    std::optional<std::filesystem::path> quickLook_;
    int skipIndex_ = 0;
    bool applying_ = false;
    std::uint64_t centreGeneration_ = 0;
    std::uint64_t previewGeneration_ = 0;
};

}  // namespace derodedo::ui
