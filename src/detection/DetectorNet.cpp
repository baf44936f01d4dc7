#include "detection/DetectorNet.h"

#include "platform/DustError.h"
#include "platform/ml/ModelRuntime.h"

#include <algorithm>
#include <string>

namespace derodedo {

namespace {

void checkWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy, int tile) {
    if (tile <= 0 || width <= 0 || height <= 0 || ox < 0 || oy < 0 || ox >= width || oy >= height ||
        rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw DustError::prediction();
}

// The window at (ox, oy) of the picture, copied into the tile at (dx, dy) as
// the model takes it: blue, green, red, then opaque (the source alpha is not
// used). The rest of the tile is left as it is.
void copyWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy, std::uint8_t* buffer,
                int tile, int dx, int dy) {
    const std::size_t rowBytes = static_cast<std::size_t>(tile) * 4;
    const int rows = std::min(height - oy, tile - dy);
    const int cols = std::min(width - ox, tile - dx);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src =
            rgba.data() + (static_cast<std::size_t>(oy + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(ox)) * 4;
        std::uint8_t* dst = buffer + static_cast<std::size_t>(dy + r) * rowBytes + static_cast<std::size_t>(dx) * 4;
        for (int c = 0; c < cols; ++c) {
            dst[4 * c + 0] = src[4 * c + 2];
            dst[4 * c + 1] = src[4 * c + 1];
            dst[4 * c + 2] = src[4 * c + 0];
            dst[4 * c + 3] = 255;
        }
    }
}

// How the windows of a thin picture stack in one tile: down (a picture
// wider than a tile and at most stackedSide high) or across (the other way
// about), each `step` positions after the one before.
struct Stacking {
    bool down = true;
    int step = 0;
    int count = 1;
};

Stacking stacking(int width, int height, int tile) {
    Stacking s;
    const int gap = ModelDetectorNet::windowGap;
    if (height <= ModelDetectorNet::stackedSide && width > tile) {
        s.down = true;
        s.step = height + gap;
    } else if (width <= ModelDetectorNet::stackedSide && height > tile) {
        s.down = false;
        s.step = width + gap;
    } else {
        return s;
    }
    s.count = std::max(1, (tile + gap) / s.step);
    return s;
}

}  // namespace

int DetectorNet::tilesPerRun(int, int, int) const { return 1; }

std::vector<std::vector<float>> DetectorNet::probabilityTiles(std::span<const std::uint8_t> rgba, int width,
                                                              int height, std::span<const std::pair<int, int>> origins,
                                                              int tile) {
    std::vector<std::vector<float>> out;
    out.reserve(origins.size());
    for (const auto& [ox, oy] : origins) out.push_back(probabilityTile(rgba, width, height, ox, oy, tile));
    return out;
}

ModelDetectorNet::ModelDetectorNet(std::shared_ptr<const ml::Model> model) : model_(std::move(model)) {}

std::vector<std::uint8_t> ModelDetectorNet::tileBytes(std::span<const std::uint8_t> rgba, int width, int height,
                                                      int ox, int oy, int tile) {
    checkWindow(rgba, width, height, ox, oy, tile);
    // Zero-filled: positions beyond the image stay black with alpha 0.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile) * 4, 0);
    copyWindow(rgba, width, height, ox, oy, buffer.data(), tile, 0, 0);
    return buffer;
}

std::vector<float> ModelDetectorNet::predict(const std::vector<std::uint8_t>& buffer, int tile) {
    const ml::TensorRef input{buffer.data(), ml::DType::uint8, {1, tile, tile, 4}};
    static const std::string outputName = "probability";
    const ml::Tensor out = model_->predict(std::span<const ml::TensorRef>(&input, 1), outputName);
    ++runs_;
    std::vector<float> p(static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile), 0.0f);
    out.copyFloats(p);
    return p;
}

std::vector<float> ModelDetectorNet::probabilityTile(std::span<const std::uint8_t> rgba, int width, int height,
                                                     int ox, int oy, int tile) {
    return predict(tileBytes(rgba, width, height, ox, oy, tile), tile);
}

int ModelDetectorNet::tilesPerRun(int width, int height, int tile) const {
    return stacking(width, height, tile).count;
}

std::vector<std::vector<float>> ModelDetectorNet::probabilityTiles(std::span<const std::uint8_t> rgba, int width,
                                                                   int height,
                                                                   std::span<const std::pair<int, int>> origins,
                                                                   int tile) {
    const Stacking s = stacking(width, height, tile);
    if (origins.size() <= 1 || origins.size() > static_cast<std::size_t>(s.count))
        return DetectorNet::probabilityTiles(rgba, width, height, origins, tile);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile) * 4, 0);
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const auto [ox, oy] = origins[i];
        checkWindow(rgba, width, height, ox, oy, tile);
        const int at = static_cast<int>(i) * s.step;
        copyWindow(rgba, width, height, ox, oy, buffer.data(), tile, s.down ? 0 : at, s.down ? at : 0);
    }
    const std::vector<float> stacked = predict(buffer, tile);
    const std::size_t T = static_cast<std::size_t>(tile);
    std::vector<std::vector<float>> out;
    out.reserve(origins.size());
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const auto [ox, oy] = origins[i];
        const int at = static_cast<int>(i) * s.step;
        const int dx = s.down ? 0 : at, dy = s.down ? at : 0;
        const int rows = std::min(height - oy, tile - dy), cols = std::min(width - ox, tile - dx);
        std::vector<float> p(T * T, 0.0f);
        for (int r = 0; r < rows; ++r)
            std::copy_n(stacked.data() + static_cast<std::size_t>(dy + r) * T + static_cast<std::size_t>(dx),
                        static_cast<std::size_t>(cols), p.data() + static_cast<std::size_t>(r) * T);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace derodedo
