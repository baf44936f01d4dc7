/*
 * Republishes the healing state whenever the set of live heals is written.
 */
#include "app/state/AppState.h"

namespace derodedo {

RepairWorkFacet::RepairWorkFacet(ObservableObject& o) : detailOverlay(o) {
    liveHealing.didSet([this](const std::set<std::string>&) { self().publishHealing(); });
}

}  // namespace derodedo
