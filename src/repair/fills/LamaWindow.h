#pragma once
// The window worker of the model fill and the pieces of the driver that
// belong with it: the ordered set of pending pixels, the window-membership
// collector, window building, re-roll flips, the optional ramp corrections
// around the model call, the pixel writer, and the process-wide permits that
// keep the model calls in flight within the model's lane count.

#include "repair/core/Inpainter.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <semaphore>
#include <unordered_map>
#include <utility>
#include <vector>

namespace derodedo {
class InpaintModel;
}

namespace derodedo::Inpainter {

// One planned window: the covered image area (tw × th at ox, oy), shown at
// `scale` 1 or 2 in the model grid, and the pending pixels it fills.
struct Window {
    int ox = 0;
    int oy = 0;
    int tw = 0;
    int th = 0;
    int scale = 1;
    std::vector<int> covered;
};

// The pending pixels in ascending order with one live flag each (a pixel
// listed twice is kept once).
class OrderedPending {
public:
    explicit OrderedPending(std::vector<int> indices);
    // Marks a pixel done; unknown or already-done pixels change nothing.
    void remove(int pixel);
    const std::vector<int>& order() const { return order_; }
    bool alive(std::size_t position) const { return alive_[position] != 0; }
    std::size_t cursor() const { return cursor_; }
    std::size_t remaining() const { return remaining_; }

private:
    std::vector<int> order_;
    std::vector<std::uint8_t> alive_;
    std::unordered_map<int, std::size_t> position_;
    std::size_t cursor_ = 0;
    std::size_t remaining_ = 0;
};

// Appends `pixel` to `list` when it lies in the window's covered area.
inline void collectCovered(int pixel, int width, int ox, int tw, int oy, int th, std::vector<int>& list) {
    const int x = pixel % width, y = pixel / width;
    if (x >= ox && x <= ox + tw - 1 && y >= oy && y <= oy + th - 1) list.push_back(pixel);
}

// The ramp correction of one window (window indices, row stride S).
struct RampFix {
    std::vector<std::uint8_t> zone;
    std::vector<float> surface;  // smoothed film surface, grey levels 0…255
    std::vector<int> extras;     // patch pixels, ascending
    std::map<int, std::array<float, 3>> tone;
};

// The statistics of a scale-1 window on a soft ramp.
struct RampStats {
    std::vector<float> grey;             // (R + G + B) / 3 of content pixels
    std::vector<float> weight;           // 1 on film pixels of the content area
    std::vector<std::uint8_t> hole;      // pending pixels of the content area
    std::vector<std::uint8_t> ring;
    float range = 0;
    float grad90 = 0;
};
std::optional<RampStats> rampStats(const Window& window, const Bytes& image, int width, const Mask& hole);

// Fills the model input of a window from the image and the pending mask.
void buildWindow(const Window& window, const Bytes& image, int width, const Mask& pending, std::vector<float>& rgb,
                 std::vector<float>& winMask);

// Beyond a footprint smaller than the grid (a picture or crop smaller than
// the window), the grid takes the footprint mirrored at its edges, holes
// and all. Left empty it reads to the model as black film up to the
// picture's edge, and a fill there darkens toward it.
void mirrorBeyondContent(std::vector<float>& rgb, std::vector<float>& winMask, int S, int columns, int rows);

// The mirror of an attempt: (left-right, top-bottom).
std::pair<bool, bool> flipVariant(int attempt);
// Mirrors interleaved planes of `channels` values a pixel inside the content
// area (columns × rows from the top-left corner) of an S-wide grid.
void flipInPlace(std::vector<float>& plane, int channels, int S, int columns, int rows, bool h, bool v);

// Writes one colour (0…1; values beyond are held to it, a non-number reads as
// 0) to the 8-bit and 16-bit outputs; the 16-bit sample comes from the value
// itself.
void writePx(Bytes& into, Words* out16, int pixel, float r, float g, float b);
// 8-bit RGBA of a window result, alpha 255.
Bytes toRGBA(const std::vector<float>& result, int S);

// Holds one of the model's process-wide permits: at most concurrentLanes()
// calls of one model run at once, however the calls are nested.
class ModelPermit {
public:
    explicit ModelPermit(InpaintModel& model);
    ~ModelPermit();
    ModelPermit(const ModelPermit&) = delete;
    ModelPermit& operator=(const ModelPermit&) = delete;

private:
    InpaintModel* model_;
};
// One model call under a permit; none when the model throws.
std::optional<std::vector<float>> callModel(InpaintModel& model, const std::vector<float>& rgb,
                                            const std::vector<float>& mask);

// What the driver shares with the workers of one fill.
struct WindowJob {
    const std::vector<Window>* windows = nullptr;
    int width = 0;
    const Bytes* image = nullptr;  // the snapshot the windows are built from
    const Mask* pending = nullptr;
    bool surfaceOn = false;
    int rampPatch = 0;
    bool rampTone = false;
    int attempt = 0;
    InpaintModel* lama = nullptr;
    // The permits of the caller's wave (its lane count), held around the model
    // call beside the model's own; null when the caller sets no lane count.
    std::counting_semaphore<>* wavePermits = nullptr;
    std::vector<std::optional<std::vector<float>>>* results = nullptr;
    std::vector<std::optional<std::vector<float>>>* surfaces = nullptr;
    std::vector<std::optional<RampFix>>* fixes = nullptr;
};
// Runs the worker of window `index`: writes only that window's three slots.
// An answer that is short or holds a value that is not a number counts as no
// answer.
void runWindowWorker(const WindowJob& job, std::size_t index);

// The filled colour (each channel 0…1) of image pixel `pixel` from a window's
// answer, with its surface and ramp tone when it has them.
std::array<float, 3> sampleFill(const Window& window, int width, const std::vector<float>& answer,
                                const std::optional<std::vector<float>>& surface, const std::optional<RampFix>& fix,
                                int pixel);

// The answer holds a full window of finite values.
bool usableAnswer(const std::vector<float>& answer);

}  // namespace derodedo::Inpainter
