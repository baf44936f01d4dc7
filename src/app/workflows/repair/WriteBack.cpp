// Hand marks, the examined grid, the map and the touch-up ledger to the
// store, in the order they were asked for; repairs as staged patches placed
// only while they are still the document's repair.

#include "app/state/AppState.h"
#include "app/workflows/repair/RepairWrites.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/GuardedDelete.h"
#include "platform/MainPhase.h"
#include "storage/EditsIndex.h"
#include "storage/LastRun.h"
#include "storage/RepairCache.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <chrono>

namespace derodedo {

namespace fs = std::filesystem;

namespace {


bool anyNonZero(const std::vector<std::uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

std::int64_t countOf(const std::vector<std::uint8_t>& bytes, std::uint8_t value) {
    return std::count(bytes.begin(), bytes.end(), value);
}

}  // namespace

WriteBackFacet::WriteBackFacet() : inFlight_(std::make_shared<std::atomic<int>>(0)) {}

dispatch::SerialQueue& WriteBackFacet::markWrites() {
    static dispatch::SerialQueue queue("derodedo.mark-writes", dispatch::Priority::utility);
    return queue;
}

void WriteBackFacet::noteSaved(const SavedNote& note) const {
    if (onSaved) onSaved(note);
}

void WriteBackFacet::reportSaveFailure(const std::string& what) {
    auto& s = self();
    const double now = mainloop::now();
    if (now - s.lastSaveFailureAt <= 20.0) return;
    s.lastSaveFailureAt = now;
    s.statusMessage = "Could not save your " + what +
                      "\u2014check free disk space. The work is still open; the last saved copy is untouched.";
    if (s.ui().beep) s.ui().beep();
}

void WriteBackFacet::probSaved(const std::string& id, std::optional<std::int64_t> generation) {
    auto& s = self();
    if (auto doc = s.openDoc(id)) {
        doc->markProbSaved(generation);
        s.mapSaved(doc);
    }
}

// ---------------------------------------------------------------- hand marks

void WriteBackFacet::persistMask(const DocRef& doc) {
    auto& s = self();
    MainPhase::enter("persist mask");
    // A change: what the store could not take before is tried again with it.
    rewriteUnsaved(false);
    s.tourNote(TourStep::brush);
    if (doc->staleRecord) s.discardStaleWork(doc);
    const std::string key = SessionStore::key(doc->url);
    const fs::path url = doc->url;
    const std::optional<std::string> hash = doc->pixelHash;
    const std::int64_t w = doc->width, h = doc->height;
    if (s.isCensusFrame(*doc)) s.exportCensus(doc);

    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto saved = onSaved;
    // The index follows each mark write, whatever the write's outcome, on the
    // writes' own queue: its file write waits there rather than on the main
    // thread, and a reset, which drains the queue before it drops the
    // record, cannot be overtaken by it. A failure is told on the main thread.
    auto afterWrite = [weak, url, key, w, h, hash, id = doc->id](bool ok, const char* what,
                                                                 const std::shared_ptr<InFlight>& guard) {
        const std::string why = ok ? std::string() : SessionStore::lastWriteFailure();
        EditsIndex::record(url, key, w, h, std::nullopt, hash, false);
        mainloop::post([weak, ok, what, why, id, guard] {
            auto st = weak.lock();
            if (!st) return;
            if (ok)
                st->noteSavedAgain(id, what);
            else
                st->noteUnsaved(id, what, why);
        });
    };

    const bool reviewed = doc->examined && anyNonZero(*doc->examined);
    if (reviewed) {
        auto guard = std::make_shared<InFlight>(inFlight_);
        markWrites().async([grid = *doc->examined, key, afterWrite, saved, guard] {
            const bool ok = SessionStore::saveSeen(grid, key);
            if (ok && saved) saved(SavedNote{SavedNote::Kind::seen, key, std::nullopt, countOf(grid, 255)});
            afterWrite(ok, unsavedReview, guard);
        });
    }
    if (doc->userMask && doc->hasEdits) {
        auto guard = std::make_shared<InFlight>(inFlight_);
        // The marks leave as their runs: encoding reads the mask once, where
        // a copy for the writer would fill a whole frame's worth of fresh
        // memory on the main thread after every stroke.
        markWrites().async([runs = EditsPayload::rleEncode(*doc->userMask), key, afterWrite, saved, guard] {
            const bool ok = SessionStore::saveMaskRuns(runs, key);
            if (ok && saved) saved(SavedNote{SavedNote::Kind::mask, key, std::nullopt, EditsPayload::rleCount(runs, 1)});
            afterWrite(ok, unsavedMarks, guard);
        });
        s.scheduleSessionSave();
        return;
    }
    if (reviewed) {
        markWrites().async([key] { SessionStore::deleteMaskPayload(key); });
        s.scheduleSessionSave();
        return;
    }

    // No hand marks and nothing examined: what no longer applies goes, and
    // what is still live is written again. A file about to be rewritten is
    // replaced in place rather than deleted first, so a crash between the
    // two never loses it.
    auto map = doc->probMap();
    const bool keepClaims = map || doc->hasRepair.get();
    const bool ledgerLive = !doc->liveTouch8.empty() || !doc->liveTouch16.empty();
    std::vector<std::string> gone{"mask", "seen", "vetoed"};
    if (!map) gone.insert(gone.end(), {"prob", "quiet"});
    if (!ledgerLive) gone.insert(gone.end(), {"ledger", "leveled"});
    if (!keepClaims) gone.insert(gone.end(), {"bridged", "absorbed"});
    markWrites().async([key, gone] {
        for (const auto& suffix : gone) guarded::removeStoreFile(SessionStore::payloadURL(key, suffix));
    });
    // The index changes wait behind the writes already queued, whose records
    // they must follow.
    if (keepClaims) {
        markWrites().async([bridged = doc->bridgedPixels, absorbed = doc->absorbedPixels, key, url, w, h] {
            EditsIndex::demoteToAuto(url);
            SessionStore::saveClaims(bridged, absorbed, key, w, h);
        });
        if (map) writeMap(doc, map);
    } else {
        markWrites().async([key] { EditsIndex::drop(key); });
    }
    if (ledgerLive) persistLedger(doc);
    s.scheduleSessionSave();
}

void WriteBackFacet::persistLedger(const DocRef& doc) {
    rewriteUnsaved(false);
    if (doc->staleRecord) self().discardStaleWork(doc);
    const std::string key = SessionStore::key(doc->url);
    RepairPixelPatch patch = doc->touchUpPatch();
    const std::int64_t w = doc->width, h = doc->height;
    doc->ledgerW = w;
    doc->ledgerH = h;
    auto guard = std::make_shared<InFlight>(inFlight_);
    // The record is made here, ahead of the ledger as before: its index write
    // waits on this queue, not on the main thread that adopts a heal.
    markWrites().async([patch = std::move(patch), leveled = doc->leveledPx, bridged = doc->bridgedPixels,
                        absorbed = doc->absorbedPixels, key, url = doc->url, hash = doc->pixelHash, w, h,
                        saved = onSaved, guard, weak = self().weak_from_this(), id = doc->id] {
        if (!patch.isEmpty()) EditsIndex::record(url, key, w, h, std::nullopt, hash, false);
        const bool ok = SessionStore::saveLedger(patch, key, w, h);
        const bool rest = SessionStore::saveLeveled(leveled, key, w, h) && SessionStore::saveClaims(bridged, absorbed, key, w, h);
        const std::string why = ok && rest ? std::string() : SessionStore::lastWriteFailure();
        mainloop::post([weak, id, why, guard] {
            auto st = weak.lock();
            if (!st) return;
            if (why.empty())
                st->noteSavedAgain(id, unsavedLedger);
            else
                st->noteUnsaved(id, unsavedLedger, why);
        });
        if (ok && saved)
            saved(SavedNote{SavedNote::Kind::ledger, key, std::nullopt,
                            static_cast<std::int64_t>(patch.p8.size() + patch.p16.size())});
    });
}

// ---------------------------------------------------------------- repairs

void WriteBackFacet::scheduleRepairFlush(const DocRef& doc) {
    auto& s = self();
    rewriteUnsaved(false);
    if (!doc || !doc->hasRepair.get() || doc->repairOnDisk || !doc->cleanedImage ||
        s.repairFlushPending.contains(doc->id))
        return;
    s.repairFlushPending.insert(doc->id);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The first request fixes the moment; later ones do not move it, and the
    // flush writes whatever repair the document holds when it fires.
    mainloop::postAfter(4.0, [weak, id = doc->id] {
        auto st = weak.lock();
        if (!st) return;
        st->repairFlushPending.erase(id);
        if (auto open = st->openDoc(id)) st->flushRepairToDisk(open);
    });
}

void WriteBackFacet::flushRepairToDisk(const DocRef& doc) { stageAndPlace(doc, false); }

void WriteBackFacet::flushDeparted(const std::vector<DocRef>& before, const std::vector<DocRef>& after) {
    for (const auto& doc : before) {
        if (std::find(after.begin(), after.end(), doc) != after.end()) continue;
        if (!doc->hasRepair.get() || doc->repairOnDisk || !doc->cleanedImage || doc->width < 1) continue;
        // A repair carried over to the document that replaces this one is
        // written by that document's own flush.
        const bool carried = std::any_of(after.begin(), after.end(),
                                         [&](const DocRef& d) { return d->cleanedImage == doc->cleanedImage; });
        if (carried) continue;
        dlog("repairflush: " + doc->name() + " left the list with its repair in memory only; writing it now");
        stageAndPlace(doc, true);
    }
}

void WriteBackFacet::stageAndPlace(const DocRef& doc, bool departed) {
    auto& s = self();
    if (!doc->hasRepair.get() || doc->repairOnDisk || !doc->cleanedImage || doc->width < 1) {
        // Nothing (more) to write: a repair reverted, or already in place.
        LastRun::repairEnded(doc->url);
        return;
    }
    gfx::ImageRef image = doc->cleanedImage;
    const std::string name = doc->name();
    const std::string key = SessionStore::key(doc->url);
    std::optional<ScanImage> scan = doc->scan;
    if (!scan && doc->cleanedURL() == doc->url) {
        dlog("repairflush: " + name + " skipped\u2014its file was overwritten and the scan is not in memory");
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto guard = std::make_shared<InFlight>(inFlight_);
    // A departed document is held here itself: nothing else keeps it.
    DocRef held = departed ? doc : nullptr;
    auto writing = RepairWrites::begin(key);
    dispatch::async(dispatch::Priority::utility, [scan = std::move(scan), url = doc->url, id = doc->id, image, key,
                                                  name, t0, weak, guard, held, saved = onSaved, writing] {
        SessionStore::clearWriteFailure();
        auto staged = RepairPatch::stage(scan ? &*scan : nullptr, url, image, key, name);
        const std::string why = staged ? std::string() : SessionStore::lastWriteFailure();
        writing->end();
        const long ms = static_cast<long>(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        mainloop::post([weak, id, image, key, name, staged, why, ms, guard, held, url, saved] {
            auto st = weak.lock();
            DocRef doc = held ? held : (st ? st->openDoc(id) : nullptr);
            bool reopened = false;
            if (held && st)
                for (const auto& d : st->docs.get())
                    if (d->url == url) reopened = true;
            if (!doc || !st || reopened) {
                if (staged) SessionStore::discardStagedPatch(staged->first);
                return;
            }
            if (!staged) {
                // A repair that could not be read or diffed has nothing to
                // do with the disk; one the store did not take is kept.
                if (!why.empty() && !held) st->noteUnsaved(id, unsavedRepair, why);
                return;
            }
            if (doc->cleanedImage != image || doc->repairOnDisk) {
                SessionStore::discardStagedPatch(staged->first);
                dlog("repairflush: " + name + " superseded while writing\u2014asking again");
                if (!doc->repairOnDisk && !held) st->scheduleRepairFlush(doc);
                return;
            }
            if (!SessionStore::placeRepairPatch(staged->first, key)) {
                if (!held) st->noteUnsaved(id, unsavedRepair, SessionStore::lastWriteFailure());
                return;
            }
            st->adoptRepairPatch(doc);
            if (!held) st->noteSavedAgain(id, unsavedRepair);
            if (!held) st->saveSessionManifestNow();
            dlog("repairflush: " + name + " " + std::to_string(staged->second) + " changed px on disk in " +
                 std::to_string(ms) + " ms");
            if (saved) saved(SavedNote{SavedNote::Kind::repair, key, std::nullopt, staged->second});
            if (!held) st->scheduleOrphanScan(doc);
        });
    });
}

void WriteBackFacet::adoptRepairPatch(const DocRef& doc) {
    if (doc->cleanedURL()) RepairCache::removeFile(*doc->cleanedURL());
    doc->setCleanedURL(std::nullopt);
    doc->repairOnDisk = true;
    EditsIndex::noteRepair(doc->url, doc->repairThreshold);
    LastRun::repairEnded(doc->url);
}

}  // namespace derodedo
