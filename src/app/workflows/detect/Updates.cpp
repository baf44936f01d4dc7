// The state's side of model updates: when the share is asked, what the
// sheet shows of it, and the notices the manifest brings.

#include "app/state/AppState.h"

#include "models/FeedNotice.h"
#include "models/FileShare.h"
#include "models/ModelUpdater.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <chrono>

namespace derodedo {

namespace {

using Kind = UpdatePhase::Kind;

UpdatePhase phaseOf(const ModelUpdater::CheckResult& result) {
    using R = ModelUpdater::CheckResult::Kind;
    switch (result.kind) {
    case R::upToDate: return {.kind = Kind::upToDate, .text = result.text};
    case R::available: {
        const auto& o = result.offer;
        return {.kind = Kind::available, .offer = {o.version, o.file, o.sha256, o.size}};
    }
    case R::failed: return {.kind = Kind::failed, .text = result.text};
    case R::dormant: return {.kind = Kind::failed, .text = UpdatesFacet::noSourceText};
    case R::noModelYet: return {.kind = Kind::noModelYet};
    }
    return {.kind = Kind::failed, .text = result.text};
}

}  // namespace

ModelUpdater UpdatesFacet::updater() const {
    const auto& s = self();
    ModelUpdater u(FileShare::host(s.settings().store(), ShareConfig::current()), s.modelUpdateToken.get(),
                   s.modelUpdatePassword.get());
    if (updateHttp) u.http = updateHttp;
    return u;
}

void UpdatesFacet::beginUpdateCheckUI() {
    auto& s = self();
    s.showUpdateSheet = true;
    s.updatePhase = UpdatePhase{.kind = Kind::checking};
    const std::int64_t run = updateRuns_.next();
    // An earlier check still asking the share is told to stop: its answer
    // would be set aside anyway. An earlier download runs on.
    const TaskHandle::Ticket ticket = s.updateTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::userInitiated, [weak, run, u = updater(), stop = ticket.stop] {
        const UpdatePhase answer = phaseOf(u.check(stop));
        mainloop::post([weak, run, answer] {
            auto st = weak.lock();
            if (!st) return;
            if (!st->isCurrentUpdate(run)) {
                dlog("model update: an earlier check's answer set aside");
                return;
            }
            st->updatePhase = answer;
        });
    });
}

void UpdatesFacet::startModelDownload(const ModelOffer& offer) {
    auto& s = self();
    s.updatePhase = UpdatePhase{.kind = Kind::downloading, .fraction = 0};
    const std::int64_t run = updateRuns_.next();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    // Each report reaches the main loop as a task of its own and is weighed
    // there, so one that comes late finds the phase already moved on.
    auto downloader = std::make_shared<ProgressDownloader>([weak, run](double fraction) {
        mainloop::post([weak, run, fraction] {
            auto st = weak.lock();
            if (!st || !st->isCurrentUpdate(run) || st->cancelledRun_ == run) return;
            if (st->updatePhase.get().kind == Kind::downloading)
                st->updatePhase = UpdatePhase{.kind = Kind::downloading, .fraction = fraction};
        });
    });
    s.updateDownloader = downloader;
    s.updateTask.start();
    const ModelUpdater::Available wanted{offer.version, offer.file, offer.sha256, offer.size};
    dispatch::async(dispatch::Priority::userInitiated, [weak, run, u = updater(), downloader, wanted] {
        const auto installing = [weak, run] {
            mainloop::post([weak, run] {
                auto st = weak.lock();
                if (st && st->isCurrentUpdate(run)) st->updatePhase = UpdatePhase{.kind = Kind::installing};
            });
        };
        const ModelUpdater::Outcome outcome = u.downloadAndInstall(wanted, *downloader, installing);
        mainloop::post([weak, run, outcome] {
            if (auto st = weak.lock())
                st->adoptDownloadOutcome(run, outcome.kind == ModelUpdater::Outcome::Kind::installed, outcome.text);
        });
    });
}

void UpdatesFacet::adoptDownloadOutcome(std::int64_t run, bool installed, const std::string& text) {
    auto& s = self();
    if (installed) {
        // The model is in place whichever run put it there: the sheet, the
        // detector and the status line all say so.
        releaseEngineAfterInstall();
        s.updatePhase = UpdatePhase{.kind = Kind::installed, .text = text};
        s.statusMessage = "Installed detection model " + text + ".";
        return;
    }
    if (!isCurrentUpdate(run)) {
        // A newer check or download owns the sheet now.
        dlog("model update failed: " + text + " (an earlier update; the sheet keeps what it shows)");
        return;
    }
    dlog("model update failed: " + text);
    s.updatePhase = UpdatePhase{.kind = Kind::failed, .text = text};
}

void UpdatesFacet::releaseEngineAfterInstall() {
    auto& s = self();
    // A detection or repair under way keeps the detector it started with;
    // the next one after it loads the new model.
    if (!s.detecting.get() && !s.inpainting.get()) s.engine.reset();
}

void UpdatesFacet::cancelModelUpdate() {
    auto& s = self();
    if (s.updateDownloader) s.updateDownloader->cancel();
    s.updateTask.stop();
    cancelledRun_ = updateRuns_.value();
    s.showUpdateSheet = false;
}

void UpdatesFacet::checkForModelUpdatesSilently() {
    auto& s = self();
    if (s.modelUpdateToken->empty()) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    dispatch::async(dispatch::Priority::utility, [weak, u = updater()] {
        // Nobody watches or cancels this download.
        ProgressDownloader downloader;
        const auto outcome = u.run(downloader);
        if (!outcome || outcome->kind != ModelUpdater::Outcome::Kind::installed) return;
        mainloop::post([weak, version = outcome->text] {
            auto st = weak.lock();
            if (!st) return;
            st->releaseEngineAfterInstall();
            st->statusMessage = "Installed new detection model " + version + ".";
        });
    });
}

void UpdatesFacet::showFeedNotice(const FeedNotice& notice) {
    auto& s = self();
    UserDefaults& store = s.settings().store();
    if (!notice.applies(store, std::chrono::system_clock::now(), buildinfo::projectVersion())) return;
    const UIHooks& ui = s.ui();
    const bool busy = (ui.modalWindowUp && ui.modalWindowUp()) || s.tourStep.get().has_value() || s.batchRunning.get() ||
                      (ui.keyWindowHasSheet && ui.keyWindowHasSheet());
    if (busy) {
        std::weak_ptr<AppState> weak = s.weak_from_this();
        mainloop::postAfter(noticeRetrySeconds, [weak, notice] {
            if (auto st = weak.lock()) st->showFeedNotice(notice);
        });
        return;
    }
    // Counted as shown before the alert is up, so an alert left unanswered
    // never brings the notice back.
    auto shown = store.stringArray(FeedNotice::shownKey).value_or(std::vector<std::string>{});
    shown.push_back(notice.id);
    store.setStringArray(FeedNotice::shownKey, shown);
    dlog("notice: showing " + notice.id);
    Alert alert;
    alert.message = "A note from Derodedo";
    alert.informativeText = notice.text;
    alert.buttons = {"OK"};
    s.alerts().present(alert, [](const AlertAnswer&) {});
}

}  // namespace derodedo
