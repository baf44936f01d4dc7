#pragma once
// Mask operations shared by the repair engine and its callers: mask
// refinement and the restore of sure detections, the tonal-step test,
// hysteresis selection, disc dilation, island bridging, and the ridge tools
// (Hessian ridge map, ridge core, collinear joins).

#include "repair/core/Inpainter.h"

#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {

// ---- Mask refinement ----------------------------------------------------------------

// Cuts a detector mask down to the pixels that stand out from the local film;
// small marks, thin lines and blobs stay whole. Returns the input mask
// unchanged when refused or cancelled.
Mask refineMask(const Mask& mask, const Bytes& rgba, int width, int height, float sigma = 2.5f, int margin = 2,
                bool bridge = false, const ShouldContinue& shouldContinue = {});

// Grows every mark that covers only part of a compact object standing clear
// of the film around it (a speck partly marked) over the rest of that
// object: the 4-connected unmarked pixels at the object's own level
// (plateauDeparture), with its soft edge of 2 px. A growth that runs on into
// picture (too large, too far, or no longer compact) is dropped. Returns the
// pixels added.
int growToObjects(Mask& mask, const Bytes& rgba, int width, int height);

// Which way a defect's levels depart from the ground it lies on (+1
// brighter, -1 darker), by whichever of its darkest and brightest `tail`
// lies farther, and by how much: a mark's tenth, a loose stroke's far
// smaller share, since the defect may be a small part of what was painted.
// `levels` is reordered.
struct Departure {
    int sign = -1;
    double contrast = 0;
};
Departure departure(std::vector<double>& levels, double ground, double tail = 0.1);

// How far from the ground a pixel departs when it is of the defect's own
// level: dirt is about as dark (or bright) all over, so the defect is what
// departs within an eighth of its contrast of it, or within three times the
// spread of its own core (what of `levels` departs past three quarters of
// the contrast; `fallbackSpread` with fewer than 9 such). Picture the defect
// touches that stands out less (the pupil beside a blot on an iris, a dark
// stem under a speck) departs past half its contrast too, but short of this.
double plateauDeparture(std::span<const double> levels, double ground, const Departure& d, double fallbackSpread);

// ---- Sure restore and primitives ---------------------------------------------------------

// Puts back the certain pixels (prob ≥ keep) of detected components with at
// least 8 of them, unless the component sits on a tonal step. Returns the
// number of pixels set.
int restoreSure(Mask& into, const Mask& detected, const std::vector<float>& prob, float keep, const Bytes& rgba,
                int width, int height);
// The box (grown by pad) sits on a step between two brightness levels.
bool filmIsStep(const Bytes& rgba, const Mask& mask, int width, int height, int x0, int y0, int x1, int y1,
                int pad = 10);
// The 8-connected components of `of` that contain a seed pixel.
Mask keepComponents(const Mask& of, const Mask& containing, int width, int height);
// Every pixel within Euclidean distance `radius` of a set pixel.
Mask dilate(const Mask& mask, int width, int height, int radius);
Mask dilatePerPixel(const Mask& mask, int width, int height, int radius);
// True exactly where the value equals 1.
Mask holeBools(const std::vector<float>& plane);
// Joins the 8-connected islands of a component's set pixels by bands of 17 ×
// 17 squares along the line of their centroids; returns pixels added.
int bridgeIslands(Mask& mask, const std::vector<int>& comp, int width, int height);

// ---- Ridge tools ---------------------------------------------------------------------------

std::vector<double> sepConv(const std::vector<double>& plane, int width, int height, const std::vector<double>& rowK,
                            const std::vector<double>& colK);
std::vector<double> medianPlane(const std::vector<double>& plane, int width, int height, int radius);
std::vector<double> ridgeMap(const std::vector<double>& plane, int width, int height, const std::vector<double>& scales);
// The pixels of a component (member test) on elongated bright ridges near
// the box; none when there are none or the crop is unusable. Sorted.
std::optional<std::vector<int>> ridgeCore(const Bytes& rgba, int width, int height, const Box& box,
                                          const std::function<bool(int)>& member);
// Fills gaps between collinear thin fragments where the image shows a
// consistent line; returns (pairs joined, pixels added).
std::pair<int, int> joinCollinearFragments(Mask& mask, const std::vector<float>& luma, int width, int height);

}  // namespace derodedo::Inpainter
