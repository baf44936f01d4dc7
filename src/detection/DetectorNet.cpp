#include "detection/DetectorNet.h"

#include "platform/DustError.h"
#include "platform/ml/ModelRuntime.h"

#include <algorithm>
#include <string>

namespace derodedo {

ModelDetectorNet::ModelDetectorNet(std::shared_ptr<const ml::Model> model) : model_(std::move(model)) {}

std::vector<std::uint8_t> ModelDetectorNet::tileBytes(std::span<const std::uint8_t> rgba, int width, int height,
                                                      int ox, int oy, int tile) {
    if (tile <= 0 || width <= 0 || height <= 0 || ox < 0 || oy < 0 || ox >= width || oy >= height ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw DustError::prediction();
    const std::size_t rowBytes = static_cast<std::size_t>(tile) * 4;
    // Zero-filled: positions beyond the image stay black with alpha 0.
    std::vector<std::uint8_t> buffer(rowBytes * static_cast<std::size_t>(tile), 0);
    const int rows = std::min(height - oy, tile);
    const int cols = std::min(width - ox, tile);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src =
            rgba.data() + (static_cast<std::size_t>(oy + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(ox)) * 4;
        std::uint8_t* dst = buffer.data() + static_cast<std::size_t>(r) * rowBytes;
        for (int c = 0; c < cols; ++c) {
            // Blue, green, red, then opaque: the source alpha is not used.
            dst[4 * c + 0] = src[4 * c + 2];
            dst[4 * c + 1] = src[4 * c + 1];
            dst[4 * c + 2] = src[4 * c + 0];
            dst[4 * c + 3] = 255;
        }
    }
    return buffer;
}

std::vector<float> ModelDetectorNet::probabilityTile(std::span<const std::uint8_t> rgba, int width, int height,
                                                     int ox, int oy, int tile) {
    const std::vector<std::uint8_t> buffer = tileBytes(rgba, width, height, ox, oy, tile);
    const ml::TensorRef input{buffer.data(), ml::DType::uint8, {1, tile, tile, 4}};
    static const std::string outputName = "probability";
    const ml::Tensor out = model_->predict(std::span<const ml::TensorRef>(&input, 1), outputName);
    std::vector<float> p(static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile), 0.0f);
    out.copyFloats(p);
    return p;
}

}  // namespace derodedo
