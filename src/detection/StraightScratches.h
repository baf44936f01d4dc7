#pragma once
// Straight scratches, found without the net: the line a film takes running
// through a camera's or a scanner's gate, a pixel or two wide along the
// frame's side, and the straight scratches of handling at any angle. The net
// marks such a scratch where it crosses plain ground and loses it where it
// crosses busy picture, and a print's long white scratches it leaves over
// most of their length. What tells a scratch from the picture's own straight
// lines (a door's frame, a moulding, a pole, a floor's seams, a thread of a
// web, a lamp's rod) is that it runs through the picture without regard to
// it: the picture is the same on both its sides, it crosses the picture's
// changes of tone and, at an angle, its edges, and it does not end in
// picture of its own tone at both ends, as a rod does between its lamp and
// the ceiling.
//
// A ridge pixel stands ridgeContrast or more off both its sides (each the
// mean of the pixels ridgeNear to ridgeFar across from it) at the brightest
// (for dark lines the darkest) of the three across it. A run is runLength
// rows (or columns) of a path at most maxSlope off the frame's side, in
// slopeSteps (or on to angledSlope, 45°, in angledSteps), with the ridge
// (widened by a pixel) on runCover of its rows; the paths besideNear to
// besideFar to either side are covered on at most besideCover of their rows
// on average (no band of texture), and no path kinNear to kinReach away is
// covered on kinCover (no panelling, no fence, no weave). The runs' paths
// joined together are the candidate lines, those along the frame's side and
// those at an angle apart; one is a scratch when:
// - it runs over leastLength rows or more;
// - the picture sidesNear to sidesFar to its two sides differs by at most
//   sidesAlike at the median of its rows, or by at most sidesAlikeStanding
//   where the line (its brightest, for dark lines its darkest, of the three
//   pixels across it) stands standsOverSides times that difference or more
//   off the nearer in tone of its sides, at the median of its rows;
// - the picture's tone beside it (both sides' mean, smoothed over
//   toneSmoothing rows) spans leastCrossing levels between its 5th and 95th
//   percentiles; or, over plain ground that spans less, its sides differ
//   by at most sidesAlike and it stands plainStanding or more off the nearer
//   of them, and a bright one along the frame lies on a ground brighter
//   than nightGround (a lit wire, a light's trail at night);
// - at an angle (found by the paths beyond maxSlope), it crosses an edge of
//   the picture, unless over plain ground: that tone's mean over edgeRows
//   on one side of a row differs by edgeStep from its mean on the other,
//   edgeGap rows apart, edgeClear rows or more from either end; and a
//   bright one at an angle lies on a ground brighter than darkGround at its
//   median;
// - not both its ends run into picture of its own tone (over plain ground,
//   neither): endShare of the picture endNear to endFar rows past an end and
//   endHalfWidth to either side at least halfway from the ground there to
//   the line's own level.
// And the net must answer for some of it: a line of the picture that
// passes all that (a pipe along a wall, a seam between panels, a window's
// frame) the net reads as picture along its whole length, while it marks a
// scratch at least where the scratch crosses plain ground. Sizes are for a
// picture at its own pixel; a scan the net read brought down is read here
// brought down as far.

#include "detection/PlainBlots.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::StraightScratches {

inline constexpr float ridgeContrast = 10.0f;
inline constexpr int ridgeNear = 3;
inline constexpr int ridgeFar = 5;
inline constexpr int runLength = 160;
inline constexpr double runCover = 0.7;
inline constexpr double maxSlope = 0.04;
inline constexpr double slopeStep = 0.004;
inline constexpr double angledSlope = 1.0;
inline constexpr double angledStep = 0.0125;
inline constexpr int besideNear = 4;
inline constexpr int besideFar = 12;
inline constexpr double besideCover = 0.25;
inline constexpr int kinNear = 12;
inline constexpr int kinReach = 80;
inline constexpr double kinCover = 0.6;
inline constexpr int leastLength = 250;
inline constexpr int sidesNear = 4;
inline constexpr int sidesFar = 6;
inline constexpr float sidesAlike = 4.0f;
inline constexpr float sidesAlikeStanding = 6.0f;
inline constexpr double standsOverSides = 7.0;
inline constexpr int toneSmoothing = 9;
inline constexpr float leastCrossing = 20.0f;
inline constexpr int edgeRows = 16;
inline constexpr int edgeGap = 4;
inline constexpr float edgeStep = 20.0f;
inline constexpr int edgeClear = 20;
inline constexpr float darkGround = 50.0f;
inline constexpr double plainStanding = 25.0;
inline constexpr float nightGround = 25.0f;
inline constexpr int endNear = 2;
inline constexpr int endFar = 14;
inline constexpr int endHalfWidth = 7;
inline constexpr double endShare = 0.6;
inline constexpr float netSupport = 0.3f;
inline constexpr double netSupportShare = 0.05;
// The mark takes the line's width: the pixels beside its path, up to
// markReach, that stand half the ridge's contrast off the ground.
inline constexpr int markReach = 3;

struct Options {
    // The picture's pixels per pixel of the copy the net read (above 1 for a
    // scan brought down before the net read it).
    double scale = 1.0;
    // The detection's map so far, a value a picture pixel: a line is a
    // scratch only where the map stands above netSupport on netSupportShare
    // of its rows or more (on the pixel of its path or one to either side).
    // Empty: the lines are judged by the picture alone.
    std::span<const float> netMap;
    std::function<bool()> shouldContinue;  // asked between paths; false ends the search with nothing
};

// The straight scratches of an 8-bit RGBA picture (alpha ignored), each the
// pixels of its width along its length.
std::vector<PlainBlots::Blot> find(std::span<const std::uint8_t> rgba, int width, int height,
                                   const Options& options = {});

}  // namespace derodedo::StraightScratches
