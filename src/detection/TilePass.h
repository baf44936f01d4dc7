#pragma once
// The tile pass of the detector and the bilinear resampling of pass maps.
// Internal to the detection library (and its tests).

#include "detection/DetectorNet.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::detection {

// The blend weight of each position across a tile (rows and columns alike):
// 1 in the middle and a sin² ramp over the `overlap` positions at
// each end. Tile origins step by tile − overlap, so where two tiles overlap
// the falling ramp of one and the rising ramp of the other add up to 1. A
// window of another length (DetectorNet::window) has the same ramps at its
// ends and steps by its length − overlap.
const std::vector<float>& blendWeights();

// One tile pass over the image: windows of the net's shape for the picture
// (square tiles unless it reads windows shaped to a thin one) in row-major
// order, one after another on the calling thread, blended and normalised.
// Asks shouldContinue before every window (throws DetectionCancelled) and
// calls tileDone(k, n) after window k of n (k from 1). An image without
// pixels gives an empty map.
std::vector<float> tilePass(DetectorNet& net, std::span<const std::uint8_t> rgba, int width, int height,
                            const std::function<bool()>& shouldContinue,
                            const std::function<void(int, int)>& tileDone);

// Centre-aligned bilinear sampling of a dw × dh map at the pixels of a
// width × height grid; samples beyond the small map take its edge values.
class BilinearSampler {
public:
    BilinearSampler(int dw, int dh, int width, int height);

    struct Row {
        std::size_t r0 = 0, r1 = 0;  // offsets of the two source rows
        float fy = 0;
    };
    Row row(int y) const { return rows_[static_cast<std::size_t>(y)]; }
    float at(const float* m, const Row& r, int x) const {
        const Col& c = cols_[static_cast<std::size_t>(x)];
        const float a = m[r.r0 + c.x0], b = m[r.r0 + c.x1];
        const float d = m[r.r1 + c.x0], e = m[r.r1 + c.x1];
        const float top = a + (b - a) * c.fx;
        const float bottom = d + (e - d) * c.fx;
        return top + (bottom - top) * r.fy;
    }

private:
    struct Col {
        std::size_t x0 = 0, x1 = 0;
        float fx = 0;
    };
    std::vector<Row> rows_;
    std::vector<Col> cols_;
};

// The map brought to width × height; unchanged when the sizes are equal.
std::vector<float> resampleBilinear(std::vector<float> m, int dw, int dh, int width, int height);

}  // namespace derodedo::detection
