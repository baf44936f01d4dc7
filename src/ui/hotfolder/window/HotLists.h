#pragma once
// The rows of the Hot Folder window's four lists and what can be done with
// them, as functions of the engine: the rows of a tab with their ids and
// notes, the selected row, which picture a row has, the notes of an empty
// tab and of each tab, removing rows, the files of a tab, the context
// menu's items, what "open" does with a row, and turning a skipped repair's
// box upright. The widgets and their tests share these.

#include "hotfolder/HotFolderEngine.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace derodedo::ui::hotwindow {

using Path = std::filesystem::path;

enum class ListTab { recent, review, skipped, failed };
enum class Viewing { marks, original, repaired };
std::string rawValue(Viewing v);
std::optional<Viewing> viewingFromRaw(const std::string& raw);

enum class Tint { grey, green, orange, red, yellow };

struct Row {
    std::string id;
    std::string name;
    std::string note;
    Tint tint = Tint::grey;
    std::optional<Path> original;
    std::optional<Path> output;
    bool opensWithMarks = false;
    bool failed = false;
    bool held = false;
    std::optional<int> recentID;
    std::optional<Path> listURL;
    std::optional<std::vector<std::uint8_t>> marks;
    bool operator==(const Row&) const = default;

    // The repaired file, else the scan; none with neither.
    std::optional<Path> fileToShow() const { return output ? output : original; }
};

// The time of a list entry, as the inspector's chips show it (unset: theirs).
using WhenText = std::function<std::string(double secondsSince1970)>;

QString outcomeWord(HotFolderEngine::Outcome o);
Tint outcomeTint(HotFolderEngine::Outcome o);
std::vector<Row> rows(const HotFolderEngine& hot, ListTab tab, const WhenText& when = {});
// The first row, in list order, whose id is selected.
std::optional<Row> selectedRow(const std::vector<Row>& rows, const std::set<std::string>& selection);
bool available(Viewing v, const Row& row);
QString emptyNote(ListTab tab);
QString tabTitle(const HotFolderEngine& hot, ListTab tab);
QString tabReason(const HotFolderEngine& hot, ListTab tab);
std::vector<Path> tabFiles(const HotFolderEngine& hot, ListTab tab);
bool canClear(const HotFolderEngine& hot, ListTab tab);
void clearList(HotFolderEngine& hot, ListTab tab);
// Removes the rows from their lists (held rows stay); the caller empties
// the selection.
void remove(HotFolderEngine& hot, ListTab tab, const std::vector<Row>& rows);
// The rows of `all` whose ids are in `ids`, in list order.
std::vector<Row> rowsFor(const std::vector<Row>& all, const std::set<std::string>& ids);

// What opening a row does: the file to open (none: nothing) and the note.
using Exists = std::function<bool(const Path&)>;
struct OpenPlan {
    std::optional<Path> file;
    QString note;
};
OpenPlan openPlan(const Row& row, const Exists& exists);
bool canReviewMarks(const Row& row, const Exists& exists);
std::vector<Path> reviewable(const std::vector<Row>& rows, const std::set<std::string>& selection,
                             const Exists& exists);
QString reviewedNote(std::size_t opened);

// The context menu's items for the rows it is opened on.
enum class MenuAction { open, reviewMarks, revealOutput, revealOriginal, quickLook, remove, openAll, removeAll };
struct MenuItem {
    QString title;  // empty: a divider
    MenuAction action = MenuAction::open;
    bool enabled = true;
};
std::vector<MenuItem> menuItems(const std::vector<Row>& rowsActedOn, const Exists& exists);

// The view a newly selected row can show: the current one when it has it,
// else the first of marks, repaired, original it has, else marks.
Viewing viewingFor(const std::optional<Row>& row, Viewing current);
QString unavailableNote(Viewing v, const Row& row);
// Why the latest frame's pane is empty, with the In folder's name.
QString emptyDescription(const std::optional<Path>& input);
// The held-files line while watching; none with nothing held.
std::optional<QString> heldLine(const HotFolderEngine& hot);

// A box [x, y, w, h] turned as a picture of that orientation is shown.
std::vector<double> upright(const std::vector<double>& box, int orientation);
// "Skipped repair 2 of 3".
QString skipCounter(int index, int count);

}  // namespace derodedo::ui::hotwindow
