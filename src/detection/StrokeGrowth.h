#pragma once
// Strokes grown whole: a hair, a fibre, a scratch or a crack the net marked
// in part is marked over the rest of its length. The net reads a thin line
// piece by piece and often answers over a stretch of it only (where it
// crosses plain ground, where it is darkest); the repair then fills that
// stretch and leaves the rest, which a person sees as plainly as the whole.
// Only a line that stands out of plain ground is grown, and only along the
// stretches the marks already lie on and straight on from them, so a mark
// on a picture's lines (a web, a fence, a letter's stroke that meets others)
// does not spread over them.
//
// A stroke is the pixels joined together that stand strokeLift or more off
// the picture opened (bright lines) or closed (dark ones) by an openingSide
// square, with no square of wideSide such pixels within a pixel of them (a
// shape that holds one is a patch, not a line). A stroke the map marks (the
// map above markedAbove) is grown when:
// - it holds at most maxArea pixels, leastMarked or more of them marked;
// - its marked pixels stand markedLift off the picture at their median;
// - at most busyShare of the picture ringNear to ringFar px round it stands
//   strokeLift off the picture the same way (no grass, no hair of a head,
//   no texture of threads);
// - its skeleton has at most maxJunctions junctions (a web has many).
// It is cut where its skeleton branches (junctionReach round each
// junction), and each piece that holds leastMarked marked pixels is marked
// with the marks' median answer. So is each piece that goes on straight
// from a marked one through a junction (the two leave it within
// straightOn of opposite ways, read over leaveReach, each the other's
// straightest): a hair goes on past the pole it crosses and the pole is not
// taken. A junction is marked with the pieces it joins when two or more of
// them are. Sizes are for a picture the net read at its own pixel and grow
// with Options::scale.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::StrokeGrowth {

inline constexpr int openingSide = 7;
inline constexpr float strokeLift = 20.0f;
inline constexpr int wideSide = 5;
inline constexpr int maxArea = 3000;
inline constexpr int leastMarked = 10;
inline constexpr float markedLift = 35.0f;
inline constexpr int ringNear = 3;
inline constexpr int ringFar = 6;
inline constexpr double busyShare = 0.08;
inline constexpr int maxJunctions = 3;
inline constexpr int junctionReach = 2;
inline constexpr double leaveReach = 10.0;
inline constexpr double straightOn = 0.866;  // cos 30°

struct Options {
    float markedAbove = 0.5f;  // what the map marks at the default sensitivity
    // The picture's pixels per pixel of the copy the net read (above 1 for
    // a scan brought down before the net read it): a stroke is that much
    // wider and longer.
    double scale = 1.0;
    std::function<bool()> shouldContinue;  // asked between strokes; false stops with what was grown
};

struct Grown {
    int strokes = 0;
    std::size_t pixels = 0;  // newly above markedAbove
};

// Grows the marks of `map` (one answer a pixel of an 8-bit RGBA picture,
// alpha ignored) along their strokes, in place.
Grown grow(std::vector<float>& map, std::span<const std::uint8_t> rgba, int width, int height,
           const Options& options = {});

}  // namespace derodedo::StrokeGrowth
