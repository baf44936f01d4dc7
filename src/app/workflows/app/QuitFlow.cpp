// The answer to every request to quit: heals and repairs held only in memory
// are finished first, the session browser is closed and the question asked
// again, the user is asked before running work is stopped and before
// unexported repairs or unsent corrections are dropped.
//
// A request answers now, cancel, or later; a later answer is given exactly
// once through replyToTerminate(). Alerts may answer at once (a script) or
// after the event loop has turned (a window-modal box): either way the
// first answer decides and the request that asked reads as later.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

#include <memory>

namespace derodedo {

namespace {

bool healsInFlight(const AppState& s) { return !s.liveHealing->empty() || !s.queuedHeals.empty(); }

bool memoryOnly(const ImageDoc& d) {
    return d.hasRepair.get() && !d.repairOnDisk && !d.cleanedURL() && d.cleanedImage && d.width > 0;
}

enum class Running { none, rawSave, repair, batch };

Running runningWork(const AppState& s) {
    if (s.rawSaveRunning) return Running::rawSave;
    if (s.inpainting.get()) return Running::repair;
    if (s.batchRunning.get() || s.autoCleaning.get()) return Running::batch;
    return Running::none;
}

const char* word(Running r) {
    switch (r) {
        case Running::rawSave: return "raw save";
        case Running::repair: return "repair";
        default: return "batch";
    }
}

using Reply = WriteBackFacet::QuitReply;

}  // namespace

bool WriteBackFacet::workStillRunning() const {
    const auto& s = self();
    return s.rawSaveRunning || s.inpainting.get() || s.batchRunning.get() || s.autoCleaning.get();
}

void WriteBackFacet::stopRunningWork() {
    auto& s = self();
    stoppedWork_ = true;
    if (s.inpainting.get()) s.cancelRepair();
    if (s.batchRunning.get() || s.rawSaveRunning) s.cancelBatch();
    if (s.autoCleaning.get()) s.cancelAutoClean();
}

WriteBackFacet::QuitReply WriteBackFacet::ask(const Alert& alert, std::function<QuitReply(const AlertAnswer&)> decide) {
    auto& s = self();
    // A script answers inside present(); a box answers later, and its reply
    // then goes to the platform from here.
    auto sync = std::make_shared<std::optional<Reply>>();
    auto inside = std::make_shared<bool>(true);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, sync, inside, decide = std::move(decide)](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        const Reply r = decide(a);
        if (*inside) {
            *sync = r;
            return;
        }
        if (r != Reply::later) st->replyToTerminate(r == Reply::now);
    });
    *inside = false;
    return sync->value_or(Reply::later);
}

WriteBackFacet::QuitReply WriteBackFacet::handleQuitRequest(bool afterRepairFlush) {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // 1. Heals still running and repairs only in memory are finished first.
    if (!afterRepairFlush) {
        const bool heals = healsInFlight(s);
        bool inMemory = false;
        for (const auto& d : s.docs.get()) inMemory = inMemory || memoryOnly(*d);
        if (heals || inMemory) {
            dlog(std::string("quit: ") + (heals ? "heals in flight, " : "") +
                 "repairs in memory only\u2014finishing before replying");
            mainloop::post([weak] { healWait(weak, 0); });
            return Reply::later;
        }
    }
    // 2. What the store could not take is tried once more, and the manifest
    // is on disk before anything is asked.
    rewriteUnsaved(true);
    flushSessionSave();
    // 3. The session browser closes, and the question comes again.
    if (s.showSessionPicker.get()) {
        dlog("quit: dismissing session browser, deferring reply");
        s.showSessionPicker = false;
        if (quitAsks_) {
            mainloop::postAfter(0.35, [weak] {
                auto st = weak.lock();
                if (!st) return;
                const Reply reply = st->handleQuitRequest(false);
                dlog("quit: post-dismiss re-run replied " + std::to_string(static_cast<int>(reply)));
                if (reply != Reply::later) st->replyToTerminate(reply == Reply::now);
            });
            return Reply::later;
        }
    }
    // Without anyone to ask, running work is stopped and quitting goes on.
    if (!quitAsks_) {
        const Running r = runningWork(s);
        if (r != Running::none) {
            dlog(std::string("quit: no one to ask\u2014stopping the running ") + word(r));
            stopRunningWork();
        }
        return Reply::now;
    }
    // 4. Running work: asked before it is stopped.
    const Running r = runningWork(s);
    if (r != Running::none) {
        Alert alert;
        alert.style = Alert::Style::warning;
        if (r == Running::rawSave) {
            alert.message = "Derodedo is still saving a raw copy.";
            alert.informativeText = "Quitting now cancels the save, and the copy won't include the repair.";
            alert.buttons = {"Keep Saving", "Quit Anyway"};
        } else if (r == Running::repair) {
            std::string name = "an image";
            if (const auto& id = s.repairingDocID.get())
                for (const auto& d : s.docs.get())
                    if (d->id == *id) {
                        name = d->name();
                        break;
                    }
            alert.message = "Derodedo is still repairing " + name + ".";
            alert.informativeText = "Quitting now cancels the repair. The image keeps the repair it had before.";
            alert.buttons = {"Keep Repairing", "Quit Anyway"};
        } else {
            alert.message = "A batch is still running.";
            alert.informativeText = "Quitting now stops it. Images it hasn't reached are left as they were.";
            alert.buttons = {"Keep Running", "Quit Anyway"};
        }
        return ask(alert, [weak, r](const AlertAnswer& a) -> Reply {
            auto st = weak.lock();
            if (!st) return Reply::cancel;
            if (a.button != 1) {
                dlog(std::string("quit: canceled\u2014") + word(r) + " still running");
                return Reply::cancel;
            }
            dlog(std::string("quit: user quit during a running ") + word(r));
            // The alert says quitting cancels the work: it is stopped here,
            // and the end waits for its workers.
            st->stopRunningWork();
            st->flushSessionSave();
            return st->unfinishedWorkQuestion();
        });
    }
    return unfinishedWorkQuestion();
}

WriteBackFacet::QuitReply WriteBackFacet::unfinishedWorkQuestion() {
    auto& s = self();
    // 5. Unexported repairs and unsent corrections.
    std::vector<DocRef> unexported, uncommitted;
    for (const auto& d : s.docs.get()) {
        if (d->hasUnexportedRepair()) unexported.push_back(d);
        if (s.contributeTrainingData.get() && d->hasEdits && !d->editsCommitted && !d->isSample)
            uncommitted.push_back(d);
    }
    const std::vector<DocRef> unsaved = docsWithUnsavedWork();
    if (unexported.empty() && uncommitted.empty() && unsaved.empty()) return Reply::now;
    std::vector<std::string> lines;
    // Work the store would not take is named first: quitting loses it.
    for (const auto& d : unsaved) {
        std::string pieces, why;
        for (const auto& [what, reason] : d->unsaved.get()) {
            pieces += (pieces.empty() ? "" : ", ") + what;
            why = reason;
        }
        lines.push_back("\u2022 " + d->name() + ": its " + pieces + " could not be saved (" + why +
                        ")\u2014quitting loses it. Free some disk space, then quit again.");
    }
    if (unexported.size() == 1)
        lines.push_back("\u2022 1 applied repair not exported\u2014quitting discards the repaired image (your original "
                        "file is untouched).");
    else if (!unexported.empty())
        lines.push_back("\u2022 " + std::to_string(unexported.size()) +
                        " applied repairs not exported\u2014quitting discards the repaired images (your original files "
                        "are untouched).");
    if (uncommitted.size() == 1)
        lines.push_back("\u2022 1 corrected image not yet sent for training.");
    else if (!uncommitted.empty())
        lines.push_back("\u2022 " + std::to_string(uncommitted.size()) + " corrected images not yet sent for training.");
    if (uncommitted.empty() && s.contributeTrainingData.get()) {
        for (const auto& d : unexported)
            if (d->hasEdits && d->editsCommitted) {
                lines.push_back("\nYour corrections were already submitted for training\u2014this only affects saving "
                                "the repaired image.");
                break;
            }
    }
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = "Quit with unfinished work?";
    for (std::size_t i = 0; i < lines.size(); ++i) alert.informativeText += (i ? "\n" : "") + lines[i];
    const bool commit = !uncommitted.empty();
    if (commit) alert.buttons.push_back("Commit for Training & Quit");
    alert.buttons.push_back("Quit Anyway");
    alert.buttons.push_back("Cancel");
    std::set<std::string> ids;
    for (const auto& d : uncommitted) ids.insert(d->id);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    return ask(alert, [weak, commit, ids](const AlertAnswer& a) -> Reply {
        auto st = weak.lock();
        if (!st) return Reply::cancel;
        if (commit && a.button == 0) {
            st->contributeSelected(ids, [weak] {
                if (auto s2 = weak.lock()) s2->replyToTerminate(true);
            });
            return Reply::later;
        }
        if (a.button == (commit ? 1 : 0)) return Reply::now;
        return Reply::cancel;
    });
}

WriteBackFacet::QuitReply WriteBackFacet::requestQuit(bool interactive) {
    if (quitting_) {
        dlog("quit: a request came while a reply is pending\u2014ignored");
        return QuitReply::later;
    }
    quitting_ = true;
    quitAsks_ = interactive;
    const QuitReply reply = handleQuitRequest(false);
    if (reply != QuitReply::later) replyToTerminate(reply == QuitReply::now);
    return reply;
}

void WriteBackFacet::replyToTerminate(bool terminate) {
    if (!quitting_ || ending_) {
        dlog("quit: a reply came with none pending\u2014ignored");
        return;
    }
    if (!terminate) {
        quitting_ = false;
        quitAsks_ = true;
        return;
    }
    ending_ = true;
    waitForWritesThenQuit(mainloop::now());
}

}  // namespace derodedo
