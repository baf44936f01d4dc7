// The Repair command: its guards, the run snapshot, the repair task with
// its stage texts and progress, Cancel, and the finish on the main thread.

#include "app/state/AppState.h"
#include "app/workflows/app/TaskFailure.h"
#include "app/workflows/app/Timings.h"
#include "app/workflows/contribute/Usage.h"

#include "detection/DetectionEngine.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "storage/LastRun.h"
#include "storage/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace derodedo {

namespace {

// An absent id gives null, so callers handle "no repair is running" and "no such open image" with
// one test of the result.
DocRef findOpen(const AppState& s, const std::optional<std::string>& id) {
    return id ? s.openDoc(*id) : nullptr;
}

bool hasHandEdits(const ImageDoc& d) { return d.hasEdits; }

// A uniform draw in [0, 1) for the rare confirmation sample.
double confirmationDraw() {
    // Each thread seeds its own generator once and keeps it, so draws need no lock between
    // threads.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

}  // namespace

// What the repair task hands to the finish.
struct RepairFacet::Handover {
    // Filled in by the task as soon as it has the engine, so that both the finish and the failure
    // path can put it in the app's cache on the main thread.
    std::shared_ptr<LamaEngine> engine;
    bool wasCached = false;
    // Compared with the current epoch on the main thread. Cancel raises the counter, so a mismatch
    // means that the run was already wound up.
    std::int64_t startEpoch = 0;
    DocRef doc;
    RepairOutput out;
    bool cancelled = false;
    double threshold = 0.5;
    // The mask version at the snapshot. It becomes the repair's version, so changes made during
    // the run are not recorded as repaired.
    std::int64_t maskVersion = 0;
    bool usedDetection = false;
    std::int64_t width = 0, height = 0;
    // False marks a restore rebuild, which takes no training sample and may restamp an export that
    // was current before it.
    bool captureTraining = true;
    double started = 0;
};

// Needs an image in view, no batch running, and something to repair from: a detection or hand
// edits. A repair in progress is not looked at here; applyInpaint handles that case with its own
// messages.
bool RepairFacet::canApply() const {
    const auto& s = self();
    auto doc = s.current();
    return doc && !s.batchRunning.get() && (doc->hasDetection.get() || hasHandEdits(*doc));
}

// Works on the image in view. The guards come first and may end in a status text or a question;
// then the run's state is set, the input is copied, and the task starts. captureTraining is true
// for a Repair that was asked for and false for a restore rebuild.
void RepairFacet::applyInpaint(bool captureTraining) {
    auto& s = self();
    if (captureTraining) s.wantsScanShown = false;
    MainPhase::enter("apply");
    auto doc = s.current();
    if (!doc || !canApply()) return;
    const std::string name = doc->name();

    // A Repair that was asked for takes precedence over a restore rebuild of another image.
    // cancelRepair clears inpainting at once, so the next guard lets this call go on. If the
    // rebuild is of this same image, nothing is stopped and the user is told that it is already
    // being worked on.
    if (s.inpainting.get() && captureTraining && s.repairIsRestore) {
        auto other = findOpen(s, s.repairingDocID.get());
        if (other && other->id != doc->id) {
            dlog("repair: " + name + " asked for\u2014stopping the restore rebuild of " + other->name() +
                 "; it resumes when that image is opened");
            cancelRepair();
            other->pendingReheal = true;
        }
    }
    // A restore rebuild that finds another repair running gives way without a message; a Repair
    // that was asked for says which image is in work.
    if (s.inpainting.get()) {
        if (!captureTraining) return;
        auto running = findOpen(s, s.repairingDocID.get());
        if (!running)
            s.statusMessage = "A repair is already running\u2014try again when it finishes.";
        else if (running->name() == name)
            s.statusMessage = "Already repairing " + name + "\u2014this image is being worked on now.";
        else
            s.statusMessage = "Repairing " + running->name() + "\u2014one repair runs at a time. Try again when it finishes.";
        return;
    }

    // The stored repair may hold pixels that today's marks would not produce again, and a new run
    // would replace them. The count decides whether that loss is large enough to ask about.
    if (captureTraining && doc->hasRepair.get() && !doc->hasDetection.get() && doc->repairLacksDetection) {
        const auto t0 = std::chrono::steady_clock::now();
        // The count stops at 100, so a result of 100 means "100 or more", while 99 or fewer is the
        // full count.
        const auto count = repairPixelsNoMarkExplains(*doc, 100);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        dlog("repair: " + name + " orphan count " + (count ? std::to_string(*count) : "unknown") + " in " +
             std::to_string(ms) + " ms");
        // With 99 unexplained pixels the run goes on; with 100, or when the count is unknown, the
        // question is put.
        if (count && *count <= 99) {
            dlog("repair: " + name + " has a repair with no detection behind it, but only " + std::to_string(*count) +
                 " px no mark explains\u2014not asking");
            // Cleared so that the next Repair of this image does not count again.
            doc->repairLacksDetection = false;
        } else {
            dlog("repair: " + name + " asking\u2014" +
                 (!count ? std::string("unknown") : *count < 100 ? std::to_string(*count) : "100 or more") +
                 " px of its repair have no mark behind them");
            Alert alert;
            alert.message = "There is no saved detection behind this image's repair.";
            alert.informativeText =
                "Repair would keep only the marks and heals shown on the image now and replace the rest. Select "
                "\u201cDetect First\u201d to find the dust again, then Repair.";
            alert.buttons = {"Detect First", "Repair Anyway", "Cancel"};
            // The answer may come much later, so the alert holds the app state weakly and does
            // nothing once it is gone.
            std::weak_ptr<AppState> weak = s.weak_from_this();
            s.alerts().present(alert, [weak, doc, name](const AlertAnswer& a) {
                auto st = weak.lock();
                if (!st) return;
                dlog("repair: " + name + " has a repair with no detection behind it -> " +
                     (a.button == 0 ? "detect first" : a.button == 1 ? "repair anyway" : "canceled"));
                if (a.button == 0) return st->runDetection();
                // applyInpaint works on whatever image is in view, so "Repair Anyway" counts only
                // while that is still the image the question was about.
                if (a.button != 1 || st->current() != doc) return;
                // Must be cleared before the call below, or the same question would come up again.
                doc->repairLacksDetection = false;
                st->applyInpaint(true);
            });
            return;
        }
    }

    // The scan is fetched before any run state is set, so an exception here leaves nothing to undo
    // beyond the status text.
    const ScanImage* scan = nullptr;
    try {
        scan = &doc->ensureScan();
    } catch (const std::exception& e) {
        s.statusMessage = e.what();
        return;
    }
    // From here on the run has to end through finishRepair, failRepair or cancelRepair, each of
    // which clears this flag. Until then other repairs are turned away.
    s.inpainting = true;
    // Until its repair is in the store (or the run leaves nothing to keep),
    // a kill is told at the next launch, which offers the repair again.
    LastRun::repairBegan(doc->url);
    s.busy->repair = 0.0;
    // The loading text is shown only when an engine still has to be loaded. After a load that
    // failed earlier there is nothing to wait for, so the stage starts as "Repairing".
    s.busy->repairStage = s.lamaEngine || s.lamaLoadFailed ? "Repairing" : "Loading the repair model\u2026";
    s.repairingDocID = doc->id;
    s.repairIsRestore = !captureTraining;
    const double started = mainloop::now();
    if (s.hideMarksOnRepair.get() && s.showOverlay.get()) {
        s.showOverlay = false;
        s.scheduleOverlayRefresh(__FILE__, __LINE__);
    }
    s.statusMessage = "Repairing " + name + "\u2026";
    s.cancelSecondWave();

    // The run snapshot: later edits do not reach the running repair.
    auto in = std::make_shared<RepairInput>();
    in->width = static_cast<int>(scan->width);
    in->height = static_cast<int>(scan->height);
    in->rgba = scan->rgba;
    in->rgba16 = scan->rgba16;
    in->space = scan->colorSpace;
    in->userMask = doc->userMask;
    in->map = doc->probMap();
    in->threshold = static_cast<float>(doc->threshold);
    // A mark's verdict has three states. No verdict and a verdict of true both keep the mark out
    // of the repair; a verdict of false leaves it out of this list, so it is not skipped.
    for (const auto& m : doc->vetoed.get())
        if (!m.confirmed || *m.confirmed) in->skipped.push_back(m);
    in->touchUps = doc->touchUpPatch();
    in->removeScannerLines = s.removeScannerLines.get();
    // The second pass looks again with the film detector; one not loaded
    // yet (a restored session repaired before any Detect) is loaded by the
    // task, as Repair All loads its lanes' detectors.
    EnginesFacet::DetectorFactory loadDetector;
    // Without a detection map there is no second pass, so neither a detector nor a loader is set.
    if (s.secondPass.get() && in->map) {
        in->secondPassEngine = s.engine;
        if (!s.engine) loadDetector = s.makeDefaultDetector;
    }
    in->digitalEngine = s.digitalEngine;
    in->kind = s.effectiveKind(*doc);
    in->cameraScan = s.cameraScan(doc);
    in->slide = DetectionFacet::detectsAsSlide(doc->url);
    in->devDirectMode = s.devDirectMode();
    in->fileName = doc->url.filename().string();
    // The finish records these values and not the document's own at that time, because the
    // threshold and the marks may change while the task runs.
    auto h = std::make_shared<Handover>();
    h->doc = doc;
    h->threshold = doc->threshold;
    h->maskVersion = doc->maskVersion;
    h->usedDetection = in->map != nullptr;
    h->width = in->width;
    h->height = in->height;
    h->captureTraining = captureTraining;
    h->started = started;
    // Copied here so that the worker does not read the app state itself.
    const auto cached = s.lamaEngine;
    const bool loadFailed = s.lamaLoadFailed;
    h->wasCached = cached != nullptr;

    captureTrainingFor(doc, captureTraining);

    // Two signals stop a run. The worker polls the ticket to give up early, and the main thread
    // compares the epoch to ignore what a cancelled run still posts. Cancel sets both.
    h->startEpoch = s.repairEpochCounter.next();
    const auto ticket = s.repairTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto loader = s.loadLama;
    // Runs on a worker. It reaches the app state only through blocks posted to the main thread,
    // each of which first checks that the state still exists.
    auto task = [weak, in, h, ticket, cached, loadFailed, loader, loadDetector, name] {
        const auto epoch = h->startEpoch;
        in->lama = EnginesFacet::acquireLama(cached, loadFailed, loader);
        // Set before the stages run, so that an engine already obtained can be cached even if a
        // later stage throws.
        h->engine = in->lama;
        if (loadDetector) {
            try {
                in->secondPassEngine = loadDetector();
            } catch (...) {
                in->secondPassEngine = nullptr;  // no second pass, as without a detector
            }
            // The new detector fills only an empty slot; one that was put there in the meantime
            // stays.
            if (auto film = in->secondPassEngine)
                mainloop::post([weak, film] {
                    if (auto st = weak.lock())
                        if (!st->engine) st->engine = film;
                });
        }
        if (!cached)
            mainloop::post([weak] {
                if (auto st = weak.lock()) st->busy->repairStage = "Repairing";
            });
        StageHooks hooks;
        hooks.cancelled = [ticket] { return ticket.cancelled(); };
        hooks.stageStarts = [weak, epoch, name](const std::string& stage, const std::string& status) {
            mainloop::post([weak, epoch, name, stage, status] {
                auto st = weak.lock();
                // Without this check, a stage text posted just before Cancel would overwrite
                // "Repair canceled." on the status line.
                if (!st || !st->repairEpochCounter.isCurrent(epoch)) return;
                st->busy->repairStage = stage;
                st->statusMessage = name + status;
            });
        };
        hooks.progress = [weak](double x) {
            mainloop::post([weak, x] {
                if (auto st = weak.lock()) st->busy->repair = x;
            });
        };
        auto out = RepairFacet::runStages(*in, hooks);
        if (!out) return;  // given up before the fill; Cancel has reset the state
        h->out = std::move(*out);
        // Read once more after the stages, so that a cancel which came too late to stop them still
        // reaches the finish.
        h->cancelled = ticket.cancelled();
        mainloop::post([weak, h] {
            if (auto st = weak.lock()) st->finishRepair(h);
        });
    };
    // Holds the same handover as the task, so failRepair sees the engine and the epoch as far as
    // the run had come.
    auto failed = [weak, h](const std::string& reason) {
        mainloop::post([weak, h, reason] {
            if (auto st = weak.lock()) st->failRepair(h, reason);
        });
    };
    asyncGuarded(dispatch::Priority::userInitiated, "repair of " + name, std::move(failed), std::move(task));
}

// Does not wait for the worker. The state is reset at once and a new repair can start, while the
// old task winds down and its late posts fall out at the epoch check.
void RepairFacet::cancelRepair() {
    auto& s = self();
    if (s.repairTask.empty()) return;
    dlog("repaircancel: requested");
    // Has to come before repairingDocID is cleared below, since the image is found through it.
    if (auto doc = findOpen(s, s.repairingDocID.get())) LastRun::repairEnded(doc->url);
    // Kept until the stopped task reports back, when the finish logs how long it took to stop.
    s.repairCancelPressed = mainloop::now();
    s.repairTask.cancel();
    s.repairEpochCounter.bump();
    s.inpainting = false;
    s.repairingDocID = std::nullopt;
    bump(s.repairDoneTick);
    s.statusMessage = "Repair canceled.";
    // Strokes made during the run waited for it.
    s.drainAllHealQueues();
}

// A run that threw ends as one that made nothing: the picture, the marks
// and the stored repair stay as they were.
void RepairFacet::failRepair(const std::shared_ptr<Handover>& h, const std::string& reason) {
    auto& s = self();
    // Comes before the epoch check, so that an engine loaded by a run that was then cancelled is
    // still kept for the next one.
    if (h->engine) s.cacheLama(h->engine, h->wasCached);
    s.repairCancelPressed.reset();
    // A cancelled run was already wound up by Cancel.
    if (!s.repairEpochCounter.isCurrent(h->startEpoch)) return;
    s.inpainting = false;
    s.repairingDocID = std::nullopt;
    bump(s.repairDoneTick);
    LastRun::repairEnded(h->doc->url);
    s.statusMessage = "Repair failed: " + h->doc->name() + "\u2014" + reason + ". Nothing was changed.";
    s.drainHealQueue(h->doc);
    s.drainAllHealQueues();
}

// Adopts a finished run on the main thread. Engine caching and the cancel log come before the
// epoch check because they apply to cancelled runs too; everything after it changes the document
// and the run state.
void RepairFacet::finishRepair(const std::shared_ptr<Handover>& h) {
    auto& s = self();
    if (h->engine) s.cacheLama(h->engine, h->wasCached);
    if (s.repairCancelPressed) {
        // The clock is in seconds, so a difference of 0.25 is logged as 250 ms.
        const auto ms = static_cast<long long>((mainloop::now() - *s.repairCancelPressed) * 1000);
        dlog("repaircancel: task stopped " + std::to_string(ms) + " ms after the press");
        s.repairCancelPressed.reset();
    }
    // Cancel has already reset the state, and another repair may have started since. Going on
    // would clear that newer run's flags.
    if (!s.repairEpochCounter.isCurrent(h->startEpoch)) return;
    auto& doc = h->doc;
    const std::string name = doc->name();
    s.inpainting = false;
    // A cancelled run keeps its previous picture, and so the claims that
    // belong to it: only a run whose picture is adopted replaces them.
    if (!h->cancelled) {
        doc->bridgedPixels = h->out.bridged;
        doc->absorbedPixels = h->out.absorbed;
        s.scheduleOverlayRefresh(__FILE__, __LINE__);
        // The block owns copies of the claims, the key and the size, so later changes to the
        // document do not reach the write. It refers to the image by id, since the image may be
        // closed when a failure is reported.
        WriteBackFacet::markWrites().async([bridged = doc->bridgedPixels, absorbed = doc->absorbedPixels,
                                            key = SessionStore::key(doc->url), w = doc->width, h = doc->height,
                                            weak = s.weak_from_this(), id = doc->id] {
            if (SessionStore::saveClaims(bridged, absorbed, key, w, h)) return;
            // The reason is read while this block is being built, right after the failed save, and
            // not later on the main thread, when another write could have replaced it.
            mainloop::post([weak, id, why = SessionStore::lastWriteFailure()] {
                if (auto st = weak.lock()) st->noteUnsaved(id, WriteBackFacet::unsavedRepair, why);
            });
        });
    }
    s.repairingDocID = std::nullopt;
    bump(s.repairDoneTick);
    s.tourNote(TourStep::apply);
    Usage::bump("repair.full");
    {
        char thr[32];
        std::snprintf(thr, sizeof thr, "%.1f", static_cast<double>(doc->threshold));
        Usage::tally("thr", thr);
        // Both sides are widened to 64 bits before they are multiplied, so a large frame cannot
        // overflow.
        const std::int64_t px = static_cast<std::int64_t>(doc->width) * static_cast<std::int64_t>(doc->height);
        // Each upper bound is exclusive: 6000 by 4000 is 24,000,000 pixels, which is not below the
        // second bound and so falls in "24-50".
        Usage::tally("frame.mp", px < 12'000'000    ? "lt12"
                                 : px < 24'000'000  ? "12-24"
                                 : px < 50'000'000  ? "24-50"
                                 : px < 100'000'000 ? "50-100"
                                                    : "100up");
    }
    s.scheduleSpots();
    std::string status;
    if (h->cancelled) {
        LastRun::repairEnded(doc->url);
        status = "Repair canceled: " + name;
    } else {
        // May be null, when the run made no picture. The image then counts as unrepaired.
        doc->cleanedImage = h->out.repaired;
        if (!h->out.repaired) {
            // There is nothing to store, so the launch notice is withdrawn now. In the other
            // branch it stays in force, because that repair is still to be written by the flush
            // scheduled further down.
            LastRun::repairEnded(doc->url);
            doc->hasRepair = false;
            s.scheduleAdjustedRefresh(__FILE__, __LINE__);
        } else {
            doc->markRepairChanged();
            doc->hasRepair = true;
            s.scheduleAdjustedRefresh(__FILE__, __LINE__);
            doc->repairVersion = h->maskVersion;
            doc->repairThreshold = h->threshold;
            doc->repairUsedDetection = h->usedDetection;
            doc->repairLacksDetection = false;
            doc->repairLostReason = std::nullopt;
            auto current = doc->probMap();
            // The raised map replaces the detection map only if the marks have not changed since
            // the snapshot and the sizes agree. If the mask version went from 7 to 8 during the
            // run, the picture is kept and recorded as version 7, but the raised map is dropped so
            // that it does not overwrite newer work.
            if (h->out.raisedMap && doc->maskVersion == h->maskVersion && current &&
                current->size() == static_cast<std::size_t>(h->width * h->height)) {
                // Only the vector is moved out; the count beside it stays valid and is logged
                // below.
                auto map = std::make_shared<const std::vector<float>>(std::move(h->out.raisedMap->first));
                doc->setProbMap(map);
                doc->quietPx.clear();
                s.buildDisplayProb(*doc);
                if (s.currentID.get() == doc->id) {
                    s.scheduleOverlayRefresh(__FILE__, __LINE__);
                    // A detail overlay still being built comes from the old map. It is stopped and
                    // its key cleared before a new one is scheduled.
                    s.detailTask.cancel();
                    s.detailBuiltKey.clear();
                    s.scheduleDetailOverlayRefresh();
                    dlog(std::string("pass2marks: marks overlay ") + (s.showOverlay.get() ? "on" : "off") +
                         " when recorded");
                }
                s.writeMap(doc, map);
                dlog("pass2marks: " + std::to_string(h->out.secondPass.size()) + " second-pass px, " +
                     std::to_string(h->out.raisedMap->second) + " raised in the detection map");
            }
        }
        // Done whether or not the run made a picture, since in both cases the earlier one has been
        // replaced.
        purgeRepairPatches(*doc);
        doc->repairFromLedgerOnly = false;
        // Has to be read before repairEpoch rises, so that it tells the state before this run. A
        // restore rebuild then restamps an export that was current; a Repair that was asked for
        // does not.
        const bool exportWasCurrent = doc->exportIsCurrent();
        doc->repairEpoch += 1;
        if (!h->captureTraining && exportWasCurrent) doc->restampExport();
        s.revealRepair();
        s.scheduleSessionSave();
        // Written four seconds on, as every other change of the repair is:
        // until then it lives only in memory, and a kill would take it.
        s.scheduleRepairFlush(doc);
        MainPhase::enter("repair done");
        // Measured from the start of the command, so it includes the time spent loading an engine.
        doc->repairSeconds = mainloop::now() - h->started;
        Timings::record(s.settings().store(), Timings::Kind::repair, doc->repairSeconds,
                        static_cast<std::int64_t>(doc->width) * static_cast<std::int64_t>(doc->height));
        status = s.withRestoreNotice(doc, name + ": repaired\u2014P toggles before/after, \u2318E exports.");
    }
    s.statusMessage = status;
    // Strokes of any image may have waited for the run, not only its own.
    s.drainHealQueue(doc);
    s.drainAllHealQueues();
}

// Undo and redo entries can carry heal patches cut from the picture that the full repair has just
// replaced, and putting one back would mix old pixels into the new picture. Rerolls are dropped
// whole; strokes and repair marks stay but lose their patch. A stack of Stroke, Reroll, RepairMark
// becomes Stroke, RepairMark, in the same order.
void RepairFacet::purgeRepairPatches(ImageDoc& doc) {
    auto purge = [](std::vector<ImageDoc::UndoEntry>& stack) {
        std::vector<ImageDoc::UndoEntry> kept;
        kept.reserve(stack.size());
        for (auto& e : stack) {
            if (std::holds_alternative<ImageDoc::Undo::Reroll>(e)) continue;
            if (auto* st = std::get_if<ImageDoc::Undo::Stroke>(&e)) st->heal.reset();
            if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&e)) rm->heal.reset();
            kept.push_back(std::move(e));
        }
        stack = std::move(kept);
    };
    purge(doc.undoStack);
    purge(doc.redoStack);
    doc.rerollAttempts.clear();
    doc.healAttempts.clear();
}

// Counts the pixels of the stored repair that no live touch, leveled pixel or nearby brush mark
// accounts for, and stops at cap. No value means that the count cannot be made, which the caller
// treats as a reason to ask.
std::optional<std::int64_t> RepairFacet::repairPixelsNoMarkExplains(const ImageDoc& doc, std::int64_t cap) {
    auto stored = SessionStore::loadRepairPatch(SessionStore::key(doc.url));
    if (!stored) return std::nullopt;
    const std::int64_t W = stored->width, H = stored->height;
    if (W != doc.width || H != doc.height || W < 1) return std::nullopt;
    // The image has edits but its mask is not in memory. Counting without it would report brushed
    // pixels as unexplained.
    if (doc.hasEdits && !doc.userMask) return std::nullopt;
    if (doc.userMask && doc.userMask->size() != static_cast<std::size_t>(W * H)) return std::nullopt;
    const std::uint8_t* user = doc.userMask ? doc.userMask->data() : nullptr;
    std::int64_t count = 0;
    // The set lookups come first; the search through the neighbouring mask pixels is the costlier
    // test and runs only when they find nothing.
    auto explained = [&](std::int64_t i) {
        if (doc.liveTouch8.contains(i) || doc.liveTouch16.contains(i) || doc.leveledPx.contains(i)) return true;
        if (!user) return false;
        const std::int64_t x = i % W, y = i / W;
        // Looks at a window of 7 by 7 pixels, cut off at the edges, because a heal can reach
        // slightly past the brushed mark. With W = 100, index 205 is x 5, y 2, so rows 0 to 5 and
        // columns 2 to 8 are searched. Only mask value 1 counts as an explanation.
        for (std::int64_t yy = std::max<std::int64_t>(0, y - 3); yy <= std::min(H - 1, y + 3); ++yy)
            for (std::int64_t xx = std::max<std::int64_t>(0, x - 3); xx <= std::min(W - 1, x + 3); ++xx)
                if (user[yy * W + xx] == 1) return true;
        return false;
    };
    // Returns true when the walk should stop. Indexes outside the frame are passed over, and the
    // count carries on from the 8-bit entries into the 16-bit ones, so cap applies to both
    // together.
    auto walk = [&](std::int64_t i) {
        if (i < 0 || i >= W * H || explained(i)) return false;
        return ++count >= cap;
    };
    for (const auto& e : stored->patch.p8)
        if (walk(e.index)) return count;
    for (const auto& e : stored->patch.p16)
        if (walk(e.index)) return count;
    return count;
}

std::pair<std::vector<std::uint8_t>, std::optional<std::vector<float>>> RepairFacet::foldVerdicts(
    const std::vector<VetoedMark>& marks, std::vector<std::uint8_t> user, std::optional<std::vector<float>> prob) {
    // Marks without a verdict change nothing. A verdict of false writes 1 into the mask, and a
    // verdict of true writes 2 and may raise the probability there.
    for (const auto& m : marks) {
        if (!m.confirmed) continue;
        for (std::size_t k = 0; k < m.px.size(); ++k) {
            const std::int64_t p = m.px[k];
            // A pixel that already has a value keeps it, so the user's own brush wins over a
            // verdict, and of two overlapping marks the first in the list wins.
            if (p < 0 || static_cast<std::size_t>(p) >= user.size() || user[p] != 0) continue;
            if (!*m.confirmed) {
                user[p] = 1;
            } else {
                user[p] = 2;
                // Scores run from 0 to 255 and may be fewer than the pixels. A score of 204 stands
                // for 0.8: it raises a probability of 0.3 to 0.8 and leaves 0.9 as it is.
                if (k < m.sc.size() && prob && static_cast<std::size_t>(p) < prob->size())
                    (*prob)[p] = std::max((*prob)[p], m.sc[k] / 255.0f);
            }
        }
    }
    return {std::move(user), std::move(prob)};
}

std::optional<RepairPatch::Laid> RepairFacet::compositePatch(const gfx::ImageRef& into,
                                                             const RepairPixelPatch& patch) {
    return RepairPatch::composite(into, patch);
}

// The training capture, before the repair task starts: the hand
// corrections become a sample (or a developer pair), now and then an image
// accepted as it was becomes a confirmation sample, and the census record,
// the one-time question and the signal are kept. It never stops the repair.
void RepairFacet::captureTrainingFor(const DocRef& doc, bool captureTraining) {
    auto& s = self();
    // A restore rebuild carries no new decision by the user, so apart from a census frame's export
    // nothing is recorded.
    if (!captureTraining) {
        if (s.isCensusFrame(*doc)) s.exportCensus(doc);
        return;
    }
    const bool census = s.isCensusFrame(*doc);
    if ((s.devMode() || s.settings().typedBool("attestExaminedPrompt")) && !census && doc->hasEdits)
        s.attestExaminationIfSparse(doc);
    const float threshold = static_cast<float>(doc->threshold);
    const auto corpus = s.devCorpusURL();
    const bool contributing = s.contributeTrainingData.get();
    // Held at zero or above, because a negative product would turn into a huge unsigned size.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(doc->width * doc->height, 0));
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Held weakly, so that a write still under way does not keep a closed image in memory.
    std::weak_ptr<ImageDoc> weakDoc = doc;

    // A census frame is exported as such and does not also become a correction sample.
    if (census) {
        s.exportCensus(doc);
    } else if (doc->hasEdits || !doc->leveledPx.empty() || doc->verdictsUnsent) {
        std::optional<std::vector<std::uint8_t>> marks = doc->userMask;
        // A blank mask stands in only when no mask file is stored. If there is a file that is not
        // loaded, no sample is made, since a blank one would deny the user's marks.
        if (!marks && (!doc->leveledPx.empty() || doc->verdictsUnsent) &&
            !SessionStore::hasMaskFile(SessionStore::key(doc->url)))
            marks = std::vector<std::uint8_t>(n, 0);
        if (marks) {
            // Gathered here in full, so that the worker blocks below need only this object and not
            // the live document.
            auto m = std::make_shared<ContributeFacet::SampleMaterial>(s.gatherSample(*doc, std::move(*marks)));
            if (!m->rgba) {
                // Nothing to teach from without the scan's pixels.
            } else if (corpus) {
                dispatch::async(dispatch::Priority::utility, [weak, weakDoc, m, corpus = *corpus] {
                    const bool written = ContributeFacet::writeDevPair(corpus, m->sample(), m->digital);
                    mainloop::post([weak, weakDoc, m, written] {
                        auto st = weak.lock();
                        if (!st) return;
                        if (written) st->noteWrittenToCorpus(m->url);
                        if (auto d = weakDoc.lock()) d->editsCommitted = true;
                        st->statusMessage = m->digital ? "DEV\u2014pair \u2192 DIGITAL corpus."
                                                       : "DEV\u2014full-res pair \u2192 corpus.";
                    });
                });
            } else if (contributing) {
                dispatch::async(dispatch::Priority::utility, [weak, weakDoc, m] {
                    const auto result = CorrectionStore::save(m->sample("correction"));
                    mainloop::post([weak, weakDoc, m, result] {
                        auto st = weak.lock();
                        if (!st) return;
                        using S = CorrectionStore::Saved;
                        st->correctionCount = CorrectionStore::count();
                        auto d = weakDoc.lock();
                        // An outcome of skipped settles the edits just as saved does; after a
                        // failed save this step leaves the flag alone.
                        if (d && result.kind != S::failed) d->editsCommitted = true;
                        if (result.kind == S::saved) {
                            st->uploadCorrections(false);
                        } else if (result.kind == S::skippedLowDisk) {
                            st->statusMessage = "Low disk\u2014correction not saved for training.";
                        } else if (result.kind == S::skippedTooLarge) {
                            char text[256];
                            // Coverage is a fraction, so 0.4 is shown as 40%. A very long file
                            // name is cut off to fit the buffer.
                            std::snprintf(text, sizeof text,
                                          "Not saved for training: %.0f%% of %s was brushed, too much to be dust.",
                                          result.coverage * 100, m->url.filename().string().c_str());
                            st->statusMessage = text;
                        }
                    });
                });
            }
        }
    }

    // The share of pixels whose value lies less than 0.15 from the threshold. With a threshold of
    // 0.5 that means values between 0.35 and 0.65; 400 of them in a map of 1,000,000 give 0.0004.
    // It stays 0 when not contributing or when a developer corpus is set.
    double uncertain = 0;
    if (contributing && !corpus && doc->displayProb && !doc->displayProb->empty()) {
        const auto& map = *doc->displayProb;
        const auto near = std::count_if(map.begin(), map.end(),
                                        [threshold](float v) { return std::fabs(v - threshold) < 0.15f; });
        uncertain = double(near) / double(map.size());
    }
    // The draw stands last, so it is made only for images that meet every other condition, and
    // about one in twenty of those is taken.
    if (!doc->hasEdits && contributing && !corpus && doc->probMap() && doc->scan && uncertain > 0.0003 &&
        confirmationDraw() < 0.05) {
        auto m = std::make_shared<ContributeFacet::SampleMaterial>();
        m->url = doc->url;
        m->rgba = doc->scan->rgba;
        m->width = static_cast<int>(doc->scan->width), m->height = static_cast<int>(doc->scan->height);
        m->prob = *doc->probMap();
        // The mask is all zeros because the user corrected nothing, which is what this sample
        // records.
        m->user.assign(n, 0);
        m->threshold = threshold;
        dispatch::async(dispatch::Priority::utility, [weak, m] {
            const auto result = CorrectionStore::save(m->sample("confirmation"));
            if (result.kind != CorrectionStore::Saved::saved) return;
            mainloop::post([weak] {
                auto st = weak.lock();
                if (!st) return;
                st->correctionCount = CorrectionStore::count();
                st->uploadCorrections(false);
            });
        });
    }
    s.maybeAskToContribute(*doc);
    // Census frames get here as well; the restore rebuilds left at the top.
    if (contributing) s.recordSignal(threshold, doc->hasEdits, uncertain);
}

}  // namespace derodedo
