#pragma once
// Auto levels: black and white points from an image's own histogram, for
// the current image (levels or one straight curve per channel) and as a
// batch over many images (levels only).

#include "app/state/DocumentsFacet.h"
#include "app/state/Facet.h"

#include <vector>

namespace derodedo {

class AutoLevelsFacet : public Facet<AutoLevelsFacet> {
public:
    void autoLevels(double clipPercent, bool perChannel = false);
    // Refused while another batch runs.
    void autoLevels(const std::vector<DocRef>& targets, double clipPercent);
    void autoLevelsAll(double clipPercent);
};

}  // namespace derodedo
