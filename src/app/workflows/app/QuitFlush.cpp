// Quitting: the last heals are waited for, repairs held only in memory are
// written one after another, the manifest and ledgers are written within a
// bounded time, and writes still in flight are waited for before the
// interface is told to end.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"
#include "app/workflows/repair/RepairWrites.h"

#include "hotfolder/HotFolderEngine.h"
#include "imaging/EditsPayload.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/LastRun.h"
#include "storage/RepairPatch.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

constexpr int kHealWaits = 200;    // 0.1 s each: 20 s at most
constexpr double kHealWait = 0.1;

bool healsInFlight(const AppState& s) { return !s.liveHealing->empty() || !s.queuedHeals.empty(); }

// The state of one pass over the pending repairs.
struct QuitPass {
    std::vector<DocRef> pending;
    std::size_t next = 0;
    int saved = 0;
    std::function<void(int)> done;
};

void writeNext(const std::shared_ptr<AppState>& s, const std::shared_ptr<QuitPass>& pass) {
    while (pass->next < pass->pending.size()) {
        const std::size_t k = pass->next++;
        DocRef doc = pass->pending[k];
        gfx::ImageRef image = doc->cleanedImage;
        if (!image) continue;
        const std::size_t n = pass->pending.size();
        s->statusMessage = n == 1 ? "Quitting\u2026 saving the repair of " + doc->name()
                                  : "Quitting\u2026 saving repair " + std::to_string(k + 1) + " of " + std::to_string(n);
        const std::string key = SessionStore::key(doc->url);
        std::optional<ScanImage> scan = doc->scan;
        if (!scan && doc->cleanedURL() == doc->url) {
            dlog("quitflush: " + doc->name() + " skipped\u2014its file was overwritten and the scan is not in memory");
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::weak_ptr<AppState> weak = s;
        auto writing = RepairWrites::begin(key);
        dispatch::async(dispatch::Priority::userInitiated, [weak, pass, doc, image, key, scan = std::move(scan), t0,
                                                            writing] {
            SessionStore::clearWriteFailure();
            auto changed = RepairPatch::write(scan ? &*scan : nullptr, doc->url, image, key, doc->name());
            const std::string why = changed ? std::string() : SessionStore::lastWriteFailure();
            writing->end();
            const long ms = static_cast<long>(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            mainloop::post([weak, pass, doc, image, changed, why, ms, key] {
                auto st = weak.lock();
                if (!st) return;
                if (doc->repairOnDisk) {
                    dlog("quitflush: " + doc->name() + " already on disk (debounced flush landed first)");
                    ++pass->saved;
                } else if (!changed || doc->cleanedImage != image) {
                    dlog("quitflush: " + doc->name() + " NOT saved\u2014the frame will rebuild on relaunch");
                    if (!why.empty()) st->noteUnsaved(doc->id, WriteBackFacet::unsavedRepair, why);
                } else {
                    st->adoptRepairPatch(doc);
                    st->noteSavedAgain(doc->id, WriteBackFacet::unsavedRepair);
                    ++pass->saved;
                    dlog("quitflush: " + doc->name() + " " + std::to_string(*changed) + " changed px on disk in " +
                         std::to_string(ms) + " ms");
                    if (st->onSaved)
                        st->onSaved(WriteBackFacet::SavedNote{WriteBackFacet::SavedNote::Kind::repair, key,
                                                              std::nullopt, *changed});
                }
                writeNext(st, pass);
            });
        });
        return;
    }
    s->saveSessionManifestNow();
    if (pass->done) pass->done(pass->saved);
}

}  // namespace

void WriteBackFacet::flushRepairsBeforeQuit(std::function<void(int)> done) {
    auto& s = self();
    auto pass = std::make_shared<QuitPass>();
    pass->done = std::move(done);
    for (const auto& d : s.docs.get())
        if (d->hasRepair.get() && !d->repairOnDisk && d->cleanedImage && d->width >= 1) pass->pending.push_back(d);
    if (pass->pending.empty()) {
        if (pass->done) pass->done(0);
        return;
    }
    writeNext(s.shared_from_this(), pass);
}

void WriteBackFacet::healWait(std::weak_ptr<AppState> weak, int waits) {
    auto st = weak.lock();
    if (!st) return;
    if (healsInFlight(*st) && waits < kHealWaits) {
        st->statusMessage = "Quitting\u2026 finishing the last heal";
        mainloop::postAfter(kHealWait, [weak, waits] { healWait(weak, waits + 1); });
        return;
    }
    if (waits > 0)
        dlog("quit: waited " + std::to_string(waits * 100) + " ms for heals (" + std::to_string(st->liveHealing->size()) +
             " still running, " + std::to_string(st->queuedHeals.size()) + " queued)");
    st->flushRepairsBeforeQuit([weak](int written) {
        auto s2 = weak.lock();
        if (!s2) return;
        dlog("quit: " + std::to_string(written) + " repair(s) written; re-running the quit check");
        const QuitReply reply = s2->handleQuitRequest(true);
        dlog("quit: post-flush re-run replied " + std::to_string(static_cast<int>(reply)));
        if (reply != QuitReply::later) s2->replyToTerminate(reply == QuitReply::now);
    });
}

void WriteBackFacet::quitRequested() {
    auto& s = self();
    if (!s.showSessionPicker.get()) {
        requestQuit();
        return;
    }
    s.showSessionPicker = false;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::postAfter(0.05, [weak] {
        if (auto st = weak.lock()) st->requestQuit();
    });
}

void WriteBackFacet::keepWhatWasLost() {
    auto& s = self();
    LastRun::AtQuit lost;
    for (const auto& d : s.docs.get()) {
        if (d->unsaved->empty() || d->isSample) continue;
        LastRun::Unsaved u{d->url.string(), d->unsaved.get(), {}};
        // The hand work itself goes with the record: strokes are small, and
        // no detection or repair can bring them back.
        if (u.pieces.contains(unsavedMarks) && d->userMask) u.marks = EditsPayload::rleEncode(*d->userMask);
        lost.images.push_back(std::move(u));
    }
    // Marks an earlier quit kept that found neither room in the store nor
    // their image in this run wait for the next launch again.
    for (auto& kept : s.marksStillOutside()) {
        auto same = std::find_if(lost.images.begin(), lost.images.end(),
                                 [&](const LastRun::Unsaved& u) { return u.path == kept.path; });
        if (same == lost.images.end()) {
            lost.images.push_back(std::move(kept));
        } else if (same->marks.empty()) {
            same->pieces.insert(kept.pieces.begin(), kept.pieces.end());
            same->marks = std::move(kept.marks);
        }
    }
    if (s.persistSession) lost.manifest = SessionStore::lastManifestFailure();
    // A repair that did not reach the store is named with the rest; one that
    // did has ended. Nothing of this run is left under way.
    LastRun::noRepairUnderWay();
    if (lost.empty()) {
        LastRun::keepAtQuit(lost);
        return;
    }
    std::string names;
    for (const auto& u : lost.images) names += (names.empty() ? "" : ", ") + fs::path(u.path).filename().string();
    const bool kept = LastRun::keepAtQuit(lost);
    dlog("quit: not in the store: " + (names.empty() ? std::string("the session list") : names) +
         (kept ? "; the next launch says so (" + LastRun::unsavedFile().string() + ")"
               : "; no record of it could be written either"));
}

void WriteBackFacet::waitForWritesThenQuit(double started) {
    auto& s = self();
    // Work stopped by quitting is waited for too: no worker outlives the
    // state it reports to.
    const int left = writesInFlight() + (stoppedWork_ && (workStillRunning() || dispatch::busyJobs() > 0) ? 1 : 0);
    const double waited = mainloop::now() - started;
    if (left > 0 && waited < quitWriteWait) {
        std::weak_ptr<AppState> weak = s.weak_from_this();
        mainloop::postAfter(0.05, [weak, started] {
            if (auto st = weak.lock()) st->waitForWritesThenQuit(started);
        });
        return;
    }
    const long ms = static_cast<long>(waited * 1000);
    if (left > 0)
        dlog("quit: gave up after " + std::to_string(ms) + " ms with " + std::to_string(left) + " write(s) in flight");
    else if (ms > 0)
        dlog("quit: waited " + std::to_string(ms) + " ms for writes in flight");
    keepWhatWasLost();
    // A normal end: the next launch may resume watching.
    s.hotFolder->willTerminate();
    // Counts of the last seconds would wait for a save that never comes.
    Usage::saveNow();
    if (s.ui().terminate) s.ui().terminate();
}

}  // namespace derodedo
