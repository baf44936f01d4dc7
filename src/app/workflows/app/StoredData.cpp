// What the application keeps on this computer, in three kinds, and the two
// commands that clear it.

#include "app/state/AppState.h"

#include "platform/Dispatch.h"
#include "storage/EditsIndex.h"
#include "storage/RepairCache.h"

#include <cstdio>

namespace derodedo {

// The interface's own formatter wins when one is set; the code below it is the fallback for
// running without one.
std::string SessionFacet::formatBytes(std::int64_t bytes) const {
    const auto& s = self();
    if (s.ui().formatBytes) return s.ui().formatBytes(bytes);
    // A file browser's decimal units.
    static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    double v = static_cast<double>(bytes);
    int u = 0;
    // Each step moves one unit up: 1,500,000 becomes 1500, then 1.5 with u at 2, giving "1.5 MB".
    // The bound on u keeps the index inside units, so sizes past the last unit stay in TB, such as
    // "5000.0 TB".
    while (v >= 1000 && u < 4) {
        v /= 1000;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

// These counts and sizes are read from the stores on each call and never kept here, so they follow
// a clearing without any update.
std::int64_t SessionFacet::savedEditCount() const { return static_cast<std::int64_t>(EditsIndex::allRecords().size()); }
std::string SessionFacet::savedEditSize() const { return formatBytes(EditsIndex::diskBytes()); }
std::int64_t SessionFacet::cachedDetectionCount() const {
    return static_cast<std::int64_t>(SessionStore::probEntries().size());
}
std::string SessionFacet::cachedDetectionSize() const { return formatBytes(SessionStore::probDiskBytes()); }
std::int64_t SessionFacet::cachedRepairCount() const { return static_cast<std::int64_t>(RepairCache::entries().size()); }
std::string SessionFacet::cachedRepairSize() const { return formatBytes(RepairCache::diskBytes()); }

// Collects the keys of open images that have a stored repair, asks the user, and clears the cache
// around those keys. Nothing is deleted before the answer arrives.
void SessionFacet::clearCachedRepairs() {
    auto& s = self();
    std::set<std::string> keys;
    for (const auto& d : s.docs.get())
        if (RepairCache::isCached(d->cleanedURL()) || d->repairOnDisk) keys.insert(SessionStore::key(d->url));
    const std::size_t kept = keys.size();
    const std::size_t total = RepairCache::entries().size();
    if (kept >= total) {
        s.statusMessage = kept > 0 ? "The only cached repairs belong to images that are open."
                                   : "No cached repairs to clear.";
        return;
    }
    // Both counts are unsigned; the return above guarantees total is larger, so n is at least 1.
    // With 5 entries and 2 kept, the question names 3 images.
    const std::size_t n = total - kept;
    Alert alert;
    alert.message = n == 1 ? std::string("Clear cached repairs for 1 image?")
                           : "Clear cached repairs for " + std::to_string(n) + " images?";
    alert.informativeText = "The automatic Detect + Repair results kept on this computer for those images are deleted (" +
                            formatBytes(RepairCache::diskBytes()) +
                            " in all). Your brush strokes and heals are kept. Those images will need Detect + Repair "
                            "again the next time you open them.";
    if (kept > 0) alert.informativeText += " Images open right now are not affected.";
    alert.buttons = {"Clear", "Cancel"};
    // The alert's callback holds the state weakly, so an unanswered question does not keep it
    // alive.
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, keys](const AlertAnswer& a) {
        auto st = weak.lock();
        // Button 0 is "Clear", the first in alert.buttons; any other answer leaves the cache as it
        // is.
        if (!st || a.button != 0) return;
        // The keys passed are the ones to spare, not the ones to delete. The message uses the
        // returned number, since the cache may have changed while the question was open.
        const int cleared = RepairCache::clear(keys);
        st->statusMessage = cleared == 1 ? std::string("Cleared cached repairs for 1 image.")
                                         : "Cleared cached repairs for " + std::to_string(cleared) + " images.";
        st->objectWillChange();
    });
}

// Deletes the stored edits after a confirmation, then brings each open document into line with the
// emptied store. With no records it returns without asking.
void SessionFacet::forgetAllSavedEdits() {
    auto& s = self();
    const auto records = EditsIndex::allRecords();
    const std::size_t n = records.size();
    if (n == 0) return;
    Alert alert;
    alert.message = n == 1 ? std::string("Forget repairs on 1 image?") : "Forget repairs on " + std::to_string(n) + " images?";
    alert.informativeText =
        "Every brush stroke and heal saved for these images is deleted, and so are the automatic Detect + Repair "
        "results kept for them. Exported files are not affected. This can't be undone.";
    alert.buttons = {"Forget", "Cancel"};
    // Taken before the deletion, because the index can no longer tell afterwards which images had
    // a record.
    std::set<std::string> keys;
    for (const auto& r : records) keys.insert(r.key);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, n, keys](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        EditsIndex::forgetAll();
        // Strokes are dropped from every open document, with or without a record; the resets after
        // the key check reach only images that had one when the question was asked.
        for (const auto& d : st->docs.get()) {
            d->userMask.reset();
            d->displayUser.reset();
            d->hasEdits = false;
            if (!keys.contains(SessionStore::key(d->url))) continue;
            // The stored repair, ledger and claims of this image are gone:
            // the document must not go on claiming them.
            st->repairFlushPending.erase(d->id);
            d->clearTouchUps();
            d->ledgerW = d->ledgerH = 0;
            d->pendingLedgerRebuild = false;
            d->pendingReheal = false;
            d->examined.reset();
            d->staleRecord = false;
            d->pixelMatch.reset();
            // A repair that lived in the store (the patch, or the cached
            // file) is gone; one held only in memory, or in a file of the
            // user's own, is not a stored edit and stays.
            if (d->repairOnDisk || RepairCache::isCached(d->cleanedURL())) {
                d->cleanedImage = nullptr;
                d->setCleanedURL(std::nullopt);
                d->repairOnDisk = false;
                d->hasRepair = false;
                d->repairLostReason.reset();
                d->repairVersion.reset();
                d->repairThreshold.reset();
                d->repairLacksDetection = false;
                // Only the document on screen affects the view: with its cleaned image gone, the
                // display has to return to the scan.
                if (st->currentID.get() == d->id) st->showCleaned = false;
            }
        }
        st->objectWillChange();
        st->statusMessage = n == 1 ? std::string("Forgot repairs on 1 image.")
                                   : "Forgot repairs on " + std::to_string(n) + " images.";
        st->scheduleOverlayRefresh("StoredData", __LINE__);
        // The documents changed in memory only, so the session is saved again to match them.
        st->scheduleSessionSave();
    });
}

void SessionFacet::prunePayloadsForRemembered() {
    // The keys are gathered before the hand-over and copied into the task, so the worker touches
    // neither the state nor its documents.
    auto keys = liveKeys();
    dispatch::async(dispatch::Priority::utility, [keys] { SessionStore::prunePayloads(keys); });
}

}  // namespace derodedo
