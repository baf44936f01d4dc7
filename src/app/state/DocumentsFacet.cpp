#include "app/state/AppState.h"

namespace derodedo {

DocumentsFacet::DocumentsFacet(ObservableObject& o) : docs(o), currentID(o), selectedIDs(o) {
    currentID.didSet([this](const std::optional<std::string>&) {
        self().publishHealing();
        self().prefetchCleanedNeighbours();
    });
    // What is kept per image for work on it goes with the image, so a long
    // session does not carry the records of every image it ever had.
    docs.didSet([this](const std::vector<DocRef>& before) {
        // A repair held only in memory must not leave with its document.
        self().flushDeparted(before, docs.get());
        std::set<std::string> open;
        for (const auto& d : docs.get()) open.insert(d->id);
        auto& s = self();
        std::erase_if(s.repairAllSnapVersion, [&](const auto& e) { return !open.contains(e.first); });
        std::erase_if(s.lintSweeps, [&](const auto& e) { return !open.contains(e.first); });
        s.forgetHealsOutside(open);
        s.followThumbnails();
    });
}

DocRef DocumentsFacet::openDoc(const std::string& id) const {
    for (const auto& d : docs.get())
        if (d->id == id) return d;
    return nullptr;
}

std::set<std::string>& DocumentsFacet::linedUpAhead() {
    static std::set<std::string> paths;
    return paths;
}

bool& DocumentsFacet::lineupInFlight() {
    static bool inFlight = false;
    return inFlight;
}

}  // namespace derodedo
