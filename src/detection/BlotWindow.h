#pragma once
// The window round one candidate blot, as the plain passes read it (each
// pixel's chessboard distance to the candidate, from MaskDistance): the
// candidate's holes, its widest disc and its skeleton.

#include <cstdint>
#include <vector>

namespace derodedo::BlotWindow {

// The pixels off the candidate (where dist is not 0) that the window's edge
// cannot reach through others off it, side by side. `seen` and `stack` are
// scratch.
int holePixels(const std::vector<std::uint8_t>& dist, int w, int h, std::vector<std::uint8_t>& seen,
               std::vector<int>& stack);

// The radius of the widest disc the candidate (where dist is 0) holds, read
// on the 3-4 chamfer, near enough to the Euclidean distance for telling a
// stroke from a blot. `scratch` is scratch.
double widestRadius(const std::vector<std::uint8_t>& dist, int w, int h, std::vector<int>& scratch);

// Thins the candidate (`on`: 1 on it, 0 off it, a window of w x h row by
// row; `pixels`: the window's indices of its pixels) to its skeleton, a line
// a pixel wide along its middle that keeps its branches and its ends (Zhang
// and Suen's two sub-steps, repeated until neither takes a pixel); `pixels`
// is left holding the skeleton's. Works over the candidate's pixels only, so
// a long diagonal line in a large window costs its length. `scratch` is
// scratch.
void thin(std::vector<std::uint8_t>& on, int w, int h, std::vector<int>& pixels, std::vector<int>& scratch);

// The skeleton's pixels (of `pixels`, where `on` is not 0) where three or
// more branches leave it: a crossing number, so that a staircase's corners,
// which touch three of the skeleton's pixels, are no junction.
std::vector<int> junctionPixels(const std::vector<std::uint8_t>& on, int w, int h, const std::vector<int>& pixels);

}  // namespace derodedo::BlotWindow
