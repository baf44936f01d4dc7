#pragma once
// Plain blots: the opaque dust a person sees at a glance, found without the
// net. The net reads a picture's whole neighbourhood, and on busy ground
// (leaf litter with black gaps, a lit façade at night, a white shirt beside
// black trousers) it takes a black blot for one more piece of the picture,
// however plainly it stands out. What tells such a blot from the picture's
// own darks is what opaque dirt is: it stops all the light, so its body is
// neutral and flat at the film's darkest, it stands out of the picture round
// it nearly all the way round, and it lies alone, where a picture's darks
// come in kind (the letters of a word, a row of windows, a clock's
// numerals, the holes of a wheel) or have shape inside them (a letter's
// counter, a window's bars). Bright blots have a pass of their own
// (BrightBlots.h): at the bright end a picture's own highlights (a clipped
// sky, a glint) are as flat and neutral as dirt, and this test marks them.
//
// A candidate is a body of neutral pixels (their channels within
// neutralSpread of each other) at most coreCeiling in every channel, opened
// by a pixel so that no line a pixel or two wide joins it to the rest. It is
// a plain blot when it holds at least minArea pixels, its median tone is at
// most bodyCeiling, its inside varies by at most flatSpread, at least
// ringShare of the picture 3 to 6 px round it stands ringContrast levels or
// more above its body, it holds no hole of holeLimit pixels, it is no
// stroke (at most strokeRatio times the disc its widest point holds) nor a
// sliver (that disc's radius at least leastWidth), and at most one other
// candidate of its size and darkness lies within reach.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::PlainBlots {

inline constexpr int coreCeiling = 60;
inline constexpr int minArea = 30;
inline constexpr int leastCandidate = 12;     // smaller darks count for nothing, not even as kin
inline constexpr int maxAreaFloor = 20000;    // and a share of the picture beyond that: a figure is not a blot
inline constexpr double maxAreaShare = 1.0 / 400;
inline constexpr float bodyCeiling = 30.0f;
inline constexpr float neutralSpread = 14.0f;
inline constexpr float flatSpread = 3.0f;
inline constexpr float ringContrast = 40.0f;
inline constexpr float ringShare = 0.8f;
inline constexpr int holeLimit = 3;
inline constexpr double strokeRatio = 8.0;
inline constexpr double leastWidth = 2.5;  // the radius of its widest point
// Kin: candidates whose body is at most kinCeiling, a third to three times
// the blot's size, their centres within kinReach of its larger side away.
// One is allowed: dust lands in twos often enough (none allowed, a third of
// the blots on busy ground were lost), and a face's eyes and nostrils are
// kept out of the marks by the face guard after detection.
inline constexpr float kinCeiling = 45.0f;
inline constexpr double kinReach = 4.0;
inline constexpr int kinAllowed = 1;

struct Blot {
    std::vector<int> pixels;  // y × width + x, ascending: the body and its soft edge
};

struct Options {
    std::function<bool()> shouldContinue;  // asked between candidates; false ends the search with what was found
};

// The plain blots of an 8-bit RGBA picture (alpha ignored).
std::vector<Blot> find(std::span<const std::uint8_t> rgba, int width, int height, const Options& options = {});

}  // namespace derodedo::PlainBlots
