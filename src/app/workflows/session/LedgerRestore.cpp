// What a selected image may still owe once it settles: its repair rebuilt
// from the touch-up ledger, the re-heal its restore asked for, automatic
// detection on selection.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <chrono>

namespace derodedo {

namespace {

// In the unit postAfter takes, 250 further polls spaced 0.12 apart add up to 30 after the first
// 0.4, which bounds how long a selected image waits for another detection to end.
constexpr double kAutoDetectDelay = 0.4, kAutoDetectPoll = 0.12;
constexpr int kAutoDetectTries = 250;

std::string flag(bool b) { return b ? "true" : "false"; }

// The scan's pixels as a picture (16-bit when it has them) with the patch
// laid in; none when either step fails.
gfx::ImageRef composeLedger(const ScanImage& scan, const RepairPixelPatch& patch) {
    gfx::ImageRef base;
    if (scan.rgba16) base = ScanImage::makeCGImage16(*scan.rgba16, scan.width, scan.height, scan.colorSpace);
    // The 8-bit picture is tried both when there is no 16-bit buffer and when building from that
    // buffer gives nothing.
    if (!base && scan.rgba) base = ScanImage::makeCGImage(*scan.rgba, scan.width, scan.height, scan.colorSpace);
    if (!base) return nullptr;
    auto laid = RepairFacet::compositePatch(base, patch);
    return laid ? laid->image : nullptr;
}

}  // namespace

// The decode and the patch are prepared on the calling thread, the compositing runs in the
// background, and the result is applied on the main loop. The pending flag is cleared before any
// step that can fail, so a failed decode or an empty patch is not retried on the next call.
void BrushFacet::rebuildFromLedger(const DocRef& doc) {
    auto& s = self();
    if (!doc || !doc->pendingLedgerRebuild) return;
    doc->pendingLedgerRebuild = false;
    const auto t0 = std::chrono::steady_clock::now();
    // A cleaned image already in memory wins over the ledger. The same test is repeated when the
    // result arrives, since one may have turned up during the compositing.
    if (doc->cleanedImage) return;
    const bool inMemory = doc->scan.has_value();
    try {
        // A decode that throws ends the rebuild here, before reconstructing is set, so the image
        // is not left marked as busy.
        doc->ensureScan();
    } catch (...) {
        return;
    }
    if (!inMemory) s.phaseLog("ledger-rebuild-BLOCKING-decode", t0);
    auto patch = doc->touchUpPatch();
    if (patch.isEmpty()) return;
    ScanImage scan = *doc->scan;  // shares the buffers
    const std::string id = doc->id;
    // Taken now, so the repair is stamped with the mask version its patch belongs to even if the
    // mask changes during the compositing.
    const std::int64_t version = doc->maskVersion;
    doc->reconstructing = true;
    s.statusMessage = "Restoring your repair\u2026";
    std::weak_ptr<AppState> weak = s.shared_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, scan = std::move(scan), patch = std::move(patch), id,
                                                        version] {
        auto image = composeLedger(scan, patch);
        mainloop::post([weak, image, id, version] {
            auto st = weak.lock();
            if (!st) return;
            DocRef d;
            // Looked up again by id, because the image may have been closed in the meantime.
            for (const auto& x : st->docs.get())
                if (x->id == id) d = x;
            if (!d) return;
            // Cleared before the result is looked at, so a failed composition ends the busy state
            // too.
            d->reconstructing = false;
            if (image && !d->cleanedImage) {
                d->cleanedImage = image;
                d->hasRepair = true;
                d->repairLostReason.reset();
                d->repairVersion = version;
                d->repairThreshold = d->threshold;
                // Asked before the epoch moves and acted on after it, so an export that was
                // current until now is stamped again for the new epoch.
                const bool exportWasCurrent = d->exportIsCurrent();
                ++d->repairEpoch;
                if (exportWasCurrent) d->restampExport();
                // An image no longer selected still keeps its rebuilt repair, but leaves the
                // canvas and the status line alone.
                if (st->currentID.get() == id) {
                    st->scheduleAdjustedRefresh("LedgerRestore", __LINE__);
                    st->revealRepair();
                    st->statusMessage = st->withRestoreNotice(d, d->name() + "\u2014repair restored.");
                    st->objectWillChange();
                }
            }
            d->objectWillChange();
        });
    });
}

// Each early return leaves pendingReheal set, so a later call can still do the work. It is cleared
// only when the inpaint is about to start.
void BrushFacet::rehealOnRestore(const DocRef& doc) {
    auto& s = self();
    if (!doc || !doc->pendingReheal) return;
    if (s.currentID.get() != doc->id) return;
    if (!s.canApply() || s.inpainting.get()) return;
    if (s.detectOnSelect.get() && !doc->hasDetection.get() && !doc->hasRepair.get() && !doc->hasEdits &&
        !s.autoCleaning.get())
        return;  // detection comes first and calls again when it finishes
    doc->pendingReheal = false;
    s.applyInpaint(false);
}

void BrushFacet::scheduleAutoDetect(const DocRef& doc) {
    auto& s = self();
    // Cancelled before any test, so selecting nothing, or an image that needs no detection, also
    // stops the wait begun for the previous one.
    s.autoDetectTask.cancel();
    if (!doc) return;
    dlog("autodetect " + doc->name() + " detectOnSelect=" + flag(s.detectOnSelect.get()) +
         " hasDetection=" + flag(doc->hasDetection.get()) + " hasRepair=" + flag(doc->hasRepair.get()) +
         " autoCleaning=" + flag(s.autoCleaning.get()) + " probMap=" + flag(doc->hasProbMap()));
    if (!s.detectOnSelect.get() || doc->hasDetection.get() || doc->hasRepair.get() || doc->hasEdits ||
        s.autoCleaning.get())
        return;
    auto ticket = s.autoDetectTask.start();
    std::weak_ptr<AppState> weak = s.shared_from_this();
    mainloop::postAfter(kAutoDetectDelay, [weak, id = doc->id, ticket] {
        if (auto st = weak.lock()) st->autoDetectTick(id, ticket, 0);
    });
}

// Runs once after the delay, then again at each poll while another detection is busy. The ticket
// is checked first, so a newer selection silences ticks already posted.
void BrushFacet::autoDetectTick(std::string id, TaskHandle::Ticket ticket, int tries) {
    auto& s = self();
    if (ticket.cancelled()) return;
    if (s.detecting.get()) {
        if (s.currentID.get() != id || tries >= kAutoDetectTries) return;
        std::weak_ptr<AppState> weak = s.shared_from_this();
        mainloop::postAfter(kAutoDetectPoll, [weak, id, ticket, tries] {
            if (auto st = weak.lock()) st->autoDetectTick(id, ticket, tries + 1);
        });
        return;
    }
    auto doc = s.current();
    // Selection and detection state are checked again, since both may have changed during the
    // wait.
    if (s.currentID.get() != id || !doc || doc->id != id || doc->hasDetection.get()) return;
    s.showOverlay = true;
    s.runDetection(dispatch::Priority::utility, true, false);
}

}  // namespace derodedo
