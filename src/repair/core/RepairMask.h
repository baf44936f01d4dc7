#pragma once
// The repair mask a whole-image repair fills, built from the detector's map
// and the hand marks the same way on every road (Repair, Repair All, the hot
// folder, the raw one-shot, the command line): the seed, refinement with the
// sure detections put back, growth over the rest of partly marked objects,
// bridging of broken hairs and scratches, dilation, and the erased pixels
// taken out last. A frame therefore gets the same repair whichever road it
// takes.

#include "repair/core/Inpainter.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace derodedo::Inpainter {

// Hand marks: 1 brushed (always repaired), 2 erased (never repaired).
inline constexpr std::uint8_t userBrushed = 1;
inline constexpr std::uint8_t userErased = 2;

struct SeedOptions {
    const std::vector<float>* map = nullptr;          // the detector's probabilities, or none
    const std::vector<std::uint8_t>* user = nullptr;  // the hand marks, or none
    float threshold = 0.5f;                           // a map value strictly above it is marked
    // A floor below the threshold: pixels above it that touch a marked
    // component join it (hysteresis).
    std::optional<float> hysteresisFloor;
};

// Brushed pixels and pixels above the threshold. Inputs of the wrong size
// count as absent.
Mask repairSeed(int width, int height, const SeedOptions& options);

// The road switches as the environment sets them: DERODEDO_NOREFINE and
// DERODEDO_NOBRIDGE "1" turn a stage off, DERODEDO_DILATE a whole number sets
// the margin (at most 64; anything else keeps 1).
struct MaskKnobs {
    bool refine = true;  // cut to what stands out, then grow to whole objects
    bool bridge = true;  // join broken hairs and scratches
    int dilate = 1;      // the margin's radius; 0 or less: none
};
MaskKnobs maskKnobs();

struct MaskOptions {
    const Bytes* rgba = nullptr;                      // the scan; without it only bridging, dilation and the erase apply
    const std::vector<float>* map = nullptr;          // for the restore of sure detections
    const std::vector<std::uint8_t>* user = nullptr;  // the hand marks
    MaskKnobs stages = maskKnobs();                   // every road runs as the environment sets it
    ShouldContinue shouldContinue;
};

struct PreparedMask {
    Mask mask;
    std::unordered_set<std::int64_t> grown;    // set by refinement's growth, not in the seed
    std::unordered_set<std::int64_t> bridged;  // set by bridging
};

// The mask to fill from a seed (repairSeed). Returns the seed as it is when
// it does not hold width × height pixels; inputs of another size count as
// absent.
PreparedMask prepareRepairMask(const Mask& seed, int width, int height, const MaskOptions& options);

}  // namespace derodedo::Inpainter
