// Auto-clean of hand-offs: every handed-over image loaded, detected when it
// has no detection, judged by how much of its map is flagged, repaired and
// sent back, as the user would do by hand; what cannot go back, or is too
// dusty to trust unattended, stays open for review.

#include "app/state/AppState.h"

#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"

#include <algorithm>
#include <cstdio>

namespace derodedo {

struct OpeningFacet::AutoCleanRun {
    std::vector<DocRef> docs;
    std::size_t at = 0;
    std::int64_t returned = 0;
    std::vector<std::string> leftOpen;
    TaskHandle::Ticket ticket;
    Subscription repairWait;
};

bool OpeningFacet::canSaveBack() const {
    const DocRef doc = self().current();
    return doc && doc->hasRepair.get() && (doc->viaOpenEvent || ScanImage::isRaw(doc->url));
}

// A current image whose file could not be read has nothing to export: the
// bar does not offer a file it cannot write.
bool OpeningFacet::canExport() const {
    const auto doc = self().current();
    return doc && !doc->loadFailed.get();
}

void OpeningFacet::cancelAutoClean() {
    // The image in work finishes; the run looks at this before each next one.
    self().autoCleanTask.stop();
}

void OpeningFacet::autoCleanRoundTrip(bool requested) {
    auto& s = self();
    if ((!s.autoCleanOnOpen.get() && !requested) || s.autoCleaning.get() || s.returnBar.get()) return;
    auto run = std::make_shared<AutoCleanRun>();
    for (const auto& d : s.docs.get())
        if (d->viaOpenEvent) run->docs.push_back(d);
    if (run->docs.empty()) return;
    s.autoCleaning = true;
    s.returnBar = true;
    s.batchTotal = static_cast<std::int64_t>(run->docs.size());
    s.batchDone = 0;
    s.batchProgress = run->docs.front()->name();
    run->ticket = s.autoCleanTask.start();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    mainloop::post([weak, run] {
        if (auto st = weak.lock()) st->autoCleanStep(run);
    });
}

void OpeningFacet::autoCleanNext(std::shared_ptr<AutoCleanRun> run, const DocRef& doc, bool returned) {
    if (returned)
        ++run->returned;
    else
        run->leftOpen.push_back(doc->name());
    ++run->at;
    std::weak_ptr<AppState> weak = self().weak_from_this();
    mainloop::post([weak, run] {
        if (auto st = weak.lock()) st->autoCleanStep(run);
    });
}

void OpeningFacet::autoCleanStep(std::shared_ptr<AutoCleanRun> run) {
    auto& s = self();
    if (run->at >= run->docs.size()) return autoCleanFinish(run);
    const DocRef doc = run->docs[run->at];
    const std::size_t n = run->docs.size();
    s.batchDone = static_cast<std::int64_t>(run->at);
    s.batchProgress = doc->name();
    if (run->ticket.cancelled()) return autoCleanNext(run, doc, false);
    s.statusMessage =
        "Auto-clean " + std::to_string(run->at + 1) + "/" + std::to_string(n) + ": " + doc->name() + "\u2026";
    s.select(doc->id);
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.whenLoadEnds([weak, run, doc] {
        auto st = weak.lock();
        if (!st) return;
        if (!doc->scan) return st->autoCleanNext(run, doc, false);
        const bool detected = doc->hasDetection.get();
        if (!detected) {
            doc->threshold = st->defaultSensitivity.get();
            st->threshold = st->defaultSensitivity.get();
        }
        char line[512];
        std::snprintf(line, sizeof line, "autoclean: %s thr %.2f (%s)", doc->name().c_str(), doc->threshold,
                      detected ? "its own, detected before" : "the Settings default");
        dlog(line);
        if (detected) return st->autoCleanJudge(run, doc);
        st->detectAndWait(doc, dispatch::Priority::userInitiated, st->detectSkipsExamined.get(), [weak, run, doc] {
            auto st2 = weak.lock();
            if (!st2) return;
            if (!doc->hasDetection.get()) return st2->autoCleanNext(run, doc, false);
            st2->autoCleanJudge(run, doc);
        });
    });
}

void OpeningFacet::autoCleanJudge(std::shared_ptr<AutoCleanRun> run, const DocRef& doc) {
    double share = 0;
    if (doc->displayProb && !doc->displayProb->empty()) {
        const float threshold = static_cast<float>(doc->threshold);
        const auto& map = *doc->displayProb;
        const auto flagged = std::count_if(map.begin(), map.end(), [threshold](float v) { return v > threshold; });
        share = static_cast<double>(flagged) / static_cast<double>(map.size());
    }
    if (share > AutomationFacet::autoCleanFlagFraction) return autoCleanNext(run, doc, false);
    autoCleanRepair(run, doc);
}

void OpeningFacet::autoCleanRepair(std::shared_ptr<AutoCleanRun> run, const DocRef& doc) {
    auto& s = self();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    auto sendBack = [weak, run, doc] {
        auto st = weak.lock();
        if (!st) return;
        run->repairWait = {};
        if (!doc->hasRepair.get() || doc->repairIsStale()) return st->autoCleanNext(run, doc, false);
        st->writeBackAsync(doc, [weak, run, doc](bool ok) {
            if (auto st2 = weak.lock()) st2->autoCleanNext(run, doc, ok);
        });
    };
    s.applyInpaint(true);
    if (!s.inpainting.get()) return sendBack();
    // The repair ends on the main thread by lowering the flag; the run goes
    // on from the next turn, outside the flag's own notification.
    run->repairWait = s.inpainting.sink([sendBack](const bool& busy) {
        if (!busy) mainloop::post(sendBack);
    });
}

void OpeningFacet::autoCleanFinish(std::shared_ptr<AutoCleanRun> run) {
    auto& s = self();
    const std::size_t n = run->docs.size();
    s.batchDone = static_cast<std::int64_t>(n);
    const bool cancelled = run->ticket.cancelled();
    const std::string returned = std::to_string(run->returned);
    const bool allBack = run->leftOpen.empty() && run->returned > 0 && s.closeAfterSaveBack.get();
    const bool mayEnd = returnMayEndRoundTrip();
    // The flags drop before the round trip ends, so that what the restored
    // session starts is not held back by a run that is over.
    s.autoCleaning = false;
    s.autoCleanTask.cancel();
    s.returnBar = false;
    if (cancelled) {
        s.statusMessage = "Auto-clean canceled: " + returned + " already returned, " +
                          std::to_string(run->leftOpen.size()) + " left open.";
        return;
    }
    if (allBack && mayEnd) {
        std::string name;
        for (const auto& d : run->docs)
            if (std::find(run->leftOpen.begin(), run->leftOpen.end(), d->name()) == run->leftOpen.end()) name = d->name();
        finishRoundTrip(run->returned == 1 ? name : returned + " images", false);
        return;
    }
    if (allBack) {
        s.statusMessage =
            "Auto-clean: " + returned + " returned\u2014your other work is open, so Derodedo stayed running.";
        return;
    }
    // The first image left for review is selected before the summary is
    // set: selecting shows the image's own line, which would hide it.
    for (const auto& d : run->docs)
        if (std::find(run->leftOpen.begin(), run->leftOpen.end(), d->name()) != run->leftOpen.end()) {
            s.select(d->id);
            break;
        }
    std::string status = "Auto-clean: " + returned + " returned";
    if (run->leftOpen.empty()) {
        status += ".";
    } else {
        status += " \u00B7 " + std::to_string(run->leftOpen.size()) + " left open for review: ";
        for (std::size_t i = 0; i < run->leftOpen.size(); ++i) status += (i ? ", " : "") + run->leftOpen[i];
    }
    s.statusMessage = status;
}

}  // namespace derodedo
