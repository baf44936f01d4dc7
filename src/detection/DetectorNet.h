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

    // The shape of the windows the tile pass reads a width × height picture
    // in: the square tile unless the net reads windows shaped to a picture.
    struct Window {
        int cols = 0, rows = 0;
        bool operator==(const Window&) const = default;
    };
    virtual Window window(int width, int height, int tile) const;

    // The window of that shape at (ox, oy), answered as probabilityTile
    // answers a tile: cols × rows values, row-major from (ox, oy). The
    // default asks for the square tile of the window's longer side.
    virtual std::vector<float> probabilityWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                                 int oy, Window window);
};

// The detector network behind a loaded model file. The model receives the
// window as a pixel buffer would hold it: a uint8 tensor [1, rows, cols, 4]
// (tile × tile but for a thin picture) of blue, green, red and 255 for image
// pixels and four zero bytes beyond the image, and answers "probability"
// with rows × cols values in storage order.
class ModelDetectorNet final : public DetectorNet {
public:
    explicit ModelDetectorNet(std::shared_ptr<const ml::Model> model);

    const std::shared_ptr<const ml::Model>& model() const { return model_; }

    // Throws DustError::prediction() when the model fails or has no
    // "probability" output.
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override;

    // A picture longer than a tile whose square tiles would be more than
    // half zero bytes (at most 480 px thin for tiles of 1024) is read in
    // windows shaped to it: its whole short side and at least `windowMargin`
    // zero bytes beyond it, made up to a multiple of `windowQuantum` (the
    // bundled detectors pad a tile to one anyway), by as much of its length
    // as keeps a window to a tile's pixels. Its work then follows its
    // pixels, and the net still sees the picture's far edge with zero bytes
    // beyond it, as in a tile; what it answers moves a little all the same
    // (bench/thin_picture_bench.cpp). Other pictures keep square tiles.
    Window window(int width, int height, int tile) const override;
    std::vector<float> probabilityWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                         Window window) override;
    static constexpr int windowMargin = 32;
    static constexpr int windowQuantum = 64;
    // The window shaped so to a width × height picture, however thick.
    static Window shapedWindow(int width, int height, int tile);

    // The tile as the model receives it (exposed for tests).
    static std::vector<std::uint8_t> tileBytes(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                               int oy, int tile);
    static std::vector<std::uint8_t> windowBytes(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                                 int oy, Window window);

    // How many times the model has run.
    std::size_t runs() const { return runs_; }

private:
    std::vector<float> predict(const std::vector<std::uint8_t>& buffer, Window window);

    std::shared_ptr<const ml::Model> model_;
    std::atomic<std::size_t> runs_{0};
};

}  // namespace derodedo
