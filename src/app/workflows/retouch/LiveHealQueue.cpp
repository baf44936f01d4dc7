// The intake of committed strokes, the per-image queue and its drain, the
// end and the stop of heals, the progress figures and the freshness chain
// that says whether the repaired picture still matches the marks.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "storage/RepairPatch.h"

#include <cmath>

namespace derodedo {

namespace {

// A null result means the image is no longer open; callers then have no queue to drain.
DocRef openDoc(const AppState& s, const std::string& id) {
    for (const auto& d : s.docs.get())
        if (d->id == id) return d;
    return nullptr;
}

std::string orNil(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "nil"; }

}  // namespace

// Being listed in `liveHealing` is the test for a running heal, here and in the drain, so one
// image never gets a second heal from this intake while the first is listed.
void LiveHealFacet::maybeLiveHeal(const DocRef& doc, const Changes& changed, std::uint8_t value, bool smart,
                                  bool redraw, const std::unordered_set<std::int64_t>& reopened,
                                  std::optional<StrokeFingerprint> strokeFP, std::optional<LiveHeal::LoopClip> clip) {
    auto& s = self();
    MainPhase::enter("live heal");
    if (!doc || (value != 1 && value != 2)) return;
    // An erase on an image without a repair has no repaired pixels to take back, so it is ignored
    // unless it is a smart stroke.
    if (!(doc->hasRepair.get() || smart || value == 1)) return;
    const bool healRuns = s.liveHealing->contains(doc->id);
    // A stroke made while a Repair runs waits for the Repair's finish like
    // one made while a heal runs: dropping it left its marks unhealed with
    // nothing to say so.
    if (healRuns || s.inpainting.get()) {
        // The identity is fixed now, while this stroke is still the newest undo entry; by the time
        // the batch is drained, later strokes may lie above it.
        auto fp = strokeFP ? strokeFP : lastStrokeIdentity(*doc);
        s.queuedHeals[doc->id].push_back(QueuedStroke{changed, value, smart, fp, std::move(clip)});
        publishHealQueue(doc);
        // A stroke waiting only for a Repair makes no freshness promise, so it returns before the
        // chain is looked at.
        if (!healRuns) {
            dlog("healqueue: " + std::to_string(changed.size()) + " px queued until the repair finishes");
            return;
        }
        // Extends the promise link by link. With the repair at version 7, a stroke making mask
        // version 8 promises through 8, and the next one, making 9, is covered by that and
        // promises through 9.
        if (chainCovers(*doc, doc->maskVersion))
            doc->liveFreshThrough = std::max(doc->liveFreshThrough.value_or(-1), doc->maskVersion);
        dlog("healqueue: " + std::to_string(changed.size()) + " px queued behind the running heal (chain through " +
             orNil(doc->liveFreshThrough) + ")");
        return;
    }
    // If the scan cannot be loaded, no heal starts and the image stays out of `liveHealing`, which
    // is how the drain notices and moves on.
    try {
        doc->ensureScan();
    } catch (...) {
        return;
    }
    startHeal(doc, changed, value, smart, redraw, reopened, strokeFP, std::move(clip));
}

// Takes batches oldest first until one starts a heal, the queue is empty, or a heal or Repair
// blocks it. Calling it at any other time does no harm: it returns without touching the queue.
void LiveHealFacet::drainHealQueue(const DocRef& doc) {
    auto& s = self();
    if (!doc) return;
    while (true) {
        if (s.liveHealing->contains(doc->id) || s.inpainting.get()) return;
        // Looked up again on each round, because the entry may have been erased in the round
        // before.
        auto q = s.queuedHeals.find(doc->id);
        if (q == s.queuedHeals.end() || q->second.empty()) {
            if (q != s.queuedHeals.end()) s.queuedHeals.erase(q);
            return;
        }
        // The batch leaves the queue before it goes back through the intake, so it cannot be taken
        // twice.
        QueuedStroke batch = std::move(q->second.front());
        q->second.erase(q->second.begin());
        // Read before the erase below, which makes `q` invalid.
        const std::size_t more = q->second.size();
        if (q->second.empty()) s.queuedHeals.erase(q);
        publishHealQueue(doc);

        Changes kept;
        kept.reserve(batch.changed.size());
        // Drops pixels that changed while the batch waited: a marking batch keeps those still at
        // 1, an erasing batch those not at 1. If 3 of 10 marked pixels were undone, 7 are healed.
        // Without a mask nothing counts as marked, so a marking batch empties and an erasing one
        // stays whole.
        const auto& user = doc->userMask;
        for (const auto& c : batch.changed) {
            const bool inside = user && c.first >= 0 && static_cast<std::size_t>(c.first) < user->size();
            const bool marked = inside && (*user)[static_cast<std::size_t>(c.first)] == 1;
            if (batch.value == 1 ? marked : !marked) kept.push_back(c);
        }
        if (kept.empty()) {
            dlog("healqueue: " + std::to_string(batch.changed.size()) +
                 " px batch dropped\u2014its marks were undone while it waited (" + std::to_string(more) +
                 " more waiting)");
            continue;
        }
        dlog("healqueue: healing " + std::to_string(kept.size()) + " px that arrived during the last heal (" +
             std::to_string(more) + " more waiting)");
        // Nothing blocks the image at this point, so the intake either starts the heal or turns
        // the batch away; it does not queue it again.
        maybeLiveHeal(doc, kept, batch.value, batch.smart, false, {}, batch.fp, std::move(batch.clip));
        // A batch the intake turned away (its image lost its repair, its scan
        // cannot be read) must not hold up the ones behind it.
        if (s.liveHealing->contains(doc->id) || s.inpainting.get()) return;
        dlog("healqueue: batch turned away at its turn\u2014trying the next");
    }
}

void LiveHealFacet::drainAllHealQueues() {
    auto& s = self();
    // The images are gathered first, so the list of open documents is not being walked while heals
    // start.
    std::vector<DocRef> waiting;
    for (const auto& d : s.docs.get())
        if (s.queuedHeals.contains(d->id)) waiting.push_back(d);
    for (const auto& d : waiting) drainHealQueue(d);
}

// The heal's task, cancel flag and fingerprint are cleared before the drain, because the next heal
// works under the same image id and must not find or lose entries to this one.
void LiveHealFacet::finishLiveHeal(const std::string& id) {
    auto& s = self();
    s.liveHealing.modify([&](auto& ids) { ids.erase(id); });
    s.liveHealTasks.erase(id);
    s.liveHealCancels.erase(id);
    s.liveHealFP.erase(id);
    if (auto d = openDoc(s, id)) drainHealQueue(d);
}

// Acts in order: undo the loops that have no heal yet, drop the queue, withdraw the promise, then
// signal the running heal. The image stays in `liveHealing` until that heal ends through
// `adoptHeal` or `finishLiveHeal`.
void LiveHealFacet::cancelLiveHeals() {
    auto& s = self();
    auto doc = s.current();
    if (!doc) return;
    const auto q = s.queuedHeals.find(doc->id);
    const std::size_t waiting = q == s.queuedHeals.end() ? 0 : q->second.size();
    const bool running = s.liveHealing->contains(doc->id);
    std::size_t undone = 0;
    // At most one undo for each stopped heal: two waiting and one running allow three. It ends
    // early at a step that is not a stroke or that already carries its healed pixels.
    for (std::size_t i = 0; i < waiting + (running ? 1 : 0); ++i) {
        if (doc->undoStack.empty()) break;
        const auto* stroke = std::get_if<ImageDoc::Undo::Stroke>(&doc->undoStack.back());
        if (!stroke || stroke->heal) break;
        const std::size_t before = doc->undoStack.size();
        s.undoStroke(true);
        ++undone;
        // An undo that was refused would be asked again for nothing.
        if (doc->undoStack.size() >= before) break;
    }
    s.queuedHeals.erase(doc->id);
    publishHealQueue(doc);
    // The stopped heals will not carry the repair forward: a promise left
    // standing would call a picture current that lacks their strokes.
    if (running || waiting > 0) doc->liveFreshThrough = std::nullopt;
    if (running) {
        // The flag and the task cancel ask the work to stop; the raised epoch covers a result
        // already on its way, which `adoptHeal` then drops.
        if (auto c = s.liveHealCancels.find(doc->id); c != s.liveHealCancels.end() && c->second) c->second->set();
        if (auto t = s.liveHealTasks.find(doc->id); t != s.liveHealTasks.end()) t->second.cancel();
        doc->repairEpoch += 1;
    }
    dlog("healcancel: " + std::to_string(waiting) + " waiting dropped, running heal " +
         (running ? "stopped" : "none") + ", " + std::to_string(undone) + " unfinished loop(s) undone");
    s.statusMessage = undone > 0 ? "Healing stopped\u2014unfinished loops removed: " + std::to_string(undone) + "."
                                 : std::string("Healing stopped.");
}

// Both figures describe the image on screen, whatever other images are healing; with none open,
// both are 0.
void LiveHealFacet::publishHealing() {
    auto& s = self();
    const auto& id = s.currentID.get();
    s.busy->healing = id && s.liveHealing->contains(*id) ? 1 : 0;
    int waiting = 0;
    if (id)
        if (auto q = s.queuedHeals.find(*id); q != s.queuedHeals.end()) waiting = static_cast<int>(q->second.size());
    s.busy->healWaiting = waiting;
}

void LiveHealFacet::publishHealQueue(const DocRef& doc) {
    auto& s = self();
    // A change in another image's queue must not overwrite the figure shown for the current one.
    if (!doc || s.currentID.get() != doc->id) return;
    auto q = s.queuedHeals.find(doc->id);
    s.busy->healWaiting = q == s.queuedHeals.end() ? 0 : static_cast<int>(q->second.size());
}

bool LiveHealFacet::chainCovers(const ImageDoc& doc, std::int64_t target) const {
    // On a detected image the marks depend on the threshold, so a repair made at another
    // threshold, or at an unknown one, cannot be carried forward.
    if (doc.repairVersion && doc.hasDetection.get()) {
        if (!doc.repairThreshold) return false;
        if (std::abs(*doc.repairThreshold - doc.threshold) > ImageDoc::thresholdEpsilon) return false;
    }
    // With no repair to carry forward, a heal makes the picture current only
    // when the strokes are all there is to repair: on a detected image the
    // detection's marks are still to be repaired, and a picture that holds
    // only hand heals is out of date until Repair has run.
    if (!doc.repairVersion) return !doc.hasDetection.get();
    // With the repair at version 7, targets 7 and 8 continue it directly; target 9 needs a promise
    // that reaches at least 8.
    if (target == *doc.repairVersion || target == *doc.repairVersion + 1) return true;
    return doc.liveFreshThrough.value_or(-1) >= target - 1;
}

// A stale picture still counts as current if the promise reaches the present mask version, but a
// moved threshold rules that out, since queued heals do not redo the detection's marks.
bool LiveHealFacet::repairCurrentOrPromised(const ImageDoc& doc) const {
    if (!doc.hasRepair.get()) return false;
    if (!doc.repairIsStale()) return true;
    if (doc.repairThreshold && std::abs(*doc.repairThreshold - doc.threshold) > ImageDoc::thresholdEpsilon)
        return false;
    return doc.liveFreshThrough.value_or(-1) >= doc.maskVersion;
}

std::optional<StrokeFingerprint> LiveHealFacet::lastStrokeIdentity(const ImageDoc& doc) {
    // Other kinds of undo steps are passed over, so the result may lie below the top of the stack.
    // An empty stroke gives (0, -1), the form `adoptHeal` compares with.
    for (auto it = doc.undoStack.rbegin(); it != doc.undoStack.rend(); ++it)
        if (const auto* st = std::get_if<ImageDoc::Undo::Stroke>(&*it))
            return StrokeFingerprint{static_cast<std::int64_t>(st->full.size()),
                                     st->full.empty() ? -1 : st->full.front().first};
    return std::nullopt;
}

void LiveHealFacet::forgetHealsOutside(const std::set<std::string>& open) {
    auto& s = self();
    std::erase_if(s.queuedHeals, [&](const auto& e) { return !open.contains(e.first); });
    // The flags are set and the tasks cancelled before their entries are erased below; afterwards
    // there would be no handle left to stop them by.
    for (auto& [id, cancel] : s.liveHealCancels)
        if (!open.contains(id) && cancel) cancel->set();
    for (auto& [id, task] : s.liveHealTasks)
        if (!open.contains(id)) task.cancel();
    std::erase_if(s.liveHealCancels, [&](const auto& e) { return !open.contains(e.first); });
    std::erase_if(s.liveHealTasks, [&](const auto& e) { return !open.contains(e.first); });
    std::erase_if(s.liveHealFP, [&](const auto& e) { return !open.contains(e.first); });
    if (!frames_.id.empty() && !open.contains(frames_.id)) releaseHealFrames();
    bool closedHealing = false;
    for (const auto& id : s.liveHealing.get())
        if (!open.contains(id)) closedHealing = true;
    // The set is modified only when a closed image is really in it.
    if (closedHealing) s.liveHealing.modify([&](auto& ids) { std::erase_if(ids, [&](const auto& id) {
        return !open.contains(id);
    }); });
}

void LiveHealFacet::releaseHealFrames() { frames_ = {}; }

std::string LiveHealFacet::withRestoreNotice(const DocRef& doc, const std::string& text) {
    auto& s = self();
    // A notice meant for another image stays waiting until that image asks. The text is copied out
    // before the reset destroys it.
    if (!doc || !s.restoreNoticeAfterRepair || s.restoreNoticeAfterRepair->id != doc->id) return text;
    std::string notice = s.restoreNoticeAfterRepair->text;
    s.restoreNoticeAfterRepair.reset();
    return text + " \u00B7 " + notice;
}

std::optional<std::vector<std::uint16_t>> LiveHealFacet::readPixels16(const gfx::Image& image, std::size_t width,
                                                                      std::size_t height) {
    return RepairPatch::readPixels16(image, width, height);
}

}  // namespace derodedo
