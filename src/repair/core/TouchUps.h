#pragma once
// Hand touch-ups laid back over a fresh fill.

#include "imaging/EditsPayload.h"
#include "repair/core/Inpainter.h"

#include <span>

namespace derodedo::Inpainter {

// A touch-up was made on the picture as it then was: a clone's soft rim or a
// heal's feathered edge blends the copy with the pixels beneath it, marks
// included. Laid unchanged over a fresh fill that has since repaired such a
// mark, that share of the mark comes back as a contour along the touch-up's
// rim. For every touch-up pixel inside `mask` where the scan held a mark
// (its level more than 8 levels outside the unmarked scan within 6 px) and
// the fill moved it by 6 levels or more, the share of the scan's level the
// touch-up still holds (judged on the mean of R, G and B) is replaced by the
// fill; a touch-up that holds none of it, or one of 90 % clean film, is kept
// as it is, and so is every touch-up over film that held no mark (a heal of
// clean film the user brushed). A touch-up where the user painted a mark
// (`userMask` 1) is the live heal of that stroke, which healed the mark
// whole: it is kept to the pixel, whatever the fresh fill made beneath it.
// 16-bit entries are judged on the 16-bit scan and fill when both are given,
// else on the 8-bit ones.
RepairPixelPatch settleTouchUps(const RepairPixelPatch& touchUps, const Bytes& scan, const Words* scan16,
                                const Bytes& fill, const Words* fill16, const Mask& mask, int width, int height,
                                std::span<const std::uint8_t> userMask = {});

}  // namespace derodedo::Inpainter
