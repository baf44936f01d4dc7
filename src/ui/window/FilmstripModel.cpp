/*
 * Holds a list of shared documents as the rows of a flat Qt list model and puts a document's state
 * into words for tooltips, placeholders and screen readers. The document vector and the map from
 * id to row are replaced together inside one model reset, so a row found through the map fits the
 * vector. A text role goes from data through doc to one of the free functions, with the corpus and
 * open-image answers supplied by two callbacks. The model does not watch its documents: whoever
 * learns of a change calls touch for a repaint or relayout for new sizes.
 */
#include "ui/window/FilmstripModel.h"

#include "app/state/AppState.h"
#include "document/ImageDoc.h"
#include "ui/kit/Display.h"

namespace derodedo::ui {

FilmstripModel::FilmstripModel(std::function<bool(ImageDoc&)> inCorpus, std::function<bool(const ImageDoc&)> active,
                               QObject* parent)
    : QAbstractListModel(parent), inCorpus_(std::move(inCorpus)), active_(std::move(active)) {}

// The comparison is by pointer, so a document that changed inside the same object is no new list.
// Entries must not be null, as their ids are read here. The result tells the caller whether
// row-based notes of its own are now stale.
bool FilmstripModel::setDocs(std::vector<DocPtr> docs) {
    if (docs == docs_) return false;
    beginResetModel();
    docs_ = std::move(docs);
    rows_.clear();
    // try_emplace keeps the earlier entry for a repeated id: ids a, b, a give a row 0 and b row 1.
    for (std::size_t i = 0; i < docs_.size(); ++i) rows_.try_emplace(docs_[i]->id, static_cast<int>(i));
    endResetModel();
    return true;
}

// A row out of range gives null, so the -1 of rowOf can be passed straight in.
DocPtr FilmstripModel::doc(int row) const {
    if (row < 0 || row >= static_cast<int>(docs_.size())) return nullptr;
    return docs_[static_cast<std::size_t>(row)];
}

int FilmstripModel::rowOf(const std::string& id) const {
    const auto it = rows_.find(id);
    return it == rows_.end() ? -1 : it->second;
}

void FilmstripModel::touch(int row) {
    if (row < 0 || row >= rowCount()) return;
    const QModelIndex i = index(row);
    Q_EMIT dataChanged(i, i);
}

void FilmstripModel::relayout() {
    // No row moves, so there are no persistent indexes to update between the two signals; they
    // just make the views ask for the sizes again.
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

int FilmstripModel::rowCount(const QModelIndex& parent) const {
    // A list has no children: a valid parent must answer 0, or a view could take each row for a
    // branch.
    return parent.isValid() ? 0 : static_cast<int>(docs_.size());
}

QVariant FilmstripModel::data(const QModelIndex& index, int role) const {
    const DocPtr d = doc(index.row());
    if (!d) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(d->name());
        case Qt::ToolTipRole:
        {
            // The file name and the folder are shown as they are; the fixed
            // lines in this platform's key names.
            const QString all = QString::fromStdString(cellTooltip(*d, inCorpus_ && inCorpus_(*d)));
            const qsizetype cut = all.indexOf('\n');
            return cut < 0 ? all : all.left(cut) + displayed(all.mid(cut));
        }
        case Qt::AccessibleTextRole:
            // An empty callback counts as no, since calling an empty std::function would throw.
            return QString::fromStdString(
                cellAccessibleLabel(*d, inCorpus_ && inCorpus_(*d), active_ && active_(*d)));
        default:
            return {};
    }
}

// The states are tested one by one, so their lines add up in a fixed order. The name comes first
// because data cuts the text at the first line break.
std::string cellTooltip(const ImageDoc& doc, bool inCorpus) {
    std::string t = doc.name();
    auto line = [&](const std::string& s) { t += "\n" + s; };
    if (doc.loadFailed.get()) {
        if (doc.loadTrouble == ImageDoc::LoadTrouble::damaged)
            line("\u2022 FILE DAMAGED\u2014its picture can't be read");
        else if (doc.loadTrouble == ImageDoc::LoadTrouble::denied)
            line("\u2022 FILE NOT READABLE\u2014no permission to read it");
        else if (doc.loadTrouble == ImageDoc::LoadTrouble::arriving)
            line("\u2022 FILE STILL BEING WRITTEN\u2014it opens once it holds still");
        else
            line("\u2022 FILE MISSING\u2014not at " + doc.url.parent_path().string());
        line("\u2022 Left out of Detect All, Repair All and Repair + Export All; right-click \u25B8 Remove from List takes it off");
    }
    if (doc.hasDetection.get()) line("\u2022 Dust detected (threshold live)");
    if (doc.hasEdits) line("\u2022 Has brush edits");
    if (doc.hasRepair.get())
        line(doc.repairIsStale() ? "\u2022 Repair out of date: not every mark is repaired as it stands now\u2014"
                                   "\u2318R or Repair All brings it up to date"
                                 : "\u2022 Repaired (P compares before/after)");
    if (doc.returnedToHost.get()) line("\u2022 Returned to the editor (Save & Return)");
    for (const auto& [what, why] : doc.unsaved.get())
        line("\u2022 NOT SAVED: its " + what + "\u2014" + why + " (kept open, saved again with the next change)");
    if (inCorpus)
        line(doc.editsCommitted ? "\u2022 Submitted to the corpus"
                                : "\u2022 Submitted, but EDITED SINCE\u2014the corpus still holds the older labels. "
                                  "\u2325Apply to update it.");
    return t;
}

std::string cellTroubleWord(const ImageDoc& doc) {
    if (!doc.loadFailed.get()) return {};
    switch (doc.loadTrouble) {
    case ImageDoc::LoadTrouble::damaged: return "damaged";
    case ImageDoc::LoadTrouble::denied: return "no access";
    case ImageDoc::LoadTrouble::arriving: return "arriving";
    // Both values share the word after the switch. With no default branch, a compiler can point
    // out an enumerator added later.
    case ImageDoc::LoadTrouble::missing:
    case ImageDoc::LoadTrouble::unknown: break;
    }
    return "missing";
}

std::string cellAccessibleLabel(const ImageDoc& doc, bool inCorpus, bool active) {
    std::string t = doc.name();
    auto part = [&](const char* s) { t += std::string(", ") + s; };
    if (doc.loadFailed.get())
        part(doc.loadTrouble == ImageDoc::LoadTrouble::damaged    ? "file damaged"
             : doc.loadTrouble == ImageDoc::LoadTrouble::denied   ? "file not readable"
             : doc.loadTrouble == ImageDoc::LoadTrouble::arriving ? "file still being written"
                                                                 : "file missing");
    if (doc.hasDetection.get()) part("dust detected");
    if (doc.hasEdits) part("has brush edits");
    if (doc.hasRepair.get()) part(doc.repairIsStale() ? "repair out of date" : "repaired");
    if (doc.returnedToHost.get()) part("returned to the editor");
    // However many items are unsaved, this is one phrase; the tooltip has a line with the reason
    // for each.
    if (!doc.unsaved->empty()) part("work not saved");
    if (inCorpus) part(doc.editsCommitted ? "submitted to the corpus" : "submitted, but edited since");
    if (active) part("currently open");
    return t;
}

FilmstripModel* FilmstripModel::over(const std::shared_ptr<AppState>& state, QObject* parent) {
    // Once the state is gone both answers are no. The lock keeps it alive for the length of one
    // call, and devMode is tested first, so outside developer mode the corpus is not asked.
    std::weak_ptr<AppState> weak = state;
    return new FilmstripModel(
        [weak](ImageDoc& d) {
            auto st = weak.lock();
            return st && st->devMode() && st->isInCorpus(d);
        },
        [weak](const ImageDoc& d) {
            auto st = weak.lock();
            return st && st->currentID.get() && *st->currentID.get() == d.id;
        },
        parent);
}

}  // namespace derodedo::ui
