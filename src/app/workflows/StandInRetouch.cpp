// Stand-ins of the retouch tools.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

// Keeps the state side of the retouch tools on the shared AppState and records, through note(),
// the calls whose work is not done here. A stroke appends stamps to the list of the tool in hand,
// and strokeEnded() then hands that list on or empties it. Lint loops that end while another is
// being scored wait in queuedLintLoops, which canUndo(), undoStroke() and cancelLint() read or
// change. Setting or clearing the clone source here also drops its offset and asks for an overlay
// refresh.
void StandInFacet::adjustSmartCut(bool looser) { note(std::string("adjustSmartCut ") + (looser ? "looser" : "tighter")); }

void StandInFacet::beginNeutralPick() {
    self().pickingNeutral = true;
    self().statusMessage =
        "Drag a box over something that should be gray, such as a wall, a gray card, or pavement. Esc cancels.";
}

void StandInFacet::cancelNeutralPick() {
    self().pickingNeutral = false;
    self().statusMessage = "Neutral sample canceled.";
}

void StandInFacet::cancelLint() {
    auto& s = self();
    s.lintCancelPressed = mainloop::now();
    s.lintSearch.cancel();
    // The whole queue goes, loops of other documents included, so lintWaitingHere() turns false
    // for each of them.
    s.queuedLintLoops.clear();
    s.lintEpoch.bump();
    s.lintWorking = false;
    bump(s.lintDoneTick);
    s.statusMessage = "Dedu Rariv: canceled\u2014nothing marked.";
}

bool StandInFacet::lintScoringHere() const {
    // The middle test matters: two unset IDs compare equal, so without it a search with no
    // recorded document would count as running here while nothing is open.
    const auto& s = self();
    return s.lintWorking.get() && s.lintDocID && s.lintDocID == s.currentID.get();
}

bool StandInFacet::lintWaitingHere() const {
    const auto& s = self();
    const auto& id = s.currentID.get();
    if (!id) return false;
    return std::any_of(s.queuedLintLoops.begin(), s.queuedLintLoops.end(),
                       [&](const QueuedLoop& l) { return l.doc == *id; });
}

bool StandInFacet::canUndo() const {
    auto doc = self().current();
    // A loop being scored or still waiting counts as undoable even when the document's undo stack
    // is empty.
    return (doc && !doc->undoStack.empty()) || lintScoringHere() || lintWaitingHere();
}

bool StandInFacet::canRedo() const {
    auto doc = self().current();
    return doc && !doc->redoStack.empty();
}

void StandInFacet::clearCloneSource() {
    auto& s = self();
    s.cloneSource = std::nullopt;
    s.cloneOffset = std::nullopt;
    self().scheduleOverlayRefresh("StandInRetouch", __LINE__);
}

void StandInFacet::setCloneSource(Point p) {
    auto& s = self();
    dlog("clone: source set at " + std::to_string(std::lround(p.x)) + "," + std::to_string(std::lround(p.y)));
    s.cloneSource = p;
    s.cloneOffset = std::nullopt;
    s.statusMessage = "Clone source set\u2014now paint where it should go.";
    self().scheduleOverlayRefresh("StandInRetouch", __LINE__);
}

void StandInFacet::scheduleAutoDetect(const DocRef& doc) {
    // The pending detection is canceled before doc is looked at, so a null doc still stops it.
    self().autoDetectTask.cancel();
    note("scheduleAutoDetect " + (doc ? doc->name() : std::string()));
}

void StandInFacet::redoStroke() { note("redoStroke"); }

// Takes back the newest waiting loop of the current document first, one per call. Only with none
// waiting, or with skipLint set, does the call get as far as note().
void StandInFacet::undoStroke(bool skipLint) {
    auto& s = self();
    if (!skipLint && s.currentID.get()) {
        const std::string id = *s.currentID.get();
        for (auto it = s.queuedLintLoops.rbegin(); it != s.queuedLintLoops.rend(); ++it) {
            if (it->doc != id) continue;
            // erase() needs a forward iterator, and base() points one past the element a reverse
            // iterator stands on. With three loops and a match on the last, it.base() is end(),
            // while std::next(it).base() is the third loop.
            s.queuedLintLoops.erase(std::next(it).base());
            long left = std::count_if(s.queuedLintLoops.begin(), s.queuedLintLoops.end(),
                                      [&](const QueuedLoop& l) { return l.doc == id; });
            s.statusMessage = left == 0 ? std::string("Dedu Rariv: loop taken back.")
                                        : "Dedu Rariv: loop taken back\u2014" + std::to_string(left) + " still waiting.";
            return;
        }
    }
    note("undoStroke");
}

void StandInFacet::resolvePendingLoopAfterSpace() { note("resolvePendingLoopAfterSpace"); }

void StandInFacet::stroke(const std::vector<Point>& points, std::optional<double> radius) {
    auto& s = self();
    s.toolUsedSinceSelect = true;
    // A radius passed in wins, even 0; the brush in use counts only when none is given.
    const double r = radius.value_or(s.brushRadiusInUse());
    Stamps* list = nullptr;
    switch (s.tool.get()) {
    case Tool::smart: list = &s.smartStamps; break;
    case Tool::lint: list = &s.lintStamps; break;
    case Tool::reroll: list = &s.rerollStamps; break;
    case Tool::line: list = &s.lineStamps; break;
    case Tool::add:
    case Tool::erase: list = &s.lastStrokeStamps; break;
    case Tool::clone:
        // With the option key held the stroke paints nothing: its last point becomes the source,
        // so a drag from 10,10 to 40,20 sets 40,20.
        if (s.optionHeld.get() && !points.empty()) {
            setCloneSource(points.back());
        } else if (!s.cloneSource.get()) {
            s.statusMessage = "Clone: \u2325-click the film you want to copy FROM first, then paint.";
        } else {
            for (const auto& p : points) s.cloneStamps.push_back({p, r});
        }
        return;
    // The remaining tools leave here, which keeps list non-null for the loop below.
    default: return;
    }
    for (const auto& p : points) list->push_back({p, r});
}

// Ends the stroke for the tool in hand and leaves its stamp list empty. After that it honors a
// request for the hand tool that came in while the stroke was still running.
void StandInFacet::strokeEnded() {
    auto& s = self();
    switch (s.tool.get()) {
    case Tool::clone:
        if (!s.cloneStamps.empty()) note("cloneResolve");
        s.cloneStamps.clear();
        break;
    case Tool::lint:
        // The exchange empties lintStamps for the next loop, while lastLintStamps keeps the
        // finished one whether it is queued or resolved now.
        s.lastLintStamps = std::exchange(s.lintStamps, {});
        // A queued loop is stored under its document's ID, so it can wait only while a document is
        // open.
        if (s.lintWorking.get() && s.currentID.get())
            s.queuedLintLoops.push_back({*s.currentID.get(), s.lastLintStamps});
        else
            note("lintResolve");
        break;
    case Tool::smart: s.smartStamps.clear(); break;
    case Tool::reroll: s.rerollStamps.clear(); break;
    case Tool::line: s.lineStamps.clear(); break;
    default: s.lastStrokeStamps.clear(); break;
    }
    if (!s.spaceAskedMidStroke) return;
    // Cleared before the key is checked: the request is used up even when the switch does not
    // happen.
    s.spaceAskedMidStroke = false;
    // Space may have been released since it was asked for, so the key is read again. A missing
    // hook or an unknown answer counts as not held.
    std::optional<bool> held = s.ui().keyHeld ? s.ui().keyHeld(keycode::space) : std::nullopt;
    // A tool already saved must not be overwritten, and the hand tool needs no switch.
    if (held.value_or(false) && !s.toolBeforeSpace && s.tool.get() != Tool::hand) {
        s.toolBeforeSpace = s.tool.get();
        s.tool = Tool::hand;
        dlog("space: asked mid-stroke, honored at mouse-up " + rawValue(*s.toolBeforeSpace));
        s.startSpaceWatchdog();
    }
}

// Appends the restore notice once, to the first text made for the document it belongs to. Other
// documents get their text unchanged and leave the notice waiting.
std::string StandInFacet::withRestoreNotice(const DocRef& doc, const std::string& text) {
    auto& s = self();
    if (!doc || !s.restoreNoticeAfterRepair || s.restoreNoticeAfterRepair->id != doc->id) return text;
    // Copied out first, because the reset below destroys the stored text.
    std::string notice = s.restoreNoticeAfterRepair->text;
    s.restoreNoticeAfterRepair.reset();
    return text + " \u00B7 " + notice;
}

void StandInFacet::rehealOnRestore(const DocRef& doc) { note("rehealOnRestore " + doc->id); }

void StandInFacet::ensureCleanedForExport(const DocRef& doc, std::function<void(gfx::ImageRef)> reply) {
    note("ensureCleanedForExport " + doc->id);
    // Without a repair the reply comes at once, before this method returns, and carries null; doc
    // itself must not be null.
    if (!doc->hasRepair.get()) return reply(nullptr);
    doc->ensureCleanedAsync(std::move(reply));
}

// Explains a failed read. Without a cleanedURL(), repairOnDisk decides between a repair that would
// not compose and one that was never written.
std::string StandInFacet::repairReadFailure(const DocRef& doc) const {
    if (!doc->cleanedURL())
        return doc->repairOnDisk ? "the saved repair could not be composed onto this image (the scan could not be read, "
                                   "or it is not the size the repair was made at)"
                                 : "no repair file was ever written for this image";
    return "the repair file could not be opened\u2014damaged, or not enough free memory to decode it";
}

}  // namespace derodedo
