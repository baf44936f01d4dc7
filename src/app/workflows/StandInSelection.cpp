// Stand-ins of the selection and view commands.

#include "app/state/AppState.h"

#include "platform/DebugLog.h"

#include <algorithm>
#include <cctype>

namespace derodedo {

namespace {

std::string lowered(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<DocRef> StandInFacet::visibleDocs() const {
    const auto& s = self();
    std::vector<DocRef> out = s.docs.get();
    if (s.reRepairFilterOn.get()) {
        const auto& ids = s.reRepairIDs.get();
        std::vector<DocRef> listed;
        for (const auto& d : out)
            if (std::find(ids.begin(), ids.end(), d->id) != ids.end()) listed.push_back(d);
        if (!listed.empty()) out = std::move(listed);
    }
    // Case is ignored; diacritics are not folded yet.
    std::string filter = lowered(trimmed(s.filmstripFilter.get()));
    if (filter.empty()) return out;
    std::erase_if(out, [&](const DocRef& d) { return lowered(d->name()).find(filter) == std::string::npos; });
    return out;
}

void StandInFacet::select(const std::string& id, bool keepSelection) {
    auto& s = self();
    s.currentID = id;
    if (keepSelection)
        s.selectedIDs.modify([&](auto& ids) { ids.insert(id); });
    else
        s.selectedIDs = std::set<std::string>{id};
    s.adjustedBase = nullptr;
    s.toneCube = std::nullopt;
    s.histogram = std::nullopt;
    s.coverageImage = nullptr;
    s.lineFlash = nullptr;
    s.detailTask.cancel();
    s.detailOverlay = std::nullopt;
    s.detailBuiltKey.clear();
    if (s.cloneSource.get()) {
        s.cloneSource = std::nullopt;
        s.cloneOffset = std::nullopt;
    }
    s.loadTask.cancel();
    auto doc = current();
    note("select " + (doc ? doc->name() : id));
    if (!doc) return;
    // No pixels are loaded yet, so the document is adopted at once.
    {
        RaisedFlag guard(s.switching);
        double value = doc->hasDetection.get() ? doc->threshold
                       : s.stickySensitivity.get() ? s.threshold.get()
                                                   : s.defaultSensitivity.get();
        if (doc->threshold != value) {
            doc->threshold = value;
            scheduleSessionSave();
        }
        s.threshold = value;
    }
    s.showCleaned = doc->hasRepair.get();
    s.overlayImage = nullptr;
    s.spotsImage = nullptr;
    refreshCoverage();
    refreshSpots();
}

void StandInFacet::selectAlone(const std::string& id) {
    self().selectionAnchor = id;
    select(id, false);
}

void StandInFacet::click(const std::string& id, const KeyModifiers& modifiers) {
    auto& s = self();
    auto visible = visibleDocs();
    auto indexOf = [&](const std::string& want) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < visible.size(); ++i)
            if (visible[i]->id == want) return i;
        return std::nullopt;
    };
    if (modifiers.shift) {
        std::optional<std::string> anchor = s.selectionAnchor ? s.selectionAnchor : s.currentID.get();
        auto from = anchor ? indexOf(*anchor) : std::nullopt;
        auto to = indexOf(id);
        if (!from || !to) return selectAlone(id);
        std::set<std::string> range;
        for (std::size_t i = std::min(*from, *to); i <= std::max(*from, *to); ++i) range.insert(visible[i]->id);
        s.selectedIDs = range;
        select(id, true);
        return;
    }
    if (modifiers.command) {
        auto ids = s.selectedIDs.get();
        if (!ids.contains(id))
            ids.insert(id);
        else if (ids.size() > 1)
            ids.erase(id);
        s.selectedIDs = ids;
        s.selectionAnchor = id;
        if (s.currentID.get() && !ids.contains(*s.currentID.get()))
            for (const auto& d : visible)
                if (ids.contains(d->id)) return select(d->id, true);
        return;
    }
    selectAlone(id);
}

void StandInFacet::step(int by) {
    auto visible = visibleDocs();
    note("step " + std::to_string(by));
    if (visible.empty()) return;
    long n = static_cast<long>(visible.size());
    long at = 0;
    for (long i = 0; i < n; ++i)
        if (self().currentID.get() == visible[i]->id) at = i;
    long next = ((at + by) % n + n) % n;
    selectAlone(visible[next]->id);
}

void StandInFacet::stepSelected(int by) { note("stepSelected " + std::to_string(by)); }
void StandInFacet::stepExtendingSelection(int by) { note("stepExtendingSelection " + std::to_string(by)); }

void StandInFacet::selectAllImages() {
    std::set<std::string> ids;
    for (const auto& d : visibleDocs()) ids.insert(d->id);
    self().selectedIDs = ids;
}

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

void StandInFacet::toggleGrid() {
    auto& s = self();
    s.gridMode = !s.gridMode.get();
    dlog(std::string("grid: ") + (s.gridMode.get() ? "on" : "off"));
    if (!s.gridMode.get()) fit();
}

void StandInFacet::openFromGrid(const std::string& id) {
    select(id, false);
    self().gridMode = false;
    fit();
}

void StandInFacet::autoRotate() { note("autoRotate"); }
void StandInFacet::cycleOverlayColor() { note("cycleOverlayColor"); }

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

std::optional<bool> StandInFacet::fineFor(const ImageDoc& doc) const {
    if (!self().showFineToggle.get()) return std::nullopt;
    return doc.fineChoice();
}

void StandInFacet::refreshCoverage() {
    auto& s = self();
    auto doc = current();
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
    if (!s.visualizeSpots.get() || !current()) return;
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
    auto doc = current();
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
    selectAlone(docs[std::min(*currentAt, docs.size() - 1)]->id);
}

void StandInFacet::resetDocs(const std::set<std::string>& ids) {
    bump(self().filmstripRevealTick);
    note("resetDocs " + std::to_string(ids.size()));
}

void StandInFacet::revealRepair() {
    if (!self().wantsScanShown) self().showCleaned = true;
}

void StandInFacet::rotateBatch(int by, bool allImages) {
    note("rotateBatch " + std::to_string(by) + (allImages ? " all" : ""));
}

void StandInFacet::sampleFilmstripAspect() {
    self().aspectSampleToken.next();
    note("sampleFilmstripAspect");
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

void StandInFacet::watchMemoryPressure() {
    if (self().pressureSource) return;
    note("watchMemoryPressure");
}

}  // namespace derodedo
