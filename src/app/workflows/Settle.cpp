// A selected image settling once its pixels are in memory, the repaired view
// brought into memory.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/MainPhase.h"

#include <chrono>

namespace derodedo {

// Builds the status line for a newly selected image, then schedules the refreshes, session save
// and detection that follow from the selection. The line comes from a waiting open summary, used
// once, or else from name and size. Warming the repaired view is separate: it loads in the
// background and signals a redraw through cleanedTick.
void SelectionFacet::finishSelect(const DocRef& doc) {
    auto& s = self();
    MainPhase::enter("select");
    const auto t0 = std::chrono::steady_clock::now();
    if (s.restoreNoticeAfterRepair && s.restoreNoticeAfterRepair->id != doc->id) s.restoreNoticeAfterRepair.reset();
    std::string status;
    if (s.pendingOpenSummary) {
        status = *s.pendingOpenSummary;
        s.pendingOpenSummary.reset();
        // The summary is kept with the image's id while work is pending, and selecting a different
        // image drops it.
        if (doc->pendingReheal || doc->pendingLedgerRebuild) s.restoreNoticeAfterRepair = RestoreNotice{doc->id, status};
    } else {
        status = doc->name() + " \u00B7 " + std::to_string(doc->width) + "\u00D7" + std::to_string(doc->height);
    }
    // What could not be read back for this image is said where the user
    // looks, once.
    if (auto lost = s.lostWorkNotes.find(doc->id); lost != s.lostWorkNotes.end()) {
        status += " \u00B7 " + lost->second;
        s.lostWorkNotes.erase(lost);
    }
    s.statusMessage = status;
    s.scheduleOverlayRefresh("Settle", __LINE__);
    s.scheduleAdjustedRefresh("Settle", __LINE__);
    s.scheduleSessionSave();
    s.scheduleAutoDetect(doc);
    s.maybeAutoFrameCrop();
    s.phaseLog("finish-select", t0);
    lineUpNextHandoff();
}

void SelectionFacet::warmCleaned() {
    auto& s = self();
    auto doc = current();
    if (!doc || !s.showCleaned.get() || !doc->hasRepair.get() || doc->cleanedImage) return;
    if (!doc->cleanedURL() && !doc->repairOnDisk) return;
    if (s.warmingCleaned.contains(doc->id)) return;
    // The id is entered before the load starts, so repeated calls don't start a second one. The
    // reply removes it even without a picture, which allows another try.
    s.warmingCleaned.insert(doc->id);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    doc->ensureCleanedAsync([weak, id = doc->id](gfx::ImageRef picture) {
        auto st = weak.lock();
        if (!st) return;
        st->warmingCleaned.erase(id);
        if (picture && st->currentID.get() == id) bump(st->cleanedTick);
    });
}

}  // namespace derodedo
