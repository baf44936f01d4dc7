// The end of a round trip: the handed-over images close and the session
// that was set aside comes back, or the application quits when none was.

#include "app/state/AppState.h"

#include "app/workflows/opening/Handoff.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"

#include <algorithm>
#include <cstdio>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

// An empty optional compares unequal to each word, so an unknown host and no host at all both come
// out as "the editor".
std::string hostName(const std::optional<std::string>& word) {
    if (word == "lightroom") return "Lightroom";
    if (word == "photoshop") return "Photoshop";
    if (word == "captureone") return "Capture One";
    return "the editor";
}

}  // namespace

// A file opened without a hand-off never counts, nor does one that failed to load, which could
// otherwise keep a round trip open for good. A returned image counts again once it has a repair
// newer than its export.
bool OpeningFacet::isStillToReturn(const ImageDoc& doc) const {
    return doc.viaOpenEvent && !doc.loadFailed.get() && (!doc.exportedURL() || doc.hasUnexportedRepair());
}

std::string OpeningFacet::twoSentences(const std::string& first, const std::string& second) {
    return first + " " + second;
}

// Names at most three images and counts the rest: with five left, the text reads "a, b, c and 2
// more". Callers use it when at least one image is still to return.
std::string OpeningFacet::stillOpenStatus(const std::string& saved) const {
    std::vector<std::string> names;
    for (const auto& d : self().docs.get())
        if (isStillToReturn(*d)) names.push_back(d->name());
    std::string list;
    const std::size_t shown = names.size() <= 3 ? names.size() : 3;
    for (std::size_t i = 0; i < shown; ++i) list += (i ? ", " : "") + names[i];
    if (names.size() > 3) list += " and " + std::to_string(names.size() - 3) + " more";
    return "Saved " + saved + "\u2014still open: " + list +
           (names.size() == 1 ? ". Save & Return it too, or use Auto Clean." : ". Save & Return each, or use Auto Clean.");
}

// Covers both the visible flags and the task handles, since a run may hold its task while no bar
// is up. Cancel Round Trip is refused while this is true, so documents are not closed under a
// running write.
bool OpeningFacet::roundTripWriting() const {
    const auto& s = self();
    return s.autoCleaning.get() || s.returnBar.get() || s.rawSaveRunning || !s.returnTask.empty() ||
           !s.autoCleanTask.empty();
}

// With two hand-offs and one other file open, the answer is true only if a session was set aside,
// because the other file can then join it. With no hand-off open it is false, even though all_of
// would accept an empty list.
bool OpeningFacet::returnMayEndRoundTrip() const {
    const auto& docs = self().docs.get();
    const auto handed = [](const DocRef& d) { return d->viaOpenEvent; };
    if (std::none_of(docs.begin(), docs.end(), handed)) return false;
    return self().sessionSetAsideByRoundTrip || std::all_of(docs.begin(), docs.end(), handed);
}

// Must run while the documents are still open: finishRoundTrip empties the list afterwards and
// reopens these files by path alone.
std::vector<fs::path> OpeningFacet::openedDuringRoundTrip() {
    std::vector<fs::path> urls;
    for (const auto& d : self().docs.get()) {
        if (d->viaOpenEvent) continue;
        // Its repair is in memory only until flushed; it opens again from the store.
        self().flushRepairToDisk(d);
        urls.push_back(d->url);
    }
    return urls;
}

// The first hand-off found settles the answer; without one there is no round trip to cancel.
bool OpeningFacet::canCancelRoundTrip() const {
    for (const auto& d : self().docs.get())
        if (d->viaOpenEvent) return !roundTripWriting();
    return false;
}

// Posting lets the caller, often an alert's answer or a write's completion, return before the quit
// begins.
void OpeningFacet::terminateFromRunLoop() {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    mainloop::post([weak] {
        if (auto st = weak.lock()) st->requestQuit();
    });
}

// Shared by a completed return and a cancel; `returned` is used only when `canceled` is false.
// Without a session set aside it only asks to quit. Otherwise it closes everything, restores the
// slider, and reloads the stored session in two stages: probing off the main thread, then loading
// on it.
void OpeningFacet::finishRoundTrip(const std::string& returned, bool canceled) {
    auto& s = self();
    s.replaceNamedThisRoundTrip = false;
    // Collected before the branch below, so that repairs of other open files reach the disk on the
    // quitting path too.
    const std::vector<fs::path> joining = openedDuringRoundTrip();
    if (!s.sessionSetAsideByRoundTrip) {
        terminateFromRunLoop();
        return;
    }
    s.sessionSetAsideByRoundTrip = false;
    // The host is looked up through the first open document, so this has to come before the list
    // is emptied.
    const std::optional<std::string> word =
        s.docs->empty() ? std::nullopt : Handoff::host(s.docs->front()->url);
    const std::string name = hostName(word);
    // Bringing the host forward needs the host's own scripting; no host
    // runs here, so nothing is activated.
    const std::string shownWord = word ? *word : "nil";
    dlog(canceled ? "handoff: round trip canceled, nothing returned to " + shownWord + "; bringing the session back"
                  : "handoff: returned " + returned + " to " + shownWord + "; bringing the session back");
    const std::string first = canceled ? "Round trip canceled; nothing sent back to " + name + "."
                                       : "Returned " + returned + " to " + name + ".";
    auto session = SessionStore::load();

    s.docs = std::vector<DocRef>{};
    s.dismissReRepair();
    s.selectedIDs = std::set<std::string>{};
    s.currentID = std::nullopt;
    s.accessOrder.clear();
    s.overlayImage = nullptr;
    // Present only if a slider value was kept for this round trip. It is reset after use so that a
    // later round trip cannot restore an outdated value.
    if (s.sliderBeforeRoundTrip) {
        if (*s.sliderBeforeRoundTrip != s.threshold.get()) {
            char line[96];
            std::snprintf(line, sizeof line, "handoff: slider back to %.2f from %.2f", *s.sliderBeforeRoundTrip,
                          s.threshold.get());
            dlog(line);
        }
        s.threshold = *s.sliderBeforeRoundTrip;
        s.sliderBeforeRoundTrip.reset();
    }

    // The log tells the two cases apart: -1 means no session could be loaded, 0 means one was
    // loaded with no documents in it. Either way the files opened meanwhile are still added, to an
    // otherwise empty window.
    if (!session || session->docs.empty()) {
        dlog("handoff: no session on disk to bring back (" + std::to_string(session ? long(session->docs.size()) : -1L) +
             " record(s))");
        // Set on both paths, here at once and in the other case only after the session is loaded.
        s.persistSession = true;
        if (!joining.empty()) s.add(joining);
        s.statusMessage =
            twoSentences(first, "No earlier session to bring back\u2014File \u25B8 Open Recent Session lists the archive.");
        return;
    }
    // Stays true from here until the posted block has loaded the session and added the joining
    // files.
    s.restoringSession = true;
    s.statusMessage = twoSentences(first, "Bringing your session back\u2026");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The lambdas are mutable so that the session can be moved on to the main thread rather than
    // copied; `first` and `joining` travel along by value because this method has returned by
    // then.
    dispatch::async(dispatch::Priority::userInitiated, [weak, session = std::move(*session), first, joining]() mutable {
        auto probes = SessionFacet::probeSession(session);
        mainloop::post([weak, session = std::move(session), probes = std::move(probes), first, joining]() mutable {
            auto st = weak.lock();
            if (!st) return;
            SessionStore::beginRestore();
            // The session is loaded first and the joining files are added to it afterwards, so
            // they end up beside its documents.
            st->load(session, "", false, probes);
            st->persistSession = true;
            if (!joining.empty()) st->add(joining);
            st->restoringSession = false;
            dlog("handoff: session back, " + std::to_string(session.docs.size()) + " record(s) -> " +
                 std::to_string(st->docs->size()) + " open");
            st->statusMessage = twoSentences(first, "Your session is back.");
            // The restored image's settling shows this line, not a count.
            if (st->pendingOpenSummary) st->pendingOpenSummary = st->statusMessage.get();
            // The restore is marked as ended only when loading has finished, not when load()
            // returns.
            st->whenLoadEnds([] { SessionStore::endRestore(); });
        });
    });
}

// Refuses while anything is writing, then asks only if work would go unsent. The actual ending is
// left to finishRoundTrip with `canceled` set.
void OpeningFacet::cancelRoundTrip() {
    auto& s = self();
    std::size_t handed = 0;
    for (const auto& d : s.docs.get())
        if (d->viaOpenEvent) ++handed;
    if (handed == 0) return;
    if (roundTripWriting()) {
        dlog("handoff: Cancel Round Trip refused, a return or Auto Clean is still writing");
        s.statusMessage = "Images are still being sent back. Cancel Round Trip is available when that finishes.";
        return;
    }
    // Each image counts once at most: a repair puts it in `unsent`, edited marks without a repair
    // in `unrepaired`. An untouched hand-off is in neither. Three hand-offs, one repaired, one
    // with edited marks and one untouched, give 1 and 1, and the question is asked.
    std::size_t unsent = 0, unrepaired = 0;
    for (const auto& d : s.docs.get()) {
        if (!isStillToReturn(*d)) continue;
        if (d->hasRepair.get())
            ++unsent;
        else if (d->hasEdits)
            ++unrepaired;
    }
    auto go = [weak = s.weak_from_this(), handed, unsent, unrepaired] {
        auto st = weak.lock();
        if (!st) return;
        dlog("handoff: Cancel Round Trip, " + std::to_string(handed) + " frame(s) handed over, " +
             std::to_string(unsent) + " repaired and not sent, " + std::to_string(unrepaired) +
             " with edited marks and not repaired");
        st->finishRoundTrip("", true);
    };
    // No question when there is nothing to lose, or after the user silenced it earlier in this
    // launch.
    if ((unsent == 0 && unrepaired == 0) || cancelRoundTripQuiet) {
        go();
        return;
    }
    std::vector<std::string> sentences;
    if (unsent == 1) sentences.push_back("1 repaired image has not been sent back.");
    if (unsent > 1) sentences.push_back(std::to_string(unsent) + " repaired images have not been sent back.");
    if (unrepaired == 1) sentences.push_back("1 image has marks you edited and has not been repaired.");
    if (unrepaired > 1)
        sentences.push_back(std::to_string(unrepaired) + " images have marks you edited and have not been repaired.");
    sentences.push_back("Nothing will be sent back to the editor.");
    Alert alert;
    alert.message = "Cancel the round trip?";
    for (std::size_t i = 0; i < sentences.size(); ++i) alert.informativeText += (i ? " " : "") + sentences[i];
    alert.buttons = {"Cancel Round Trip", "Keep Working"};
    alert.suppressionCheckbox = "Don't ask again this session";
    s.alerts().present(alert, [go](const AlertAnswer& a) {
        if (a.button != 0) return;
        // Reached only after "Cancel Round Trip": ticking the box and choosing "Keep Working"
        // leaves the question on. The flag is static, so it lasts until the process ends, across
        // round trips.
        if (a.suppressed) cancelRoundTripQuiet = true;
        go();
    });
}

}  // namespace derodedo
