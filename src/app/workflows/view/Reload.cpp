// Reloading the open image after another program changed its file, and the
// check that tells the user so, or that the file is gone, when the
// application comes back to the front.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainPhase.h"

namespace derodedo {

namespace {

// One look at a file's folder entry every two seconds is nothing beside the
// work of showing it, and soon enough that a moved file is told while the
// user still looks at it.
constexpr double shownFileLook = 2.0;

}  // namespace

void ViewFacet::reloadFromDisk() {
    auto& s = self();
    MainPhase::enter("reload from disk");
    auto doc = s.current();
    if (!doc || !s.currentID.get() || s.detecting.get() || s.inpainting.get() || s.batchRunning.get()) {
        s.statusMessage = "Finish or cancel the running operation first";
        return;
    }
    bool changed = false;
    if (doc->loadedFingerprint) {
        const auto now = SessionStore::fingerprint(doc->url);
        // A file that cannot be read now (an unmounted drive) is not taken
        // for a changed one: its stored repair stays, and the load that
        // follows reports the failure.
        changed = now.size.has_value() && !(now == *doc->loadedFingerprint);
    }
    doc->scan.reset();
    doc->loadedFingerprint.reset();
    doc->cleanedImage = nullptr;
    if (doc->hasRepair.get() && !doc->cleanedURL()) {
        const bool keep = doc->repairOnDisk && !changed;
        if (!keep) {
            if (doc->repairOnDisk) {
                SessionStore::deleteRepairPatch(SessionStore::key(doc->url));
                doc->repairOnDisk = false;
            }
            if (doc->repairFromLedgerOnly)
                doc->pendingLedgerRebuild = !doc->liveTouch8.empty() || !doc->liveTouch16.empty();
            else
                doc->pendingReheal = true;
            doc->hasRepair = false;
        }
    }
    s.adjustedBase = nullptr;
    s.toneCube = std::nullopt;
    s.scopeProxy.reset();
    s.histogram = std::nullopt;
    s.overlayImage = nullptr;
    const std::string name = doc->name();
    dlog("reload: " + name + " from disk (changed=" + (changed ? "true" : "false") + ")");
    s.select(*s.currentID.get(), true);
    s.statusMessage = changed ? "Reloaded " + name +
                                    "\u2014the file had changed on disk; marks and repairs were made on the old pixels."
                              : "Reloaded " + name + " from disk.";
    Usage::bump("file.reload");
}

void ViewFacet::startFileChangeWatch() { fileWatchArmed_ = true; }

void ViewFacet::applicationDidBecomeActive() {
    if (!fileWatchArmed_) return;
    std::weak_ptr<AppState> weak = self().weak_from_this();
    mainloop::post([weak] {
        if (auto st = weak.lock()) st->checkCurrentFileChanged();
    });
}

void ViewFacet::watchShownFile() {
    if (!fileWatchArmed_ || shownFileLooks_) return;
    shownFileLooks_ = true;
    lookForShownFile();
}

void ViewFacet::lookForShownFile() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    mainloop::postAfter(shownFileLook, [weak] {
        auto st = weak.lock();
        if (!st) return;
        auto doc = st->current();
        if (!doc) {
            st->shownFileLooks_ = false;
            return;
        }
        if (!doc->loadedFingerprint || doc->isSample) return st->lookForShownFile();
        // A network drive may take its time to answer: the look runs off
        // the main thread.
        dispatch::async(dispatch::Priority::utility, [weak, doc, url = doc->url] {
            std::error_code ec;
            const bool gone = !std::filesystem::exists(url, ec) && !ec;
            mainloop::post([weak, doc, gone] {
                auto st = weak.lock();
                if (!st) return;
                if (gone && st->currentID.get() == doc->id) st->noteFileGone(doc);
                st->lookForShownFile();
            });
        });
    });
}

void ViewFacet::checkCurrentFileChanged() {
    auto& s = self();
    auto doc = s.current();
    if (!doc || !doc->loadedFingerprint) return;
    const auto now = SessionStore::fingerprint(doc->url);
    if (!now.size) {
        // Moved away or deleted: the picture on screen is one from memory.
        s.noteFileGone(doc);
        return;
    }
    if (now == *doc->loadedFingerprint) return;
    dlog("filewatch: " + doc->name() + " changed on disk since it was loaded");
    s.statusMessage = doc->name() +
                      " changed on disk since it was loaded\u2014File \u25B8 Reload from Disk to see it (marks and "
                      "repairs were made on the old pixels).";
}

}  // namespace derodedo
