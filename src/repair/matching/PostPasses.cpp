// The film map and the hand-component flags are built here; the matching
// passes themselves are placeholders until their own work lands, and leave
// the image as it is.

#include "repair/matching/PostPasses.h"

#include "imaging/DebugLog.h"
#include "repair/core/PendingNotice.h"

namespace derodedo::Inpainter {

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
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(count, 0)), handStroke ? 1 : 0);
    if (handStroke || !brushMask) return out;
    std::vector<int> total(out.size(), 0), brushed(out.size(), 0);
    for (std::size_t e = 0; e < indices.size() && e < componentOf.size(); ++e) {
        const int c = componentOf[e];
        if (c < 0 || c >= count) continue;
        ++total[static_cast<std::size_t>(c)];
        const std::size_t p = static_cast<std::size_t>(indices[e]);
        if (p < brushMask->size() && (*brushMask)[p]) ++brushed[static_cast<std::size_t>(c)];
    }
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c] = brushed[c] >= 1 && 4 * brushed[c] >= total[c] ? 1 : 0;
    return out;
}

void toneMatch(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&, const Slot&,
               const std::vector<int>&, const std::vector<Box>&, const ComponentSet&, const Footprints&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "toneMatch");
}

void levelMatch(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&, const Slot&,
                const std::vector<int>&, const std::vector<Box>&, const ComponentSet&, std::optional<std::int64_t>,
                std::optional<double>, bool, bool, const Footprints&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "levelMatch");
}

void segmentMatch(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&,
                  const std::vector<int>&, const std::vector<Box>&) {
    static std::once_flag once;
    detail::placeholderNotice(once, "segmentMatch");
}

void matchGrainDistribution(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&,
                            const std::vector<int>&, const std::vector<Box>&, const ComponentSet&, const Mask*, bool) {
    static std::once_flag once;
    detail::placeholderNotice(once, "matchGrainDistribution");
}

void matchChromaToTone(Bytes&, Words*, const Bytes&, int, int, const Mask&, const std::vector<int>&,
                       const std::vector<int>&, const std::vector<Box>&, const ComponentSet&, const Mask*) {
    static std::once_flag once;
    detail::placeholderNotice(once, "matchChromaToTone");
}

int thinGrainTransplant(Bytes&, Words*, int, int, const Mask&, const std::vector<int>&, const std::vector<int>&, int) {
    static std::once_flag once;
    detail::placeholderNotice(once, "thinGrainTransplant");
    return 0;
}

}  // namespace derodedo::Inpainter
