#pragma once
// Bright blots: a white fleck or speck of tens to hundreds of pixels, where
// a print's emulsion chipped off and bared the paper or a negative's dust
// let no light through, found without the net. The net leaves most of them
// on a print's mid tones though a person sees them at a glance: they are
// opaque, flat, as sharp as the scan, and as bright as the picture's
// brightest. What the picture holds that looks so are its lights, and
// those are soft (bokeh, a lamp in the dark), shaded inside (a ball, a
// glint on a curve), ringed (a lamp's rim), come in kind (lit windows,
// letters, a field of snowflakes) or lie dim in the dark.
//
// A candidate is the pixels joined together that stand growLift or more
// above the picture opened by an openingSide square (what a bright shape
// narrower than that adds to its ground), at least one of them seedLift.
// It is a bright blot when:
// - its box is at most maxExtent on its longer side and it holds minArea to
//   maxArea pixels (a larger one is the net's: on film it finds those, and
//   what stands so above the picture beyond that is mostly the picture's
//   own, a white figure, a pattern's patches, a glint);
// - its median tone stands ringLift above the median of the picture 4 to
//   8 px round it, darkLift where that ground is darkGround or darker;
// - at least ringShare of the pixels 4 to 8 px round it stand ringLift or
//   more below its body, and the blot is flat inside (its inner pixels'
//   standard deviation at most flatSpread);
// - its edge is sharp: the pixels within 3 px of it that stand a quarter of
//   the way from the ground to its body and not three quarters are at most
//   maxEdge times its outline;
// - it holds no hole and is no stroke (a label's bar, a letter's curve):
//   at most strokeRatio times the disc its widest point holds;
// - its body is within belowBrightest of the picture's brightest
//   (brightestShare of its pixels are at or below that);
// - no other candidate of ringLift or more, up to kinArea pixels, lies
//   within kinReach of it (box centre to box centre, on both axes).

#include "detection/PlainBlots.h"

#include <cstdint>
#include <span>
#include <vector>

namespace derodedo::BrightBlots {

inline constexpr int openingSide = 25;
inline constexpr float seedLift = 40.0f;
inline constexpr float growLift = 20.0f;
inline constexpr int maxExtent = 60;
inline constexpr int minBoxArea = 20;
inline constexpr int minArea = 30;
inline constexpr int maxArea = 200;
inline constexpr int kinArea = 800;
inline constexpr float ringLift = 40.0f;
inline constexpr float darkGround = 50.0f;
inline constexpr float darkLift = 100.0f;
inline constexpr double ringShare = 0.8;
inline constexpr float flatSpread = 25.0f;
inline constexpr double maxEdge = 0.8;
inline constexpr double strokeRatio = 5.0;
inline constexpr float belowBrightest = 100.0f;
inline constexpr double brightestShare = 0.995;
inline constexpr int kinReach = 60;

// The bright blots of an 8-bit RGBA picture (alpha ignored), each its body
// and its soft edge; shares the plain blots' options.
std::vector<PlainBlots::Blot> find(std::span<const std::uint8_t> rgba, int width, int height,
                                   const PlainBlots::Options& options = {});

}  // namespace derodedo::BrightBlots
