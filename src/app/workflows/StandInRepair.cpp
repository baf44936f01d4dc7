// Stand-ins of the repair workflow.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

namespace derodedo {

// Keeps the live-heal tables, keyed by document id, in step with the two counters the interface
// shows. Cancelling drops the current image's queue and signals its running task, while
// finishLiveHeal removes the task's entries and moves on to the queue. The counters are worked out
// from the tables, so they are published after the tables change.
void StandInFacet::cancelLiveHeals() {
    auto& s = self();
    auto doc = self().current();
    if (!doc) return;
    std::size_t dropped = 0;
    if (auto q = s.queuedHeals.find(doc->id); q != s.queuedHeals.end()) {
        dropped = q->second.size();
        s.queuedHeals.erase(q);
    }
    // The flag is set and the task cancelled, but both entries stay until finishLiveHeal erases
    // them.
    if (auto c = s.liveHealCancels.find(doc->id); c != s.liveHealCancels.end()) c->second->set();
    bool running = false;
    if (auto t = s.liveHealTasks.find(doc->id); t != s.liveHealTasks.end()) {
        // Read before the cancel, so the log says whether there was a task to stop.
        running = !t->second.empty();
        t->second.cancel();
    }
    ++doc->repairEpoch;
    dlog("heal: cancel dropped " + std::to_string(dropped) + " waiting heal(s)" + (running ? ", stopped the running one" : ""));
    note("cancelLiveHeals");
    // The queue entry is gone, so waiting becomes 0. The id is still in liveHealing if a heal was
    // running, so healing can stay at 1.
    publishHealing();
}

void StandInFacet::maybeLiveHeal(const DocRef& doc, const ImageDoc::MaskBytes& changed, std::uint8_t value,
                                 bool smart, bool redraw, const ImageDoc::PixelSet& reopened,
                                 std::optional<StrokeFingerprint>, std::optional<LiveHeal::LoopClip> clip) {
    if (redraw) note("maybeLiveHeal redraw");
    if (!reopened.empty()) note("maybeLiveHeal reopened " + std::to_string(reopened.size()));
    if (clip) note("maybeLiveHeal clip " + std::to_string(clip->cw) + "x" + std::to_string(clip->ch));
    note("maybeLiveHeal " + (doc ? doc->id : std::string()) + " " + std::to_string(changed.size()) + " px value " +
         std::to_string(value) + (smart ? " smart" : ""));
}

void StandInFacet::drainHealQueue(const DocRef& doc) { note("drainHealQueue " + (doc ? doc->id : std::string())); }

void StandInFacet::finishLiveHeal(const std::string& id) {
    auto& s = self();
    // The finished heal's entries go before the queue is drained, so the drain doesn't find the
    // old task still listed.
    s.liveHealing.modify([&](auto& ids) { ids.erase(id); });
    s.liveHealTasks.erase(id);
    s.liveHealCancels.erase(id);
    s.liveHealFP.erase(id);
    // The drain needs the document, not its id. If the document is no longer in the list, nothing
    // is drained.
    for (const auto& d : s.docs.get())
        if (d->id == id) return drainHealQueue(d);
}

void StandInFacet::publishHealing() {
    auto& s = self();
    auto doc = self().current();
    int healing = doc && s.liveHealing->contains(doc->id) ? 1 : 0;
    int waiting = 0;
    if (doc)
        if (auto q = s.queuedHeals.find(doc->id); q != s.queuedHeals.end()) waiting = static_cast<int>(q->second.size());
    s.busy->healing = healing;
    s.busy->healWaiting = waiting;
}

void StandInFacet::publishHealQueue(const DocRef& doc) {
    auto& s = self();
    // The counter describes the selected image, so a change to another image's queue leaves it
    // alone.
    if (!doc || s.currentID.get() != doc->id) return;
    auto q = s.queuedHeals.find(doc->id);
    s.busy->healWaiting = q == s.queuedHeals.end() ? 0 : static_cast<int>(q->second.size());
}

void StandInFacet::rerollResolve(const Stamps& stamps, std::optional<LiveHeal::LoopClip> clip) {
    note("rerollResolve " + std::to_string(stamps.size()) + (clip ? " clip" : ""));
}

void StandInFacet::lineResolve(const Stamps& stamps) { note("lineResolve " + std::to_string(stamps.size())); }

// Without the live heal nothing is promised: the repair is current only when
// it was made from these marks at this threshold.
bool StandInFacet::repairCurrentOrPromised(const DocRef& doc) const {
    // A null document counts as not current.
    return doc && doc->hasRepair.get() && !doc->repairIsStale();
}

void StandInFacet::saveRepairMarkProb(const DocRef& doc, const std::vector<float>& map) {
    note("saveRepairMarkProb " + (doc ? doc->id : std::string()) + " " + std::to_string(map.size()));
}

}  // namespace derodedo
