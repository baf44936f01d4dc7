#pragma once
// Line repair used by the repair pipeline: scanner stripes, levelling of
// scratches along a path or line by line, the line-band test, the ridge that
// continues a stroke, and the fix of tonal edges crossing thin marks.

#include "repair/core/Inpainter.h"
#include "heal/LineBand.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {

// Finds scanner stripes and repairs them in place; returns the repaired pixels.
PixelSet removeScannerLines(Bytes& into, Words* out16, const Bytes& rgba, int width, int height);

struct DestripeOptions {
    // The stroke's rows and columns.
    std::set<int> rows, cols;
    // The stroke's extent along its rows and along its columns (inclusive);
    // none: that way is not levelled over a span.
    std::optional<std::pair<int, int>> rowSpan, colSpan;
    // Only whole-line scanner stripes are repaired.
    bool scannerOnly = false;
};
// The line tool's stripe repair over the given rows and columns. Returns
// the changed pixels.
PixelSet destripeLines(Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                       const DestripeOptions& options);

// Carries lines, stripes and edges of the picture through the thin parts of
// the marks of `mask` that cross them: each mark pixel whose film around it
// (within 7 px) runs coherently one way is eased toward the film that way
// meets on either side (within 24 px side to side, the two sides within 30 levels),
// keeping its own grain, unless that lies more than 130 levels from the film
// right beside the pixel (a highlight left only as a sliver between specks).
// `rgba`/`rgba16` are the unrepaired image.
void bridgeLines(Bytes& into, Words* out16, const Bytes& rgba, const Words* rgba16, int width, int height,
                 const Mask& mask, const ShouldContinue& shouldContinue);

// Carries lines of the picture, bright and dark, across marks of `mask` too
// wide for bridgeLines: each line met where it enters a mark is traced back
// along the film and paired with the line that leaves the mark on the far
// side in the same direction or bent on from it, of the same tone and width;
// the pair is laid through the mark along the curve that joins them, with
// their cross profile (their glow or soft shadow too) and the fill's grain
// held to the film's, unless the fill already carries it. On plain film the
// ground between the lines of a blot they all run through is brought back to
// the film's level and grain round it. Lines along a long mark (the rest of a scratch)
// are left alone. `rgba` is the unrepaired image.
void carryLinesAcrossMarks(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask);

// Continues hard tonal edges straight through thin marks of `mask` that
// cross them; `rgba`/`rgba16` are the unrepaired image.
void crossingLineFix(Bytes& into, Words* out16, const Bytes& rgba, const Words* rgba16, int width, int height,
                     const Mask& mask, const ShouldContinue& shouldContinue);

// Why a path levelling was refused.
enum class LineRefusal { gouge, edge, faint };
const char* lineRefusalName(LineRefusal refusal);

struct PathPoint {
    double x = 0;
    double y = 0;
};

// Traces a scratch along the path, levels it in place and returns the
// touched pixels; or sets `refused` (which the caller leaves absent first)
// and changes nothing. An empty set with no refusal: nothing found.
PixelSet levelAlongPathImpl(Bytes& into, Words* out16, const Bytes& rgba, int width, int height,
                            const std::vector<PathPoint>& path, double radius, bool cone,
                            std::optional<LineRefusal>& refused);
// The scratch tool's entry: the changed pixels and the refusal, if any.
std::pair<PixelSet, std::optional<LineRefusal>> levelAlongPath(Bytes& into, Words* out16, const Bytes& rgba,
                                                               int width, int height,
                                                               const std::vector<PathPoint>& path, double radius,
                                                               bool cone = true);

// Levels the given rows (axis 0) or columns (axis 1) over the along-range
// span (inclusive); returns the touched pixels.
PixelSet levelLocalLines(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, int axis,
                         const std::vector<int>& lines, std::pair<int, int> span);

// The ridge pixels that continue a line beyond the ends of the listed holes.
std::vector<int> lineContinuationExtras(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices);

}  // namespace derodedo::Inpainter
