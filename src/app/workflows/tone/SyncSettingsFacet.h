#pragma once
// Sync Settings: chosen settings of the current image copied to the other
// images of a bulk selection in one command.

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"
#include "app/state/StateTypes.h"

#include <string>
#include <vector>

namespace derodedo {

class SyncSettingsFacet : public Facet<SyncSettingsFacet> {
public:
    // The rows the Sync Settings sheet offers, in its order (the detector
    // choice is copied only when a caller asks for it).
    struct SyncRow {
        std::int64_t option;
        std::string title;
        std::string help;
    };
    static const std::vector<SyncRow>& syncRows();

    // The bulk selection without the current image.
    std::vector<DocRef> syncTargets() const;
    // The number of images synced to (0 for none).
    int syncSettings(SyncOptions options);
};

}  // namespace derodedo
