// The film map of the post passes and the hand-stroke flags of components.
// Each matching pass has a file of its own.

#include "repair/matching/PostPasses.h"

#include "platform/DebugLog.h"

namespace derodedo::Inpainter {

// An unreliable map of another size than the mask is ignored just as a null one is, and the film
// map is built on a copy, so neither input changes.
std::optional<Mask> filmMap(const Mask& mask, const Mask* unreliable) {
    if (!unreliable || unreliable->size() != mask.size()) return std::nullopt;
    Mask film = mask;
    int added = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if ((*unreliable)[i] && !mask[i]) {
            film[i] = 1;
            ++added;
        }
    }
    if (added == 0) return std::nullopt;
    dlog("ring: " + std::to_string(added) + " px of earlier repair or held-back line excluded from the film measures");
    return film;
}

std::vector<std::uint8_t> handComponents(const std::vector<int>& indices, const std::vector<int>& componentOf,
                                         int count, const Mask* brushMask, bool handStroke) {
    // A negative count is taken as zero and gives an empty result.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(count, 0)), handStroke ? 1 : 0);
    if (handStroke || !brushMask) return out;
    std::vector<int> total(out.size(), 0), brushed(out.size(), 0);
    // The two lists run in parallel, entry for entry; the shorter one ends the loop.
    for (std::size_t e = 0; e < indices.size() && e < componentOf.size(); ++e) {
        const int c = componentOf[e];
        if (c < 0 || c >= count) continue;
        ++total[static_cast<std::size_t>(c)];
        const std::size_t p = static_cast<std::size_t>(indices[e]);
        if (p < brushMask->size() && (*brushMask)[p]) ++brushed[static_cast<std::size_t>(c)];
    }
    // The test is exact in integers: of 10 pixels, 3 brushed pass (12 >= 10) and 2 do not (8 <
    // 10). Asking for at least one keeps a component without pixels, where 0 >= 0 holds, unset.
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c] = brushed[c] >= 1 && 4 * brushed[c] >= total[c] ? 1 : 0;
    return out;
}

}  // namespace derodedo::Inpainter
