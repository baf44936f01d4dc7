#pragma once
// Detection tightening: before routing, every component of the repair mask is
// left, dropped, or shrunk to the part that really is a defect (film-edge
// veto and line release, halo tightening of detections, fibre and tonal
// tightening of brush strokes). Internal to the repair engine.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <optional>
#include <vector>

namespace derodedo::Inpainter {

// The index structures of a mask, as the pipeline labelled it.
struct MaskIndex {
    std::vector<int>& indices;
    std::vector<int>& componentOf;
    std::vector<Box>& boxes;
    Slot& slot;
};

// Returns the new mask when at least one pixel was dropped (`index` then
// describes it); none when nothing was dropped. Fibre tightening adds the
// ridge pixels it keeps to `ridgeClaimed` and their context to `ridgeContext`.
std::optional<Mask> tightenComponents(const Bytes& rgba, int width, int height, const Mask& mask, const Mask* brushMask,
                                      const MaskIndex& index, PixelSet& ridgeClaimed, PixelSet& ridgeContext);

// A long component lying along a film edge: true with the pixels to repair in
// releasedLine (empty: leave the whole component out); false when the test
// does not apply.
bool isFilmEdge(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& pixels,
                std::vector<int>& releasedLine);

struct OutlierLine {
    int count = 0;
    double elong = 0;
    double len = 0;
    std::vector<int> pixels;  // in traversal order, first = the pixel it was traced from
};
// The largest 8-connected group of a set of pixels (given in a fixed order).
OutlierLine longestOutlierLine(const std::vector<int>& set, int width);
// The line grown along its local contrast within the allowed pixels.
std::vector<int> growLine(const std::vector<int>& line, const std::vector<int>& within, const Bytes& rgba, int width,
                          int height, bool bright);

}  // namespace derodedo::Inpainter
