#pragma once
// Total-variation refinement of fills on structured film, the grain
// transplant that follows it, and the flatness measure around a hole.

#include "repair/core/Inpainter.h"

#include <vector>

namespace derodedo::Inpainter {

// Refines the earlier fill of every listed component whose surround is not
// flat: harmonic relaxation, an optional pull of strong edges back to the
// earlier fill, explicit TV steps, then film grain; writes hole pixels only.
// Components run at once where their crops allow: a component reads the
// earlier fill no farther than this from its box (its crop) and writes its
// own hole pixels; the grain comes from the untouched scan.
inline constexpr int tvRefineReach = 16;
void tvRefine(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
              const std::vector<int>& indices, const ShouldContinue& shouldContinue, const Progress& progress);

// Adds real film grain, transplanted from a matched donor shift of the scan,
// to the hole pixels of a pw × ph crop of interleaved RGB doubles at (x0, y0).
// With `marks` (every mark of the image) the grain is measured only on film
// clear of the marks and of their soft rims, and taken from no marked pixel.
void tvRegrain(std::vector<double>& plane, const Bytes& rgba, int width, int height, int x0, int y0, int pw, int ph,
               const Mask& hole, const Mask* marks = nullptr);

// The fine grain residual of the scan over a region (rw × rh at rx0, ry0):
// the scan minus its separable 7-tap blur, edges clamped to the region, after
// `passes` blurs. A long hole's region can span the whole scan while only the
// ring around it and its donors are read, so one pass is worked out tile by
// tile as first asked, with the same arithmetic as the whole-plane blur;
// other pass counts blur the whole region once.
class GrainResidual {
public:
    GrainResidual(const Bytes& rgba, int width, int rx0, int ry0, int rw, int rh, int passes = 1);
    double scan(int x, int y, int c) const {
        return rgba_[(static_cast<std::size_t>(ry0_ + y) * static_cast<std::size_t>(width_) +
                      static_cast<std::size_t>(rx0_ + x)) * 4 + static_cast<std::size_t>(c)];
    }
    double at(int x, int y, int c);

private:
    static constexpr int tileSide = 32;
    const double* tile(int tx, int ty, int c);

    const Bytes& rgba_;
    int width_, rx0_, ry0_, rw_, rh_;
    int tilesX_ = 0;
    std::vector<std::vector<double>> tiles_;
    std::vector<double> rows_;
    std::vector<double> dense_;
};

// The scan over a region as interleaved RGB doubles.
std::vector<double> regionPlane(const Bytes& rgba, int width, int rx0, int ry0, int rw, int rh);

// 90th minus 10th percentile of the unmasked luma around the box grown by 6;
// the greatest finite double with 23 values or fewer.
double ringSpread(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box);

// In place: a 21-wide running mean along rows then columns, clamped edges;
// untouched when w or h is 20 or less.
void boxBlurRGB(std::vector<double>& rgb, int w, int h, int radius = 10);

}  // namespace derodedo::Inpainter
