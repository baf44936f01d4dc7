#pragma once
// The inpainting model as the repair engine sees it: one call repaints one
// square window. Implemented by the LaMa engine; tests use small fakes.

#include <vector>

namespace derodedo {

// Edge of one model window in pixels.
inline constexpr int lamaWindowSize = 512;

class InpaintModel {
public:
    virtual ~InpaintModel() = default;

    // `rgb`: 3·S² floats for an S × S window, pixel after pixel R, G, B, each
    // 0…1, rows of S pixels. `mask`: S² floats, 1 = repaint, 0 = keep.
    // Returns 3·S² floats in the same interleaved layout. Throws when the
    // model cannot run. May be called from several threads at once, up to
    // concurrentLanes() calls at a time.
    virtual std::vector<float> inpaint(const std::vector<float>& rgb, const std::vector<float>& mask) = 0;

    // How many inpaint calls the model serves at once.
    virtual int concurrentLanes() const { return 4; }
};

}  // namespace derodedo
