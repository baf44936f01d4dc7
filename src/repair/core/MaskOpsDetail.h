#pragma once
// Internal pieces of the mask operations shared between their files.

#include <functional>
#include <vector>

namespace derodedo::Inpainter::detail {

// Access to a working plane by image coordinates: whether a pixel belongs
// to the component, whether it is set, and setting it.
struct PlaneAccess {
    std::function<bool(int, int)> member;
    std::function<bool(int, int)> isSet;
    std::function<void(int, int)> set;
};

// Island bridging over any plane (the whole mask, or a plane over one
// component's box).
int bridgeIslandsWith(const PlaneAccess& access, const std::vector<int>& comp, int width, int height);

}  // namespace derodedo::Inpainter::detail
