// The session commands: a new session, saving under a name, opening a
// recent or named session, forgetting one, deleting a named one, forgetting
// the history, and re-reading the lists.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <algorithm>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

std::string trimmedName(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    auto b = s.find_first_not_of(space);
    if (b == std::string::npos) return {};
    // Spaces inside the name stay. For two spaces, "Box 3" and a trailing newline, the first kept
    // index is 2 and the last is 6, so 5 characters are taken.
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace

// Both lists are replaced, so a reference to an entry inside them must not be used after this
// call.
void SessionFacet::refreshSessionLists() {
    auto& s = self();
    s.recentSessions = SessionStore::history();
    s.savedSessions = SessionStore::savedSessions();
}

// Returns whether there was a session to archive. startNewSession relies on the answer to avoid
// archiving the window's images as well.
bool SessionFacet::archiveSetAsideSession() {
    auto& s = self();
    if (!s.sessionSetAsideByRoundTrip) return false;
    archiveLastSession();
    s.sessionSetAsideByRoundTrip = false;
    // Its sensitivity went with it: the session that follows keeps the one in force.
    s.sliderBeforeRoundTrip.reset();
    dlog("session: the session set aside for the round trip went into the history");
    return true;
}

// Refuses while detection, a batch or automatic cleaning runs. Otherwise it proceeds at once, or
// after a confirmation when repairs have not been exported.
void SessionFacet::startNewSession() {
    auto& s = self();
    if (s.detecting.get() || s.batchRunning.get() || s.autoCleaning.get()) {
        s.statusMessage = "Finish or cancel the running operation first";
        return;
    }
    std::vector<DocRef> unexported;
    for (const auto& d : s.docs.get())
        if (d->hasUnexportedRepair()) unexported.push_back(d);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Shared by the direct path and the alert's answer. It reads the session's state when it runs,
    // not when the question was asked, and does nothing if the application state is gone by then.
    auto proceed = [weak] {
        auto st = weak.lock();
        if (!st) return;
        // A session whose images are all missing is still a session: it is
        // archived, and its missing records go with it. One set aside is
        // archived even when the round trip's images were all closed.
        if (!st->archiveSetAsideSession() && (!st->docs->empty() || !st->missingRecords.empty())) {
            // The synchronous save comes first, so the archive is not taken before the window's
            // latest changes reach the disk.
            st->saveSessionManifestNow();
            st->archiveLastSession();
        }
        // Waiting detection and loading are cancelled before the images go, so neither carries on
        // into the new session.
        st->autoDetectTask.cancel();
        st->loadTask.cancel();
        // Everything derived from the old images is dropped together: selection, overlay, tone,
        // histogram and clone points. State added later that depends on an open image needs its
        // reset here as well.
        st->docs = {};
        st->clearStripFilters();
        st->dismissReRepair();
        st->selectedIDs = {};
        st->currentID = std::nullopt;
        st->accessOrder.clear();
        st->overlayImage = nullptr;
        st->adjustedBase = nullptr;
        st->toneCube = std::nullopt;
        st->scopeProxy.reset();
        st->histogram = std::nullopt;
        st->cloneSource = std::nullopt;
        st->cloneOffset = std::nullopt;
        // Left in place, these records would be written into the new session's manifest by its
        // next save.
        st->missingRecords.clear();
        st->missingPaths = {};
        st->missingCount = 0;
        st->showMissingSheet = false;
        // The manifest save returns early while this is false, so without it the new session would
        // not be stored.
        st->persistSession = true;
        st->sessionInitialized = true;
        st->statusMessage = "New session\u2014open scans (\u2318O)";
        st->openPanel();
    };
    if (unexported.empty()) return proceed();
    Alert alert;
    alert.message = unexported.size() == 1
                        ? "\u201C" + unexported.front()->name() +
                              "\u201D has a repair that hasn't been exported. Start a new session anyway?"
                        : std::to_string(unexported.size()) +
                              " images have repairs that haven't been exported. Start a new session anyway?";
    // The answer's button is an index into this list, and 0 is the one that goes ahead. Changing
    // the order means changing the callback; the other alerts here work the same way.
    alert.buttons = {"Start New Session", "Cancel"};
    s.alerts().present(alert, [proceed](const AlertAnswer& a) {
        if (a.button == 0) proceed();
    });
}

// Up to two questions are asked, the name and then whether to replace a save of that name, before
// the manifest is written and copied.
void SessionFacet::saveSessionAs() {
    auto& s = self();
    // It counts what the save will record, as the session's card will.
    const auto docs = s.sessionDocs();
    // Missing images count here but not in docs: 3 open and 2 missing are announced as 5 images,
    // while a session with nothing but missing images stops at the next test.
    const std::size_t count = s.sessionImageCount();
    if (docs.empty()) {
        s.statusMessage = "Nothing open to save.";
        return;
    }
    // A named save copies the manifest on disk, which during a round trip is
    // not the window's: it holds the session set aside, or an earlier one.
    if (!s.persistSession) {
        s.statusMessage = "The round trip's images are not saved as a session. Save & Return them or cancel the "
                          "round trip first.";
        return;
    }
    Alert alert;
    // A name asked for, nothing at risk: no warning sign.
    alert.style = Alert::Style::informational;
    alert.message = "Save this session as\u2026";
    alert.informativeText =
        count == 1
            ? std::string("1 image, with its detections and brush edits. Named session saves are kept until you "
                          "delete them.")
            : std::to_string(count) +
                  " images, with their detections and brush edits. Named session saves are kept until you delete "
                  "them.";
    // The suggested name is the folder of the first image, so /scans/Box 3/001.tif offers "Box 3".
    const std::string folder = docs.front()->url.parent_path().filename().string();
    alert.textField = Alert::TextField{folder, folder};
    alert.buttons = {"Save", "Cancel"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        const std::string name = trimmedName(a.text);
        // A name made of nothing but white space is empty after trimming and ends the command
        // without a message.
        if (name.empty()) return;
        // Holds the name by value and the state weakly, because it may run from the second alert,
        // after this callback has returned.
        auto save = [weak, name] {
            auto s2 = weak.lock();
            if (!s2) return;
            // Written synchronously, since saveNamed copies the manifest on disk and a scheduled
            // save may still be waiting.
            s2->saveSessionManifestNow();
            if (SessionStore::saveNamed(name)) {
                s2->savedSessions = SessionStore::savedSessions();
                // The window takes the name only after the copy succeeded; a failed save leaves
                // its label as it was.
                s2->markSession(name);
                s2->statusMessage = "Saved session \u201C" + name + "\u201D.";
            } else {
                s2->statusMessage = "Couldn't save that session.";
            }
        };
        if (!SessionStore::savedNameExists(name)) return save();
        Alert replace;
        replace.message = "Replace the saved session \u201C" + name + "\u201D?";
        replace.informativeText = "The previous save under this name is lost.";
        replace.buttons = {"Replace", "Cancel"};
        st->alerts().present(replace, [save](const AlertAnswer& r) {
            if (r.button == 0) save();
        });
    });
}

// Reads the entry here, probes its files in the background and loads on the main loop. When given,
// done receives false for an unreadable entry and otherwise whether an image ended up current. It
// is not called if the application state goes away first.
void SessionFacet::openSession(const SessionStore::HistoryEntry& entry, std::function<void(bool)> done) {
    auto& s = self();
    // Read before anything is archived or reset, so an entry that cannot be read leaves the open
    // session untouched.
    auto session = SessionStore::loadHistory(entry);
    if (!session) {
        s.statusMessage = "That session's file couldn't be read.";
        if (done) done(false);
        return;
    }
    // The entry may be one of the lists the archive below reads again.
    const SessionStore::HistoryEntry opening = entry;
    archiveSetAsideSession();
    s.clearStripFilters();
    // A round trip may have turned saving off; the session opened here has to be stored again.
    s.persistSession = true;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, session = *session, entry = opening, done] {
        // File checks can be slow on a distant volume, so they run off the main thread and the
        // load receives their results.
        Probes probes = probeSession(session);
        mainloop::post([weak, session, entry, done, probes = std::move(probes)] {
            auto st = weak.lock();
            if (!st) return;
            st->load(session, "Opened session", false, probes);
            const auto& saved = st->savedSessions.get();
            // Named sessions are told apart by id, not by title, so a recent entry that happens to
            // share a title does not take the name.
            const bool named = std::any_of(saved.begin(), saved.end(),
                                           [&](const SessionStore::HistoryEntry& e) { return e.id == entry.id; });
            if (named) {
                st->markSession(entry.title);
            } else {
                // A recent session has no name of its own. Without this reset the previous
                // session's label would go into the next manifest.
                st->sessionLabel = std::nullopt;
                st->sessionLabelDocs.clear();
                st->refreshWindowSubtitle();
            }
            // Scheduled after the label is settled, so the saved manifest carries the right one.
            st->scheduleSessionSave();
            auto current = st->current();
            dlog("openSession: " + entry.title + " \u2192 " + std::to_string(st->docs->size()) + " doc(s), current=" +
                 (current ? current->name() : std::string("nil")));
            if (!current) st->reportUnopenable(entry, probes);
            if (done) done(current != nullptr);
        });
    });
}

// A recent entry is removed without a question, while a named one is deleted only after
// confirmation.
void SessionFacet::forgetSession(const SessionStore::HistoryEntry& entry) {
    auto& s = self();
    const auto& saved = s.savedSessions.get();
    const bool named =
        std::any_of(saved.begin(), saved.end(), [&](const SessionStore::HistoryEntry& e) { return e.id == entry.id; });
    if (!named) {
        SessionStore::deleteHistory(entry);
        refreshSessionLists();
        // Pruning comes last, when the entry is already out of the history and the lists have been
        // read again.
        prunePayloadsForRemembered();
        return;
    }
    Alert alert;
    alert.message = "Delete saved session \u201C" + entry.title + "\u201D?";
    alert.informativeText =
        "The list of images goes, along with the brush edits stored with it. Your scans are not touched.";
    alert.buttons = {"Delete", "Cancel"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The entry is copied into the callback because the caller's reference may point into
    // savedSessions, which is replaced below.
    s.alerts().present(alert, [weak, entry](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        SessionStore::forgetSaved(entry);
        st->savedSessions = SessionStore::savedSessions();
        st->statusMessage = "Deleted saved session \u201C" + entry.title + "\u201D.";
    });
}

void SessionFacet::deleteSavedSession() {
    auto& s = self();
    // A copy, not a reference: the popup's index refers to this order and still picks the right
    // entry if the list changes while the alert is open.
    const auto saved = s.savedSessions.get();
    if (saved.empty()) return;
    Alert alert;
    alert.message = "Delete a saved session";
    alert.informativeText =
        "The list of images goes, along with the brush edits stored with it. Your scans are not touched.";
    Alert::Popup popup;
    for (const auto& e : saved) popup.items.push_back(e.title);
    alert.popup = popup;
    alert.buttons = {"Delete", "Cancel"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, saved](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        // Guards the cast and the lookup below. With three saved sessions, 0 to 2 pass, while a
        // negative index or 3 ends the command with nothing deleted.
        if (a.popupIndex < 0 || a.popupIndex >= static_cast<int>(saved.size())) return;
        const auto& entry = saved[static_cast<std::size_t>(a.popupIndex)];
        SessionStore::forgetSaved(entry);
        st->savedSessions = SessionStore::savedSessions();
        st->statusMessage = "Deleted saved session \u201C" + entry.title + "\u201D.";
    });
}

void SessionFacet::clearSessionHistory() {
    auto& s = self();
    // Counted once, so the question and the final message give the same number.
    const std::size_t n = s.recentSessions->size();
    if (n == 0) return;
    Alert alert;
    alert.message = n == 1 ? std::string("Forget 1 past session?") : "Forget " + std::to_string(n) + " past sessions?";
    alert.informativeText =
        "This clears the saved lists of which scans were open, and the brush edits stored with them\u2014those edits "
        "are only reachable by reopening the session, so they go too.\n\nYour scans, the session you're in now, and "
        "anything you've exported are not touched.";
    alert.buttons = {"Forget", "Cancel"};
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.alerts().present(alert, [weak, n](const AlertAnswer& a) {
        auto st = weak.lock();
        if (!st || a.button != 0) return;
        SessionStore::clearHistory();
        st->recentSessions = {};
        // The keys to keep are gathered here, after the history is cleared, and handed over by
        // value, so the background pruning does not touch the application state.
        auto keys = st->liveKeys();
        dispatch::async(dispatch::Priority::utility, [keys] { SessionStore::prunePayloads(keys); });
        st->statusMessage =
            n == 1 ? std::string("Forgot 1 past session.") : "Forgot " + std::to_string(n) + " past sessions.";
    });
}

}  // namespace derodedo
