#pragma once
// Hand touch-ups laid back over a fresh fill.

#include "imaging/EditsPayload.h"
#include "repair/core/Inpainter.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// Writes the touch-ups into an image's buffers (alpha untouched): the 8-bit
// entries into `rgba`, the 16-bit ones into `rgba16` when given, with their
// high bytes into `rgba`. Entries outside the image are skipped. Returns the
// number written.
std::int64_t layTouchUps(const RepairPixelPatch& touchUps, Bytes& rgba, Words* rgba16, int width, int height);

// The picture a later whole-image repair starts from. A hand heal the user
// accepted (the live heal of a brush stroke, of a Heal trace, of a lasso's
// speck) is part of the picture: its touch-ups are laid into the scan that
// the marks are refined, grown and filled on, and the hand marks it healed
// (painted pixels that hold a touch-up) count as erased, so that no later
// fill, growth, bridge or margin takes them again until the user marks them
// anew. Touch-ups over pixels nobody painted (a clone, a heal's feathered
// rim) are laid in too but stay open to the marks, where settleTouchUps
// judges them.
struct HealedGround {
    Bytes rgba;
    std::optional<Words> rgba16;       // when the scan has a 16-bit twin
    std::vector<std::uint8_t> user;    // the hand marks, the healed ones erased; empty without any
    std::int64_t healed = 0;           // hand marks so erased
};

// None without touch-ups or when the buffers do not hold width × height
// pixels; a user mask of another size counts as absent.
std::optional<HealedGround> healedGround(const RepairPixelPatch& touchUps, const Bytes& scan, const Words* scan16,
                                         const std::vector<std::uint8_t>* user, int width, int height);

}  // namespace derodedo::Inpainter
