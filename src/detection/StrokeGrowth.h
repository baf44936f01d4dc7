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
// them are.
//
// A dark stroke the net only nearly marks (Options::nearAbove) is marked
// whole when it passes the same tests with its nearly marked pixels in the
// marked ones' place, standing Options::nearLift off the picture, and is
// grey to black: a fibre or a hair as black as ink on a wall, the sea or a
// sheet, which a person sees before anything else, is where the net
// hesitates most (it reads a lone curve as the picture's). Bright lines and
// coloured ones are not: a wire's glint and lettering lit on a dark ground,
// the shadow between two fruits. Sizes are for a picture the net read at
// its own pixel and grow with Options::scale; the strokes are then looked
// for again at widerStrokes times those sizes, among the lines that were
// too wide for them.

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
// Strokes are looked for at the sizes above and again at this many times
// them: a hair or a fibre on a scan at a film scanner's resolution is two to
// four times as wide as on the photographs the net knows best, and at the
// first sizes a line that wide is a patch.
inline constexpr double widerStrokes = 2.0;
// Of a stroke the net only nearly marks, the share it must answer over: a
// picture's long seam or frame it answers over a few pixels of is no fibre.
inline constexpr double nearShare = 0.05;

struct Options {
    float markedAbove = 0.5f;  // what the map marks at the default sensitivity
    // A dark stroke the marked strokes' tests do not take, answered above
    // nearAbove over leastMarked pixels or more and nearShare of it and up
    // to nearPeak somewhere, is marked whole at nearAnswer where those
    // pixels stand nearLift off plain ground and its channels differ by at
    // most nearSpread at its median; a nearAbove at or over markedAbove
    // marks none such.
    float nearAbove = 0.3f;
    float nearPeak = 0.4f;
    float nearLift = 60.0f;
    float nearSpread = 40.0f;
    float nearAnswer = 0.99f;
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
