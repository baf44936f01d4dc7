/*
 * Shows the input folder as a tree of checkable rows and edits a working copy of the engine's
 * watched list, which is written back only by Done. Levels are read lazily: load() lists a folder
 * in the background, and loaded() adds its rows on the main loop and remembers the names. A click
 * changes checked_ through the rules in hotwindow, then refresh() redraws the rows from it, so the
 * widgets never hold the truth. While code changes the tree, applying_ keeps its signals from
 * being taken for clicks.
 */
#include "ui/hotfolder/window/WatchFoldersSheet.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Published.h"
#include "ui/kit/Translate.h"
#include "ui/theme/Chrome.h"
#include "ui/theme/TextStyles.h"
#include "ui/theme/ThemeStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace derodedo::ui {

using namespace hotwindow;

namespace {

// Holds the row's path relative to the input folder, the same form the watched list and the maps
// use as key.
constexpr int PathRole = Qt::UserRole + 1;

QString inName(const HotFolderEngine& hot) {
    const auto& in = hot.inputFolder.get();
    if (!in) return QStringLiteral("In");
    auto p = in->lexically_normal();
    // A path ending in a slash has an empty filename, so /data/In/ is cut to /data/In to yield In.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return QString::fromStdString(p.filename().string());
}

}  // namespace

WatchFoldersSheet::WatchFoldersSheet(std::shared_ptr<HotFolderEngine> hot, QWidget* parent)
    : QDialog(parent), hot_(std::move(hot)) {
    setObjectName("WatchFoldersSheet");
    setWindowTitle(localized("Folders to Watch"));
    setFixedWidth(width);
    setWindowModality(Qt::WindowModal);
    derodedoChrome(this, true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(10);
    auto* title = new QLabel(localized("Folders to Watch"), this);
    title->setFont(textFont(TextStyle::headline));
    col->addWidget(title);
    explanation = new QLabel(this);
    explanation->setWordWrap(true);
    setTextStyle(explanation, TextStyle::caption, TextTone::dim);
    col->addWidget(explanation);

    auto* box = new QWidget(this);
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(2);
    noFolders = new QLabel(box);
    setTextStyle(noFolders, TextStyle::caption, TextTone::dim);
    bv->addWidget(noFolders);
    tree = new QTreeWidget(box);
    tree->setHeaderHidden(true);
    tree->setColumnCount(2);
    tree->header()->setStretchLastSection(true);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->setIndentation(16);
    tree->setMinimumHeight(220);
    tree->setMaximumHeight(420);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    // Qt also sends this signal when refresh() sets check marks, hints, colours or fonts. Without
    // the applying_ test each redraw would toggle folders; the column test limits it to the check
    // box column.
    QObject::connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (applying_ || column != 0) return;
        toggleChecked(item->data(0, PathRole).toString().toStdString());
    });
    QObject::connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!applying_) load(item->data(0, PathRole).toString().toStdString());
    });
    bv->addWidget(tree);
    col->addWidget(box);

    auto* bar = new QHBoxLayout;
    everything = new QPushButton(localized("Watch Everything"), this);
    // Push buttons in a dialog are auto-default unless told otherwise; turning that off here and
    // on Cancel keeps Enter on Done.
    everything->setAutoDefault(false);
    QObject::connect(everything, &QPushButton::clicked, this, [this] { watchEverything(); });
    bar->addWidget(everything);
    bar->addStretch(1);
    summary = new QLabel(this);
    setTextStyle(summary, TextStyle::caption, TextTone::dim);
    bar->addWidget(summary);
    cancel = new QPushButton(localized("Cancel"), this);
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bar->addWidget(cancel);
    doneButton = new QPushButton(localized("Done"), this);
    doneButton->setDefault(true);
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { done(); });
    bar->addWidget(doneButton);
    col->addLayout(bar);

    // The copy is taken once, so Cancel has nothing to undo. The first level arrives later, so the
    // refresh() below fills in the texts while the tree is still empty.
    checked_ = hot_->watchedFolders.get();
    load("");
    refresh();
}

// Tells reads still under way that the sheet is gone; their results are then dropped in load().
WatchFoldersSheet::~WatchFoldersSheet() { *alive_ = false; }

std::vector<std::string> WatchFoldersSheet::list(const std::string& path) const {
    // Uses find rather than the index operator, which would add an empty entry and make load()
    // believe the folder had been read. An unread level gives no names, but a row exists only once
    // its parent's level is read, so the siblings toggling needs are there.
    auto it = children_.find(path);
    return it == children_.end() ? std::vector<std::string>{} : it->second;
}

void WatchFoldersSheet::load(const std::string& path) {
    // Each folder is read at most once per sheet, even when the result was empty. loading_ covers
    // the gap until the names arrive, so closing and reopening a row doesn't start a second read
    // and add its children twice.
    if (children_.count(path) || loading_.count(path)) return;
    const auto in = hot_->inputFolder.get();
    // Returns before path is marked as loading, so a later call can still read it once an input
    // folder is set.
    if (!in) return;
    loading_.insert(path);
    const auto folder = path.empty() ? *in : *in / path;
    std::weak_ptr<bool> alive = alive_;
    // The worker uses only its copied folder path and leaves the members alone. The pointer to the
    // sheet is followed only in the posted step, after the alive check.
    dispatch::async(dispatch::Priority::userInitiated, [this, alive, path, folder] {
        auto names = listFolders(folder);
        mainloop::post([this, alive, path, names = std::move(names)]() mutable {
            if (auto a = alive.lock(); a && *a) loaded(path, std::move(names));
        });
    });
}

void WatchFoldersSheet::loaded(const std::string& path, std::vector<std::string> names) {
    children_[path] = std::move(names);
    loading_.erase(path);
    // Setting text, data and flags on rows already in the tree emits itemChanged, so the guard
    // must be up before the first row is made.
    applying_ = true;
    QTreeWidgetItem* parent = path.empty() ? tree->invisibleRootItem() : item(path);
    if (parent) {
        for (const auto& n : children_[path]) {
            const std::string child = path.empty() ? n : path + "/" + n;
            auto* it = new QTreeWidgetItem(parent);
            it->setText(0, QString::fromStdString(n));
            it->setData(0, PathRole, QString::fromStdString(child));
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            // Not read yet: it may have sub-folders.
            it->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            items_[child] = it;
        }
        // Now that the level is known, the expander goes away if the folder has no sub-folders.
        // The root has no row of its own to adjust.
        if (!path.empty())
            parent->setChildIndicatorPolicy(children_[path].empty() ? QTreeWidgetItem::DontShowIndicator
                                                                    : QTreeWidgetItem::ShowIndicator);
    }
    applying_ = false;
    // New rows have no check state yet; this gives them one from checked_, along with their hints.
    refresh();
}

QTreeWidgetItem* WatchFoldersSheet::item(const std::string& path) const {
    auto it = items_.find(path);
    return it == items_.end() ? nullptr : it->second;
}

void WatchFoldersSheet::toggleOpen(const std::string& path) {
    QTreeWidgetItem* it = item(path);
    if (!it) return;
    it->setExpanded(!it->isExpanded());  // expanding loads through itemExpanded
}

void WatchFoldersSheet::toggleChecked(const std::string& path) {
    // Qualified because the member of the same name hides the free function. The lambda answers
    // from the levels already read, so a click never waits for the disk.
    checked_ = hotwindow::toggleChecked(checked_, path, [this](const std::string& p) { return list(p); });
    refresh();
}

void WatchFoldersSheet::watchEverything() {
    // Unset, not an empty list: an empty one would watch no sub-folders at all.
    checked_.reset();
    refresh();
}

// Takes no result code, so it doesn't override QDialog::done(int), which accept() still calls to
// close the sheet. The list is stored before that, so it is in place when the dialog reports its
// result.
void WatchFoldersSheet::done() {
    hot_->watchedFolders = checked_;
    dlog(doneLogLine(checked_));
    accept();
}

void WatchFoldersSheet::refresh() {
    const QString name = inName(*hot_);
    explanation->setText(localized("Checked folders are watched, along with everything inside them, including "
                                   "folders added there later. A new folder that appears beside them is not watched "
                                   "until you check it. Files directly in ") +
                         name + localized(" are always watched."));
    const auto top = children_.find("");
    // Shown only after the top level was read and came back empty, so the note doesn't flash up
    // during the read or appear with no input folder set.
    noFolders->setVisible(top != children_.end() && top->second.empty());
    noFolders->setText(localized("No folders inside ") + name + ".");
    applying_ = true;
    // Goes over all rows, not just the clicked one, since one toggle can change the marks below it
    // and the hints above it.
    for (auto& [path, it] : items_) {
        const bool on = HotFolderEngine::reach(path, checked_) == HotFolderEngine::Reach::watched;
        it->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        it->setText(1, localized(folderHint(checked_, path)));
        it->setForeground(1, paletteOf(this).secondary);
        it->setFont(1, textFont(TextStyle::caption2));
    }
    applying_ = false;
    // Disabled while the list is unset, when everything is watched already.
    everything->setEnabled(checked_.has_value());
    summary->setText(localized(sheetSummary(checked_)));
}

}  // namespace derodedo::ui
