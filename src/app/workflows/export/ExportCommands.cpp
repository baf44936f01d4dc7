// The export commands and Overwrite Mode: collecting the images, the check
// of their saved repairs, the question about unrepaired ones, and writing
// repairs over the originals.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"

#include <algorithm>

namespace derodedo {

// Collects images for export, has their saved repairs settled by resolveLostRepairs, and passes
// the result to exportFrames, or writes repairs over the originals. Exporting a selection asks
// about unrepaired images first, while exporting repaired ones picks its images beforehand and
// asks nothing. Work continues in callbacks that hold the state weakly and stop if it is gone.
// Because a batch can begin during the check, batchRunning is tested both before it and after it.
// Overwriting several images is a batch of its own that takes them one by one.
void ExportRunFacet::exportSelection(bool forceDialog) {
    auto& s = self();
    s.forceExportDialog = forceDialog;
    std::vector<DocRef> images;
    const auto selected = s.selectionInView();
    // Two or more selected images are exported in the order of the visible list. With none or one
    // selected, the current image is taken instead.
    if (selected.size() >= 2) {
        // The tour's sample joins whatever roll is open; it is nobody's
        // picture to export with the rest (alone, it still exports). A file
        // found unreadable is left out, as every batch leaves it out, so
        // the question that follows counts only what can be written.
        for (const auto& d : s.visibleDocs())
            if (selected.contains(d->id) && !d->isSample && !d->loadFailed.get()) images.push_back(d);
    } else if (auto c = s.current()) {
        images.push_back(c);
    }
    if (images.empty() || s.batchRunning.get() || s.exportChecking) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::post([weak, images] {
        if (auto st = weak.lock()) st->exportChecked(images);
    });
}

void ExportRunFacet::exportChecked(const std::vector<DocRef>& images) {
    auto& s = self();
    dlog("exportdialog: Export clicked, " + std::to_string(images.size()) + " requested");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    resolveLostRepairs(images, [weak](std::optional<Checked> checked) {
        auto st = weak.lock();
        // No result ends the export here without a message.
        if (!st || !checked) return;
        if (st->batchRunning.get()) {
            st->statusMessage = "Export not started\u2014a batch began while saved repairs were being checked. "
                                "Export again when it finishes.";
            return;
        }
        if (checked->frames.empty()) {
            st->statusMessage = "Nothing left to export.";
            return;
        }
        std::vector<DocRef> repairedOnly;
        std::int64_t unrepaired = 0;
        for (const auto& f : checked->frames) {
            // An image whose id is in accepted counts as repaired even if it holds no repair, so
            // it raises no question and stays in the repaired-only list.
            if (f->holdsRepair() || checked->accepted.contains(f->id))
                repairedOnly.push_back(f);
            else
                ++unrepaired;
        }
        if (unrepaired == 0) return st->exportFrames(checked->frames, checked->accepted);
        const auto total = static_cast<std::int64_t>(checked->frames.size());
        const std::int64_t repaired = total - unrepaired;
        Alert alert;
        alert.style = Alert::Style::warning;
        const std::string all = "Export All " + std::to_string(total);
        if (total == 1) {
            alert.message = "This image has no repair.";
            alert.informativeText = "Export it as it is? Nothing will be cleaned up; the file is written with your "
                                    "tone and crop settings.";
            alert.buttons = {"Export As Is", "Cancel"};
        } else if (repaired == 0) {
            alert.message = "None of these " + std::to_string(total) + " images has a repair.";
            alert.informativeText = "Export them as they are?";
            alert.buttons = {all, "Cancel"};
        } else {
            // With 10 images of which 3 are unrepaired, this reads "3 of 10 images have no
            // repair." and the buttons offer all 10 or the 7 repaired.
            alert.message = std::to_string(unrepaired) + " of " + std::to_string(total) + " images have no repair.";
            alert.informativeText = "Export all " + std::to_string(total) + ", or only the " +
                                    std::to_string(repaired) +
                                    " that are repaired? Unrepaired images are written as they are.";
            alert.buttons = {all, "Export " + std::to_string(repaired) + " Repaired Only", "Cancel"};
        }
        // Answers come back as button positions, and position 1 is Cancel with two buttons but the
        // repaired-only export with three. A change to the button order must be matched in the
        // handler below.
        const bool offersOnly = alert.buttons.size() == 3;
        // The check's result is copied into the handler, since the answer may come after this
        // callback has returned.
        st->alerts().present(alert, [weak, checked = *checked, repairedOnly, offersOnly](const AlertAnswer& a) {
            auto st = weak.lock();
            if (!st) return;
            if (a.button == 0) return st->exportFrames(checked.frames, checked.accepted);
            if (a.button == 1 && offersOnly) return st->exportFrames(repairedOnly, checked.accepted);
        });
    });
}

void ExportRunFacet::exportRepaired(const std::set<std::string>& ids) {
    auto& s = self();
    std::vector<DocRef> images;
    for (const auto& d : s.docs.get()) {
        if (!ids.contains(d->id)) continue;
        // A document without a repair in hand still qualifies if it is marked pendingReheal and
        // has a detection or edits to work from. The check that follows settles which of them
        // stay.
        if (d->holdsRepair() || (d->pendingReheal && (d->hasDetection.get() || d->hasEdits))) images.push_back(d);
    }
    if (images.empty() || s.batchRunning.get() || s.exportChecking) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::post([weak, images] {
        auto st = weak.lock();
        if (!st) return;
        st->resolveLostRepairs(images, [weak](std::optional<Checked> checked) {
            auto st = weak.lock();
            if (!st || !checked) return;
            if (st->batchRunning.get()) {
                st->statusMessage = "Export not started\u2014a batch began while saved repairs were being checked. "
                                    "Export again when it finishes.";
                return;
            }
            st->exportFrames(checked->frames, checked->accepted);
        });
    });
}

void ExportRunFacet::exportAllRepaired() {
    std::set<std::string> ids;
    // batchTargets may include unrepaired images; exportRepaired drops them.
    for (const auto& d : self().batchTargets())
        if (!d->isSample) ids.insert(d->id);
    exportRepaired(ids);
}

// ---------------------------------------------------------------- Overwrite Mode

void ExportRunFacet::overwriteCurrent() {
    auto& s = self();
    DocRef doc = s.current();
    if (!s.overwriteMode.get() || !doc || s.batchRunning.get()) return;
    s.hydrateDimensionsIfNeeded(doc);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.ensureCleanedForExport(doc, [weak, doc](gfx::ImageRef picture) {
        auto st = weak.lock();
        if (!st) return;
        const std::string name = doc->name();
        // Without a picture nothing is written and the original stays as it is.
        if (!picture) {
            st->statusMessage = "Nothing repaired to write: " + name + ".";
            return;
        }
        st->writeBackThen(doc, [weak, doc, name](bool ok) {
            auto st2 = weak.lock();
            if (!st2) return;
            if (!ok) {
                st2->statusMessage = "Overwrite FAILED: " + name + ".";
                return;
            }
            Usage::bump("export.overwrite");
            // For a raw file the status names the exported file, or the document itself if no
            // exported path is known.
            if (ScanImage::isRaw(doc->url)) {
                const auto& exported = doc->exportedURL();
                st2->statusMessage = "Saved " + (exported ? exported->filename().string() : name) +
                                    "\u2014the original raw is untouched.";
            } else {
                st2->statusMessage = "Replaced " + name + " in place.";
            }
        });
    });
}

namespace {

// One overwrite batch, moved along by its own callbacks. Each pending callback holds a shared
// pointer to the run, which keeps it alive between images, so it must be created with make_shared.
// The state is held weakly and looked up again at every step.
struct Overwrite : std::enable_shared_from_this<Overwrite> {
    std::weak_ptr<AppState> state;
    TaskHandle::Ticket ticket;
    std::vector<DocRef> images;
    std::size_t i = 0;
    std::int64_t replaced = 0;
    std::vector<std::string> failed;

    void next() {
        auto st = state.lock();
        if (!st) return;
        // Cancelling is noticed only between images, so one already under way is finished and
        // counted.
        if (i >= images.size() || ticket.cancelled()) return end(*st);
        const DocRef doc = images[i];
        // The index equals the number of images dealt with: at i = 2 two are done and the third is
        // starting.
        st->batchDone = static_cast<std::int64_t>(i);
        st->batchProgress = doc->name();
        st->hydrateDimensionsIfNeeded(doc);
        st->ensureCleanedForExport(doc, [run = shared_from_this(), doc](gfx::ImageRef picture) {
            auto st = run->state.lock();
            if (!st) return;
            // Success and failure both move on to the next image, so one bad file does not end the
            // batch. The index must go up before next() is called, or the same image would be
            // taken again.
            auto after = [run, doc](bool ok) {
                if (ok)
                    ++run->replaced;
                else
                    run->failed.push_back(doc->name());
                ++run->i;
                run->next();
            };
            // An image with no picture to write is counted as failed.
            if (picture)
                st->writeBackThen(doc, after);
            else
                after(false);
        });
    }
    // Reached when the list runs out or the batch is cancelled; the message then counts only what
    // was replaced up to that point.
    void end(AppState& s) {
        s.batchRunning = false;
        if (replaced > 0) Usage::bump("export.overwrite", replaced);
        if (!failed.empty()) {
            std::string names;
            // At most three names are listed. With five failures the message gives the count 5,
            // three names and an ellipsis.
            for (std::size_t k = 0; k < failed.size() && k < 3; ++k) names += (k ? ", " : "") + failed[k];
            s.statusMessage = "Replaced " + std::to_string(replaced) + "; FAILED on " + std::to_string(failed.size()) +
                              ": " + names + (failed.size() >= 4 ? "\u2026" : "");
        } else {
            s.statusMessage = replaced == 1 ? std::string("Replaced 1 file in place.")
                                            : "Replaced " + std::to_string(replaced) + " files in place.";
        }
    }
};

}  // namespace

void ExportRunFacet::overwriteInPlace(const std::vector<DocRef>& images) {
    auto& s = self();
    // Set before the first image is posted, so the export commands refuse to start from this
    // moment. An empty list goes straight to end(), which clears it again.
    s.batchRunning = true;
    s.batchDone = 0;
    s.batchTotal = static_cast<std::int64_t>(images.size());
    auto run = std::make_shared<Overwrite>();
    run->state = s.weak_from_this();
    run->images = images;
    // The ticket ties the run to batchTask, and next() looks at it before each image.
    run->ticket = s.batchTask.start();
    mainloop::post([run] { run->next(); });
}

}  // namespace derodedo
