// Undo and redo of the retouch steps of the current image. Most steps have
// a heal attached: undo puts the repaired pixels back with the mark when the
// heal was laid, stops or drops a heal that has not finished, or reverts the
// mark alone and lets the repair read stale.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/MainPhase.h"
#include "storage/SessionStore.h"

#include <algorithm>

namespace derodedo {

namespace {

// An entry is taken off one stack, its effect turned round, and an entry for the way back pushed
// on the other. Tone, Rotation and Reroll finish in their own branches; Stroke, Clear and
// RepairMark change the masks and mostly go on to a shared end that refreshes the edit state and
// persists the mask. Attached heals move pixels and ledger together through applyPixelPatch and
// removeTouchUps, and the repair version is then set to the mask version so the repair still reads
// as current. That holds only if it was current before the step, so this is asked first.
void restoreBytes(std::optional<std::vector<std::uint8_t>>& mask, const ImageDoc::MaskBytes& list) {
    if (!mask) return;
    // Walked backwards so that, for an index listed twice, the value noted first wins: {7, 0} then
    // {7, 1} writes 1, then 0, and pixel 7 ends at 0.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->first >= 0 && it->first < static_cast<std::int64_t>(mask->size()))
            (*mask)[static_cast<std::size_t>(it->first)] = it->second;
}

// The way forward for a mark: the old values in the list are ignored and its pixels all get the
// one value. Indices outside the mask are skipped.
void writeBytes(std::vector<std::uint8_t>& mask, const ImageDoc::MaskBytes& list, std::uint8_t value) {
    for (const auto& [i, _] : list)
        if (i >= 0 && i < static_cast<std::int64_t>(mask.size())) mask[static_cast<std::size_t>(i)] = value;
}

// Redo dereferences both masks, and either may be absent, for one after a Clear was redone. A
// missing full-size mask replaces the display mask too, so the two start blank together.
void ensureMasks(ImageDoc& doc) {
    if (!doc.userMask) {
        doc.userMask.emplace(static_cast<std::size_t>(doc.width * doc.height), 0);
        doc.displayUser.emplace(static_cast<std::size_t>(doc.displayW * doc.displayH), 0);
    }
    if (!doc.displayUser) doc.displayUser.emplace(static_cast<std::size_t>(doc.displayW * doc.displayH), 0);
}

}  // namespace

// Takes back one thing per call, newest work first: a waiting loop of this image, then the loop
// being scored, then the top of the undo stack. skipLint goes straight to the stack.
void BrushFacet::undoStroke(bool skipLint) {
    auto& s = self();
    MainPhase::enter("undo");
    auto doc = s.current();
    dlog("undo: requested (stack " + std::to_string(doc ? static_cast<std::int64_t>(doc->undoStack.size()) : -1) +
         ", loops scoring " + (s.lintWorking.get() ? "1" : "0") + "+" + std::to_string(s.queuedLintLoops.size()) + ")");
    if (!skipLint) {
        if (lintWaitingHere() && !s.queuedLintLoops.empty()) {
            const auto id = s.currentID.get();
            for (auto it = s.queuedLintLoops.rbegin(); it != s.queuedLintLoops.rend(); ++it) {
                // The queue holds loops of other images too; they are passed over, and only the
                // newest one of the current image is dropped.
                if (!id || it->doc != *id) continue;
                s.queuedLintLoops.erase(std::next(it).base());
                s.objectWillChange();
                const auto left = s.queuedLintLoops.size();
                dlog("undo: dropped the newest waiting loop (" + std::to_string(left) + " still waiting)");
                s.statusMessage = left > 0 ? "Dedu Rariv: loop taken back\u2014" + std::to_string(left) +
                                                 " still waiting."
                                           : std::string("Dedu Rariv: loop taken back.");
                return;
            }
        }
        if (lintScoringHere()) {
            dlog("undo: canceling the loop being scored");
            cancelLint();
            s.statusMessage = "Dedu Rariv: loop taken back.";
            return;
        }
    }
    if (!doc || doc->undoStack.empty()) {
        dlog("undo: nothing to undo");
        return;
    }
    ImageDoc::UndoEntry entry = std::move(doc->undoStack.back());
    doc->undoStack.pop_back();
    // Asked before masks and pixels change, since the steps below mark the repair changed and
    // would alter the answer.
    const bool wasCurrent = s.repairCurrentOrPromised(*doc);
    bool keepCurrent = false;

    // The pixels under the heal go back first, without a ledger entry; then the heal's own pixels
    // leave the ledger, where any earlier hand fix they covered returns. Taking heal.before for
    // the ledger step could miss the record, which was made from heal.after.
    auto revertPixels = [&](const ImageDoc::Heal& heal) {
        s.applyPixelPatch(doc, heal.before, false);
        s.removeTouchUps(doc, heal.after);
        doc->markRepairChanged();
        s.scheduleRepairFlush(doc);
        s.objectWillChange();
    };

    if (auto* st = std::get_if<ImageDoc::Undo::Stroke>(&entry)) {
        Usage::bump("undo.strokes");
        // Strokes and their heals are matched by a fingerprint of the stroke's full-size pixels,
        // so a heal of another stroke on the same image is left alone.
        const auto fp = fingerprint(st->full);
        auto fpIt = s.liveHealFP.find(doc->id);
        const bool running = s.liveHealing->contains(doc->id) && fpIt != s.liveHealFP.end() && fpIt->second == fp;
        auto queue = s.queuedHeals.find(doc->id);
        std::optional<std::size_t> waiting;
        if (queue != s.queuedHeals.end())
            for (std::size_t i = queue->second.size(); i-- > 0;)
                if (queue->second[i].fp && *queue->second[i].fp == fp) {
                    waiting = i;
                    break;
                }
        if (st->heal) {
            s.statusMessage = "Undid the last stroke and its heal.";
            Usage::bump("undo.ofHeal");
            keepCurrent = true;
        } else {
            if (waiting) {
                // The image's queue is removed when its last heal goes, so that an entry in
                // queuedHeals means something waits. The iterator is dead after that and is not
                // used again.
                queue->second.erase(queue->second.begin() + static_cast<std::ptrdiff_t>(*waiting));
                if (queue->second.empty()) s.queuedHeals.erase(queue);
                s.publishHealQueue(doc);
                dlog("undo: its heal was waiting\u2014dropped from the queue");
                keepCurrent = true;
            } else if (running) {
                // The cancel flag and the task are both told to stop, and the epoch moves on as it
                // does when a patch is laid. No pixels are put back, as this stroke has no heal
                // attached.
                if (auto c = s.liveHealCancels.find(doc->id); c != s.liveHealCancels.end() && c->second)
                    c->second->set();
                if (auto t = s.liveHealTasks.find(doc->id); t != s.liveHealTasks.end()) t->second.cancel();
                ++doc->repairEpoch;
                dlog("undo: its heal was running\u2014fill stopped");
                // The mark goes and its fill never landed, so mask and pixels agree again and the
                // repair may stay current.
                keepCurrent = true;
            } else if (wasCurrent) {
                dlog("undo: stroke of " + std::to_string(st->full.size()) +
                     " px had NO heal attached\u2014mark reverts alone, repair reads stale");
            }
            s.statusMessage = "Undid the last stroke.";
            // Its fill is part of the whole-image repair (a Repair since
            // took it over) and stays on screen: said, so that an undo that
            // changes only the mark is not taken for one that did nothing.
            if (!keepCurrent && wasCurrent && doc->hasRepair.get())
                s.statusMessage = "Undid the last stroke. Undo doesn't take back a Repair: the repaired picture stays "
                                  "until you repair again (\u2318R) or revert the repair (\u21E7\u2318R).";
        }
        restoreBytes(doc->userMask, st->full);
        restoreBytes(doc->displayUser, st->display);
        if (st->heal) revertPixels(*st->heal);
    } else if (auto* cl = std::get_if<ImageDoc::Undo::Clear>(&entry)) {
        // Both masks return whole, including the case where there was none before the Clear.
        doc->userMask = cl->userMask;
        doc->displayUser = cl->displayUser;
    } else if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&entry)) {
        restoreBytes(doc->userMask, rm->full);
        restoreBytes(doc->displayUser, rm->display);
        // The old probabilities go in with the answer, as the redone answer only raises values and
        // can't be reversed by arithmetic.
        setRepairMarkAnswer(doc, rm->k, false, rm->prob);
        if (rm->heal) {
            revertPixels(*rm->heal);
            keepCurrent = true;
        } else {
            // With no heal laid there are no pixels to revert; the repair stays current only while
            // this image is listed as filling a mark.
            keepCurrent = s.repairMarkFilling.contains(doc->id);
        }
        s.statusMessage = "Undid Repair This Mark\u2014the mark is skipped again.";
    } else if (auto* tone = std::get_if<ImageDoc::Undo::Tone>(&entry)) {
        // The present adjustment is saved before the old one replaces it, so the same kind of
        // entry serves both ways. Masks are untouched, so this branch returns before the shared
        // end.
        doc->redoStack.push_back(ImageDoc::Undo::Tone{doc->adjust});
        doc->adjust = tone->before;
        s.scheduleSessionSave();
        s.scheduleAdjustedRefresh("UndoRedo", __LINE__);
        s.objectWillChange();
        doc->objectWillChange();
        return;
    } else if (auto* rot = std::get_if<ImageDoc::Undo::Rotation>(&entry)) {
        // Swapped in the same way as Tone: going from 90 back to 0 leaves an entry holding 90 for
        // redo.
        doc->redoStack.push_back(ImageDoc::Undo::Rotation{doc->rotation.get()});
        doc->rotation = rot->before;
        s.scheduleSessionSave();
        if (s.currentID.get() == doc->id) s.fit();
        s.objectWillChange();
        return;
    } else if (auto* rr = std::get_if<ImageDoc::Undo::Reroll>(&entry)) {
        s.applyPixelPatch(doc, rr->before, false);
        if (!rr->leveled.empty()) {
            if (!doc->leveledPx.empty())
                for (auto i : rr->leveled) doc->leveledPx.erase(i);
            s.scheduleOverlayRefresh("UndoRedo", __LINE__);
        }
        s.removeTouchUps(doc, rr->after);
        // rr points into entry, so the move has to wait until its last use.
        doc->redoStack.push_back(std::move(entry));
        doc->markRepairChanged();
        s.scheduleRepairFlush(doc);
        s.revealRepair();
        // The status line told of the clone, levelling or re-heal just taken
        // back ("Cloned 1165 px."): it would now tell of work undone.
        s.statusMessage = std::string();
        s.objectWillChange();
        return;
    }

    doc->redoStack.push_back(std::move(entry));
    refreshEditState(doc);
    // Mark and pixels went back together, so the repair is stamped with the mask version as it
    // stands after refreshEditState. A repair that was already stale stays stale, and a Clear
    // never sets keepCurrent.
    if (keepCurrent && wasCurrent) {
        doc->repairVersion = doc->maskVersion;
        dlog("undo: healed stroke reverted with its pixels\u2014repair stays current");
    }
    s.persistMask(doc);
}

// Mirrors undoStroke for the stack alone: loops waiting or being scored are not looked at. With no
// image or an empty stack it does nothing.
void BrushFacet::redoStroke() {
    auto& s = self();
    MainPhase::enter("redo");
    auto doc = s.current();
    if (!doc || doc->redoStack.empty()) return;
    ImageDoc::UndoEntry entry = std::move(doc->redoStack.back());
    doc->redoStack.pop_back();
    const bool wasCurrent = s.repairCurrentOrPromised(*doc);
    bool healed = false;

    if (auto* tone = std::get_if<ImageDoc::Undo::Tone>(&entry)) {
        doc->undoStack.push_back(ImageDoc::Undo::Tone{doc->adjust});
        doc->adjust = tone->before;
        s.scheduleSessionSave();
        s.scheduleAdjustedRefresh("UndoRedo", __LINE__);
        s.objectWillChange();
        doc->objectWillChange();
        return;
    }
    if (auto* rot = std::get_if<ImageDoc::Undo::Rotation>(&entry)) {
        doc->undoStack.push_back(ImageDoc::Undo::Rotation{doc->rotation.get()});
        doc->rotation = rot->before;
        s.scheduleSessionSave();
        if (s.currentID.get() == doc->id) s.fit();
        s.objectWillChange();
        return;
    }
    if (auto* rr = std::get_if<ImageDoc::Undo::Reroll>(&entry)) {
        if (!rr->leveled.empty()) {
            doc->leveledPx.insert(rr->leveled.begin(), rr->leveled.end());
            s.scheduleOverlayRefresh("UndoRedo", __LINE__);
        }
        // Recorded again, since undo took these pixels out of the ledger; this also notes afresh
        // what they displace, for the next undo.
        s.applyPixelPatch(doc, rr->after, true);
        doc->undoStack.push_back(std::move(entry));
        doc->markRepairChanged();
        s.scheduleRepairFlush(doc);
        s.revealRepair();
        s.objectWillChange();
        return;
    }

    enum class Kind { clear, stroke, repairMark } kind = Kind::clear;
    std::optional<ImageDoc::Undo::Stroke> unhealed;
    if (std::holds_alternative<ImageDoc::Undo::Clear>(entry)) {
        // The cleared masks are still held in the entry, which goes back on the undo stack below.
        doc->userMask.reset();
        doc->displayUser.reset();
    } else if (auto* st = std::get_if<ImageDoc::Undo::Stroke>(&entry)) {
        kind = Kind::stroke;
        Usage::bump("redo.strokes");
        ensureMasks(*doc);
        writeBytes(*doc->userMask, st->full, st->value);
        writeBytes(*doc->displayUser, st->display, st->value);
        if (st->heal) {
            s.applyPixelPatch(doc, st->heal->after, true);
            doc->markRepairChanged();
            s.scheduleRepairFlush(doc);
            s.objectWillChange();
            healed = true;
        } else {
            // A copy, because the entry is moved to the undo stack before the heal is started from
            // these pixels.
            unhealed = *st;
        }
    } else if (auto* rm = std::get_if<ImageDoc::Undo::RepairMark>(&entry)) {
        kind = Kind::repairMark;
        if (rm->heal) {
            s.applyPixelPatch(doc, rm->heal->after, true);
            doc->markRepairChanged();
            s.scheduleRepairFlush(doc);
            healed = true;
        }
        ensureMasks(*doc);
        writeBytes(*doc->userMask, rm->full, 1);
        writeBytes(*doc->displayUser, rm->display, 1);
        // The index is checked because it is used on the list of marks as it is now.
        if (rm->k >= 0 && rm->k < static_cast<std::int64_t>(doc->vetoed->size())) {
            doc->vetoed.modify([&](std::vector<VetoedMark>& marks) {
                auto& mark = marks[static_cast<std::size_t>(rm->k)];
                // The rim is what was painted beyond the mark itself: a mark of pixels 10 and 11
                // laid as 10, 11, 12 has the rim 12. Undo drops it, so it is worked out again
                // here.
                const std::unordered_set<std::int64_t> own(mark.px.begin(), mark.px.end());
                std::vector<std::int32_t> rim;
                for (const auto& [i, _] : rm->full)
                    if (!own.contains(i)) rim.push_back(static_cast<std::int32_t>(i));
                mark.laidRim = std::move(rim);
            });
        }
        // No old probabilities are passed, as this direction doesn't read them; the entry keeps
        // its own for the next undo.
        setRepairMarkAnswer(doc, rm->k, true, {});
    }

    doc->undoStack.push_back(std::move(entry));
    refreshEditState(doc);
    // Needs both: without the heal's pixels the new mark would not be repaired, and a repair stale
    // beforehand has other changes to catch up with.
    if (wasCurrent && healed) {
        doc->repairVersion = doc->maskVersion;
        dlog("redo: healed stroke re-applied with its pixels\u2014repair stays current");
        s.statusMessage = "Redid the last stroke and its heal.";
    } else if (kind == Kind::repairMark) {
        s.statusMessage = "Redid Repair This Mark.";
    } else if (kind == Kind::stroke && unhealed && doc->hasRepair.get()) {
        dlog("redo: stroke of " + std::to_string(unhealed->full.size()) + " px had no heal\u2014healing it now");
        s.statusMessage = "Redid the last stroke\u2014healing it.";
        s.maybeLiveHeal(doc, unhealed->full, unhealed->value, false, false, {}, std::nullopt, std::nullopt);
        s.persistMask(doc);
        return;
    } else {
        s.statusMessage = "Redid the last stroke.";
    }
    s.persistMask(doc);
}

// Keeps the mark's answer, the probability map and the overlays in step for both directions. A
// mark number out of range, or a map missing or not of the image's size, leaves it all unchanged.
void BrushFacet::setRepairMarkAnswer(const DocRef& doc, std::int64_t k, bool dust,
                                     const std::vector<std::pair<std::int64_t, float>>& probBefore) {
    auto& s = self();
    if (!doc || k < 0 || k >= static_cast<std::int64_t>(doc->vetoed->size())) return;
    auto held = doc->probMap();
    if (!held || held->size() != static_cast<std::size_t>(doc->width * doc->height)) return;
    // Worked on as a copy and stored as a new map, so a holder of the old one sees no half-made
    // change.
    std::vector<float> map = *held;
    doc->vetoed.modify([&](std::vector<VetoedMark>& marks) {
        auto& mark = marks[static_cast<std::size_t>(k)];
        if (dust) {
            for (std::size_t i = 0; i < mark.px.size(); ++i) {
                const auto index = static_cast<std::size_t>(mark.px[i]);
                // Scores are bytes scaled to 0 to 1 and only raise the map: a score of 204 gives
                // 0.8, which replaces 0.3 but leaves 0.9.
                if (mark.px[i] >= 0 && index < map.size() && i < mark.sc.size())
                    map[index] = std::max(map[index], mark.sc[i] / 255.0f);
            }
            mark.confirmed = false;
        } else {
            // Backwards for the same reason as restoreBytes: the value noted first for a pixel is
            // the one that stays.
            for (auto it = probBefore.rbegin(); it != probBefore.rend(); ++it)
                if (it->first >= 0 && static_cast<std::size_t>(it->first) < map.size())
                    map[static_cast<std::size_t>(it->first)] = it->second;
            // Empty means no answer, which differs from the false set by redo; the rim goes too,
            // as it is no longer laid.
            mark.confirmed = std::nullopt;
            mark.laidRim = std::nullopt;
        }
    });
    auto stored = std::make_shared<const std::vector<float>>(std::move(map));
    doc->setProbMap(stored);
    doc->verdictsUnsent = true;
    // Follows setProbMap, so the display copy is built with the new map in place.
    s.buildDisplayProb(*doc);
    s.scheduleOverlayRefresh("UndoRedo", __LINE__);
    // Detail work under way may rest on the old map, so it is cancelled and its key cleared before
    // a new refresh is scheduled.
    s.detailTask.cancel();
    s.detailBuiltKey.clear();
    s.scheduleDetailOverlayRefresh();
    // The marks and the map are both saved, since a stored answer without its probabilities would
    // not match after a restart.
    SessionStore::saveVetoedInOrder(doc->vetoed.get(), doc->width, doc->height, SessionStore::key(doc->url));
    s.saveRepairMarkProb(doc, stored);
    dlog(std::string("undo: Repair This Mark ") + (dust ? "redone" : "undone") + " on mark " + std::to_string(k) +
         " of " + doc->name());
}

}  // namespace derodedo
