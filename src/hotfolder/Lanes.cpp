// The lanes: the waiting files of a pass run through the pipeline on
// parallel lanes, each with a detector of its own, admitted in order while
// their estimated memory fits the budget, one at a time while the user
// works, passing over files open in the application. `process` is one
// lane's step for one file: the settings snapshot, the output's name and
// claim, and the pipeline on a thread of its own.

#include "hotfolder/HotFolderEngine.h"

#include "detection/DetectionEngine.h"
#include "imaging/ExportNaming.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/Memory.h"
#include "platform/UserDefaults.h"
#include "rawdng/RawScan.h"
#include "repair/live/LiveHeal.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <thread>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Runs a pass's files through the pipeline on several lanes and reports each result. runLanes
// gathers the detectors, then launch looks at the front of the queue, a helper thread estimates
// its memory, and admit either starts it through process or ends the phase. A finished file
// returns through childDone, which frees its lane and launches again until phaseEnded finds
// nothing running. Run state and engine state are touched on the main thread; lane threads work on
// a copied Job and reach the engine through Context, which posts questions and waits.
constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

UserDefaults& defaults() { return UserDefaults::standard(); }

// Keeps empty pieces and always gives at least one: "a\t" gives "a" and "", and an empty string
// gives one empty piece.
std::vector<std::string> splitTabs(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (;;) {
        auto j = s.find('\t', i);
        out.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

// The lane thread's view of the engine. Each call copies the source and its arguments into the
// question, because the question may still be queued after the lane has given up waiting. The
// engine is held weakly, so a running lane doesn't keep it alive.
class Context final : public HotFolderEngine::LaneContext {
public:
    Context(std::weak_ptr<HotFolderEngine> weak, std::shared_ptr<std::atomic<bool>> alive, fs::path source,
            std::shared_ptr<LiveHeal::Cancel> cancel)
        : weak_(std::move(weak)), alive_(std::move(alive)), source_(std::move(source)), cancel_(std::move(cancel)) {}

    bool openNow() override {
        return ask<bool>(false, [src = source_](HotFolderEngine& e) {
            return e.isOpenInSession ? e.isOpenInSession(src) : false;
        });
    }
    // Two levels of optional keep "nothing known" (outer empty, also the answer when the engine is
    // gone) apart from a stored result that holds no guess (inner empty).
    std::optional<std::optional<HotFolderEngine::Guess>> faceGuess(const std::string& stamp) override {
        return ask<std::optional<std::optional<HotFolderEngine::Guess>>>(
            std::nullopt, [src = source_, stamp](HotFolderEngine& e) { return e.faceGuess(src, stamp); });
    }
    // The bool is a dummy: ask has to carry some value back, and its arrival tells the lane that
    // the work is done.
    void rememberFaceGuess(const std::string& stamp, std::optional<HotFolderEngine::Guess> guess) override {
        ask<bool>(false, [src = source_, stamp, guess](HotFolderEngine& e) {
            e.rememberFaceGuess(src, stamp, guess);
            return true;
        });
    }
    // If the engine goes away, the frame is left as scanned rather than turned on a guess.
    HotFolderEngine::TurnDecision turnDecision(std::optional<HotFolderEngine::Guess> own) override {
        return ask<HotFolderEngine::TurnDecision>(HotFolderEngine::TurnDecision{false, 0, "roll undecided, as scanned"},
                                 [src = source_, own](HotFolderEngine& e) { return e.turnDecision(src, own); });
    }
    std::optional<double> heldStart() override {
        return ask<std::optional<double>>(std::nullopt,
                                          [src = source_](HotFolderEngine& e) { return e.heldStart(src); });
    }
    // The claim and the overwrite stamp must be on disk before the write
    // or replace they guard: a kill in between must find them.
    void claimOutput(const fs::path& output) override {
        ask<bool>(false, [src = source_, output](HotFolderEngine& e) {
            e.claimOutput(output, src);
            return true;
        });
        // The wait happens here on the lane thread and not inside the question, so the main thread
        // isn't held up by the disk.
        HotFolderEngine::waitForLedgerWrites();
    }
    // Unlike claimOutput this doesn't wait for the ledger to reach the disk.
    void withdrawClaim(const fs::path& output) override {
        ask<bool>(false, [src = source_, output](HotFolderEngine& e) {
            e.withdrawClaim(output, src);
            return true;
        });
    }
    void noteOverwritten(const std::string& stamp) override {
        ask<bool>(false, [src = source_, stamp](HotFolderEngine& e) {
            e.noteOverwritten(src, stamp);
            return true;
        });
        HotFolderEngine::waitForLedgerWrites();
    }
    // Reads two shared flags without asking the main thread, so a long step can poll it often. A
    // vanished engine counts as cancelled.
    bool cancelled() const override { return cancel_->isSet() || !alive_->load(); }
    // Blocks the lane until the work has run, so results written through captured references can
    // be read afterwards. If the engine is gone the work isn't run and those variables keep their
    // initial values.
    void onMain(const std::function<void()>& work) override {
        ask<bool>(false, [work](HotFolderEngine&) {
            work();
            return true;
        });
    }

private:
    // Waits for the main thread's answer; gives the fallback when the
    // engine goes away meanwhile, so a lane never hangs at shutdown.
    template <class T>
    T ask(T fallback, std::function<T(HotFolderEngine&)> question) {
        // Shared, because the posted closure may run after this call has returned its fallback,
        // and it then still needs a live promise to answer.
        auto answer = std::make_shared<std::promise<T>>();
        auto future = answer->get_future();
        mainloop::post([weak = weak_, answer, question, fallback] {
            auto s = weak.lock();
            answer->set_value(s ? question(*s) : fallback);
        });
        // Waking every 100 ms to look at the flag bounds the delay at shutdown. A plain get()
        // would block for good if the main loop no longer ran the question.
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (!alive_->load()) return fallback;
        return future.get();
    }
    std::weak_ptr<HotFolderEngine> weak_;
    std::shared_ptr<std::atomic<bool>> alive_;
    fs::path source_;
    std::shared_ptr<LiveHeal::Cancel> cancel_;
};

}  // namespace

// What one run of runLanes shares between its callbacks. It lives as long as some closure holds
// it, and the counters are changed in pairs by admit and childDone.
struct LaneRunState {
    // The index here is the lane's number; free holds the indices not in use.
    std::vector<std::shared_ptr<DetectionEngine>> detectors;
    std::deque<int> free;
    std::deque<fs::path> queue;
    // In order of admission. The last entry is the one setFrameInWork writes to the defaults.
    std::vector<std::string> runningPaths;
    int running = 0;
    // The sum of the estimates of running files. childDone has to subtract the very need that
    // admit added, which is why that value travels along in the callback.
    std::int64_t inFlightBytes = 0;
    std::int64_t budget = 0;
    // Once set it stays set for this run: files already on a lane finish, and the rest of the
    // queue is dropped.
    bool stop = false;
    int openSkipped = 0;
    // True from launch until phaseEnded, also while an estimate or a delayed retry is pending. It
    // keeps childDone from starting a second chain, which could admit the same front file with
    // another file's estimate.
    bool launching = false;
    // The engine's watch generation when the run began. goingOn compares them, so a run left over
    // from an earlier watch admits nothing more.
    std::uint64_t generation = 0;
    fs::path input, output;
    std::shared_ptr<LamaEngine> lama;
    HotFolderEngine::Done done;
    std::function<void()> finished;
};

// The steps of a run, kept as static functions on the shared state. They run on the main thread,
// so they need no lock.
class LaneRun {
public:
    static void launch(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run);
    static void admit(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run, std::int64_t need);
    static void phaseEnded(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run);
    static void childDone(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run, const fs::path& url,
                          const HotFolderEngine::ProcessResult& result, int lane, std::int64_t need);
    // A run-once pass goes on whatever the watch does. A watching run needs the watch still on and
    // its generation unchanged: begun at 3, it stops once the engine is at 4.
    static bool goingOn(const HotFolderEngine& e, const LaneRunState& run) {
        return (e.isRunning.get() || e.runOnce) && (e.runOnce || run.generation == e.watchGeneration_);
    }
    static void setFrameInWork(const LaneRunState& run) {
        if (run.runningPaths.empty())
            defaults().remove("hotFrameInWork");
        else
            defaults().set("hotFrameInWork", run.runningPaths.back());
        // A kill a moment later must find the frame named on disk.
        defaults().flush();
    }
};

// 30 percent of memory, but at least 2 GiB: 16 GiB gives 4.8 GiB, while 4 GiB would give 1.2 and
// is raised to 2.
std::int64_t HotFolderEngine::memoryBudget(std::int64_t memory) {
    return memory * 30 >= 100 * 2 * GiB ? memory * 30 / 100 : 2 * GiB;
}

void HotFolderEngine::runLanes(std::vector<Path> urls, const Path& input, const Path& output,
                               std::shared_ptr<DetectionEngine> detection, std::shared_ptr<LamaEngine> lama, Done done,
                               std::function<void()> finished) {
    // With nothing to do, finished is called before this returns, so a caller must be ready for
    // that.
    if (urls.empty()) {
        openInApp = 0;
        if (finished) finished();
        return;
    }
    auto run = std::make_shared<LaneRunState>();
    run->detectors = {detection};
    run->queue.assign(urls.begin(), urls.end());
    run->input = input;
    run->output = output;
    run->lama = std::move(lama);
    run->done = std::move(done);
    run->finished = std::move(finished);
    run->generation = watchGeneration_;
    // Never more lanes than files: 3 files on a machine good for 6 lanes need 3 detectors.
    const std::int64_t lanes =
        std::min<std::int64_t>(static_cast<std::int64_t>(urls.size()), laneCountOverride ? laneCountOverride() : laneCount());
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();

    auto begin = [weak, run, lanes, count = urls.size()] {
        auto s = weak.lock();
        if (!s) return;
        // Lane 0 uses the caller's detector, so only lanes - 1 extras are taken. laneDetectors may
        // hold more from a larger run, or fewer if making one failed.
        for (std::int64_t i = 0; i + 1 < lanes && i < static_cast<std::int64_t>(s->laneDetectors.size()); ++i)
            run->detectors.push_back(s->laneDetectors[static_cast<std::size_t>(i)]);
        const std::int64_t memory = s->memoryOverride ? s->memoryOverride() : Memory::physical();
        run->budget = memoryBudget(memory);
        if (run->detectors.size() >= 2)
            dlog("hotfolder: " + std::to_string(run->detectors.size()) + " lanes for " + std::to_string(count) +
                 " frame(s), memory budget " + std::to_string(run->budget / GiB) + " GB");
        for (int i = 0; i < static_cast<int>(run->detectors.size()); ++i) run->free.push_back(i);
        // Seeded with the start time, so that the first finished file already has an earlier time
        // to be measured against.
        s->finishTimes = {mainloop::now()};
        s->waitingCount = static_cast<int>(run->queue.size());
        s->secondsLeft = std::nullopt;
        LaneRun::launch(*s, run);
    };

    // Extra detectors, made one at a time off the main thread and kept for
    // later runs.
    auto more = std::make_shared<std::function<void()>>();
    *more = [weak, run, lanes, begin, more] {
        auto s = weak.lock();
        if (!s) return;
        // Stops making detectors when there are enough, when the engine was switched off
        // meanwhile, or when there is no factory. In each case the run begins with what exists, so
        // that its end is still reported.
        if (lanes < 2 || static_cast<std::int64_t>(s->laneDetectors.size()) >= lanes - 1 ||
            !(s->isRunning.get() || s->runOnce) || !s->makeLaneDetector) {
            // Dropping the loop's own function ends this call's captures.
            auto go = begin;
            *more = nullptr;
            return go();
        }
        // The factory and the model path are copied here because the thread must not read the
        // engine's members.
        auto make = s->makeLaneDetector;
        auto model = run->detectors[0] ? run->detectors[0]->modelURL() : fs::path();
        std::thread([weak, make, model, more, begin] {
            std::shared_ptr<DetectionEngine> det;
            try {
                // Loading the first lane's own model file keeps the lanes consistent. The factory
                // is used when there is no such path or loading throws.
                if (!model.empty()) det = std::make_shared<DetectionEngine>(model);
            } catch (...) {
            }
            if (!det) try {
                    det = make();
                } catch (...) {
                }
            mainloop::post([weak, det, more, begin] {
                auto st = weak.lock();
                if (!st) return;
                // A detector that can't be made costs a lane, not the run.
                if (!det) {
                    *more = nullptr;
                    return begin();
                }
                // Added on the main thread; the loop then checks its conditions again before
                // making the next.
                st->laneDetectors.push_back(det);
                (*more)();
            });
        }).detach();
    };
    (*more)();
}

// Each call settles at most one file. It looks at the front of the queue, passes its estimate to
// admit and returns with launching still set; admit calls back here after starting it. Each break
// means no file can start now and ends the phase.
void LaneRun::launch(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run) {
    run->launching = true;
    std::weak_ptr<HotFolderEngine> weak = e.weak_from_this();
    while (!run->stop) {
        if (!goingOn(e, *run)) break;
        if (e.isPaused.get() && !e.runOnce) break;
        if (run->free.empty() || run->queue.empty()) break;
        // Only looked at, not removed: admit may still refuse the file, and then it has to keep
        // its place.
        const fs::path url = run->queue.front();
        if (!e.runOnce) {
            if (e.sessionRestoring && e.sessionRestoring()) {
                // With a file running, childDone will launch again, so the phase can end. With
                // none running nothing would, hence the retry in half a second.
                if (run->running >= 1) break;
                mainloop::postAfter(0.5, [weak, run] {
                    if (auto s = weak.lock()) launch(*s, run);
                });
                return;
            }
            if (e.userIsBusy && e.userIsBusy()) {
                // A busy user limits the run to one file at a time but doesn't stop it: with no
                // lane running the next file is still admitted.
                if (run->running >= 1) break;
                if (!e.loggedYield) {
                    e.loggedYield = true;
                    dlog("hotfolder: one frame at a time while you work");
                }
            } else {
                e.loggedYield = false;
            }
            // An open file leaves this run's queue altogether and is counted for openInApp. The
            // path set keeps repeated passes from logging it again.
            if (e.isOpenInSession && e.isOpenInSession(url)) {
                run->queue.pop_front();
                e.waitingCount = static_cast<int>(run->queue.size());
                ++run->openSkipped;
                if (e.loggedOpen.insert(url.string()).second)
                    dlog("hotfolder: " + url.filename().string() + " is open in Derodedo; left for a later pass");
                continue;
            }
        } else {
            e.loggedYield = false;
        }
        auto estimate = e.estimateOverride;
        // The estimate opens the file to read its dimensions, which can be slow on a network
        // volume, so it stays off the main thread.
        std::thread([weak, run, url, estimate] {
            const std::int64_t need = estimate ? estimate(url) : HotFolderEngine::estimatedBytes(url);
            mainloop::post([weak, run, need] {
                if (auto s = weak.lock()) admit(*s, run, need);
            });
        }).detach();
        return;
    }
    phaseEnded(e, run);
}

void LaneRun::admit(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run, std::int64_t need) {
    // Checked again, as the run may have been stopped while the estimate was made.
    if (run->stop || run->queue.empty() || run->free.empty()) return phaseEnded(e, run);
    // A lone file is admitted whatever its size; otherwise one larger than the budget would never
    // run. At 110 bytes a pixel a 24-megapixel scan needs 2.64 GB, so with 16 GiB of memory (a
    // budget of about 5.15 GB) a second one waits. A smaller file behind it doesn't overtake.
    if (run->running >= 1 && run->inFlightBytes + need > run->budget) return phaseEnded(e, run);
    if (!goingOn(e, *run)) return phaseEnded(e, run);
    // Still the file that was estimated, because one launch chain at a time is all that takes from
    // the queue.
    const fs::path url = run->queue.front();
    run->queue.pop_front();
    e.waitingCount = static_cast<int>(run->queue.size());
    const int lane = run->free.front();
    run->free.pop_front();
    ++run->running;
    run->inFlightBytes += need;
    e.statusLine = run->running == 1 ? "Processing " + url.filename().string() + "…"
                                     : "Processing " + std::to_string(run->running) + " images…";
    dlog("hotfolder: processing " + url.filename().string() +
         (run->detectors.size() >= 2 ? " (lane " + std::to_string(lane + 1) + ")" : ""));
    e.inFlightIn.insert(url.string());
    run->runningPaths.push_back(url.string());
    setFrameInWork(*run);
    std::weak_ptr<HotFolderEngine> weak = e.weak_from_this();
    // process can fail before it starts a thread and then calls childDone from inside this call.
    // launching is still true at that point, so childDone leaves the next launch to the call
    // below.
    e.process(url, run->input, run->output, run->detectors[static_cast<std::size_t>(lane)], run->lama, need,
              [weak, run, url, lane, need](HotFolderEngine::ProcessResult result) {
                  if (auto s = weak.lock()) childDone(*s, run, url, result, lane, need);
              });
    launch(e, run);
}

// Ends a phase, and the whole run once no lane is busy. That also holds with files left in the
// queue, after a pause or a stop: finished is called and those files are left to a later pass.
void LaneRun::phaseEnded(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run) {
    run->launching = false;
    if (run->running > 0) return;  // the next finished file starts the next phase
    if (!e.runOnce) e.openInApp = run->openSkipped;
    e.waitingCount = 0;
    e.secondsLeft = std::nullopt;
    e.finishTimes.clear();
    // Moved out of the run first, so what the callback captured is released after this call rather
    // than with the last holder of the run.
    if (auto f = std::move(run->finished)) f();
}

void LaneRun::childDone(HotFolderEngine& e, const std::shared_ptr<LaneRunState>& run, const fs::path& url,
                        const HotFolderEngine::ProcessResult& result, int lane, std::int64_t need) {
    using Outcome = HotFolderEngine::Outcome;
    run->free.push_back(lane);
    --run->running;
    run->inFlightBytes -= need;
    e.inFlightIn.erase(url.string());
    std::erase(run->runningPaths, url.string());
    // While any lane runs, the run flag names a frame in work.
    if (defaults().text("hotFrameInWork") == std::optional(url.string())) setFrameInWork(*run);
    const std::string note = result.removed           ? ", original removed from In"
                             : !result.movedTo         ? " (NOT moved aside)"
                                                       : ", moved aside";
    dlog("hotfolder: " + url.filename().string() + " -> " + HotFolderEngine::rawValue(result.outcome) + note);
    switch (result.outcome) {
        case Outcome::deferred:
            // A deferred file is listed once however often it is held. It doesn't count as
            // finished, so neither the pace nor done hears of it.
            if (std::find(e.heldNow->begin(), e.heldNow->end(), url) == e.heldNow->end())
                e.heldNow.modify([&](auto& l) { l.push_back(url); });
            break;
        case Outcome::canceled:
            // One cancelled file ends the run for all: nothing further is admitted, and done isn't
            // called for this one.
            run->stop = true;
            break;
        default:
            // Every other outcome, failures included, settles the file, so what was remembered
            // while it was held is dropped.
            e.heldNow.modify([&](auto& l) { std::erase(l, url); });
            e.turnDecided.erase(url.string());
            e.firstHeld.erase(url.string());
            e.finishTimes.push_back(mainloop::now());
            while (e.finishTimes.size() > 9) e.finishTimes.erase(e.finishTimes.begin());
            e.notePace(run->running);
            if (run->done) run->done(url, result);
            // Switching the watch off while files are running takes effect here, after the
            // finished file was reported.
            if (!goingOn(e, *run)) run->stop = true;
            break;
    }
    // If a launch is already under way it will find the freed lane by itself.
    if (!run->launching) launch(e, run);
}

// Takes every setting once at the start, so a change made meanwhile affects the next file and not
// this one. It then chooses and claims the output's name on the main thread and leaves the
// pipeline to a thread. finished is called later through the main loop, or at once if the file
// fails up front.
void HotFolderEngine::process(const Path& url, const Path& input, const Path& output,
                              std::shared_ptr<DetectionEngine> detection, std::shared_ptr<LamaEngine> lama,
                              std::int64_t need, std::function<void(ProcessResult)> finished) {
    // 1. Settings snapshot.
    Job job;
    job.source = url;
    job.input = input;
    job.detection = std::move(detection);
    job.lama = std::move(lama);
    job.cancel = cancelBox;
    job.isRaw = ScanImage::isRaw(url);
    job.overwrite = overwriteOriginals.get();
    job.threshold = detectThreshold.get();
    job.reviewLimit = flagThreshold();
    job.printSize = printSize.get();
    // When the original is overwritten or removed, the output takes its place, so a resize is
    // reduced to a tag. The next step overrides both for raws.
    if ((job.overwrite || removeOriginals.get()) && job.printSize.mode == PrintSize::Mode::resize)
        job.printSize.mode = PrintSize::Mode::tag;
    if (job.isRaw) job.printSize.mode = PrintSize::Mode::keep;
    if (rawPolarity.get() == "positive") job.rawPolarity = "positive";
    // Wanting removal isn't enough: the file must also have arrived after removal was confirmed.
    // Otherwise it is kept and the log says so.
    job.removeOriginals = removeOriginals.get() && droppedSinceRemovalConfirmed(url, input);
    if (removeOriginals.get() && !job.removeOriginals && !job.overwrite)
        dlog("hotfolder: " + url.filename().string() +
             " was in In before removing originals was confirmed for it; it is kept in " + completedDir +
             ", not sent to the Trash");
    job.saveQCOverlays = saveQCOverlays.get();
    job.desaturate = desaturateFully.get() && !job.isRaw;
    if (applyAutoLevels.get() && !job.isRaw) job.levelsClip = autoLevelsClip.get();
    job.secondLook = secondLook.get();
    job.removeRollLines = removeRollLines.get() && !job.isRaw;
    job.autoRotate = autoRotate.get() && !job.isRaw;
    // Follows the setting and not job.removeOriginals, so the stricter test also applies to a file
    // whose original is kept this time.
    job.strictOwnership = removeOriginals.get() && !job.overwrite;
    job.sixteenBitTIFF = exportFormat.get() == OutputFormat::tiff && !job.overwrite && !job.isRaw;

    auto fail = [&](const std::string& reason) {
        appendQCLog(input, url.filename().string(), 0, "ERROR " + reason);
        finished(ProcessResult::only(Outcome::failed, reason));
    };
    // A scan larger than the whole memory would only end in the kernel
    // killing the process; it fails before anything is loaded.
    const std::int64_t memory = memoryOverride ? memoryOverride() : Memory::physical();
    // At 110 bytes a pixel, 8 GiB is exceeded at about 78 megapixels. A memory size of 0 means it
    // isn't known, and the check is skipped.
    if (memory > 0 && need > memory) return fail("The scan is too large to repair on this computer.");

    // 2–4. The output's name.
    const std::string ext = outputExtension(url, exportFormat.get());
    const Path base = expectedOutput(url, input, output, ext, nameSuffix.get());
    Path candidate = base;

    // 5. Claiming it.
    const std::string stamp = fileStamp(url).value_or("");
    // A record holds the source path, its stamp and further fields, split by tabs. The strict form
    // wants a matching, non-empty stamp and at least three fields; the other also accepts a record
    // without a stamp.
    auto owns = [&](const std::string* record) {
        if (!record) return false;
        const auto pieces = splitTabs(*record);
        if (pieces.empty() || pieces[0] != url.string()) return false;
        if (job.strictOwnership) return pieces.size() >= 3 && !stamp.empty() && pieces[1] == stamp;
        // The same path holds another scan once the first has gone (every
        // roll's 001.tif): an output whose recorded fingerprint differs was
        // made from another original and is not this one's to replace.
        return pieces.size() < 2 || pieces[1].empty() || pieces[1] == stamp;
    };
    std::error_code ec;
    // Only a name already present on disk needs an owner. An overwrite skips this, as it replaces
    // its own source.
    if (!job.overwrite && fs::exists(candidate, ec)) {
        auto it = outputOwners.find(candidate.string());
        job.replaceOutput = true;
        if (!owns(it == outputOwners.end() ? nullptr : &it->second)) {
            std::optional<Path> earlier;
            // An earlier run may have had to use a numbered name. Finding this scan's own
            // 001-1.tif in the same folder lets it be replaced, where a rerun would otherwise add
            // another number.
            for (const auto& [path, line] : outputOwners)
                if (owns(&line) && Path(path).parent_path() == candidate.parent_path()) {
                    earlier = Path(path);
                    break;
                }
            if (earlier) {
                candidate = *earlier;
                // The record can outlive the file: if the earlier output has been deleted, its
                // name is reused with nothing to replace.
                job.replaceOutput = fs::exists(candidate, ec);
            } else {
                std::set<std::string> none;
                auto fresh = ExportNaming::unique(candidate, none);
                if (!fresh) return fail("Every numbered name for the repaired file is taken in Out.");
                job.replaceOutput = false;
                std::string owner = "a file Derodedo did not write";
                if (it != outputOwners.end()) {
                    // Used for the log only. The same path with another stamp is reported as an
                    // earlier file of that name.
                    const auto pieces = splitTabs(it->second);
                    if (!pieces.empty() && !pieces[0].empty())
                        owner = (pieces[0] == url.string() ? "an earlier " : "") + Path(pieces[0]).filename().string();
                }
                dlog("hotfolder: " + candidate.filename().string() + " belongs to " + owner + "—writing " +
                     fresh->filename().string() + " instead");
                candidate = *fresh;
            }
        }
    }
    // A running lane's output may not be on disk yet, so the test above can't see it: a.tif and
    // a.png in one folder can both ask for the same output name.
    if (inFlightOut.count(candidate.string())) {
        // Numbered from the plain name, so two lanes get a-1 and a-2, not
        // a-1 and a-1-1.
        auto fresh = ExportNaming::unique(base, inFlightOut);
        if (!fresh) return fail("Every numbered name for the repaired file is taken in Out.");
        candidate = *fresh;
        job.replaceOutput = false;
    }
    // Claimed before the thread starts, so the next file admitted already sees the name as taken.
    inFlightOut.insert(candidate.string());
    job.output = candidate;
    // Whether a raw holds JPEG XL data is read from its tags, which is
    // quick beside the repair that follows.
    if (job.isRaw) job.jxlSource = RawScan::isJPEGXL(url);

    // 6. The pipeline, on a lane thread of its own.
    std::weak_ptr<HotFolderEngine> weak = weak_from_this();
    // The pipeline and the flag are copied out because the thread holds the engine only weakly and
    // may outlast it.
    Pipeline run = pipeline;
    auto alive = alive_;
    std::thread([weak, alive, job, run, finished, candidate] {
        Context context(weak, alive, job.source, job.cancel);
        ProcessResult result;
        try {
            result = run ? run(job, context) : ProcessResult::only(Outcome::failed, "The repair could not start.");
        } catch (const std::exception& ex) {
            // The pipeline answers every failure itself; this is the last net.
            result = context.cancelled() ? ProcessResult::only(Outcome::canceled)
                                         : ProcessResult::only(Outcome::failed, ex.what());
        } catch (...) {
            result = ProcessResult::only(Outcome::failed, "The repair failed.");
        }
        mainloop::post([weak, result, finished, candidate] {
            auto s = weak.lock();
            if (!s) return;
            // 7. The claim on the name ends with the run.
            s->inFlightOut.erase(candidate.string());
            finished(result);
        });
    }).detach();
}

}  // namespace derodedo
