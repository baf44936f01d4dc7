/*
 * Gives the net's answer for one window of an RGBA picture, one float per window pixel, row by
 * row. A caller can ask window() for a size that suits the picture and pass it to
 * probabilityWindow() for each position. The base class cuts a window out of a square tile's
 * answer, while the model-backed class treats a tile as a square window, copies the pixels into a
 * zero-filled buffer and runs the model on it.
 */
#include "detection/DetectorNet.h"

#include "platform/DustError.h"
#include "platform/ml/ModelRuntime.h"

#include <algorithm>
#include <string>

namespace derodedo {

namespace {

// The corner has to lie inside the picture, but the window may reach past the right and bottom
// edges. copyWindow relies on this: it keeps its row and column counts at one or more.
void checkWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                 DetectorNet::Window window) {
    if (window.cols <= 0 || window.rows <= 0 || width <= 0 || height <= 0 || ox < 0 || oy < 0 || ox >= width ||
        oy >= height || rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw DustError::prediction();
}

// The window at (ox, oy) of the picture, copied into the buffer as the model
// takes it: blue, green, red, then opaque (the source alpha is not used).
// The rest of the buffer is left as it is.
void copyWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy, std::uint8_t* buffer,
                DetectorNet::Window window) {
    const std::size_t rowBytes = static_cast<std::size_t>(window.cols) * 4;
    // Cuts the copy at the picture's edge: in a picture 1000 px wide, a 256 px window at 900 gets
    // 100 columns and the other 156 stay untouched.
    const int rows = std::min(height - oy, window.rows);
    const int cols = std::min(width - ox, window.cols);
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src =
            rgba.data() + (static_cast<std::size_t>(oy + r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(ox)) * 4;
        std::uint8_t* dst = buffer + static_cast<std::size_t>(r) * rowBytes;
        for (int c = 0; c < cols; ++c) {
            dst[4 * c + 0] = src[4 * c + 2];
            dst[4 * c + 1] = src[4 * c + 1];
            dst[4 * c + 2] = src[4 * c + 0];
            dst[4 * c + 3] = 255;
        }
    }
}

// For sizes of zero or more and a positive quantum: 100 with quantum 32 gives 128, and 128 stays
// 128.
int roundUp(int n, int quantum) { return (n + quantum - 1) / quantum * quantum; }

}  // namespace

// The default is a square tile whatever the picture's shape.
DetectorNet::Window DetectorNet::window(int, int, int tile) const { return {tile, tile}; }

std::vector<float> DetectorNet::probabilityWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox,
                                                  int oy, Window window) {
    // The square on the longer side covers the window from the same corner. For 1024 x 256 the
    // first 256 rows are kept, for 256 x 1024 the first 256 values of each row.
    const int tile = std::max(window.cols, window.rows);
    std::vector<float> square = probabilityTile(rgba, width, height, ox, oy, tile);
    if (window.cols == window.rows) return square;
    // The copy below reads by tile size, so a shorter answer would be read past its end.
    if (square.size() < static_cast<std::size_t>(tile) * static_cast<std::size_t>(tile)) throw DustError::prediction();
    const std::size_t cols = static_cast<std::size_t>(window.cols);
    std::vector<float> out(cols * static_cast<std::size_t>(window.rows));
    for (std::size_t r = 0; r < static_cast<std::size_t>(window.rows); ++r)
        std::copy_n(square.data() + r * static_cast<std::size_t>(tile), cols, out.data() + r * cols);
    return out;
}

ModelDetectorNet::ModelDetectorNet(std::shared_ptr<const ml::Model> model) : model_(std::move(model)) {}

std::vector<std::uint8_t> ModelDetectorNet::tileBytes(std::span<const std::uint8_t> rgba, int width, int height,
                                                      int ox, int oy, int tile) {
    return windowBytes(rgba, width, height, ox, oy, {tile, tile});
}

std::vector<std::uint8_t> ModelDetectorNet::windowBytes(std::span<const std::uint8_t> rgba, int width, int height,
                                                        int ox, int oy, Window window) {
    // Goes before the allocation, where a negative size cast to size_t would become huge.
    checkWindow(rgba, width, height, ox, oy, window);
    // Zero-filled: positions beyond the image stay black with alpha 0.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(window.cols) * static_cast<std::size_t>(window.rows) * 4,
                                     0);
    copyWindow(rgba, width, height, ox, oy, buffer.data(), window);
    return buffer;
}

std::vector<float> ModelDetectorNet::predict(const std::vector<std::uint8_t>& buffer, Window window) {
    // The tensor refers to the caller's buffer, which has to stay alive through the call. Rows
    // come before columns in the shape, matching the row-by-row layout of copyWindow.
    const ml::TensorRef input{buffer.data(), ml::DType::uint8, {1, window.rows, window.cols, 4}};
    static const std::string outputName = "probability";
    const ml::Tensor out = model_->predict(std::span<const ml::TensorRef>(&input, 1), outputName);
    // Reached after the model has answered, so a run that throws is not counted.
    ++runs_;
    std::vector<float> p(static_cast<std::size_t>(window.cols) * static_cast<std::size_t>(window.rows), 0.0f);
    out.copyFloats(p);
    return p;
}

std::vector<float> ModelDetectorNet::probabilityTile(std::span<const std::uint8_t> rgba, int width, int height,
                                                     int ox, int oy, int tile) {
    // The base class calls in the other direction, so this class has to override probabilityWindow
    // as well; otherwise the two would call each other without end.
    return probabilityWindow(rgba, width, height, ox, oy, {tile, tile});
}

DetectorNet::Window ModelDetectorNet::window(int width, int height, int tile) const {
    const Window shaped = shapedWindow(width, height, tile);
    // The long window is used when the picture is longer than a tile and the window's short side
    // is at most half a tile; otherwise the square stays.
    const bool thin = std::max(width, height) > tile && std::min(shaped.cols, shaped.rows) <= tile / 2;
    return thin ? shaped : Window{tile, tile};
}

DetectorNet::Window ModelDetectorNet::shapedWindow(int width, int height, int tile) {
    const bool wide = width >= height;
    const int across = roundUp((wide ? height : width) + windowMargin, windowQuantum);
    // With tile 1024, across 256 and quantum 64, the pixel budget allows 1024 * 1024 / 256 = 4096
    // along; a picture 3000 long needs just 3008. If across exceeds the tile, the lower bound of
    // one tile applies.
    const int length = wide ? width : height;
    // As long as a tile's pixels allow, and no longer than the picture needs.
    const int along = std::min(roundUp(length, windowQuantum),
                               std::max(tile, tile * tile / across / windowQuantum * windowQuantum));
    return wide ? Window{along, across} : Window{across, along};
}

std::vector<float> ModelDetectorNet::probabilityWindow(std::span<const std::uint8_t> rgba, int width, int height,
                                                       int ox, int oy, Window window) {
    // The same window goes to both calls, so the buffer's size and the tensor's shape agree.
    return predict(windowBytes(rgba, width, height, ox, oy, window), window);
}

}  // namespace derodedo
