#pragma once
// The one question every detection pass asks a network: the defect
// probabilities of one square tile of an image.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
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

    // How many tiles of a width × height picture one run of the net answers
    // (probabilityTiles); 1 unless the net can do more.
    virtual int tilesPerRun(int width, int height, int tile) const;

    // The tiles at `origins` (at most tilesPerRun), each as probabilityTile
    // answers it; the default asks for them one by one.
    virtual std::vector<std::vector<float>> probabilityTiles(std::span<const std::uint8_t> rgba, int width, int height,
                                                             std::span<const std::pair<int, int>> origins, int tile);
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

    // A picture at most `stackedSide` thin fills a tile's width (or height)
    // and little else: the windows along it are stacked in one tile, apart
    // by `windowGap` zero bytes, so that its work follows its pixels. The
    // net sees each window with zero bytes around it as alone, but with the
    // others in the same tile, which moves the bundled detector's answers:
    // pictures any thicker keep a tile of their own per window.
    int tilesPerRun(int width, int height, int tile) const override;
    std::vector<std::vector<float>> probabilityTiles(std::span<const std::uint8_t> rgba, int width, int height,
                                                     std::span<const std::pair<int, int>> origins,
                                                     int tile) override;
    static constexpr int windowGap = 128;
    static constexpr int stackedSide = 128;

    // The tile as the model receives it (exposed for tests).
    static std::vector<std::uint8_t> tileBytes(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                               int oy, int tile);

    // How many times the model has run.
    std::size_t runs() const { return runs_; }

private:
    std::vector<float> predict(const std::vector<std::uint8_t>& buffer, int tile);

    std::shared_ptr<const ml::Model> model_;
    std::atomic<std::size_t> runs_{0};
};

}  // namespace derodedo
