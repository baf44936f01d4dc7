/*
 * Starts the batch state empty, with a cancel object already in place.
 */
#include "app/state/AppState.h"

namespace derodedo {

BatchFacet::BatchFacet(ObservableObject& o)
    : reRepairIDs(o), reRepairFilterOn(o, false), batchCancel(std::make_shared<LiveHeal::Cancel>()) {}

}  // namespace derodedo
