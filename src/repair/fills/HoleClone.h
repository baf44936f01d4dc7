#pragma once
// The copy a judged hole may be filled with: the picture a move along the
// edges round it, set where the film round the copy best meets the film round
// the hole, then bent across those edges so that each edge entering the hole
// meets its copy there. One rigid move cannot meet an edge that curves: a
// hill line rising 3 px across a blot, copied from a stretch where it runs
// level, leaves a notch where it runs off the copy.

#include "repair/core/Inpainter.h"

#include <array>
#include <cstddef>
#include <vector>

namespace derodedo::Inpainter {

struct HoleCloneInput {
    const Bytes& rgba;
    int width = 0, height = 0;
    const Mask& mask;
    // The hole's pixels, ascending.
    const std::vector<int>& hole;
    // The move to the picture copied, before its alignment.
    std::array<int, 2> from{0, 0};
    // The direction the picture's edges run round the hole (unit, x then y):
    // the copy bends across it.
    std::array<double, 2> run{1, 0};
};

struct HoleCopy {
    // The aligned move, x then y.
    std::array<int, 2> move{0, 0};
    // Each hole pixel's source pixel, in the order of the hole's pixels,
    // and where the bend falls between two pixels across an edge, the other
    // one and its share: an edge that runs a pixel lower over twenty is
    // drawn by its pixels' cover, which whole-pixel moves cannot bend.
    std::vector<int> sources, seconds;
    std::vector<float> shares;
    // The hole pixels copied from off the aligned move.
    int bent = 0;
};

// Channel `k` of hole pixel `i`'s copy out of `pixels` (four values a pixel).
template <class Value>
double copiedValue(const std::vector<Value>& pixels, const HoleCopy& copy, std::size_t i, std::size_t k) {
    const double share = copy.shares[i];
    return (1 - share) * pixels[static_cast<std::size_t>(copy.sources[i]) * 4 + k] +
           share * pixels[static_cast<std::size_t>(copy.seconds[i]) * 4 + k];
}

// True when every pixel of `pixels` moved by (dx, dy) lies inside the image
// `clear` px clear of its edge and of every marked pixel.
bool movedOntoClearFilm(const std::vector<int>& pixels, int dx, int dy, int width, int height, const Mask& mask,
                        int clear);

// The copy of `in.hole`: the move within 3 px of `in.from` whose copy of the
// film within 3 px round the hole matches that film best, each pixel then
// moved up to 4 px more across the edges' run as the nearest edges entering
// the hole ask (read along the run more than across it), to a fraction of a
// pixel across an edge; rigid where no edge asks, or where the bent copy
// would read a marked pixel.
HoleCopy holeCopy(const HoleCloneInput& in);

}  // namespace derodedo::Inpainter
