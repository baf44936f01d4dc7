// Save & Return: a repaired image written back over the file a host handed
// over (or, in Overwrite Mode, over its original), one image or a run over
// the selection, and the round trip's end once nothing is left to return.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "app/workflows/opening/Handoff.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "storage/EditsIndex.h"
#include "storage/RepairPatch.h"

#include <algorithm>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// Joins at most `upTo` names; the caller adds its own note on the rest, and SIZE_MAX means all of
// them.
std::string joined(const std::vector<std::string>& names, std::size_t upTo, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < upTo; ++i) out += (i ? sep : "") + names[i];
    return out;
}

}  // namespace

// Asks no question about replacing: callers confirm first. The order is to check the permission,
// get the repaired pixels, record the original in the index, write, and only then update the
// document. Each refusal or failure before the last step returns false with the document still
// unmarked as exported.
bool OpeningFacet::writeBack(const DocRef& doc) {
    auto& s = self();
    const std::string name = doc->name();
    if (ScanImage::isRaw(doc->url)) {
        // Answered at once unless the JPEG XL question is still open.
        std::optional<bool> written;
        writeRawCopy(doc, [&written](bool ok) { written = ok; });
        return written.value_or(false);
    }
    // A hand-off may be overwritten without further conditions; any other image needs Overwrite
    // Mode and must still exist at its path, so that a renamed file is refused instead of being
    // written anew under its old name.
    if (!doc->viaOpenEvent) {
        if (!s.overwriteMode.get()) {
            dlog("overwrite: refused " + name + "\u2014not a round-trip and Overwrite Mode is off");
            return false;
        }
        std::error_code ec;
        if (!fs::exists(doc->url, ec)) {
            dlog("overwrite: refused " + name + "\u2014it is not there any more (renamed or moved since it was opened)");
            s.statusMessage = "Nothing was saved\u2014" + name +
                              " was renamed or moved since it was opened. Open it from where it is now.";
            return false;
        }
    }
    // Without the repaired pixels there is nothing to write, and the original stays as it is.
    gfx::ImageRef repaired = doc->ensureCleaned();
    if (!repaired) {
        dlog("overwrite: refused " + name + "\u2014the repair could not be read back, so the original was left alone");
        return false;
    }
    const bool toneIdentity = doc->adjust.isIdentity();
    // Must come before the write, while the original is still in place: the size and pixel digest
    // recorded here are taken from the loaded scan. Skipped when a tone is baked in, since the
    // written file then differs from the scan by more than the repair.
    if (toneIdentity && doc->scan) {
        // A repair held only in memory is flushed first, because noteRepair below runs only for
        // one that is on disk.
        if (doc->hasRepair.get() && !doc->repairOnDisk) s.flushRepairToDisk(doc);
        std::optional<double> threshold;
        // Prefers the threshold the repair was made with over the document's present one, which
        // may have moved since. Without a detection no threshold is recorded.
        if (doc->hasDetection.get()) threshold = doc->repairThreshold ? *doc->repairThreshold : doc->threshold;
        EditsIndex::rememberBeforeOverwrite(doc->url, static_cast<std::int64_t>(doc->scan->width),
                                            static_cast<std::int64_t>(doc->scan->height), threshold,
                                            RepairPatch::pixelDigest(*doc->scan));
        if (doc->repairOnDisk) EditsIndex::noteRepair(doc->url, doc->repairThreshold);
    }
    dlog("overwrite: REPLACING " + name + " in place" + (doc->viaOpenEvent ? " (host round-trip)" : " (Overwrite Mode)"));
    ExportFacet::UserFileArgs args;
    args.sourceURL = doc->url;
    args.adjust = doc->adjust;
    args.grayProfile = doc->scan ? doc->scan->grayProfile() : nullptr;
    args.detectionModel = doc->hasDetection.get() ? doc->detectModel : std::nullopt;
    args.keepRaw = false;
    args.replace = true;
    // A failed write arrives as an exception. Returning here keeps the tone, the undo history and
    // the exported URL unchanged, so a hand-off still counts as not returned.
    try {
        ExportFacet::writeUserFile(repaired, doc->url, args);
    } catch (const std::exception& e) {
        dlog("overwrite: FAILED on " + name + "\u2014" + e.what());
        s.statusMessage = e.what();
        return false;
    }
    dlog("overwrite: replaced " + name);
    if (!toneIdentity) {
        // The tone is in the file now; undoing it would apply it twice.
        doc->adjust = AdjustmentState();
        // Only tone steps leave the two stacks; other steps can still be undone and redone.
        auto isTone = [](const ImageDoc::UndoEntry& e) { return std::holds_alternative<ImageDoc::Undo::Tone>(e); };
        std::erase_if(doc->undoStack, isTone);
        std::erase_if(doc->redoStack, isTone);
        s.scheduleAdjustedRefresh("SaveReturn", __LINE__);
    }
    doc->setCleanedURL(doc->url);
    // With an exported URL set, isStillToReturn turns false for a hand-off unless a newer repair
    // follows, which is what lets the round trip end.
    doc->setExportedURL(doc->url);
    handBack(doc->url);
    return true;
}

// Runs after a successful write-back. Only a record naming Photoshop has its sidecar removed; for
// Capture One there is just a log line.
void OpeningFacet::handBack(const fs::path& url) {
    // The hosts' scripting does not run here: the sidecar is consumed as
    // after any hand-back attempt, and the log says nobody was told.
    if (auto record = Handoff::readSidecar(url); record && record->app == "photoshop") {
        dlog("handoff: " + url.filename().string() + " written back; Photoshop was not told (no host here)");
        guarded::removeFileByName(Handoff::sidecarURL(url));
    }
    if (Handoff::host(url) == "captureone")
        dlog("handoff: " + url.filename().string() + " written back; Capture One was not told (no host here)");
}

// Chooses one of three roads: a running return blocks the command, two or more selected images
// start a return run (unless auto-clean is at work), and otherwise the current image is saved. A
// raw leaves early, as it is saved to a copy and needs no question about replacing its file.
void OpeningFacet::saveBackToOriginal() {
    auto& s = self();
    Usage::bump("export.saveback");
    if (s.returnBar.get()) {
        s.statusMessage = "Images are being returned\u2014wait for the bar, or cancel it.";
        return;
    }
    if (s.selectionInView().size() >= 2 && !s.autoCleaning.get()) {
        returnSelected();
        return;
    }
    DocRef doc = s.current();
    if (!doc) return;
    if (ScanImage::isRaw(doc->url)) {
        saveRawAndReturn(doc);
        return;
    }
    if (!doc->viaOpenEvent && !s.overwriteMode.get()) return;
    // Tested before the question, so the user is not asked to confirm a replacement that has no
    // repaired pixels behind it.
    if (!doc->ensureCleaned()) return;
    // Shared by the direct path and the alert's answer. It holds the document strongly, so the
    // image outlives a wait for the answer, but the state weakly.
    auto write = [weak = s.weak_from_this(), doc] {
        auto st = weak.lock();
        if (!st || !st->writeBack(doc)) return;
        const std::string name = doc->name();
        if (st->closeAfterSaveBack.get() && doc->viaOpenEvent && st->returnMayEndRoundTrip()) {
            // Looks at all open documents, not just this one: the round trip ends only when no
            // hand-off is left to return. With two handed over and one saved, the status names the
            // other instead.
            const bool left = std::any_of(st->docs->begin(), st->docs->end(),
                                          [&](const DocRef& d) { return st->isStillToReturn(*d); });
            if (!left)
                st->finishRoundTrip(name, false);
            else
                st->statusMessage = st->stillOpenStatus(name);
            return;
        }
        st->statusMessage = st->closeAfterSaveBack.get()
                                ? "Saved back to " + name + "\u2014your other work is open, so Derodedo stayed running."
                                : "Saved back to " + name + "\u2014kept open.";
    };
    // Two ways past the question: the user silenced it for the session, or already agreed to a
    // replacement in this round trip and this file has a Photoshop sidecar. The second lapses when
    // finishRoundTrip clears the flag.
    if (s.confirmedSaveBack || (s.replaceNamedThisRoundTrip && Handoff::hasPhotoshopSidecar(doc->url))) {
        write();
        return;
    }
    Alert alert;
    alert.message = "Replace " + doc->name() + "?";
    alert.informativeText =
        "The repaired image will be written over this file, so your editor picks it up. If your editor made it for "
        "Derodedo (Edit With, Edit In with a copy), your original isn't touched. If you used Open With or Edit "
        "Original, this is your original file.\n\nExport a copy instead to leave it as it is.";
    alert.buttons = {"Replace", "Cancel"};
    alert.suppressionCheckbox = "Don't ask again this session";
    s.alerts().present(alert, [weak = s.weak_from_this(), write](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        // Both flags are set only after "Replace", and before write(), because write() may end the
        // round trip and clear replaceNamedThisRoundTrip again.
        if (a.suppressed) st->confirmedSaveBack = true;
        st->replaceNamedThisRoundTrip = true;
        write();
    });
}

// Reduces the selection to hand-offs not yet sent back, so images already returned are not written
// twice and files opened otherwise are left out, even in Overwrite Mode.
void OpeningFacet::returnSelected() {
    auto& s = self();
    std::vector<DocRef> pending;
    for (const auto& d : s.batchTargets())
        if (isStillToReturn(*d)) pending.push_back(d);
    if (pending.empty()) {
        s.statusMessage = "Nothing selected is still to return.";
        return;
    }
    std::vector<std::string> confirm;
    // Collects only the files the user must be asked about. Raws are left out because their repair
    // goes to a copy, and so are files with a Photoshop sidecar once a replacement was agreed to.
    // All of `pending` is still returned, whatever this list holds.
    for (const auto& d : pending)
        if (!ScanImage::isRaw(d->url) && (!s.replaceNamedThisRoundTrip || !Handoff::hasPhotoshopSidecar(d->url)))
            confirm.push_back(d->name());
    auto run = [weak = s.weak_from_this(), pending] {
        if (auto st = weak.lock()) st->startReturnRun(pending);
    };
    if (s.confirmedSaveBack || s.autoCleaning.get() || confirm.empty()) {
        run();
        return;
    }
    Alert alert;
    alert.message = confirm.size() == 1 ? "Replace " + confirm.front() + "?"
                                        : "Replace " + std::to_string(confirm.size()) + " files?";
    std::string list = joined(confirm, 6, ", ");
    // Six names are shown at most: for nine files the text gives six and then ", and 3 more".
    if (confirm.size() >= 7) list += ", and " + std::to_string(confirm.size() - 6) + " more";
    alert.informativeText = "The repaired images will be written over these files, so your editor picks them up: " +
                            list +
                            ". If your editor made them for Derodedo (Edit With, Edit In with a copy), your originals "
                            "aren't touched. Files sent with Open With or Edit Original are the originals.\n\nExport "
                            "copies instead to leave them as they are.";
    alert.buttons = {"Replace", "Cancel"};
    alert.suppressionCheckbox = "Don't ask again this session";
    s.alerts().present(alert, [weak = s.weak_from_this(), run](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        if (a.suppressed) st->confirmedSaveBack = true;
        st->replaceNamedThisRoundTrip = true;
        run();
    });
}

// The progress of one run, held by shared_ptr because each step is a separate turn of the main
// loop. `at` is the next image to handle, and every image handled lands in exactly one of the two
// name lists.
struct OpeningFacet::ReturnRun {
    std::vector<DocRef> pending;
    std::size_t at = 0;
    std::vector<std::string> returned, notReturned;
    TaskHandle::Ticket ticket;
};

// `pending` must not be empty, as its first name goes straight into the progress text;
// returnSelected checks that.
void OpeningFacet::startReturnRun(const std::vector<DocRef>& pending) {
    auto& s = self();
    s.returnBar = true;
    s.batchTotal = static_cast<std::int64_t>(pending.size());
    s.batchDone = 0;
    s.batchProgress = pending.front()->name();
    auto run = std::make_shared<ReturnRun>();
    run->pending = pending;
    // The ticket ties this run to returnTask: cancelling the task is seen by the steps through it,
    // and a task that is not empty makes roundTripWriting true.
    run->ticket = s.returnTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::post([weak, run] {
        if (auto st = weak.lock()) st->returnStep(run);
    });
}

// Handles one image and posts the next step: select it, wait for its load, write it, record the
// result. The images are therefore written one after another, never two at once, and the window
// can respond between them.
void OpeningFacet::returnStep(std::shared_ptr<ReturnRun> run) {
    auto& s = self();
    if (run->at >= run->pending.size() || run->ticket.cancelled()) return returnFinish(*run);
    const DocRef doc = run->pending[run->at];
    s.batchDone = static_cast<std::int64_t>(run->at);
    s.batchProgress = doc->name();
    s.select(doc->id);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.whenLoadEnds([weak, run, doc] {
        auto st = weak.lock();
        if (!st) return;
        // Asked again because the user may have cancelled while the image was loading. A write
        // that has already begun is let finish, and the next step then stops the run.
        if (run->ticket.cancelled()) return st->returnFinish(*run);
        auto next = [weak, run, doc](bool ok) {
            (ok ? run->returned : run->notReturned).push_back(doc->name());
            // Advances before the next step is posted, which would otherwise handle the same image
            // again. Posting also keeps a long run from nesting one call inside another.
            ++run->at;
            mainloop::post([weak, run] {
                if (auto st2 = weak.lock()) st2->returnStep(run);
            });
        };
        // Only a loaded image with an up-to-date repair is written; one with no repair or a stale
        // one is passed over, and the run goes on.
        if (doc->scan && doc->hasRepair.get() && !doc->repairIsStale())
            st->writeBackAsync(doc, next);
        else
            next(false);
    });
}

// The outcomes are tried in order: cancelled, some not returned, everything returned and the round
// trip over, hand-offs still open, plain success. An image that was not returned therefore always
// keeps the round trip open.
void OpeningFacet::returnFinish(const ReturnRun& run) {
    auto& s = self();
    s.batchDone = static_cast<std::int64_t>(run.pending.size());
    // One image is given by name, any other number as a count, such as "3 images".
    const std::string summary =
        run.returned.size() == 1 ? run.returned.front() : std::to_string(run.returned.size()) + " images";
    // Counts hand-offs outside the selection too: with five handed over and three returned, this
    // is true and the round trip goes on.
    const bool left =
        std::any_of(s.docs->begin(), s.docs->end(), [&](const DocRef& d) { return isStillToReturn(*d); });
    if (run.ticket.cancelled()) {
        s.statusMessage = "Save & Return canceled: " + std::to_string(run.returned.size()) + " returned.";
    } else if (!run.notReturned.empty()) {
        s.statusMessage = "Saved " + summary + "\u2014no repair yet on " + joined(run.notReturned, SIZE_MAX, ", ") +
                          "; repair and Save & Return those.";
    } else if (s.closeAfterSaveBack.get() && returnMayEndRoundTrip() && !left) {
        // The bar and the task are cleared before the round trip ends, so roundTripWriting no
        // longer sees this run. The early return keeps the status line that finishRoundTrip sets.
        s.returnBar = false;
        s.returnTask.cancel();
        finishRoundTrip(summary, false);
        return;
    } else if (returnMayEndRoundTrip() && left) {
        s.statusMessage = stillOpenStatus(summary);
    } else {
        s.statusMessage = "Saved " + summary + ".";
    }
    s.returnBar = false;
    // Releases the task only after the ticket was read above, so an ordinary end is not reported
    // as a cancelled one.
    s.returnTask.cancel();
}

}  // namespace derodedo
