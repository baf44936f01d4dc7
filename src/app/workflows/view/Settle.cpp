// A selected image settling once its pixels are in memory, the repaired view
// brought into memory.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/MainPhase.h"

#include <chrono>
#include <cstdio>

namespace derodedo {

void SelectionFacet::finishSelect(const DocRef& doc, bool keepStatus) {
    auto& s = self();
    MainPhase::enter("select");
    const auto t0 = std::chrono::steady_clock::now();
    prefs().write("crashCtxFrame", std::to_string(doc->width) + "x" + std::to_string(doc->height) +
                                       (doc->scan && doc->scan->rgba16 ? " 16-bit" : " 8-bit"));
    if (s.restoreNoticeAfterRepair && s.restoreNoticeAfterRepair->id != doc->id) s.restoreNoticeAfterRepair.reset();
    std::string status;
    if (keepStatus) {
        // The summary was on the line before what replaced it.
        s.pendingOpenSummary.reset();
    } else if (s.pendingOpenSummary) {
        status = *s.pendingOpenSummary;
        s.pendingOpenSummary.reset();
        if (doc->pendingReheal || doc->pendingLedgerRebuild) s.restoreNoticeAfterRepair = RestoreNotice{doc->id, status};
    } else {
        status = doc->name() + " \u00B7 " + std::to_string(doc->width) + "\u00D7" + std::to_string(doc->height);
    }
    // What could not be read back for this image is said where the user
    // looks, once.
    if (auto lost = s.lostWorkNotes.find(doc->id); lost != s.lostWorkNotes.end()) {
        status = keepStatus ? doc->name() + ": " + lost->second : status + " \u00B7 " + lost->second;
        s.lostWorkNotes.erase(lost);
    } else if (keepStatus) {
        dlog("select: " + doc->name() + " settled; the status line said something else meanwhile and keeps it");
        status.clear();
    }
    if (!status.empty()) s.statusMessage = status;
    s.validateRestoredLedger(doc);
    s.rebuildFromLedger(doc);
    if (doc->pendingReheal) {
        std::weak_ptr<AppState> weakState = s.weak_from_this();
        std::weak_ptr<ImageDoc> weakDoc = doc;
        mainloop::postAfter(1.5, [weakState, weakDoc] {
            auto st = weakState.lock();
            auto d = weakDoc.lock();
            if (st && d) st->rehealOnRestore(d);
        });
    }
    if (doc->sourceIsGray() && doc->adjust.colorActive() && !doc->adjust.addsColor()) {
        ToneEditsFacet::dropInertColor(doc->adjust, true);
        s.scheduleSessionSave();
    }
    s.scheduleOverlayRefresh("Settle", __LINE__);
    s.scheduleAdjustedRefresh("Settle", __LINE__);
    s.scheduleSessionSave();
    s.scheduleAutoDetect(doc);
    s.maybeAutoFrameCrop();
    s.phaseLog("finish-select", t0);
    lineUpNextHandoff();
}

void SelectionFacet::interimStatus(const std::string& text) {
    auto& s = self();
    const bool unmoved = s.statusSets() == statusAtLoad_;
    s.statusMessage = text;
    if (unmoved) statusAtLoad_ = s.statusSets();
}

void SelectionFacet::warmCleaned() {
    auto& s = self();
    auto doc = current();
    if (!doc || !s.showCleaned.get() || doc->cleanedImage) return;
    if (!doc->cleanedURL() && !doc->repairOnDisk) return;
    if (!s.warmingCleaned.insert(doc->id).second) return;
    const double t0 = mainloop::now();
    // The line the loading line covers (a restore's summary with the files
    // it could not find) comes back after it, unless another was said
    // meanwhile: cleared, it was lost unread.
    const std::string covered = s.statusMessage.get();
    interimStatus("Loading the repaired image\u2026");
    const std::uint64_t said = s.statusSets();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    const bool claimed = doc->hasRepair.get();
    doc->ensureCleanedAsync([weak, doc, t0, claimed, covered, said](gfx::ImageRef) {
        auto st = weak.lock();
        if (!st) return;
        if (doc->cleanedImage && !doc->repairOnDisk) st->scheduleRepairFlush(doc);
        bump(st->cleanedTick);
        st->scheduleSpots();
        char line[96];
        std::snprintf(line, sizeof line, "warmcleaned: %.0f ms off the main thread", (mainloop::now() - t0) * 1000);
        dlog(line);
        if (auto cur = st->current()) st->scheduleOrphanScan(cur);
        if (st->statusSets() == said) st->interimStatus(covered);
        // A stored repair that could not be read is told once: the image no
        // longer claims it, so nothing asks for it again.
        if (claimed && !doc->hasRepair.get() && doc->repairLostReason)
            st->statusMessage = doc->name() + ": " + *doc->repairLostReason + "\u2014shown as not repaired; its hand work is kept";
        st->warmingCleaned.erase(doc->id);
    });
}

}  // namespace derodedo
