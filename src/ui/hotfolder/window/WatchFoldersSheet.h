#pragma once
// The Folders to Watch sheet: the folders inside In as a tree with a
// checkbox each, read one level at a time off the main thread as rows are
// expanded, editing a copy of the engine's watched list that reaches the
// engine only with Done.

#include "hotfolder/HotFolderEngine.h"
#include "ui/hotfolder/window/WatchFolders.h"

#include <QDialog>

#include <map>
#include <memory>
#include <set>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace derodedo::ui {

class WatchFoldersSheet final : public QDialog {
public:
    static constexpr int width = 460;
    WatchFoldersSheet(std::shared_ptr<HotFolderEngine> hot, QWidget* parent = nullptr);
    ~WatchFoldersSheet() override;

    const hotwindow::Watched& checked() const { return checked_; }
    // Whether the level of `path` has been read.
    bool loaded(const std::string& path) const { return children_.count(path) > 0; }
    void toggleChecked(const std::string& path);
    void toggleOpen(const std::string& path);
    void watchEverything();
    void done();
    // The row of a relative folder path; none while it is not shown.
    QTreeWidgetItem* item(const std::string& path) const;

    QLabel* explanation = nullptr;
    QLabel* noFolders = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* everything = nullptr;
    QLabel* summary = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* doneButton = nullptr;

private:
    void load(const std::string& path);
    void loaded(const std::string& path, std::vector<std::string> names);
    void refresh();
    std::vector<std::string> list(const std::string& path) const;

    std::shared_ptr<HotFolderEngine> hot_;
    hotwindow::Watched checked_;
    std::map<std::string, std::vector<std::string>> children_;
    std::set<std::string> loading_;
    std::map<std::string, QTreeWidgetItem*> items_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool applying_ = false;
};

}  // namespace derodedo::ui
