#pragma once
// The blot finder: proposes every compact spot that stands out of the ring
// of picture around it, dark or bright, in any of the three channels, at
// sizes from a few pixels across to some sixty. It judges nothing: dust, a
// pupil, a letter and a window all come out of it alike, and the blot judge
// (BlotJudge.h) decides which of them are damage. What the finder must not
// do is leave out a blot a person sees at a glance: the detector's net reads
// an opaque blot on busy ground as picture often enough that the road needs
// a second way to it.
//
// A spot is a centre box of half-side r with a ring around it, from half-side
// 2r to 3r (the band between is left out: a blot's soft rim and its
// neighbours' edges). Its contrast is the ring's mean less the centre's mean
// (dark), or the opposite (bright), in the channel where it is largest.
// Spots are the local maxima of that contrast over a grid of each radius,
// the strongest kept where several overlap.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::BlotFinder {

// Centre half-sides: 7 px boxes (a blot of some 50 px) to 61 px ones.
inline constexpr std::array<int, 8> radii = {3, 4, 6, 8, 11, 16, 22, 30};
// Weaker spots are grain, texture and shading; a blot a person sees at a
// glance stands 40 levels and more off its ground, and its centre box
// averages some of the ground in with it.
inline constexpr float defaultMinContrast = 30.0f;
// The most spots kept per megapixel, strongest first: busy ground (leaf
// litter, gravel, a crowd) holds thousands, and the judge's cost follows
// their number. An opaque black blot in sunlit leaves ranks some eightieth
// of a thousand spots there (the leaves' edges stand out more).
inline constexpr double defaultPerMegapixel = 1500.0;

struct Blot {
    int x = 0, y = 0;         // centre pixel
    int r = 0;                // centre half-side
    int channel = 0;          // 0 red, 1 green, 2 blue: where it stands out most
    bool dark = true;         // darker than its ring (else brighter)
    float contrast = 0.0f;    // ring mean less centre mean toward its polarity, 8-bit levels
    float ringLevel = 0.0f;   // the ring's mean in that channel
};

struct Options {
    float minContrast = defaultMinContrast;
    double perMegapixel = defaultPerMegapixel;
    std::function<bool()> shouldContinue;  // asked between bands; false ends the search with none
};

// The spots of an 8-bit RGBA picture (alpha ignored), strongest first.
// Pictures too small to hold the smallest spot's ring give none.
std::vector<Blot> find(std::span<const std::uint8_t> rgba, int width, int height, const Options& options = {});

// ---- What the judge reads of a spot.
// Two 32 × 32 windows centred on the spot, each red, green and blue on 0 to 1:
// the spot itself (8r across, its ring inside) and its surroundings (24r
// across). Area averages where a window holds more pixels than the crop,
// bilinear where fewer; 0 beyond the frame.
inline constexpr int cropSide = 32;
inline constexpr int cropPlanes = 6;
inline constexpr int nearSpan = 8;   // window sides in units of r
inline constexpr int farSpan = 24;
inline constexpr std::size_t cropFloats = static_cast<std::size_t>(cropPlanes) * cropSide * cropSide;
void writeCrop(const Blot& blot, std::span<const std::uint8_t> rgba, int width, int height, float* into);

// ---- The pixels a spot judged to be damage covers: those within its ring
// whose level departs from the ring's toward the spot's polarity by at least
// a share of its contrast (and some levels more than grain), connected to
// its centre box, grown by one pixel for the blot's soft edge. Indices y ×
// width + x, ascending.
std::vector<int> pixels(const Blot& blot, std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace derodedo::BlotFinder
