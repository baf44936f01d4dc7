// Placeholders: diffusion, regrain, guided tone, bleed widening and the
// per-side split come with their own work; until then each leaves the image
// and mask as they are.

#include "repair/fills/ClassicalFills.h"

#include "repair/core/PendingNotice.h"

namespace derodedo::Inpainter {

bool diffusionFill(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&, int, const Mask*,
                   const ShouldContinue&, const Progress&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "diffusionFill");
    return true;
}

void regrain(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&, const Mask*) {
    static std::once_flag once;
    detail::placeholderNotice(once, "regrain");
}

void guidedTone(Bytes&, Words*, const Bytes&, int, int, const Mask&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "guidedTone");
}

bool bleedBoundary(const Bytes&, int, int, Mask&, const std::vector<Box>&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "bleedBoundary");
    return false;
}

std::optional<std::pair<std::vector<int>, std::vector<int>>> perSideSplit(const Bytes&, int, int, const Mask&,
                                                                          const std::vector<int>&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "perSideSplit");
    return std::nullopt;
}

}  // namespace derodedo::Inpainter
