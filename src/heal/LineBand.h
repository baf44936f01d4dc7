#pragma once
// The line-band test: whether a set of pixels is a long, thin, straight band
// running along the image rows or columns, the shape a scanner line leaves on
// a detection mask.

#include <vector>

namespace derodedo::Inpainter {

// `component`: pixel numbers (y × width + x), each once. True when the
// pixels' major axis is at least 150 px long, the mean thickness across it is
// at most 60 px, at most a fifth of the length and at least `minThick`, and
// the axis lies within a sine of 0.06 of a row or a column, and the pixels
// spread across the axis no wider than twice the thickness and 2 px. Empty:
// false.
bool isLineBand(const std::vector<int>& component, int width, double minThick);

}  // namespace derodedo::Inpainter
