#pragma once
// The clone fills: the donor search, the membrane clone, the skirt clone, and
// the corrections of cloned pixels (plane matching, chroma localisation).

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {

using Offset = std::pair<int, int>;  // (dx, dy)

// For each box, its donor offsets best first (rotated by the attempt); empty
// when the box has no usable donor.
std::vector<std::vector<Offset>> donorOffsets(const Bytes& rgba, int width, int height, const Mask& mask,
                                              const std::vector<Box>& boxes, int attempt, bool residualsOnly = false);

// Fills whole components from up to two donors plus a harmonic membrane;
// returns every pixel written (component by component). A component reads
// the fill up to membraneCloneReach pixels from its own (the ring its
// boundary values come from) and writes its own pixels only, so components
// farther apart are filled at once.
inline constexpr int membraneCloneReach = 1;
std::vector<int> membraneClone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                               const Components& components, const std::set<int>& skip, const Progress& progress,
                               int attempt);

struct SkirtResult {
    std::vector<int> claimed;
    std::map<int, std::vector<int>> footprints;
};
// What a defect pixel counts as in a median of the film around a clone: the
// darkest and the brightest value in turn, which leave the film's median
// between them where it was. Taken as they are, the defects of a dense
// cluster of dust filled half the window and pulled the median two or three
// levels dark, and every patch cloned there came out a darker blot.
inline float filmMedianSample(bool defect, int x, int y, float film) {
    return defect ? ((x + y) & 1 ? 255.0f : 0.0f) : film;
}

// Fills the chosen components by a shifted patch with a clean-film skirt.
// A component reads and writes the fill up to skirtCloneReach pixels from its
// own (the skirt) only, so components farther apart are filled at once.
inline constexpr int skirtCloneReach = 4;
SkirtResult cloneSkirtFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                           const Components& components, const std::set<int>& which, LazyBoxBlur& lowBlur, int attempt);

// Re-slopes cloned patches whose tilt differs clearly from the film's.
void planeMatchCloned(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                      const std::vector<std::vector<int>>& patches, const std::string& label);

// Cloned pixels whose colour strays from the local film's take the film's
// colour differences at their own luma; returns the number changed.
int localizeChroma(const std::vector<int>& comp, Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                   const Mask& mask, const PixelSet& excluded);

}  // namespace derodedo::Inpainter
