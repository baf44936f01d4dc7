// Repair All: the candidates and the question about undetected images, the
// lanes with one detector each, admission under a memory budget, each
// frame's repair off the main thread and its adoption as it arrives, and
// the one status line at the end.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "app/workflows/repair/BatchFrame.h"
#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/DustError.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"
#include "platform/MainLoop.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "platform/WholeNumber.h"
#include "repair/live/LiveHeal.h"
#include "storage/LastRun.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Limits only the lane count set through the knob; the machine's own count is not held to it.
constexpr std::int64_t mostKnobLanes = 6;
constexpr std::int64_t leastBudget = 2'147'483'648LL;  // 2 GiB

std::string imagesText(std::int64_t n) { return std::to_string(n) + (n == 1 ? " image" : " images"); }

std::string currentRepairNote(std::int64_t n) {
    return n == 1 ? std::string("1 image already held a current repair and was left as it is")
                  : std::to_string(n) + " images already held a current repair and were left as they are";
}

// What comes back for one frame. An empty outcome with the error "canceled" is also used when the
// run or the app state has gone before the work began.
struct FrameResult {
    std::optional<BatchFrame::Outcome> outcome;  // none: failed
    std::string error;
    // The file itself could not be read: why.
    std::optional<ImageDoc::LoadTrouble> unreadable;
};


// Cuts the line at 511 characters. The arguments go straight to a C format, so strings have to be
// passed as c_str().
std::string fmt(const char* pattern, auto... args) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, args...);
    return line;
}

// ---------------------------------------------------------------- one frame

// The frame's snapshot on the main thread with its map, the repair on a
// worker; `reply` runs on the main thread.
void repairWithMap(AppState& s, const DocRef& doc, int lane, ImageDoc::ProbMap map,
                   std::function<void(FrameResult)> reply) {
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The lane is given back only through `reply`, so each way out of this chain has to call it
    // once; a missed call would leave the run waiting for good.
    s.cameraScanOffMain(doc, [weak, doc, lane, reply, map](bool cameraScan) {
        auto st = weak.lock();
        // Checked again after each wait, because the end of a run resets the context.
        if (!st || !st->repairAllCtx) return reply(FrameResult{std::nullopt, "canceled"});
        auto& s = *st;
        // A copy, so the frame's work does not depend on the shared context staying in place.
        const RepairAllContext ctx = *s.repairAllCtx;
        // Size and edits are read in before the threshold, the mask and the touch-ups are taken
        // below, so that the snapshot holds the stored edits too.
        s.hydrateDimensionsIfNeeded(doc);
        s.hydrateEdits(doc);
        const fs::path stale = ctx.cacheDir / (SessionStore::key(doc->url) + ".tif");
        // A frame with a detection keeps its own threshold, and so does every frame when several
        // are selected. Otherwise the run's default applies.
        const bool own = doc->hasDetection.get() || ctx.pushed;
        const float thr = own ? static_cast<float>(doc->threshold) : ctx.defaultThr;
        const auto fine = s.fineFor(*doc);
        dlog(fmt("batch: %s thr %.2f (%s; sticky %s, slider %.2f, default %.2f), fine %s", doc->name().c_str(), thr,
                 doc->hasDetection.get() ? "its own, detected before" : "new image",
                 s.stickySensitivity.get() ? "on" : "off", s.threshold.get(), s.defaultSensitivity.get(),
                 fine ? (*fine ? "true" : "false") : "nil"));
        BatchFrame::Snapshot snap;
        snap.id = doc->id;
        snap.url = doc->url;
        snap.map = map;
        auto kind = ctx.kinds.find(doc->id);
        snap.kind = kind != ctx.kinds.end() ? kind->second : 1;
        // Each lane has its own detector, so two frames in work do not share one. The index is
        // held to the last engine in the list.
        snap.film = ctx.engines[std::min<std::size_t>(static_cast<std::size_t>(lane), ctx.engines.size() - 1)];
        snap.digital = ctx.digital;
        snap.lama = ctx.lama;
        snap.cancel = ctx.cancel;
        snap.cameraScan = cameraScan;
        snap.fine = fine;
        snap.threshold = thr;
        snap.userMask = doc->userMask;
        snap.touchUps = doc->touchUpPatch();
        snap.ledgerW = doc->ledgerW;
        snap.ledgerH = doc->ledgerH;
        BatchFrame::secondPassOf(s, *doc, snap);
        // A census frame gets the export hook and other frames get training material, so no frame
        // is given both.
        if (s.isCensusFrame(*doc))
            snap.startCensus = [weak, doc] {
                mainloop::post([weak, doc] {
                    if (auto st = weak.lock()) st->exportCensus(doc);
                });
            };
        else
            snap.training = BatchFrame::trainingOf(s, *doc, ctx.contribute);
        BatchFrame::Policy policy;
        policy.context = "repair all";
        policy.patchFatal = true;
        // The worker has only the snapshot and copies of the rest; the live document is not
        // touched until the result is back on the main thread.
        dispatch::async(dispatch::Priority::userInitiated, [snap, policy, stale, reply] {
            FrameResult r;
            try {
                // The old cached copy is removed only after the repair has returned; if it throws,
                // the file stays.
                r.outcome = BatchFrame::repair(snap, policy);
                // Only the store's own cached copy: never through a linked folder.
                RepairCache::removeFile(stale);
            } catch (const DustError& e) {
                r.error = e.what();
                // Only a load error says something about the file itself. Other errors count as a
                // failed repair and do not mark the image as unreadable.
                if (e.kind() == DustError::Kind::load) r.unreadable = ImageDoc::troubleWith(snap.url);
            } catch (const std::exception& e) {
                r.error = e.what();
            }
            mainloop::post([reply, r] { reply(r); });
        });
    });
}

// The lane's work on one frame; a map out of memory is read back first, off
// the main thread.
void repairAllFrame(AppState& s, const std::string& id, int lane, std::function<void(FrameResult)> reply) {
    DocRef doc = s.openDoc(id);
    if (!doc || !s.repairAllCtx) return reply(FrameResult{std::nullopt, "canceled"});
    // Taken before the map is fetched and the work starts. adopt uses it as the repair's version,
    // so marks changed during the work are not recorded as repaired.
    s.repairAllSnapVersion[id] = doc->maskVersion;
    // As a single Repair's: until the frame's repair is in the store (or its
    // run leaves nothing to keep), a kill is told at the next launch, which
    // offers the repair again.
    LastRun::repairBegan(doc->url);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.mapOffMain(doc, [weak, doc, lane, reply](ImageDoc::ProbMap map) {
        auto st = weak.lock();
        if (!st || !st->repairAllCtx) return reply(FrameResult{std::nullopt, "canceled"});
        repairWithMap(*st, doc, lane, std::move(map), reply);
    });
}

}  // namespace

// The count never exceeds the candidates and never falls below one. A knob of 8 with 20 candidates
// gives 6; with no usable knob, a machine count of 4 and 3 candidates give 3.
std::int64_t BatchRunsFacet::repairLanes(std::int64_t candidates, const char* knob, std::int64_t machineLanes) {
    std::int64_t lanes = 0;
    if (auto n = wholeNumber(knob))
        lanes = std::min({*n, mostKnobLanes, candidates});
    else
        lanes = std::min(machineLanes, candidates);
    return std::max<std::int64_t>(lanes, 1);
}

// 45 percent of the memory, less the pixels already held, but at least 2 GiB. With 16 GiB and 3
// GiB held, about 4.2 GiB is left; with 8 GiB and 3 GiB held the sum gives only 0.6 GiB, so the
// floor applies.
std::int64_t BatchRunsFacet::repairBudget(std::int64_t physicalMemory, std::int64_t resident) {
    return std::max(physicalMemory * 45 / 100 - resident, leastBudget);
}

// With nothing running, any frame is let in, or one larger than the budget would block the run for
// ever. Otherwise the sum has to fit: with a budget of 4 GB and 3 GB in flight, a frame of 2 GB
// waits.
bool BatchRunsFacet::admitsFrame(std::int64_t budget, std::int64_t inFlight, std::int64_t cost, std::int64_t running) {
    return running == 0 || inFlight + cost <= budget;
}

// A single frame may exceed the budget, which makes the difference negative; the limit is then
// zero and no freed blocks are kept.
std::int64_t BatchRunsFacet::keptLimit(std::int64_t budget, std::int64_t inFlight) {
    return std::clamp<std::int64_t>(budget - inFlight, 0, BatchFrame::recycledBytes);
}

// One run, held by its own steps on the main thread.
struct BatchRunsFacet::RepairAllRun : std::enable_shared_from_this<RepairAllRun> {
    // Held weakly. The run itself lives through the callbacks that carry it, and each step stops
    // when the state is gone.
    std::weak_ptr<AppState> state;
    TaskHandle::Ticket ticket;
    std::vector<DocRef> candidates;
    // The unreadable images the run leaves out, and the ones asked for that
    // already held a current repair, for its summary.
    std::int64_t leftOut = 0;
    std::int64_t current = 0;
    std::int64_t wanted = 1;
    std::int64_t budget = 0;
    // Numbers of the lanes without a frame. admit takes one from the front and awaitResult puts it
    // back at the end.
    std::deque<int> freeLanes;
    // The next candidate to admit. It moves on only when a frame is let in, so one held back is
    // tried again.
    std::size_t next = 0;
    // `running` and `inFlight` cover frames that were admitted and whose result has not been taken
    // up yet, including those waiting in `arrived`. `done` counts failures as well, `repaired`
    // only the adopted ones.
    std::int64_t running = 0, inFlight = 0, done = 0, repaired = 0;
    std::vector<std::pair<std::string, std::int64_t>> heaviest;
    std::vector<std::string> failures;
    std::chrono::steady_clock::time_point started;
    struct Arrived {
        std::string id;
        FrameResult result;
        int lane;
        // The estimate added at admission. The same figure is subtracted when the result is taken
        // up, so inFlight returns to zero.
        std::int64_t bytes;
    };
    std::deque<Arrived> arrived;
    // True while the run has nothing to do but wait for a result. Only then does an arriving frame
    // restart it; otherwise the result just joins the queue.
    bool awaiting = false;
    // Freed blocks of finished frames serve the next ones, within the room
    // the budget leaves beside the estimates of the frames in work.
    std::optional<memory::BlockRecycling> recycling;

    // Valid from the moment the context is stored until end() resets it.
    RepairAllContext& ctx(AppState& s) { return *s.repairAllCtx; }
    // The steps hand over to one another: loadEngines repeats until the lanes are set and calls
    // start, fill and admit take in frames until none fits, and awaitResult adopts one result and
    // goes back to fill. When nothing is running or queued, it calls end.
    void loadEngines();
    void start();
    void fill();
    void admit(std::int64_t cost);
    void awaitResult();
    void adopt(AppState& s, const Arrived& a);
    void end();
    // Has to follow each change of inFlight, so that the blocks kept for reuse and the frames in
    // work stay within one budget.
    void fitRecycling() {
        if (recycling) recycling->setLimit(static_cast<std::size_t>(keptLimit(budget, inFlight)));
    }
};

void BatchRunsFacet::repairAllFilmstrip(bool askUndetected) {
    auto& s = self();
    if (s.batchRunning.get() || s.docs->empty()) return;
    if (s.detecting.get()) {
        dlog("repairAll: detection running, ignored");
        s.statusMessage = "Finish or cancel the running operation first";
        return;
    }
    repairAllTargets(s.readableBatchTargets("repairAll"), askUndetected, s.unreadableBatchCount());
}

// For images named by the caller. It asks no question about undetected ones, and unreadable ones
// are dropped without being counted in the summary.
void BatchRunsFacet::repairAllOf(const std::vector<DocRef>& images) {
    auto& s = self();
    if (s.batchRunning.get() || s.detecting.get()) return;
    std::vector<DocRef> readable;
    for (const auto& d : images)
        if (!d->loadFailed.get()) readable.push_back(d);
    repairAllTargets(readable, false, 0);
}

void BatchRunsFacet::repairAllTargets(const std::vector<DocRef>& targets, bool askUndetected, std::int64_t leftOut) {
    auto& s = self();
    std::vector<DocRef> candidates;
    // Images whose repair is still current are left out here and only counted, for the note to the
    // user.
    for (const auto& d : targets)
        if (d->repairIsStale() || !d->hasRepair.get()) candidates.push_back(d);
    if (candidates.empty()) {
        s.statusMessage = "Everything already holds a current repair.";
        return;
    }
    // Fixed now, so that moving the slider while the question is open or the detector loads does
    // not change the figure the user was shown.
    const double sensitivity = s.stickySensitivity.get() ? s.threshold.get() : s.defaultSensitivity.get();
    std::vector<DocRef> undetected;
    for (const auto& d : candidates)
        if (!d->hasDetection.get()) undetected.push_back(d);

    std::weak_ptr<AppState> weak = s.weak_from_this();
    const auto current = static_cast<std::int64_t>(targets.size() - candidates.size());
    // Starts the run, either at once or from the answer to the alert. The detector may have to
    // load first, so the conditions are checked again when it is ready.
    auto go = [weak, sensitivity, current, leftOut](std::vector<DocRef> candidates) {
        auto st = weak.lock();
        if (!st) return;
        st->ensureEngineAsync([weak, sensitivity, candidates, current, leftOut](std::shared_ptr<DetectionEngine> film,
                                                                       std::exception_ptr error) {
            auto st = weak.lock();
            if (!st) return;
            auto& s = *st;
            if (!film) {
                s.statusMessage = errorText(error);
                return;
            }
            // A batch may have begun while the detector loaded.
            if (s.batchRunning.get()) return;
            RepairAllContext ctx;
            ctx.engines = {film};
            ctx.lama = s.ensureLama();
            ctx.pushed = s.selectionInView().size() > 1;
            ctx.contribute = s.contributeTrainingData.get();
            // Each frame's kind is settled at the start, so a change made during the run does not
            // affect frames still waiting.
            for (const auto& d : candidates) ctx.kinds[d->id] = s.effectiveKind(*d);
            ctx.defaultThr = static_cast<float>(sensitivity);
            ctx.cacheDir = paths::appSupport() / "batch-repairs";
            std::error_code ec;
            fs::create_directories(ctx.cacheDir, ec);
            s.batchRunning = true;
            s.batchIsRepair = true;
            s.batchDone = 0;
            s.batchTotal = static_cast<std::int64_t>(candidates.size());
            Usage::bump("repair.batchAll");
            s.batchCancel = std::make_shared<LiveHeal::Cancel>();
            ctx.cancel = s.batchCancel;

            auto run = std::make_shared<RepairAllRun>();
            run->state = weak;
            run->candidates = candidates;
            run->leftOut = leftOut;
            run->current = current;
            // The progress counts only the images that want a repair; the
            // rest of what was asked for is named at once.
            if (current > 0)
                s.statusMessage = "Repairing " + imagesText(static_cast<std::int64_t>(candidates.size())) + "; " +
                                  currentRepairNote(current) + ".";
            run->ticket = s.batchTask.start();
            run->started = std::chrono::steady_clock::now();
            const std::int64_t machine = s.batchHooks.laneCount ? s.batchHooks.laneCount() : HotFolderEngine::laneCount();
            run->wanted = repairLanes(static_cast<std::int64_t>(candidates.size()), std::getenv("DERODEDO_REPAIR_LANES"),
                                      machine);
            // Has to be in place before loadEngines runs, which reads the engine list through it.
            s.repairAllCtx = std::move(ctx);
            run->loadEngines();
        });
    };

    if (!askUndetected || undetected.empty()) return go(candidates);
    // If no candidate has a detection, skipping them would leave nothing to repair, so that choice
    // is not offered.
    const bool all = undetected.size() == candidates.size();
    // "This image" is the one in view only when one image was asked for; out
    // of several, the one left is named.
    const bool picked = targets.size() > 1;
    Alert alert;
    alert.message = candidates.size() == 1
                        ? picked ? "\u201c" + candidates.front()->name() + "\u201d has no detection yet."
                                 : std::string("This image has no detection yet.")
                    : all ? "None of these " + std::to_string(candidates.size()) + " images has a detection yet."
                          : std::to_string(undetected.size()) + " of " + std::to_string(candidates.size()) +
                                " images have no detection yet.";
    // Rounded and not cut off: 0.29 times 100 comes out just under 29 in floating point and would
    // otherwise be shown as 28.
    const std::string percent = std::to_string(static_cast<long long>(std::lround(sensitivity * 100)));
    alert.informativeText = undetected.size() == 1
                                ? "Repair All can detect it first, at your Sensitivity (" + percent +
                                      "%), and then repair it."
                                : "Repair All can detect them first, at your Sensitivity (" + percent +
                                      "%), and then repair them.";
    if (!all) {
        alert.informativeText +=
            " Or it can repair only the images that already have a detection and leave the rest as they are.";
        std::int64_t brushed = 0;
        for (const auto& d : undetected)
            if (d->hasEdits) ++brushed;
        if (brushed == 1)
            alert.informativeText += " One of the skipped images has your brush marks; it would stay unrepaired too.";
        else if (brushed > 1)
            alert.informativeText += " " + std::to_string(brushed) +
                                     " of the skipped images have your brush marks; they would stay unrepaired too.";
    }
    alert.buttons = {"Detect then Repair"};
    if (!all) alert.buttons.push_back("Skip Undetected Images");
    alert.buttons.push_back("Cancel");
    s.alerts().present(alert, [weak, go, candidates, undetected, all](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        const std::string head = "repairAll: " + std::to_string(undetected.size()) + " of " +
                                 std::to_string(candidates.size()) + " undetected -> ";
        if (a.button == 0) {
            dlog(head + "detect then repair");
            return go(candidates);
        }
        // The place of the buttons depends on `all`. Button 1 is Skip when some images have a
        // detection and Cancel when none has, hence the second test.
        if (a.button == 1 && !all) {
            dlog(head + "skip them");
            // Cannot end up empty, since this branch is reached only when at least one candidate
            // has a detection.
            std::vector<DocRef> kept;
            for (const auto& d : candidates)
                if (d->hasDetection.get()) kept.push_back(d);
            return go(kept);
        }
        dlog(head + "cancel");
    });
}

// One more detector at a time from the film detector's model file, until
// there is one per lane, one fails to load, or the run is cancelled.
void BatchRunsFacet::RepairAllRun::loadEngines() {
    auto st = state.lock();
    if (!st) return;
    auto& engines = ctx(*st).engines;
    // The list starts with the film detector, so three wanted lanes mean two more loads. A
    // cancelled run goes on to start as well, so that it ends by the ordinary path and clears its
    // state.
    if (static_cast<std::int64_t>(engines.size()) >= wanted || ticket.cancelled()) return start();
    auto make = st->batchHooks.makeLaneEngine;
    auto shared = engines.front();
    dispatch::async(dispatch::Priority::utility, [run = shared_from_this(), make, shared] {
        std::shared_ptr<DetectionEngine> more;
        try {
            more = make ? make(*shared) : std::make_shared<DetectionEngine>(shared->modelURL());
        } catch (...) {
        }
        mainloop::post([run, more] {
            auto st = run->state.lock();
            if (!st) return;
            // A detector that fails to load does not fail the run; it goes on with the lanes it
            // has.
            if (!more) return run->start();
            run->ctx(*st).engines.push_back(more);
            run->loadEngines();
        });
    });
}

void BatchRunsFacet::RepairAllRun::start() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    const auto lanes = static_cast<std::int64_t>(ctx(s).engines.size());
    // Counts the pixels of every open image, not just the candidates, since all of them take from
    // the same memory.
    std::int64_t resident = 0;
    for (const auto& d : s.docs.get()) resident += d->pixelBytes();
    const std::int64_t memory = s.batchHooks.physicalMemory ? s.batchHooks.physicalMemory() : Memory::physical();
    budget = repairBudget(memory, resident);
    s.repairAllLanesUsed = lanes;
    s.repairAllPeakInFlight = 0;
    // The shift by 30 cuts to whole GiB, so a budget of 4.2 GiB is logged as 4.
    dlog("repairAll: " + std::to_string(candidates.size()) + " frame(s), " + std::to_string(lanes) +
         " lane(s), budget " + std::to_string(budget >> 30) + " GB");
    for (int i = 0; i < static_cast<int>(lanes); ++i) freeLanes.push_back(i);
    // Created with a limit of zero and then given its room; with nothing in flight yet, that is
    // the budget up to the recycling cap.
    recycling.emplace(0);
    fitRecycling();
    fill();
}

void BatchRunsFacet::RepairAllRun::fill() {
    auto st = state.lock();
    if (!st) return;
    // Goes to awaitResult and not to end, because frames may still be in work even when no more
    // can be taken in.
    if (ticket.cancelled() || freeLanes.empty() || next >= candidates.size()) return awaitResult();
    // With a single lane there is never a second frame to weigh against the first, so the estimate
    // is left out and a cost of 0 is passed.
    if (ctx(*st).engines.size() < 2) return admit(0);
    auto estimate = st->batchHooks.estimatedBytes;
    // Estimating is done off the main thread. Until admit runs, results that arrive only queue up,
    // because `awaiting` is false; so `next` still points to the same frame.
    dispatch::async(dispatch::Priority::utility,
                    [run = shared_from_this(), estimate, url = candidates[next]->url] {
                        const std::int64_t cost = estimate ? estimate(url) : HotFolderEngine::estimatedBytes(url);
                        mainloop::post([run, cost] { run->admit(cost); });
                    });
}

void BatchRunsFacet::RepairAllRun::admit(std::int64_t cost) {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    // One frame always runs, however large; a frame held back waits for a
    // result and is estimated again then.
    if (!admitsFrame(budget, inFlight, cost, running)) return awaitResult();
    const DocRef doc = candidates[next];
    const int lane = freeLanes.front();
    freeLanes.pop_front();
    inFlight += cost;
    running += 1;
    fitRecycling();
    s.repairAllPeakInFlight = std::max(s.repairAllPeakInFlight, running);
    s.batchProgress = running == 1 ? doc->name() : std::to_string(running) + " images";
    ++next;
    // The reply can come before this call returns, as when the image is no longer open. The result
    // then waits in `arrived`, and the steps below pick it up.
    repairAllFrame(s, doc->id, lane, [run = shared_from_this(), id = doc->id, lane, cost](FrameResult r) {
        run->arrived.push_back({id, std::move(r), lane, cost});
        if (run->awaiting) {
            // Cleared before going on, so that a second result arriving later does not restart the
            // run twice.
            run->awaiting = false;
            run->awaitResult();
        }
    });
    if (ticket.cancelled()) return awaitResult();
    fill();
}

void BatchRunsFacet::RepairAllRun::awaitResult() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    if (arrived.empty()) {
        // Nothing is queued and nothing is running, so no callback is left that could continue the
        // run; it has to end here.
        if (running == 0) return end();
        awaiting = true;
        return;
    }
    const Arrived a = std::move(arrived.front());
    arrived.pop_front();
    // Lane, count and bytes are given back before the result is adopted, for a failed frame just
    // as for a repaired one.
    freeLanes.push_back(a.lane);
    running -= 1;
    inFlight -= a.bytes;
    fitRecycling();
    s.batchDone = done + 1;
    adopt(s, a);
    done += 1;
    // After a cancel no new frames are taken in, but those in work are still waited for and
    // adopted, and only then does the run end.
    if (!ticket.cancelled()) return fill();
    awaitResult();
}

void BatchRunsFacet::RepairAllRun::adopt(AppState& s, const Arrived& a) {
    DocRef doc;
    for (const auto& c : candidates)
        if (c->id == a.id) doc = c;
    if (!doc) return;
    if (!a.result.outcome) {
        // This frame leaves nothing to store, so the notice for the next launch is withdrawn.
        LastRun::repairEnded(doc->url);
        // Frames that stop because of a cancel are not listed as failures.
        if (!ticket.cancelled()) failures.push_back(doc->name());
        // Marked in the filmstrip, and left out of the runs that follow; a
        // file still arriving is looked at again until it holds still.
        if (a.result.unreadable) doc->thumbnailFailed(*a.result.unreadable);
        return;
    }
    const auto& out = *a.result.outcome;
    // The size was not known until the frame was read. It is set first because loading the claims
    // below needs it.
    if (doc->width == 0) {
        doc->width = out.width;
        doc->height = out.height;
    }
    const std::string key = SessionStore::key(doc->url);
    // One frame on screen takes the run's threshold; a selection keeps each frame's own.
    if (out.map)
        s.adoptBatchDetection(doc, *out.map,
                              s.selectionInView().size() < 2 ? std::optional<double>(ctx(s).defaultThr) : std::nullopt);
    doc->cleanedImage = nullptr;
    s.adoptRepairPatch(doc);
    // The pair holds the bridged pixels first and the absorbed ones second, the order in which
    // saveClaims takes them.
    auto claims = SessionStore::loadClaims(key, doc->width, doc->height);
    doc->absorbedPixels = {claims.second.begin(), claims.second.end()};
    doc->bridgedPixels = {claims.first.begin(), claims.first.end()};
    doc->hasRepair = true;
    doc->repairFromLedgerOnly = false;
    doc->repairLostReason.reset();
    auto snap = s.repairAllSnapVersion.find(doc->id);
    // The version noted when the frame's work began. Only if that note is missing does the present
    // one stand in.
    doc->repairVersion = snap != s.repairAllSnapVersion.end() ? snap->second : doc->maskVersion;
    if (snap != s.repairAllSnapVersion.end()) s.repairAllSnapVersion.erase(snap);
    // Read after the detection has been adopted above, since that step may be given a new
    // threshold for the image.
    doc->repairThreshold = doc->threshold;
    doc->repairEpoch += 1;
    if (doc->hasEdits && ctx(s).contribute) doc->editsCommitted = true;
    if (s.currentID.get() == doc->id) {
        s.wantsScanShown = false;
        s.revealRepair();
        s.scheduleOverlayRefresh("repairAll", __LINE__);
    }
    heaviest.emplace_back(doc->name(), out.masked);
    repaired += 1;
    // Comes last, after all that the adoption sets on the document.
    s.releaseOffScreen(doc);
}

void BatchRunsFacet::RepairAllRun::end() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Lanes and the contribute choice are read now, because the context is reset further down.
    const auto lanes = static_cast<int>(ctx(s).engines.size());
    const bool contribute = ctx(s).contribute;
    dlog(fmt("repairAll: %d done in %.1f s, %d lane(s)", static_cast<int>(repaired), seconds, lanes));
    s.batchRunning = false;
    s.batchIsRepair = false;
    s.batchProgress = "";
    s.batchDone = 0;
    s.batchTotal = 0;
    s.cleanedTick = s.cleanedTick.get() + 1;
    s.scheduleSessionSave();
    s.correctionCount = AppState::correctionStoreCount();
    if (contribute) s.uploadCorrections(false);
    // Sorted by masked pixels, largest first. Frames with equal counts stay in the order they were
    // adopted, and the first three are named.
    std::stable_sort(heaviest.begin(), heaviest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string heavy;
    for (std::size_t k = 0; k < heaviest.size() && k < 3; ++k) heavy += (k ? ", " : "") + heaviest[k].first;
    std::string failed;
    // The count covers all failures but only two are named: five failures read "5 FAILED: "
    // followed by the first two names.
    if (!failures.empty()) {
        failed = " \u00b7 " + std::to_string(failures.size()) + " FAILED: ";
        for (std::size_t k = 0; k < failures.size() && k < 2; ++k) failed += (k ? ", " : "") + failures[k];
    }
    s.statusMessage = ticket.cancelled() ? "Repair All canceled after " + std::to_string(repaired) + "."
                                         : "Repaired " + std::to_string(repaired) +
                                               "\u2014review, then Export. Heaviest: " + (heavy.empty() ? "\u2014" : heavy) +
                                               failed + SelectionFacet::leftOutNote(leftOut) +
                                               (current > 0 ? " \u00b7 " + currentRepairNote(current) : std::string());
    // Any callback that still arrives finds no context and answers "canceled".
    s.repairAllCtx.reset();
    recycling.reset();
    // Taken out of its slot before it is called, so it runs at most once and can set a new one or
    // begin another batch. After a cancel it is dropped without being called.
    auto after = std::exchange(s.afterBatchRepair, nullptr);
    if (after && !ticket.cancelled()) after();
}

}  // namespace derodedo
