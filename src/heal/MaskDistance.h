#pragma once
// The chessboard distance over a mask, which the blot tests (how far the
// picture round a candidate lies) and the face guard (how deep a mark is)
// both read.

#include <cstdint>
#include <vector>

namespace derodedo::MaskDistance {

// `dist` holds 0 on the pixels to measure from and `cap` elsewhere, a
// window of w x h row by row; on return each pixel holds its chessboard
// distance to the nearest of them, or `cap` where that is farther. The
// window's edge is no such pixel. Exact in two passes.
void chessboard(std::vector<std::uint8_t>& dist, int w, int h, std::uint8_t cap);

}  // namespace derodedo::MaskDistance
