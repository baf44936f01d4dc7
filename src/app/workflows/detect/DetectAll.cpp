// Detect All: the frames in view without a detection (or every selected
// frame), asked about once over hand work, detected one by one or in
// parallel lanes, each lane with its own detector, under a memory budget.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/DustError.h"
#include "platform/DebugLog.h"
#include "platform/LargeMemory.h"
#include "platform/Memory.h"
#include "platform/WholeNumber.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace derodedo {

namespace {

// Picks the frames, asks at most once, and then drives them either in turn or in lanes. In turn,
// detectOneByOne hands a frame to detectAndWait and is called again from its done callback. In
// lanes, a LaneRun loads its detectors, then passes control between fill, admit and awaitResult
// until nothing is queued or in flight, and end clears up. That chain moves on the main thread
// with one step pending at a time, so its counters need no lock. detectDone and detectTotal are
// set while a batch runs and zero after it; the status text and the bar read them.
constexpr std::int64_t mostKnobLanes = 6;
constexpr std::int64_t leastBudget = 2'147'483'648LL;  // 2 GiB

std::string finishedStatus(std::size_t frames, const std::string& notes) {
    return "Detect All finished (" + std::to_string(frames) + (frames == 1 ? " image)" : " images)") + notes;
}

// The frames' detections freed many planes, which the C heap keeps for the
// next request; after the run none comes soon.
void runEnded() { memory::returnFreeHeapPages(); }

std::string lanesLoadingText(std::int64_t ready, std::int64_t lanes) {
    return "Detect All: loading detectors (" + std::to_string(ready) + " of " + std::to_string(lanes) + " ready)\u2026";
}

}  // namespace

// The knob, when it holds a whole number, replaces the machine's count and is capped at 6; the
// machine's count has no such cap. Ten targets with a knob of 8 give 6 lanes, three targets give
// 3, and a knob of 0 is raised to 1.
std::int64_t DetectionFacet::detectLanes(std::int64_t targets, const char* knob, std::int64_t machineLanes) {
    std::int64_t lanes = 0;
    if (auto n = wholeNumber(knob))
        lanes = std::min({targets, *n, mostKnobLanes});
    else
        lanes = std::min(targets, machineLanes);
    return std::max<std::int64_t>(lanes, 1);
}

void DetectionFacet::detectAll() {
    auto& s = self();
    if (s.detecting.get()) {
        dlog("detectAll: busy, ignored");
        return;
    }
    if (s.batchRunning.get()) {
        dlog("detectAll: Repair All running, ignored");
        s.statusMessage = "Finish or cancel the running operation first";
        return;
    }
    // A selection of two or more takes every readable frame in it, detected or not. With fewer,
    // frames that have a detection drop out.
    const bool selected = s.selectionInView().size() >= 2;
    const auto readable = s.readableBatchTargets("detectAll");
    std::vector<DocRef> targets;
    for (const auto& d : readable)
        if (selected || !d->hasDetection.get()) targets.push_back(d);
    dlog("detectAll: queue=" + std::to_string(targets.size()) + " of " + std::to_string(s.docs->size()) +
         (selected ? " (every selected image)" : " (images with no detection)"));
    const std::int64_t leftOut = s.unreadableBatchCount();
    if (targets.empty()) {
        // The run takes only the images without a detection when nothing is
        // selected: one that finds none says so rather than nothing.
        if (leftOut > 0)
            s.statusMessage = "Nothing to detect" + SelectionFacet::leftOutNote(leftOut);
        else if (!readable.empty())
            s.statusMessage = "Nothing to detect: every image shown already has a detection. Select images to "
                              "detect them again.";
        return;
    }
    detectLeftOut_ = leftOut;
    detectPassedOver_ = static_cast<std::int64_t>(readable.size() - targets.size());

    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Owns a copy of the target list, so a changed selection while the question is open does not
    // change what runs.
    auto go = [weak, targets] {
        auto st = weak.lock();
        if (!st) return;
        auto& s = *st;
        const std::int64_t machine = s.laneHooks.laneCount ? s.laneHooks.laneCount() : HotFolderEngine::laneCount();
        const std::int64_t lanes =
            detectLanes(static_cast<std::int64_t>(targets.size()), std::getenv("DERODEDO_DETECT_LANES"), machine);
        s.detectQueueTask = TaskHandle{};
        const auto ticket = s.detectQueueTask.start();
        // One lane goes through detectAndWait, which sets the detecting flag frame by frame.
        // runLanes sets it once for the whole run instead.
        if (lanes < 2) {
            s.detectDone = 0;
            s.detectTotal = static_cast<std::int64_t>(targets.size());
            s.detectOneByOne(targets, 0, ticket);
        } else {
            s.runLanes(targets, lanes, ticket);
        }
    };

    if (!prefs().typedBool("hushDetectOverHandWork")) {
        std::int64_t worked = 0;
        for (const auto& d : targets) {
            bool added = false;
            if (d->userMask)
                for (auto b : *d->userMask)
                    if (b == 1) {
                        added = true;
                        break;
                    }
            if (d->hasEdits || added || healedPixelCount(*d) > 0) ++worked;
        }
        if (worked > 0) {
            Alert alert;
            alert.message = "Detect on images you have already worked?";
            alert.informativeText = std::to_string(worked) +
                                    " of these images have your marks or heals, and those stay. Detect adds its own "
                                    "marks, replaces any earlier detection, and can't be undone.";
            alert.buttons = {"Detect All", "Cancel"};
            alert.suppressionCheckbox = "Don't ask again";
            s.alerts().present(alert, [weak, worked, go](const AlertAnswer& a) {
                auto st = weak.lock();
                if (!st) return;
                if (a.suppressed) st->settings().write("hushDetectOverHandWork", true);
                const bool detect = a.button == 0;
                dlog("detectguard: batch, " + std::to_string(worked) + " worked frame(s) -> " +
                     (detect ? "detecting" : "canceled"));
                if (detect) go();
            });
            return;
        }
    }
    go();
}

std::string DetectionFacet::detectSummaryNotes() const {
    std::string notes = SelectionFacet::leftOutNote(detectLeftOut_);
    if (detectPassedOver_ == 1)
        notes += " \u00b7 1 image that already had a detection was left as it is";
    else if (detectPassedOver_ > 1)
        notes += " \u00b7 " + std::to_string(detectPassedOver_) +
                 " images that already had a detection were left as they are";
    return notes;
}

double DetectionFacet::batchFraction(double frame) const {
    const auto& s = self();
    const std::int64_t total = s.detectTotal.get();
    if (total < 2) return frame;
    const auto done = static_cast<double>(std::clamp<std::int64_t>(s.detectDone.get(), 0, total));
    return (done + std::clamp(frame, 0.0, 1.0)) / static_cast<double>(total);
}

// Index i is both the next frame and the number already gone through. Each step ends by calling
// this again from the done callback of detectAndWait, so a frame that fails still moves the batch
// on.
void DetectionFacet::detectOneByOne(std::vector<DocRef> targets, std::size_t i, TaskHandle::Ticket ticket) {
    auto& s = self();
    const auto total = targets.size();
    if (i < total && ticket.cancelled()) dlog("detectAll: canceled");
    // The ticket is looked at between frames, once the running one has landed.
    if (i >= total || ticket.cancelled()) {
        runEnded();
        s.statusMessage = ticket.cancelled() ? "Detect All stopped: " + std::to_string(i) + " of " +
                                                   std::to_string(total) + " done."
                                             : finishedStatus(total, detectSummaryNotes());
        s.detectDone = 0;
        s.detectTotal = 0;
        return;
    }
    // Copied out first, since the list itself moves into the callback below.
    auto target = targets[i];
    dlog("detectAll: starting " + target->name());
    // Each image of the batch is a detection run of its own.
    Usage::bump("detect.runs");
    s.detectDone = static_cast<std::int64_t>(i);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The skip choice is read again for each frame here, so a change during the run applies from
    // the next one. The callback is mutable so it can move the list onward instead of copying it.
    s.detectAndWait(target, Priority::userInitiated, s.detectSkipsExamined.get(),
                    [weak, targets = std::move(targets), i, ticket, target]() mutable {
                        auto st = weak.lock();
                        if (!st) return;
                        dlog("detectAll: finished " + target->name() +
                             " hasDetection=" + (target->hasDetection.get() ? "true" : "false"));
                        st->releaseOffScreen(target);
                        st->detectOneByOne(std::move(targets), i + 1, ticket);
                    });
}

// One lane run, held on the main thread; every field is touched there only.
struct DetectionFacet::LaneRun : std::enable_shared_from_this<LaneRun> {
    // Weak, so callbacks that keep the run alive do not also keep the app state alive. Each step
    // locks it and quietly stops if it is gone.
    std::weak_ptr<AppState> state;
    TaskHandle::Ticket ticket;
    std::vector<DocRef> targets;
    std::int64_t wanted = 0;
    // Indexed by lane number, with the shared detector at 0.
    std::vector<std::shared_ptr<DetectionEngine>> engines;
    std::deque<DocRef> queue;
    std::deque<int> freeLanes;
    std::int64_t inFlight = 0;
    // Sum of the estimates of running frames, zero for those whose scan was in memory when
    // admitted. Each result hands back the same figure it was charged.
    std::int64_t bytesInFlight = 0;
    std::int64_t done = 0;
    std::int64_t budget = 0;
    bool skipExamined = false;
    std::chrono::steady_clock::time_point started;
    // Children's results not yet drained, and whether the run waits for one.
    struct Result {
        int lane;
        std::int64_t bytes;
        std::string name;
    };
    std::deque<Result> results;
    // True when the chain has stopped at awaitResult and the next result must restart it.
    bool awaiting = false;

    void loadEngines();
    void start();
    void fill();
    void admit(const DocRef& target, std::int64_t cost);
    void awaitResult();
    void end();
};

void DetectionFacet::runLanes(std::vector<DocRef> targets, std::int64_t lanes, TaskHandle::Ticket ticket) {
    auto& s = self();
    // Held for the whole run: a lane's landing leaves this flag alone, and end() or the failure
    // below clears it.
    s.detecting = true;
    s.detectDone = 0;
    s.detectTotal = static_cast<std::int64_t>(targets.size());
    s.busy->detect = 0.0;
    auto run = std::make_shared<LaneRun>();
    run->state = s.weak_from_this();
    run->ticket = ticket;
    run->targets = std::move(targets);
    run->wanted = lanes;
    run->started = std::chrono::steady_clock::now();
    // Loading a detector per lane takes a while on a busy machine, and no
    // frame starts before they are ready.
    s.statusMessage = lanesLoadingText(0, lanes);
    ensureEngineAsync([run](std::shared_ptr<DetectionEngine> shared, std::exception_ptr error) {
        auto st = run->state.lock();
        if (!st) return;
        if (!shared) {
            const std::string what = errorText(error);
            dlog("detectAll: engine failed: " + what);
            st->statusMessage = what;
            st->detecting = false;
            st->detectDone = 0;
            st->detectTotal = 0;
            return;
        }
        run->engines.push_back(std::move(shared));
        st->statusMessage = lanesLoadingText(1, run->wanted);
        run->loadEngines();
    });
}

// One more detector at a time from the shared one's model file, until there
// are enough, one fails to load, or the run is cancelled.
void DetectionFacet::LaneRun::loadEngines() {
    auto st = state.lock();
    if (!st) return;
    // A cancelled run also goes to start(), which passes through fill to awaitResult and, with
    // nothing in flight, to end(), so the clearing up stays in one place.
    if (static_cast<std::int64_t>(engines.size()) >= wanted || ticket.cancelled()) return start();
    auto make = st->laneHooks.makeLaneEngine;
    auto shared = engines.front();
    dispatch::async(dispatch::Priority::utility, [run = shared_from_this(), make, shared] {
        // A failed load leaves this null, and the run then starts with the detectors it has, at
        // least the shared one.
        std::shared_ptr<DetectionEngine> more;
        try {
            more = make ? make(*shared) : std::make_shared<DetectionEngine>(shared->modelURL());
        } catch (...) {
        }
        mainloop::post([run, more] {
            if (!more) return run->start();
            run->engines.push_back(more);
            if (auto st = run->state.lock())
                st->statusMessage = lanesLoadingText(static_cast<std::int64_t>(run->engines.size()), run->wanted);
            run->loadEngines();
        });
    });
}

void DetectionFacet::LaneRun::start() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    std::int64_t resident = 0;
    for (const auto& d : s.docs.get()) resident += d->pixelBytes();
    const std::int64_t memory = s.laneHooks.physicalMemory ? s.laneHooks.physicalMemory() : Memory::physical();
    // The budget is 45% of memory less the scans already held, but at least 2 GiB. With 16 GiB and
    // 1 GiB held it is 6.2 GiB; with 8 GiB and 3 GiB held, the 0.6 GiB left is raised to 2.
    budget = std::max(memory * 45 / 100 - resident, leastBudget);
    // detectLane looks its detector up here by lane number, so this must be in place before
    // fill().
    s.detectLaneEngines = engines;
    dlog("detectAll: " + std::to_string(engines.size()) + " lanes for " + std::to_string(targets.size()) +
         " frame(s), budget " + std::to_string(budget >> 30) + " GB (" + std::to_string(resident >> 20) +
         " MB of scans resident)");
    // Read once, so all frames of a lane run follow the same choice.
    skipExamined = s.detectSkipsExamined.get();
    for (int i = 0; i < static_cast<int>(engines.size()); ++i) freeLanes.push_back(i);
    queue.assign(targets.begin(), targets.end());
    s.DetectionFacet::laneTicket_ = ticket;
    fill();
}

// Starts at most one frame; admit calls it again for the next free lane. When cancelled, out of
// lanes or out of frames it turns to waiting.
void DetectionFacet::LaneRun::fill() {
    auto st = state.lock();
    if (!st) return;
    if (ticket.cancelled() || freeLanes.empty() || queue.empty()) return awaitResult();
    // Looked at, not removed: admit takes it off once it fits. No second estimate can begin
    // meanwhile, since results arriving now are just stored while awaiting is false.
    auto target = queue.front();
    // A scan in memory is already counted among the resident bytes.
    if (target->scan) return admit(target, 0);
    auto estimate = st->laneHooks.estimatedBytes;
    dispatch::async(dispatch::Priority::utility, [run = shared_from_this(), estimate, target, url = target->url] {
        const std::int64_t cost = estimate ? estimate(url) : HotFolderEngine::estimatedBytes(url);
        mainloop::post([run, target, cost] { run->admit(target, cost); });
    });
}

// With a budget of 6 GB and 4 in flight, a frame of 3 waits because 7 is over. It stays at the
// front and is looked at again after a result frees room.
void DetectionFacet::LaneRun::admit(const DocRef& target, std::int64_t cost) {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    // At least one frame always runs, however large; a frame held back
    // holds back every frame behind it.
    if (inFlight > 0 && bytesInFlight + cost > budget) return awaitResult();
    queue.pop_front();
    const int lane = freeLanes.front();
    freeLanes.pop_front();
    inFlight += 1;
    bytesInFlight += cost;
    s.statusMessage = "Detecting " + std::to_string(inFlight) + " images, " + std::to_string(done) + " of " +
                      std::to_string(targets.size()) + " done\u2026";
    const std::string name = target->name();
    dlog("detectAll: starting " + name + " (lane " + std::to_string(lane + 1) + ")");
    Usage::bump("detect.runs");
    auto hook = s.laneHooks.detectLane;
    // May be called before detectLane returns, as when the frame's document is gone. awaiting is
    // false then, so the result is only queued and the chain is not entered twice.
    auto childDone = [run = shared_from_this(), lane, cost, name] {
        run->results.push_back({lane, cost, name});
        if (run->awaiting) {
            run->awaiting = false;
            run->awaitResult();
        }
    };
    if (hook)
        hook(target->id, lane, skipExamined, childDone);
    else
        s.detectLane(target->id, lane, skipExamined, childDone);
    if (ticket.cancelled()) return awaitResult();
    fill();
}

// Takes one result, frees its lane and bytes, and goes on. Results that came in while frames were
// being started are drained first; with none stored and frames still running it parks until
// childDone wakes it.
void DetectionFacet::LaneRun::awaitResult() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    if (results.empty()) {
        if (inFlight == 0) return end();
        awaiting = true;
        return;
    }
    const auto r = results.front();
    results.pop_front();
    freeLanes.push_back(r.lane);
    inFlight -= 1;
    bytesInFlight -= r.bytes;
    done += 1;
    const auto total = static_cast<std::int64_t>(targets.size());
    s.detectDone = done;
    s.busy->detect = static_cast<double>(done) / static_cast<double>(total);
    dlog("detectAll: finished " + r.name + " (" + std::to_string(done) + " of " + std::to_string(total) + ")");
    // fill comes back here when nothing can start. After a cancel no frame is started, and the
    // remaining results are drained one by one until nothing is in flight.
    if (!ticket.cancelled()) return fill();
    awaitResult();
}

void DetectionFacet::LaneRun::end() {
    auto st = state.lock();
    if (!st) return;
    auto& s = *st;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char line[160];
    std::snprintf(line, sizeof line, "detectAll: %lld frame(s) in %.1f s, %lld lanes", static_cast<long long>(done),
                  seconds, static_cast<long long>(engines.size()));
    dlog(line);
    const auto total = std::to_string(targets.size());
    s.statusMessage = ticket.cancelled() ? "Detect All stopped: " + std::to_string(done) + " of " + total + " done."
                                         : finishedStatus(static_cast<std::size_t>(done),
                                                          s.DetectionFacet::detectSummaryNotes());
    s.detectLaneEngines.clear();
    s.DetectionFacet::laneTicket_.reset();
    s.detecting = false;
    runEnded();
    s.detectDone = 0;
    s.detectTotal = 0;
}

}  // namespace derodedo
