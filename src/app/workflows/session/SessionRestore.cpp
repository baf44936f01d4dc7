// The last session brought back at launch: once per run, unless the user
// holds Shift or Alt, turned it off, or declines after a restore that never
// finished; the marker file spans the building of the documents and the
// decoding of the current image.

#include "app/state/AppState.h"
#include "app/workflows/contribute/Usage.h"

#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "storage/EditsIndex.h"
#include "storage/RepairCache.h"

#include <chrono>
#include <cmath>
#include <set>

namespace derodedo {

namespace fs = std::filesystem;

namespace {

std::string setAsideText(const fs::path& aside) {
    return "Your last session's list could not be read; it was kept as " + aside.filename().string() +
           " and a new one starts here.";
}

}  // namespace

void SessionFacet::archiveLastSession() {
    auto& s = self();
    SessionStore::archiveCurrent(static_cast<int>(s.sessionHistoryCount.get()));
    s.recentSessions = SessionStore::history();
    s.savedSessions = SessionStore::savedSessions();
}

std::set<std::string> SessionFacet::liveKeys() const {
    const auto& s = self();
    std::set<std::string> keys;
    for (const auto& d : s.docs.get()) keys.insert(SessionStore::key(d->url));
    for (const auto& r : s.missingRecords) keys.insert(SessionStore::key(fs::path(r.path)));
    return keys;
}

std::optional<SessionStore::Session> SessionFacet::readStoredManifest() {
    if (auto session = SessionStore::load()) return session;
    if (auto aside = SessionStore::setAsideUndecodableManifest()) self().statusMessage = setAsideText(*aside);
    return std::nullopt;
}

void SessionFacet::restoreSession() {
    auto& s = self();
    // Whatever this launch opens with: the launch after a cut Save & Return
    // is often the host handing the raw over again, which skips the restore.
    if (!savesTaken_) {
        savesTaken_ = true;
        if (auto saves = LastRun::takeUnfinishedSaves(); !saves.empty()) tellUnfinishedSaves(std::move(saves));
    }
    if (s.sessionInitialized) {
        dlog("restore: skipped\u2014already initialized");
        return;
    }
    // Once per launch, whatever opens it: the record of the last run is
    // taken before this run's own work can add to it.
    if (!lastRunTaken_) {
        lastRunTaken_ = true;
        takeLastRun();
    }
    if (!s.persistSession) {
        dlog("restore: skipped\u2014round-trip open owns this launch");
        tellLastRunUnrestored();
        return;
    }
    s.sessionInitialized = true;

    Usage::install();
    Usage::bump("launches");
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::postAfter(20.0, [weak] {
        if (auto st = weak.lock()) st->shareUsageNow(false);
    });
    RepairCache::pruneAged(StoreDate::now());
    s.pruneHandoffRenders(2);
    SessionStore::pruneAgedProbs(StoreDate::now());
    EditsIndex::dropOrphanedAuto();

    if (!s.restoreSessionOnLaunch.get()) {
        dlog("restore: skipped\u2014Restore Session on Launch is off");
        tellLastRunUnrestored();
        return;
    }
    const KeyModifiers held = s.ui().currentModifiers ? s.ui().currentModifiers() : KeyModifiers{};
    if (held.shift || held.option) {
        s.statusMessage =
            "Session restore skipped\u2014you held \u21E7/\u2325. File \u25B8 Open Recent Session to load it anyway.";
        tellLastRunUnrestored();
        return;
    }
    if (SessionStore::lastRestoreCrashed()) {
        // The marker goes before the question, so a launch stopped while
        // the question is up does not ask again.
        SessionStore::endRestore();
        dlog("restore: last restore left its marker\u2014asking");
        Alert alert;
        alert.message = "Your last session didn't finish loading.";
        alert.informativeText =
            "Derodedo was quit or stopped while restoring it. That can mean one of its files is unreadable\u2014or "
            "only that the app was closed quickly. Restore it again, or skip it and choose a session by hand.";
        alert.buttons = {"Restore It", "Skip"};
        s.alerts().present(alert, [weak](const AlertAnswer& answer) {
            auto st = weak.lock();
            if (!st) return;
            if (answer.button != 0) {
                dlog("restore: user skipped after an unfinished restore");
                st->statusMessage = "Session restore skipped\u2014File \u25B8 Open Recent Session to load it.";
                st->tellLastRunUnrestored();
                return;
            }
            st->beginRestoreRead();
        });
        return;
    }
    beginRestoreRead();
}

namespace {

constexpr const char* restoringText = "Restoring your session\u2026";

// The read runs off the main thread, so another message (a held launch's
// warning, an open's progress) may have replaced the restore's own by the
// time it ends: only the restore's own text is taken away.
void clearRestoringText(AppState& s) {
    if (s.statusMessage.get() == restoringText) s.statusMessage = "";
}

}  // namespace

void SessionFacet::beginRestoreRead() {
    auto& s = self();
    s.restoringSession = true;
    s.statusMessage = restoringText;
    const auto t0 = std::chrono::steady_clock::now();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    const bool dev = s.devDirectMode();
    dispatch::async(dispatch::Priority::userInitiated, [weak, t0, dev] {
        std::optional<std::pair<SessionStore::Session, Probes>> read;
        std::optional<fs::path> aside;
        const auto t1 = std::chrono::steady_clock::now();
        auto session = SessionStore::load();
        if (!session) aside = SessionStore::setAsideUndecodableManifest();
        if (session && !session->docs.empty()) {
            WatchFacet::phaseLog(dev, "read-manifest", t1);
            const auto t2 = std::chrono::steady_clock::now();
            Probes probes = probeSession(*session);
            WatchFacet::phaseLog(dev, "probe-" + std::to_string(session->docs.size()) + "-frames", t2);
            read.emplace(std::move(*session), std::move(probes));
        }
        mainloop::post([weak, read = std::move(read), aside, t0]() mutable {
            auto st = weak.lock();
            if (!st) return;
            st->phaseLog("session-off-actor-total", t0);
            if (aside) {
                st->restoringSession = false;
                st->statusMessage = setAsideText(*aside);
                st->tellLastRunUnrestored();
                st->maybeShowSessionPicker();
                return;
            }
            st->finishRestore(std::move(read));
        });
    });
}

void SessionFacet::finishRestore(std::optional<std::pair<SessionStore::Session, Probes>> read) {
    auto& s = self();
    if (!read) {
        dlog("restore: nothing on disk to restore");
        s.restoringSession = false;
        clearRestoringText(s);
        tellLastRunUnrestored();
        maybeShowSessionPicker();
        return;
    }
    if (!s.persistSession) {
        dlog("restore: dropped\u2014a round-trip open arrived while it read the disk");
        s.restoringSession = false;
        clearRestoringText(s);
        tellLastRunUnrestored();
        return;
    }
    SessionStore::beginRestore();
    if (restoreMarkerHook) restoreMarkerHook(true);
    load(read->first, "Restored session", true, read->second);
    dlog("restore: " + std::to_string(read->first.docs.size()) + " record(s) -> " + std::to_string(s.docs->size()) +
         " open, " + std::to_string(s.missingCount.get()) + " missing");
    takeBackName(read->first);
    s.restoringSession = false;
    if (s.docs->empty()) maybeShowSessionPicker();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // The marker stays until the current image has decoded: a file that
    // crashes the decoder is caught at the next launch.
    s.whenLoadEnds([weak, session = std::move(read->first)] {
        SessionStore::endRestore();
        auto st = weak.lock();
        if (!st) return;
        if (st->restoreMarkerHook) st->restoreMarkerHook(false);
        st->takeBackView(session);
        st->offerUnfinishedRepairs();
        st->offerLostDetections();
    });
}

void SessionFacet::takeBackName(const SessionStore::Session& session) {
    auto& s = self();
    if (!session.sessionLabel || s.docs->empty()) return;
    s.sessionLabel = *session.sessionLabel;
    s.sessionLabelDocs = std::set<std::string>(session.sessionLabelDocs.begin(), session.sessionLabelDocs.end());
    dlog("subtitle: " + sessionSubtitle());
}

void SessionFacet::takeBackView(const SessionStore::Session& session) {
    auto& s = self();
    auto doc = s.current();
    // Only while the image it was kept for is still the one shown.
    if (!session.view || !session.currentPath || !doc || doc->url.string() != *session.currentPath) return;
    s.viewTarget = ViewPlace{doc->id, session.view->zoomPercent / 100,
                             Point{session.view->centerX, session.view->centerY}};
    s.lastZoomWasFit = false;
    bump(s.viewRequest);
    dlog("restore: " + doc->name() + " shown again at " + std::to_string(std::lround(session.view->zoomPercent)) +
         "%");
}

}  // namespace derodedo
