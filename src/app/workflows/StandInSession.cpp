// Stand-ins of the document loading and session workflow.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {

// Handles the session side of the app state: which documents are open, selected and in view, the
// session picker, and the timing of refreshes and saves. Calls whose work is not done here end in
// note(), which logs the text before moving it into standInCalls, where standInCount() counts
// exact matches. batchTargets() builds on selectionInView(), which in turn depends on
// isFiltering(). Callbacks that may run later hold AppState by a weak pointer and do nothing once
// it is gone.
void StandInFacet::note(std::string call) {
    dlog("stand-in: " + call);
    standInCalls.push_back(std::move(call));
}

std::size_t StandInFacet::standInCount(const std::string& call) const {
    return static_cast<std::size_t>(std::count(standInCalls.begin(), standInCalls.end(), call));
}

void StandInFacet::applySystemAccent() {
    auto& s = self();
    const std::string& style = s.chromeStyle.get();
    int accent = style == "studio" ? 4 : (style == "redozoze" || style == "safelight") ? 1 : -1;
    // The interface hooks may be unset, and calling an empty std::function throws, so each is
    // tested before use.
    if (s.ui().setAccent) s.ui().setAccent(accent);
}

void StandInFacet::refreshSystemAccent() {
    if (self().ui().refreshAccent) self().ui().refreshAccent();
}

void StandInFacet::archiveLastSession() { note("archiveLastSession"); }

// Gives null both when no ID is set and when the ID matches no open document, so callers must test
// the result.
DocRef StandInFacet::current() const {
    const auto& s = self();
    const auto& id = s.currentID.get();
    if (!id) return nullptr;
    for (const auto& d : s.docs.get())
        if (d->id == *id) return d;
    return nullptr;
}

bool StandInFacet::isFiltering() const {
    const auto& s = self();
    // The switch alone is not enough: at least one open document must be on the re-repair list, or
    // this filter counts as off.
    if (s.reRepairFilterOn.get()) {
        const auto& ids = s.reRepairIDs.get();
        for (const auto& d : s.docs.get())
            if (std::find(ids.begin(), ids.end(), d->id) != ids.end()) return true;
    }
    const std::string& f = s.filmstripFilter.get();
    // A filter of nothing but spaces does not count. The unsigned char parameter keeps isspace()
    // defined for bytes above 127.
    return std::any_of(f.begin(), f.end(), [](unsigned char c) { return !std::isspace(c); });
}

std::set<std::string> StandInFacet::selectionInView() const {
    const auto& s = self();
    // With no filter the selection is returned as stored, without a check against the open
    // documents.
    if (!isFiltering()) return s.selectedIDs.get();
    std::set<std::string> out;
    for (const auto& d : visibleDocs())
        if (s.selectedIDs->contains(d->id)) out.insert(d->id);
    return out;
}

// Fewer than two selected documents in view means the whole view. With five visible and one
// selected all five are returned; with three selected, those three, in the order of visibleDocs().
std::vector<DocRef> StandInFacet::batchTargets() const {
    auto visible = visibleDocs();
    auto selection = selectionInView();
    if (selection.size() < 2) return visible;
    std::vector<DocRef> out;
    for (const auto& d : visible)
        if (selection.contains(d->id)) out.push_back(d);
    return out;
}

void StandInFacet::clearStripFilters() {
    self().filmstripFilter = "";
    self().reRepairFilterOn = false;
}

void StandInFacet::presentSessionPicker() {
    auto& s = self();
    UIToken sheet;
    if (!s.pickerSheet && s.ui().presentSessionPicker) sheet = s.ui().presentSessionPicker();
    if (sheet) {
        // Returning here leaves showSessionPicker as it was; the other way out switches it off.
        s.pickerSheet = sheet;
        return;
    }
    // A sheet still recorded, or no window to carry one.
    s.showSessionPicker = false;
}

void StandInFacet::dismissSessionPicker() {
    auto& s = self();
    if (!s.pickerSheet) return;
    // The token is taken out before endSheet runs, so a second dismissal made from inside that
    // hook finds nothing and returns.
    UIToken sheet = std::exchange(s.pickerSheet, nullptr);
    if (s.ui().endSheet) s.ui().endSheet(sheet);
}

void StandInFacet::flushSessionSave() {
    // The delayed save is dropped, since the flush takes its place.
    self().manifestSaveTask.cancel();
    note("flushSessionSave");
}

void StandInFacet::forgetOverlayDiff() {
    self().lastOverlayBytes.clear();
    self().lastOverlayKey.clear();
}

void StandInFacet::lineUpNextHandoff() {
    self().lineupAheadTask.start();
    note("lineUpNextHandoff");
}

void StandInFacet::markSession(const std::string& name) {
    auto& s = self();
    s.sessionLabel = name;
    // The label covers the documents open at this moment, remembered by URL and not by ID.
    s.sessionLabelDocs.clear();
    for (const auto& d : s.docs.get()) s.sessionLabelDocs.insert(d->url.string());
    note("markSession " + name);
}

void StandInFacet::maybeShowSessionPicker() {
    auto& s = self();
    if (s.sessionBrowserAtLaunch.get() && s.docs->empty() && !s.restoringSession.get() && !s.showWelcome.get() &&
        !s.showTermsGate.get() && !s.recentSessions->empty() && s.sessionHistoryCount.get() >= 1)
        s.showSessionPicker = true;
}

void StandInFacet::prefetchCleanedNeighbours() {
    self().prefetchTask.start();
    note("prefetchCleanedNeighbours");
}

void StandInFacet::quitRequested() { note("quitRequested"); }
void StandInFacet::refreshSessionLists() { note("refreshSessionLists"); }

void StandInFacet::reportSaveFailure(const std::string& message) {
    auto& s = self();
    double now = mainloop::now();
    // Shows at most one message in 20 seconds. After one at 100 s, a failure at 115 s is dropped
    // without moving the mark, so one at 121 s is shown.
    if (now - s.lastSaveFailureAt <= 20) return;
    s.statusMessage = message;
    s.lastSaveFailureAt = now;
}

void StandInFacet::restoreSession() { note("restoreSession"); }

void StandInFacet::scheduleDetailOverlayRefresh() {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // When admit() returns false this run stops, and the callback it was given starts the refresh
    // over from the top.
    if (!s.detailKick.admit([weak] {
            if (auto st = weak.lock()) st->scheduleDetailOverlayRefresh();
        }))
        return;
    // No overlay is built yet: a refresh that builds nothing forgets the
    // last build's pixels.
    forgetOverlayDiff();
    note("detailOverlayRefresh");
}

void StandInFacet::scheduleOverlayRefresh(const std::string& tag, int line) {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    if (!s.overlayKick.admit([weak, tag, line] {
            if (auto st = weak.lock()) st->scheduleOverlayRefresh(tag, line);
        }))
        return;
    // The detail refresh has a gate of its own, so it may be held back while this one goes ahead.
    scheduleDetailOverlayRefresh();
    s.overlayTask.start();
    note("overlayRefresh");
}

// Gathers repeated requests for one document: calls at 0, 1 and 3 seconds give a single flush at
// 4. A document without a cleaned image gets none.
void StandInFacet::scheduleRepairFlush(const DocRef& doc) {
    auto& s = self();
    if (!doc || !doc->cleanedImage || s.repairFlushPending.contains(doc->id)) return;
    s.repairFlushPending.insert(doc->id);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The ID is captured and not the document, so the wait does not keep the document alive.
    std::string id = doc->id;
    mainloop::postAfter(4.0, [weak, id] {
        auto st = weak.lock();
        if (!st) return;
        // Removing the ID lets the next request schedule a new flush.
        st->repairFlushPending.erase(id);
        st->note("repairFlush " + id);
    });
}

void StandInFacet::scheduleSessionSave() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    // The delay belongs to manifestSaveTask, the same task that flushSessionSave() cancels.
    self().manifestSaveTask.schedule([weak] {
        if (auto st = weak.lock()) st->note("sessionSave");
    });
}

void StandInFacet::startMainThreadWatchdog() {
    if (!prefs().typedBool("devDirectMode")) return;
    note("startMainThreadWatchdog");
}

void StandInFacet::startModifierWatch() { modifierWatchOn_ = true; }

void StandInFacet::modifierWatchEvent(const KeyEvent& event) {
    if (!modifierWatchOn_) return;
    auto& s = self();
    // Assigned only on a change; the clip preview is worked out again either way.
    if (s.optionHeld.get() != event.modifiers.option) s.optionHeld = event.modifiers.option;
    updateClipPreview();
}

void StandInFacet::startNewSession() {
    auto& s = self();
    // Both tasks are canceled before the lists are emptied, so neither is left pending for
    // documents that are going away.
    s.autoDetectTask.cancel();
    s.loadTask.cancel();
    s.docs = {};
    dismissReRepair();
    s.selectedIDs = {};
    s.currentID = std::nullopt;
    s.cloneSource = std::nullopt;
    s.cloneOffset = std::nullopt;
    s.accessOrder.clear();
    s.persistSession = true;
    s.sessionInitialized = true;
    note("startNewSession");
}

void StandInFacet::updateClipPreview() {
    auto& s = self();
    bool want = s.optionHeld.get() && s.clipArmed && s.levelsDragging.get();
    if (s.clipPreview.get() != want) s.clipPreview = want;
}

}  // namespace derodedo
