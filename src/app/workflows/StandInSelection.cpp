// Stand-ins of the selection and view commands.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {


void StandInFacet::fit() {
    bump(self().fitRequest);
    self().lastZoomWasFit = true;
}

void StandInFacet::actualSize() {
    bump(self().actualSizeRequest);
    self().lastZoomWasFit = false;
}

void StandInFacet::zoomIn() {
    bump(self().zoomInRequest);
    self().lastZoomWasFit = false;
}

void StandInFacet::zoomOut() {
    bump(self().zoomOutRequest);
    self().lastZoomWasFit = false;
}

void StandInFacet::autoRotate() { note("autoRotate"); }
void StandInFacet::exportCensus(const DocRef& doc) {
    auto& s = self();
    if (!doc || s.censusPending[doc->id]) return;
    s.censusPending[doc->id] = true;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    std::string id = doc->id;
    mainloop::postAfter(1.0, [weak, id] {
        auto st = weak.lock();
        if (!st) return;
        st->censusPending[id] = false;
        st->note("exportCensus " + id);
    });
}

void StandInFacet::refreshCoverage() {
    auto& s = self();
    auto doc = self().current();
    if (!s.showCoverage.get() || !doc || doc->width <= 0) {
        s.coverageImage = nullptr;
        return;
    }
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.coverageKick.request([weak] {
        if (auto st = weak.lock()) st->note("coverageBuild");
    });
}

void StandInFacet::refreshSpots() {
    auto& s = self();
    s.spotsTask.cancel();
    if (!s.visualizeSpots.get() || !self().current()) return;
    s.spotsTask.start();
    note("spotsRender");
}

void StandInFacet::scheduleSpots() {
    auto& s = self();
    if (!s.visualizeSpots.get()) return;
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.spotsKick.request([weak] {
        if (auto st = weak.lock()) st->refreshSpots();
    });
}

void StandInFacet::scheduleNavigatorRefresh() {
    auto& s = self();
    s.navigatorTask.cancel();
    auto doc = self().current();
    if (!s.showNavigator.get() || !doc) {
        s.navigatorImage = nullptr;
        return;
    }
    if (s.navigatorDocID != doc->id) {
        s.navigatorDocID = doc->id;
        s.navigatorImage = nullptr;
    }
    s.navigatorTask.start();
    note("navigatorBuild");
}

void StandInFacet::removeFromList(const std::set<std::string>& ids) {
    auto& s = self();
    auto docs = s.docs.get();
    std::optional<std::size_t> currentAt;
    for (std::size_t i = 0; i < docs.size(); ++i)
        if (s.currentID.get() == docs[i]->id && ids.contains(docs[i]->id)) currentAt = i;
    std::erase_if(docs, [&](const DocRef& d) { return ids.contains(d->id); });
    s.docs = docs;
    s.selectedIDs.modify([&](auto& sel) { std::erase_if(sel, [&](const std::string& id) { return ids.contains(id); }); });
    if (!currentAt) return;
    s.currentID = std::nullopt;
    s.overlayImage = nullptr;
    if (docs.empty()) {
        s.statusMessage = "Filmstrip empty\u2014open scans (\u2318O)";
        return;
    }
    const std::string next = docs[std::min(*currentAt, docs.size() - 1)]->id;
    s.selectionAnchor = next;
    s.select(next, false);
}

void StandInFacet::resetDocs(const std::set<std::string>& ids) {
    bump(self().filmstripRevealTick);
    note("resetDocs " + std::to_string(ids.size()));
}

void StandInFacet::rotateBatch(int by, bool allImages) {
    note("rotateBatch " + std::to_string(by) + (allImages ? " all" : ""));
}

void StandInFacet::scheduleOrphanScan(const DocRef&) { note("scheduleOrphanScan"); }

void StandInFacet::setRawPolarity(bool positive) {
    bump(self().rawPolarityTick);
    note(std::string("setRawPolarity ") + (positive ? "positive" : "negative"));
}

void StandInFacet::startFileChangeWatch() { note("startFileChangeWatch"); }

void StandInFacet::startVadeOver(const std::set<std::string>& ids) {
    auto& s = self();
    ++s.vadeResetTick;
    bump(s.cleanedTick);
    s.objectWillChange();
    note("startVadeOver " + std::to_string(ids.size()));
}

}  // namespace derodedo
