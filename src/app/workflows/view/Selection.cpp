// Selecting an image: its view state published at once, then either settled
// from pixels already in memory or loaded off the main thread and adopted
// when the load arrives, unless the user has moved on; and the clicks and
// steps that lead there.

#include "app/state/AppState.h"

#include "document/ThumbnailGate.h"
#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/DustError.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace derodedo {

namespace {

// What is wrong with a file that did not open, as a clause for the status
// line; empty when nothing is known.
std::string troubleNote(ImageDoc::LoadTrouble trouble) {
    // Has no default branch, so a compiler that warns about unhandled enumerators can point here
    // when a new kind of trouble is added.
    switch (trouble) {
    case ImageDoc::LoadTrouble::missing: return "the file is missing";
    case ImageDoc::LoadTrouble::denied: return "you don't have permission to read it";
    case ImageDoc::LoadTrouble::damaged: return "the file is damaged";
    case ImageDoc::LoadTrouble::arriving:
        return "it is still being written\u2014it opens once it holds still";
    case ImageDoc::LoadTrouble::unknown: break;
    }
    return {};
}

}  // namespace

// Looks the id up in the document list on each call. Null means that nothing is selected or that
// the id has no document in the list, so callers have to test the result.
DocRef SelectionFacet::current() const {
    const auto& s = self();
    const auto& id = s.currentID.get();
    if (!id) return nullptr;
    for (const auto& d : s.docs.get())
        if (d->id == *id) return d;
    return nullptr;
}

// An image with a detection brings its own threshold. One without takes the slider's present value
// when sensitivity is sticky, else the default. With sticky on and the slider at 0.7, an
// undetected image stored at 0.5 becomes 0.7, and the session is saved because the value changed.
void SelectionFacet::publishThreshold(const DocRef& doc) {
    auto& s = self();
    double t = doc->threshold;
    if (!doc->hasDetection.get()) {
        t = s.stickySensitivity.get() ? s.threshold.get() : s.defaultSensitivity.get();
        if (doc->threshold != t) {
            doc->threshold = t;
            s.scheduleSessionSave();
        }
    }
    s.threshold = t;
}

// Makes an image current and shows what is known of it at once, before its pixels are there. An
// unknown id changes nothing. The selection anchor is left to the callers, since a shift range
// must keep its anchor while the current image moves.
void SelectionFacet::select(const std::string& id, bool keepSelection) {
    auto& s = self();
    DocRef doc;
    for (const auto& d : s.docs.get())
        if (d->id == id) {
            doc = d;
            break;
        }
    if (!doc) return;
    {
        RaisedFlag guard(s.switching);
        // Must be worked out before currentID is assigned. Selecting the same image again keeps
        // its clone source, histogram, summary and detail view.
        const bool other = s.currentID.get() != id;
        if (other) {
            if (s.cloneSource.get()) {
                s.cloneSource = std::nullopt;
                s.cloneOffset = std::nullopt;
            }
            s.adjustedBase = nullptr;
            s.toneCube = std::nullopt;
            s.scopeProxy.reset();
            s.histogram = std::nullopt;
            // The marked share and summary belong to the image they were
            // counted on: the next image shows none until its own are counted.
            s.maskedPercent = 0.0;
            s.detectionSummary = std::nullopt;
            s.coverageImage = nullptr;
            s.lineFlash = nullptr;
            s.detailTask.cancel();
            s.detailOverlay = std::nullopt;
            s.detailBuiltKey.clear();
            s.forgetOverlayDiff();
            s.wantsScanShown = false;
        }
        s.currentID = id;
        if (keepSelection)
            s.selectedIDs.modify([&](auto& ids) { ids.insert(id); });
        else
            s.selectedIDs = std::set<std::string>{id};
        // Taking the id out before appending it keeps it in the list once, with the newest at the
        // back. This is done before evictBeyondLRU, so the image just selected already counts as
        // the latest one used.
        std::erase(s.accessOrder, id);
        s.accessOrder.push_back(id);
        s.evictBeyondLRU();
        publishThreshold(doc);
        s.showCleaned = doc->hasRepair.get();
        s.overlayImage = nullptr;
        s.refreshCoverage();
        s.spotsImage = nullptr;
        s.refreshSpots();
    }
    s.watchShownFile();

    // The quick way, for pixels in memory with no pixel match left to settle. Stopping the load
    // task gives up a load still running for another image; that load will not clear loadingImage
    // when it arrives, so it is cleared here.
    if (doc->scan && !doc->pixelMatch) {
        s.loadTask.stop();
        s.loadingImage = false;
        // The file may have vanished while its pixels were in memory. In that case noteFileGone
        // has already written the status line and there is nothing left to settle.
        if (noteFileGone(doc)) return;
        try {
            doc->ensureScan();
        } catch (const std::exception& e) {
            s.statusMessage = e.what();
            return;
        }
        // A zero width means the display size has not been worked out yet; it is computed before
        // hydrate and finishSelect run.
        if (doc->displayW == 0) EnginesFacet::computeDisplayDims(*doc);
        s.hydrate(doc);
        finishSelect(doc);
        return;
    }
    s.loadingImage = true;
    s.statusMessage = "Loading " + doc->name() + "\u2026";
    startLoad(doc);
}

// Callers set loadingImage and the Loading line before they call. The number of status lines set
// so far is noted here, so a Loading line written afterwards would be taken for news and would
// hold back the image's own line.
void SelectionFacet::startLoad(const DocRef& doc) {
    auto& s = self();
    const std::string key = SessionStore::key(doc->url);
    // The stored map and mask are asked for only when the document claims to have them and they
    // are not in memory; work already in memory is not read again.
    const bool wantProb = doc->hasDetection.get() && !doc->probInMemory();
    const bool wantMask = doc->hasEdits && !doc->userMask;
    const std::optional<std::string> matchHash = doc->pixelMatch;
    auto ticket = s.loadTask.start();
    // Counts loads that are running, including those whose image the user has left. The ticket
    // tells which of them may still be adopted.
    ++loadsRunning_;
    statusAtLoad_ = s.statusSets();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The state and the document are held until the load has reported.
    auto state = s.shared_from_this();
    // Paired with endForeground on the worker. The catch-all there matters: an exception passing
    // it would leave the foreground mark standing.
    ThumbnailGate::shared().beginForeground();
    const auto t0 = std::chrono::steady_clock::now();
    dispatch::async(dispatch::Priority::userInitiated, [state, doc, ticket, key, wantProb, wantMask, matchHash, t0] {
        // Opening a file looks into its folder: what a killed write of ours
        // left there (a raw save's temporary) goes, once its writer is gone.
        atomicfile::sweepStaleTemporaries(doc->url.parent_path());
        std::optional<LoadingFacet::LoadedDoc> loaded;
        std::string error;
        try {
            loaded = LoadingFacet::loadEverything(doc->url, key, wantProb, wantMask, EnginesFacet::displayMaxDim,
                                                  matchHash);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "The image could not be read.";
        }
        // Looked into only after a failure, and on the worker because it concerns the file.
        const auto trouble = loaded ? ImageDoc::LoadTrouble::unknown : ImageDoc::troubleWith(doc->url);
        ThumbnailGate::shared().endForeground();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The lambda is mutable so that the loaded document can be moved into adopt instead of
        // copied.
        mainloop::post([state, doc, ticket, loaded = std::move(loaded), error, trouble, seconds]() mutable {
            auto& s = *state;
            if (loaded) {
                if (seconds > 5.0) {
                    char line[512];
                    std::snprintf(line, sizeof line, "load: %s took %.1f s (thumbnails paused meanwhile)",
                                  doc->url.filename().c_str(), seconds);
                    dlog(line);
                }
                // Both have to hold: this is still the latest load and its image is still the one
                // on screen. A late arrival for an image the user has left is dropped without
                // touching the view.
                if (s.loadTask.holds(ticket) && s.currentID.get() == doc->id) {
                    {
                        RaisedFlag guard(s.switching);
                        doc->loadFailed = false;
                        // The image has arrived, so its count of looks starts from nothing if the
                        // file is ever caught half written again.
                        s.arrivingLooks_.erase(doc->id);
                        s.adopt(std::move(*loaded), doc);
                        s.publishThreshold(doc);
                    }
                    s.evictBeyondLRU();
                    s.loadingImage = false;
                    // The views asked for at selection found no pixels yet.
                    s.refreshCoverage();
                    s.refreshSpots();
                    // A line said while the image loaded (a run that
                    // stopped, a file that could not be read) stays: the
                    // image's own line would hide it unread.
                    s.finishSelect(doc, s.statusSets() != s.statusAtLoad_);
                }
            } else {
                // The failure is recorded on the document even when the user has moved on; the
                // status line and the waiting further down are for the image on screen.
                doc->loadTrouble = trouble;
                // A failed load speaks for itself, and only for the image on
                // screen: the once-per-run note is not added to it.
                s.toldUnreadable_.insert(doc->url.string());
                doc->loadFailed = true;
                dlog("load: FAILED " + doc->url.filename().string() + " at " + doc->url.string() + ": " + error);
                s.pendingOpenSummary.reset();
                if (s.loadTask.holds(ticket) && s.currentID.get() == doc->id) {
                    s.loadingImage = false;
                    const std::string note = troubleNote(trouble);
                    s.statusMessage = note.empty() ? error : error + ": " + note + ".";
                    if (trouble == ImageDoc::LoadTrouble::arriving) s.loadWhenStill(doc);
                }
            }
            // Reached after success, failure and a dropped arrival alike, and after the state has
            // settled, so what waits in afterLoad_ sees the outcome.
            s.loadEnded();
        });
    });
}

namespace {
// Seconds between looks and the number of looks: 300 times 2 seconds are the ten minutes named in
// the log line.
constexpr double kStillLook = 2.0;
constexpr int kMostStillLooks = 300;
}  // namespace

// Returns true once the file is found gone and the document has been marked so; its pixels are
// then evicted. False means carry on with what is in memory, which also covers samples, failed
// checks and images a run may be using.
bool SelectionFacet::noteFileGone(const DocRef& doc) {
    auto& s = self();
    std::error_code ec;
    // Only pixels that came from the file stand for it; a file that cannot
    // be looked at (no search permission on its folder) is not taken for
    // gone.
    if (doc->isSample || !doc->loadedFingerprint || std::filesystem::exists(doc->url, ec) || ec) return false;
    // A run may be working on its pixels; the next look, after it, tells.
    if (s.detecting.get() || s.inpainting.get() || s.batchRunning.get() || s.autoCleaning.get() ||
        s.liveHealing->contains(doc->id))
        return false;
    dlog("filewatch: " + doc->name() + " is gone from " + doc->url.parent_path().string());
    doc->evictPixels();
    doc->loadedFingerprint.reset();
    doc->loadTrouble = ImageDoc::LoadTrouble::missing;
    toldUnreadable_.insert(doc->url.string());
    doc->loadFailed = true;
    // The shared view state is cleared just for the image on screen; for another one it belongs to
    // a different picture.
    if (s.currentID.get() == doc->id) {
        s.adjustedBase = nullptr;
        s.toneCube = std::nullopt;
        s.scopeProxy.reset();
        s.histogram = std::nullopt;
        s.overlayImage = nullptr;
        s.statusMessage = DustError::load(doc->name()).what() + (": " + troubleNote(ImageDoc::LoadTrouble::missing)) + ".";
    }
    return true;
}

// Schedules one look at a file still being written. If it is still growing, the callback calls
// this again, so the looks follow one another and do not overlap within a chain.
void SelectionFacet::loadWhenStill(const DocRef& doc) {
    auto& s = self();
    int& looks = arrivingLooks_[doc->id];
    // The 300th look is still made; the call that would schedule the 301st gives up. The reference
    // into the map is not used after the erase, which makes it invalid.
    if (++looks > kMostStillLooks) {
        arrivingLooks_.erase(doc->id);
        doc->loadTrouble = ImageDoc::LoadTrouble::damaged;
        dlog("load: " + doc->name() + " kept changing for ten minutes; taken as damaged");
        return;
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Still the image on screen and still without its pixels; its thumbnail
    // may have arrived meanwhile and cleared the failure, which is no reason
    // to stop.
    auto waiting = [weak, doc] {
        auto st = weak.lock();
        return st && st->currentID.get() == doc->id && !doc->scan && !st->loadingImage.get() &&
               st->arrivingLooks_.contains(doc->id);
    };
    mainloop::postAfter(kStillLook, [weak, doc, waiting] {
        // Tested here and again after the worker's answer, because the user can select another
        // image during the delay as well as during the look at the file.
        if (!waiting()) return;
        dispatch::async(dispatch::Priority::utility, [weak, doc, waiting] {
            const bool arriving = ImageDoc::stillArriving(doc->url);
            mainloop::post([weak, doc, waiting, arriving] {
                auto st = weak.lock();
                if (!st || !waiting()) return;
                if (arriving) return st->loadWhenStill(doc);
                dlog("load: " + doc->name() + " holds still now; opening it again");
                // The failure is taken back and the same state set as in select, with the Loading
                // line before startLoad, so that the new load starts like a first one.
                doc->loadFailed = false;
                doc->loadTrouble = ImageDoc::LoadTrouble::unknown;
                st->loadingImage = true;
                st->statusMessage = "Loading " + doc->name() + "\u2026";
                st->startLoad(doc);
            });
        });
    });
}

// With two loads running, the first to end brings the count to 1 and returns; the second brings it
// to 0 and runs what was waiting.
void SelectionFacet::loadEnded() {
    if (--loadsRunning_ > 0) return;
    loadsRunning_ = 0;
    // The list is swapped out before the calls, so a callback that starts a load and waits for it
    // adds to a fresh list, not to the one being walked.
    auto callbacks = std::exchange(afterLoad_, {});
    for (auto& fn : callbacks) fn();
}

// Runs fn at once, inside this call, when nothing is loading. Otherwise fn waits until no load is
// left, which includes loads started after this call.
void SelectionFacet::whenLoadEnds(std::function<void()> fn) {
    if (loadsRunning_ <= 0) {
        fn();
        return;
    }
    afterLoad_.push_back(std::move(fn));
}

// ---------------------------------------------------------------- clicks and steps

void SelectionFacet::selectAlone(const std::string& id) {
    self().selectionAnchor = id;
    select(id, false);
}

// Command toggles one image, shift selects a range, and a plain click selects alone. With both
// keys held, command wins because it is tested first.
void SelectionFacet::click(const std::string& id, const KeyModifiers& modifiers) {
    auto& s = self();
    const auto visible = visibleDocs();
    auto indexOf = [&](const std::string& want) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < visible.size(); ++i)
            if (visible[i]->id == want) return i;
        return std::nullopt;
    };
    if (modifiers.command) {
        auto ids = s.selectedIDs.get();
        if (ids.contains(id)) {
            // The last selected image cannot be toggled off, so a command click does not empty the
            // selection.
            if (ids.size() >= 2) ids.erase(id);
        } else {
            ids.insert(id);
        }
        s.selectedIDs = ids;
        s.selectionAnchor = id;
        // While the current image is still selected it stays on screen; a command click that adds
        // an image does not switch to it.
        if (s.currentID.get() && ids.contains(*s.currentID.get())) return;
        // The current image has left the selection or there was none. The clicked image takes over
        // if it is selected; otherwise the first selected one in view does, and if none is in view
        // the smallest id in the set stands in.
        std::string next = id;
        if (!ids.contains(id)) {
            // The first selected image in the order the filmstrip shows.
            next = *ids.begin();
            for (const auto& d : visible)
                if (ids.contains(d->id)) {
                    next = d->id;
                    break;
                }
        }
        select(next, true);
        return;
    }
    if (modifiers.shift) {
        // The anchor is not moved, so further shift clicks measure from the same place: with the
        // anchor at 2, a click on 5 selects 2 to 5 and a click on 0 then selects 0 to 2. If either
        // end is not in view, it becomes a plain click.
        std::optional<std::string> anchor = s.selectionAnchor ? s.selectionAnchor : s.currentID.get();
        auto from = anchor ? indexOf(*anchor) : std::nullopt;
        auto to = indexOf(id);
        if (from && to) {
            std::set<std::string> range;
            for (std::size_t i = std::min(*from, *to); i <= std::max(*from, *to); ++i) range.insert(visible[i]->id);
            s.selectedIDs = range;
            select(id, true);
            return;
        }
    }
    selectAlone(id);
}

void SelectionFacet::selectAllImages() {
    std::set<std::string> ids;
    for (const auto& d : visibleDocs()) ids.insert(d->id);
    self().selectedIDs = ids;
}

// Single steps wrap round and larger ones stop at the ends. With ten images, +1 from index 9 goes
// to 0 and -1 from 0 goes to 9, while +5 from 7 stops at 9.
void SelectionFacet::step(int delta) {
    auto& s = self();
    const auto visible = visibleDocs();
    const long n = static_cast<long>(visible.size());
    if (n == 0) return;
    long at = -1;
    for (long i = 0; i < n; ++i)
        if (s.currentID.get() == visible[static_cast<std::size_t>(i)]->id) at = i;
    // The current image is not in view, so there is no place to step from; the first visible one
    // is taken whatever the direction.
    if (at < 0) {
        select(visible.front()->id, false);
        return;
    }
    const long j = at + delta;
    const long target = std::abs(delta) < 2 ? ((j % n) + n) % n : std::clamp(j, 0L, n - 1);
    if (target == at) return;
    selectAlone(visible[static_cast<std::size_t>(target)]->id);
}

// Steps within a group and keeps the selection. The group is the images turned by auto-rotate
// while its summary is present, else the selected ones. Fewer than two in view give nothing to
// cycle through, and it becomes an ordinary step.
void SelectionFacet::stepSelected(int delta) {
    auto& s = self();
    const auto visible = visibleDocs();
    std::vector<DocRef> pool;
    const auto& turned = s.autoRotateTurnedIDs;
    const bool rotated = s.autoRotateSummary.get() && !turned.empty();
    for (const auto& d : visible)
        if (rotated ? std::find(turned.begin(), turned.end(), d->id) != turned.end() : s.selectedIDs->contains(d->id))
            pool.push_back(d);
    if (pool.size() < 2) {
        step(delta);
        return;
    }
    const long n = static_cast<long>(pool.size());
    long at = -1;
    for (long i = 0; i < n; ++i)
        if (s.currentID.get() == pool[static_cast<std::size_t>(i)]->id) at = i;
    // Wraps for a delta of any size. If the current image is not in the group, going forward
    // enters at its first image and going back at its last.
    long target = 0;
    if (at >= 0)
        target = (((at + delta) % n) + n) % n;
    else
        target = delta >= 1 ? 0 : n - 1;
    const std::string id = pool[static_cast<std::size_t>(target)]->id;
    s.selectionAnchor = id;
    select(id, true);
}

// Moves the current image and selects from the anchor to it, stopping at the ends. With the anchor
// at 3 and the current image at 5, a step of -1 selects 3 to 4, so stepping back toward the anchor
// shrinks the range.
void SelectionFacet::stepExtendingSelection(int delta) {
    auto& s = self();
    const auto visible = visibleDocs();
    const long n = static_cast<long>(visible.size());
    long at = -1;
    for (long i = 0; i < n; ++i)
        if (s.currentID.get() == visible[static_cast<std::size_t>(i)]->id) at = i;
    if (at < 0) {
        step(delta);
        return;
    }
    const long target = std::clamp(at + delta, 0L, n - 1);
    if (target == at) return;
    // Starts from the current image in case the anchor is filtered out of view. The anchor really
    // used is stored below, so the next step extends from the same image.
    long a = at;
    const std::optional<std::string> anchor = s.selectionAnchor ? s.selectionAnchor : s.currentID.get();
    for (long i = 0; i < n; ++i)
        if (anchor && visible[static_cast<std::size_t>(i)]->id == *anchor) a = i;
    s.selectionAnchor = visible[static_cast<std::size_t>(a)]->id;
    std::set<std::string> range;
    for (long i = std::min(a, target); i <= std::max(a, target); ++i) range.insert(visible[static_cast<std::size_t>(i)]->id);
    s.selectedIDs = range;
    select(visible[static_cast<std::size_t>(target)]->id, true);
}

void SelectionFacet::toggleGrid() {
    auto& s = self();
    s.gridMode = !s.gridMode.get();
    dlog(std::string("grid: ") + (s.gridMode.get() ? "on" : "off"));
    // The fit is made just on the way out of the grid, when the single image is shown again.
    if (!s.gridMode.get()) s.fit();
}

void SelectionFacet::openFromGrid(const std::string& id) {
    // Selected before the grid closes, so the single view opens on the chosen image and not on the
    // previous one.
    select(id, false);
    self().gridMode = false;
    self().fit();
}

std::int64_t SelectionFacet::repairedCount() const {
    std::int64_t n = 0;
    for (const auto& d : batchTargets())
        if (d->hasRepair.get()) ++n;
    return n;
}

void SelectionFacet::runPendingLaunchNotices() {
    // Taken out before it runs, so the notices appear once and the action may set a new one
    // without its being overwritten.
    auto action = std::exchange(pendingLaunchNotices, nullptr);
    if (action) action();
}

}  // namespace derodedo
