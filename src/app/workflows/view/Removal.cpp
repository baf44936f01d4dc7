// Taking images off the list: their files and stored work stay as they
// are; a repair that was never exported is asked about first.

#include "app/state/AppState.h"

#include <algorithm>

namespace derodedo {

// An empty selection falls back to the image on screen. With no current image either, the set
// stays empty and removeFromList returns at once.
void ViewFacet::removeSelectionFromList() {
    auto& s = self();
    std::set<std::string> ids = s.selectionInView();
    if (ids.empty() && s.currentID.get()) ids.insert(*s.currentID.get());
    removeFromList(ids);
}

// Removes without asking; the question about unexported repairs belongs to removeFromList. The
// document list is edited as a copy and assigned back once, after the erase.
void ViewFacet::dropFromList(const std::set<std::string>& ids) {
    auto& s = self();
    auto docs = s.docs.get();
    // The position is taken before the erase so that a neighbour can take over. Removing just the
    // current image from index 2 of five shows the one that was at 3; removing it from index 4
    // gives min(4, 3), the new last image.
    std::size_t currentAt = 0;
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (s.currentID.get() == docs[i]->id) {
            currentAt = i;
            break;
        }
    std::erase_if(docs, [&](const DocRef& d) { return ids.contains(d->id); });
    s.docs = docs;
    std::erase_if(s.accessOrder, [&](const std::string& id) { return ids.contains(id); });
    s.selectedIDs.modify(
        [&](auto& sel) { std::erase_if(sel, [&](const std::string& id) { return ids.contains(id); }); });
    const auto cur = s.currentID.get();
    // When the image on screen is not among those removed, it stays current and nothing is
    // selected anew.
    if (cur && ids.contains(*cur)) {
        s.currentID = std::nullopt;
        s.overlayImage = nullptr;
        if (!docs.empty()) {
            const std::string next = docs[std::min(currentAt, docs.size() - 1)]->id;
            s.selectionAnchor = next;
            s.select(next, false);
        } else {
            s.statusMessage = "Filmstrip empty\u2014open scans (\u2318O)";
        }
    }
    s.scheduleSessionSave();
}

void ViewFacet::removeFromList(const std::set<std::string>& ids) {
    auto& s = self();
    if (ids.empty()) return;
    std::vector<DocRef> unexported;
    for (const auto& d : s.docs.get())
        if (ids.contains(d->id) && d->hasUnexportedRepair()) unexported.push_back(d);
    // Checked before the dialog is built, so a removal that is blocked asks nothing.
    if (s.detecting.get() || s.batchRunning.get() || s.autoCleaning.get()) {
        s.statusMessage = "Finish or cancel the running operation first";
        return;
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The state is held weakly, so a question left open does not keep it alive. The ids are copied
    // because the answer may come after this call has returned.
    auto remove = [weak, ids] {
        if (auto st = weak.lock()) st->dropFromList(ids);
    };
    if (unexported.empty()) return remove();
    Alert alert;
    alert.message = unexported.size() == 1
                        ? "\u201C" + unexported.front()->name() +
                              "\u201D has a repair that hasn't been exported. Remove it anyway?"
                        : grouped(static_cast<std::int64_t>(unexported.size())) +
                              " images have repairs that haven't been exported. Remove them anyway?";
    alert.buttons = {"Remove Anyway", "Cancel"};
    s.alerts().present(alert, [remove](const AlertAnswer& a) {
        if (a.button == 0) remove();
    });
}

}  // namespace derodedo
