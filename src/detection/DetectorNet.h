#pragma once
// The one question every detection pass asks a network: the defect
// probabilities of one square tile of an image.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace derodedo {

namespace ml {
class Model;
}

// Image convention of the detector: packed RGBA rows, 4 bytes per pixel (red,
// green, blue, alpha), width × height pixels, row-major, no gap between rows.
class DetectorNet {
public:
    virtual ~DetectorNet() = default;

    // The tile whose top-left pixel is (ox, oy), 0 ≤ ox < width, 0 ≤ oy < height:
    // tile × tile probabilities, row-major from (ox, oy) (index = row × tile +
    // column). Values for positions outside the image are ignored by callers.
    virtual std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                               int oy, int tile) = 0;
};

// The detector network behind a loaded model file. The model receives the
// tile as a pixel buffer would hold it: a uint8 tensor [1, tile, tile, 4] of
// blue, green, red and 255 for image pixels and four zero bytes beyond the
// image, and answers "probability" with tile × tile values in storage order.
class ModelDetectorNet final : public DetectorNet {
public:
    explicit ModelDetectorNet(std::shared_ptr<const ml::Model> model);

    const std::shared_ptr<const ml::Model>& model() const { return model_; }

    // Throws DustError::prediction() when the model fails or has no
    // "probability" output.
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override;

    // The tile as the model receives it (exposed for tests).
    static std::vector<std::uint8_t> tileBytes(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                               int oy, int tile);

private:
    std::shared_ptr<const ml::Model> model_;
};

}  // namespace derodedo
