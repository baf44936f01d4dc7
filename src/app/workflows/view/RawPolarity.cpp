// Showing a raw scan as a negative or a positive. Marks and repairs were
// made on the other picture, so a flip starts the Vade work over; the
// choice is kept beside the raw view in the store.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/AtomicFile.h"
#include "platform/DebugLog.h"
#include "platform/GuardedDelete.h"
#include "rawdng/DNGRepair.h"
#include "storage/EditsIndex.h"
#include "storage/FileOps.h"
#include "storage/SessionStore.h"

#include <cerrno>
#include <cstring>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// True when the store holds a file of this kind for the key; the contents are not read.
bool stored(const std::string& key, const char* suffix) {
    return storefs::exists(SessionStore::payloadURL(key, suffix));
}

}  // namespace

bool ViewFacet::currentShowsPositive() const {
    auto doc = self().current();
    if (!doc) return false;
    // Tests whether a value is present, not whether it is true: a stored "negative" is an answer
    // too. Only a document without one asks DNGRepair.
    if (doc->rawPositive.get()) return *doc->rawPositive.get();
    return DNGRepair::showsPositive(doc->url);
}

// Works on the selection, or on the open image. It gathers the images that would really change,
// asks first if work would be lost, then saves each choice and starts those images over. On the
// paths where the choice is refused, cancelled or not fully saved, rawPolarityTick is bumped
// although some or all images keep their old polarity.
void ViewFacet::setRawPolarity(Polarity p) {
    auto& s = self();
    std::set<std::string> ids = selectionOrCurrent();
    if (s.detecting.get() || s.inpainting.get() || s.batchRunning.get() || s.loadingImage.get()) {
        s.statusMessage = "Finish or cancel the running operation first";
        bump(s.rawPolarityTick);
        return;
    }
    const bool want = p == Polarity::positive;
    std::vector<DocRef> targets;
    for (const auto& d : s.docs.get()) {
        // Files that are not raw, and images already shown the wanted way, are left out and so
        // keep their marks and repairs. Of five selected, with two JPEGs and one already positive,
        // "positive" leaves two targets.
        if (!ids.contains(d->id) || !ScanImage::isRaw(d->url)) continue;
        const bool shown = d->rawPositive.get() ? *d->rawPositive.get() : DNGRepair::showsPositive(d->url);
        if (shown != want) targets.push_back(d);
    }
    if (targets.empty()) return;
    const std::size_t n = targets.size();
    bool pending = false, work = false;
    for (const auto& d : targets) {
        pending = pending || s.correctionIsPending(d->url);
        work = work || d->hasEdits || d->hasRepair.get() || DNGRepair::hasPriorWork(d->url);
    }
    const std::string name = targets.front()->name();
    const std::string raw = want ? "positive" : "negative";
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Everything is captured by value because this may run only once the alert is answered, long
    // after this method has returned. The weak pointer lets the state go away meanwhile.
    auto apply = [weak, targets, want, raw, n, name] {
        auto st = weak.lock();
        if (!st) return;
        std::vector<DocRef> saved;
        for (const auto& d : targets) {
            // The file is written before the document changes, so a failed save leaves that image
            // on its old polarity in memory as well. The loop then goes on with the others.
            if (!atomicfile::write(DNGRepair::polarityFile(d->url), raw)) {
                dlog("dng: " + d->name() + ": the choice could not be saved: " + std::strerror(errno));
                continue;
            }
            d->rawPositive = want;
            saved.push_back(d);
            dlog("dng: " + d->name() + " set by hand to " + raw);
        }
        if (saved.size() == n) {
            Usage::bump("raw.polarity", static_cast<std::int64_t>(n));
            st->startVadeOver(targets);
            st->statusMessage = n == 1 ? name + (want ? " shows as a positive." : " shows as a negative.")
                                       : std::to_string(n) + (want ? " images show as positives." : " images show as negatives.");
            return;
        }
        // Images that did save have flipped, so their work must start over even when others
        // failed. If three of five saved, those three restart and the alert speaks of 2 of 5.
        if (!saved.empty()) st->startVadeOver(saved);
        Alert failed;
        failed.message = n == 1 ? "Could not save that choice for " + name + ". It was not changed."
                                : "Could not save that choice for " + grouped(static_cast<std::int64_t>(n - saved.size())) +
                                      " of " + grouped(static_cast<std::int64_t>(n)) + " images. Those images were not changed.";
        failed.buttons = {"OK"};
        st->alerts().present(failed, [](const AlertAnswer&) {});
        bump(st->rawPolarityTick);
    };
    // With nothing to lose and no correction to withdraw, the flip needs no question.
    if (!work && !pending) return apply();
    Alert alert;
    alert.message = n == 1 ? "Show " + name + (want ? " as a positive?" : " as a negative?")
                           : "Show " + grouped(static_cast<std::int64_t>(n)) + (want ? " images as positives?" : " images as negatives?");
    alert.informativeText =
        std::string("The detection, your brush edits, the repair, and its touch-ups go, because they were made on the "
                    "other picture. Sensitivity returns to its default. Tone, crop, straighten, and rotation stay. This "
                    "cannot be undone.\n\n") +
        (n == 1 ? "The file itself is not touched, and anything you have already exported is safe."
                : "The files themselves are not touched, and anything you have already exported is safe.");
    if (pending)
        alert.informativeText +=
            "\n\nCorrections saved for training from this work will be withdrawn too. Anything already uploaded cannot "
            "be recalled.";
    alert.buttons = {want ? "Show as Positive" : "Show as Negative", "Cancel"};
    s.alerts().present(alert, [weak, apply](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st) return;
        // Button 0 is the "Show as" button, so the order of the buttons above must not change
        // without this test.
        if (a.button == 0) return apply();
        bump(st->rawPolarityTick);
    });
}

// Prepares a raw file's stored work for a render supplied by the host. Nothing happens unless the
// file is raw and hostRenderLookup finds something. Heals keep the whole stored state; otherwise
// results made on the earlier view are dropped, while brush work is kept.
ViewFacet::HostRenderFreshen ViewFacet::freshenForHostRender(const fs::path& url) {
    if (!ScanImage::isRaw(url)) return HostRenderFreshen::none;
    if (!DNGRepair::hostRenderLookup(url)) return HostRenderFreshen::none;
    const std::string key = SessionStore::key(url);
    const std::string file = url.filename().string();
    // This test must come before any deletion: with either payload present the method returns with
    // the store untouched.
    if (stored(key, "ledger") || stored(key, "leveled")) {
        dlog("handoff: " + file + " has heals; keeps its view and marks");
        return HostRenderFreshen::keptHandWork;
    }
    // The names are collected before the deletions, since the log lines below report them, for
    // example "prob, rawview". With none of the three stored there is nothing to drop.
    std::string found;
    for (const char* ext : {"prob", "repair", "rawview"})
        if (stored(key, ext)) found += (found.empty() ? "" : ", ") + std::string(ext);
    if (found.empty()) return HostRenderFreshen::none;
    SessionStore::deleteDetectionPayloads(key);
    guarded::removeStoreFile(DNGRepair::viewFile(url));
    guarded::removeStoreFile(SessionStore::payloadURL(key, "renderview"));
    // A stored mask means brush work, so the index entry is reset for the new pixels instead of
    // being dropped. Both branches report startedOver.
    if (stored(key, "mask")) {
        EditsIndex::resetForNewPixels(url, std::nullopt);
        dlog("handoff: " + file + " takes the host's render, brush work kept (dropped " + found + ")");
    } else {
        EditsIndex::drop(key);
        dlog("handoff: " + file + " starts over on the host's render (dropped " + found + ")");
    }
    return HostRenderFreshen::startedOver;
}

}  // namespace derodedo
