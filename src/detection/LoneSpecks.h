#pragma once
// Lone specks: a dot of dust or a pinhole a few pixels across, alone on
// plain ground (a sky, a wall, a studio backdrop, a print's even tone),
// found without the net. The net knows a dot by what lies round it, and a
// soft dot of five to nine pixels on a plain dark ground it answers at a
// fraction of its threshold, though a person sees it at a glance. On plain
// ground nothing else is there to take it for: the ground round it varies by
// its grain alone, and the dot stands out of it by many times that.
//
// A seed is a pixel that stands contrast levels or more off the ground
// probeReach px round it, darker or brighter, on all but probeMisses of the
// probes there, and is the extreme of its 3 x 3. Its speck is the pixels
// joined to the seed at least half as far off the ground as the seed: at
// least minArea of them, all within maxReach of the seed (a line or a larger
// shape runs on and is left to the net and the plain blots). The ground 3 to
// 8 px round the speck is plain (its spread at most plainSpread) and the
// seed stands at least contrastSigmas times that spread off its mean. The
// speck's edge is as sharp as the scan (at most maxEdge px from a quarter
// to three quarters of the way up), where a picture's soft spot (a pebble
// on a soft road, bokeh) fades over several. And no other seed of its kind
// lies within kinReach: a text's dots, a pattern's and a field of stars come
// in numbers.
//
// A bright speck must stand brightContrast off its ground: the faint bright
// points of a dark picture are its lights, not dust, which on a negative or
// a print is near the film's or the paper's white. On a dark ground
// (darkGround or below) lights come in numbers wider apart, a street's lamps
// or a town's windows at night, and its kin are looked for within
// brightKinReach.

#include "detection/PlainBlots.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::LoneSpecks {

inline constexpr int probeReach = 8;
inline constexpr int probeMisses = 2;
inline constexpr float contrast = 12.0f;
inline constexpr float brightContrast = 40.0f;
inline constexpr float contrastSigmas = 8.0f;
inline constexpr float plainSpread = 6.0f;
inline constexpr int minArea = 9;
inline constexpr int maxReach = 7;
inline constexpr int kinReach = 60;
inline constexpr int brightKinReach = 160;
inline constexpr float darkGround = 50.0f;
inline constexpr double maxEdge = 1.5;

struct Options {
    std::function<bool()> shouldContinue;  // asked between seeds; false ends the search with what was found
};

// The lone specks of an 8-bit RGBA picture (alpha ignored), each its speck
// and its soft edge.
std::vector<PlainBlots::Blot> find(std::span<const std::uint8_t> rgba, int width, int height,
                                   const Options& options = {});

}  // namespace derodedo::LoneSpecks
