// Detect on the current image: the guard that asks before it runs over the
// user's hand work, the detect-and-wait every single-image detection goes
// through, the shared load of the film detector, and Cancel.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "detection/DetectionEngine.h"
#include "platform/DustError.h"
#include "platform/DebugLog.h"
#include "platform/MainPhase.h"

#include <cstdlib>

namespace derodedo {

namespace {

// Takes one image from the question to the hand-over. runDetection decides whether to ask, and the
// answer goes on to detectAndWait, which claims the detecting flag, stops a repair of the same
// image, waits for the detector through ensureEngineAsync and passes the scan to detectFrame. The
// flag stays set until a failed setup or the landing clears it, so a second call in between is
// turned away. Only the building of the detector is sent to another thread.
constexpr const char* hushKey = "hushDetectOverHandWork";
constexpr std::size_t undoLimit = 50;

}  // namespace

// Touch-ups that hold the scan's own values (within two 8-bit steps) change
// nothing a detection could lose.
std::int64_t DetectionFacet::healedPixelCount(const ImageDoc& doc) {
    if (!doc.scan) return static_cast<std::int64_t>(doc.liveTouch8.size() + doc.liveTouch16.size());
    std::int64_t n = 0;
    const auto* px = doc.scan->rgba.get();
    for (const auto& [i, rgb] : doc.liveTouch8) {
        // Keys are pixel indexes into four-channel data, so 4 * i + 2 is the last value read. A
        // key outside the scan is passed over and adds nothing.
        if (!px || i < 0 || static_cast<std::size_t>(4 * i + 2) >= px->size()) continue;
        const auto* p = px->data() + 4 * i;
        if (std::abs(rgb[0] - p[0]) > 2 || std::abs(rgb[1] - p[1]) > 2 || std::abs(rgb[2] - p[2]) > 2) ++n;
    }
    const auto* deep = doc.scan->rgba16.get();
    if (!deep) return n + static_cast<std::int64_t>(doc.liveTouch16.size());
    for (const auto& [i, rgb] : doc.liveTouch16) {
        if (i < 0 || static_cast<std::size_t>(4 * i + 2) >= deep->size()) continue;
        const auto* p = deep->data() + 4 * i;
        // Here 514 is two 8-bit steps at 16 bits, as one step is 65535 / 255 = 257: a channel off
        // by 514 still passes and 515 counts. A pixel held in both maps can count twice; the
        // callers here only test for more than zero.
        if (std::abs(rgb[0] - p[0]) > 514 || std::abs(rgb[1] - p[1]) > 514 || std::abs(rgb[2] - p[2]) > 514) ++n;
    }
    return n;
}

// Either mask value, 1 for an added mark or 2 for an erase, settles it at once; the touch-ups are
// compared with the scan only when the mask holds neither.
bool DetectionFacet::hasHandWork(const ImageDoc& doc) const {
    if (doc.userMask)
        for (auto b : *doc.userMask)
            if (b == 1 || b == 2) return true;
    return healedPixelCount(doc) > 0;
}

void DetectionFacet::runDetection(Priority priority, bool confirmed, bool everywhere) {
    auto& s = self();
    auto image = s.current();
    if (!image || s.detecting.get()) return;
    const bool hushed = prefs().typedBool(hushKey);
    const bool hasErase = image->userMask && std::find(image->userMask->begin(), image->userMask->end(),
                                                       std::uint8_t{2}) != image->userMask->end();

    // Runs once the question, if any, is answered.
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Holds the image that was current when the question went up, so the answer applies to that
    // one even if another is shown by then. detectAndWait tests the busy flag again for a run
    // begun meanwhile.
    auto go = [weak, image, priority](bool skipExamined) {
        auto st = weak.lock();
        if (!st) return;
        Usage::bump("detect.runs");
        // The previous handle is dropped, not stopped: a run between frames
        // of a one-lane Detect All goes on.
        st->detectQueueTask = TaskHandle{};
        st->detectQueueTask.start();
        st->detectAndWait(image, priority, skipExamined);
    };

    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = "Detect on an image you have already worked?";
    if (hasErase) {
        alert.accessoryCheckboxes = {"Also look where I erased"};
        alert.accessoryChecked = {false};
    }
    if (everywhere) {
        if (confirmed || hushed || !hasHandWork(*image)) return go(false);
        alert.informativeText =
            "Your marks and heals stay. Detect adds its own marks, replaces any earlier detection, and can't be "
            "undone.";
        alert.buttons = {"Detect Everywhere", "Cancel"};
        alert.suppressionCheckbox = "Don't ask again";
        s.alerts().present(alert, [weak, image, go](const AlertAnswer& a) {
            auto st = weak.lock();
            if (!st) return;
            const bool detect = a.button == 0;
            if (detect && !a.accessoryChecked.empty() && a.accessoryChecked[0]) st->clearEraseVetoes(image);
            if (a.suppressed) st->settings().write(hushKey, true);
            dlog("detectguard: " + image->name() + " everywhere over hand work -> " +
                 (detect ? "detecting" : "canceled"));
            if (detect) go(false);
        });
        return;
    }
    const bool remembered = s.detectSkipsExamined.get();
    if (confirmed || hushed || !hasHandWork(*image)) return go(remembered);
    alert.informativeText =
        "Your marks and heals stay. Detect adds its own marks, replaces any earlier detection, and can't be "
        "undone. Skip Examined Film leaves out film you already looked at.";
    alert.buttons = {"Detect Everywhere", "Skip Examined Film", "Cancel"};
    alert.suppressionCheckbox = "Remember my choice";
    s.alerts().present(alert, [weak, image, go](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        if (a.button != 0 && a.button != 1) {
            dlog("detectguard: " + image->name() + " hand work present -> canceled");
            return;
        }
        if (!a.accessoryChecked.empty() && a.accessoryChecked[0]) st->clearEraseVetoes(image);
        const bool skip = a.button == 1;
        if (a.suppressed) {
            st->detectSkipsExamined = skip;
            st->settings().write(hushKey, true);
        }
        dlog("detectguard: " + image->name() + " hand work present -> detecting, skip examined " +
             (skip ? "true" : "false") + (a.suppressed ? " (remembered)" : ""));
        go(skip);
    });
}

// Turns erased pixels (2) back to unmarked (0) in the full and display masks as one undoable step,
// and returns how many full-size pixels changed. With none it returns 0 before touching version,
// undo or redo.
std::int64_t DetectionFacet::clearEraseVetoes(const DocRef& image) {
    auto& s = self();
    if (!image->userMask) return 0;
    ImageDoc::MaskBytes full, display;
    auto& mask = *image->userMask;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == 2) {
            mask[i] = 0;
            full.emplace_back(static_cast<std::int64_t>(i), 2);
        }
    if (full.empty()) return 0;
    // Replaced, not added to: the list covers this clearing alone. detectFrame takes it, and its
    // pixels then don't count as examined when components are quieted.
    image->reopenedForDetect.clear();
    image->reopenedForDetect.reserve(full.size());
    for (const auto& [i, b] : full) image->reopenedForDetect.push_back(i);
    if (image->displayUser)
        for (std::size_t i = 0; i < image->displayUser->size(); ++i)
            if ((*image->displayUser)[i] == 2) {
                (*image->displayUser)[i] = 0;
                display.emplace_back(static_cast<std::int64_t>(i), 2);
            }
    image->maskVersion += 1;
    const auto cleared = static_cast<std::int64_t>(full.size());
    dlog("maskversion: " + image->name() + " " + std::to_string(image->maskVersion) + " (erases cleared for Detect, " +
         std::to_string(cleared) + " px)");
    // At 50 strokes the oldest goes first, so the stack holds 50 again after the push.
    if (image->undoStack.size() >= undoLimit) image->undoStack.erase(image->undoStack.begin());
    image->undoStack.push_back(ImageDoc::Undo::Stroke{0, std::move(full), std::move(display), std::nullopt});
    image->redoStack.clear();
    image->editsCommitted = false;
    s.persistMask(image);
    s.objectWillChange();
    return cleared;
}

// The done callback runs when the call is refused as busy, when setup fails, and when the landing
// ends; a batch counts on this to move on. It does not run once the app state is gone.
void DetectionFacet::detectAndWait(const DocRef& image, Priority priority, bool skipExamined, Done done) {
    auto& s = self();
    auto finish = [done] {
        if (done) done();
    };
    if (s.detecting.get()) {
        dlog("detectAndWait " + image->name() + ": busy-guard hit");
        return finish();
    }
    s.cancelSecondWave();
    std::string stopped;
    if (s.inpainting.get() && s.repairingDocID.get() == image->id) {
        const bool restore = s.repairIsRestore;
        dlog("detect: " + image->name() + " stops its running " + (restore ? "restore rebuild" : "repair") +
             "; a new detection would leave it out of date");
        s.cancelRepair();
        if (restore) image->pendingReheal = true;
        // A repair the user started ends here without their word: say so,
        // and what to do; a restore rebuild resumes by itself.
        stopped = restore ? " Its repair is rebuilt once the detection is done."
                          : " Its running repair was stopped; repair again once the detection is done.";
    }
    // Set before the detector is asked for, since that wait can let other main-thread work in and
    // a second call must meet the guard.
    s.detecting = true;
    const auto total = s.detectTotal.get();
    // detectDone counts finished frames, so with 2 done of 5 the text reads 3 of 5. A total below
    // 2 means there is no batch to number.
    if (total >= 2)
        s.statusMessage = "Detecting " + std::to_string(s.detectDone.get() + 1) + " of " + std::to_string(total) +
                          ": " + image->name() + "\u2026" + stopped;
    else
        s.statusMessage = "Detecting " + image->name() + "\u2026" + stopped;

    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Copied now and compared in detectFrame: a cancel during the wait has no work task of this
    // run to stop, and the changed count tells of it.
    const auto cancels = detectCancels_;
    ensureEngineAsync([weak, image, priority, skipExamined, finish, cancels](std::shared_ptr<DetectionEngine> engine,
                                                                    std::exception_ptr error) {
        auto st = weak.lock();
        if (!st) return;
        auto fail = [&](const std::exception_ptr& e) {
            st->detecting = false;
            const std::string what = errorText(e);
            dlog("detectAndWait " + image->name() + ": setup failed: " + what);
            st->statusMessage = what;
            finish();
        };
        if (!engine) return fail(error);
        const ScanImage* scan = nullptr;
        // The scan may have to be loaded here, and a throw must clear the detecting flag too, or
        // later runs would be refused.
        try {
            scan = &image->ensureScan();
        } catch (...) {
            return fail(std::current_exception());
        }
        st->busy->detect = st->batchFraction(0.0);
        st->detectFrame(image, std::move(engine), *scan, priority, skipExamined, false, finish, cancels);
    });
}

// Replies at once when the detector is loaded, otherwise later from the main loop, so callers must
// stand both. Requests made during a load share its outcome, an engine or an error.
void DetectionFacet::ensureEngineAsync(EngineReply reply) {
    auto& s = self();
    if (s.engine) return reply(s.engine, nullptr);
    engineWaiters_.push_back(std::move(reply));
    if (engineWaiters_.size() > 1) return;  // a load runs; share it
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto make = s.makeDefaultDetector;
    dispatch::async(Priority::utility, [weak, make] {
        std::shared_ptr<DetectionEngine> engine;
        std::exception_ptr error;
        try {
            engine = make();
            if (!engine) throw DustError::model();
        } catch (...) {
            error = std::current_exception();
        }
        mainloop::post([weak, engine, error] {
            auto st = weak.lock();
            if (!st) return;
            if (engine && !st->engine) st->engine = engine;
            // Taken out before the calls, because a reply may ask for the engine again and grow
            // the list being walked. The emptied list also lets the next request after a failure
            // start a new load.
            auto waiters = std::move(st->DetectionFacet::engineWaiters_);
            st->DetectionFacet::engineWaiters_.clear();
            for (auto& w : waiters) w(engine ? st->engine : nullptr, error);
        });
    });
}

void DetectionFacet::cancelDetection() {
    auto& s = self();
    // Stopped, not forgotten: their owners clear the handles as they end.
    s.detectQueueTask.stop();
    s.detectWorkTask.stop();
    for (auto& [id, task] : s.detectLaneWork) task.stop();
    // Reaches runs still waiting for the detector or the camera answer; they compare the count in
    // detectFrame and start with a stopped ticket.
    ++detectCancels_;
    s.statusMessage = "Canceling detection\u2026";
}

}  // namespace derodedo
