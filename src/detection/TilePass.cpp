#include "detection/TilePass.h"

#include "detection/DetectionEngine.h"
#include "platform/DustError.h"
#include "platform/Dispatch.h"
#include "platform/LargeMemory.h"

#include <algorithm>
#include <numbers>
#include <optional>

namespace derodedo::detection {
namespace {

constexpr int kTile = DetectionEngine::tile;
constexpr int kOverlap = DetectionEngine::overlap;

// Room for one tile's large activations, with some to spare for a larger
// detector: what the network freed for one tile serves the next.
constexpr std::size_t kTileBlocks = std::size_t{1} << 30;

// The weights of every window covering one row (or column): one or two.
struct Coverage {
    float w[2] = {0, 0};
    int count = 0;
};

// sin² over overlap + 1 steps at each end of a window `length` long, 1
// between: w[i] + w[overlap − 1 − i] = 1, and even the outermost weight
// (about 1.5e-4) keeps the product of a corner above the normalisation's
// floor, so no image pixel is dropped.
std::vector<float> rampWeights(int length) {
    std::vector<float> w(static_cast<std::size_t>(length), 1.0f);
    const int ramp = std::min(kOverlap, length / 2);
    for (int i = 0; i < ramp; ++i) {
        const double s = std::sin(std::numbers::pi * (i + 1) / (2.0 * (kOverlap + 1)));
        const float v = static_cast<float>(s * s);
        w[static_cast<std::size_t>(i)] = v;
        w[static_cast<std::size_t>(length - 1 - i)] = v;
    }
    return w;
}

// Window origins along one axis: 0, then a window's length less the overlap
// further each time, as long as the window before does not reach the end;
// with tiles 0, 896, 1792, …, so 1024 pixels take one tile and 1025 two.
std::vector<int> origins(int length, int window) {
    // A window no longer than the overlap would never get on.
    if (window <= kOverlap && window < length) throw DustError::prediction();
    std::vector<int> out;
    for (int origin = 0;; origin += window - kOverlap) {
        out.push_back(origin);
        if (origin + window >= length) break;
    }
    return out;
}

std::vector<Coverage> coverage(int length, const std::vector<int>& starts, const std::vector<float>& weight) {
    const int window = static_cast<int>(weight.size());
    std::vector<Coverage> lists(static_cast<std::size_t>(length));
    for (int origin : starts) {
        const int end = std::min(length, origin + window);
        for (int x = origin; x < end; ++x) {
            Coverage& c = lists[static_cast<std::size_t>(x)];
            if (c.count < 2) c.w[c.count++] = weight[static_cast<std::size_t>(x - origin)];
        }
    }
    return lists;
}

// Each pixel's sum of answers over the sum of the weights that made it.
void normalise(std::vector<float>& acc, int width, int height, const std::vector<Coverage>& colCover,
               const std::vector<Coverage>& rowCover) {
    const std::size_t w = static_cast<std::size_t>(width);
    dispatch::concurrentPerform(static_cast<std::size_t>(height), [&](std::size_t y) {
        const Coverage& rc = rowCover[y];
        float* row = acc.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const Coverage& cc = colCover[x];
            float total = 0;
            for (int i = 0; i < rc.count; ++i)
                for (int j = 0; j < cc.count; ++j) total += rc.w[i] * cc.w[j];
            row[x] = total > 1e-8f ? row[x] / total : 0.0f;
        }
    });
}

}  // namespace

const std::vector<float>& blendWeights() {
    static const std::vector<float> table = rampWeights(kTile);
    return table;
}

std::vector<float> tilePass(DetectorNet& net, std::span<const std::uint8_t> rgba, int width, int height,
                            const std::function<bool()>& shouldContinue,
                            const std::function<void(int, int)>& tileDone) {
    if (width <= 0 || height <= 0) return {};
    const DetectorNet::Window window = net.window(width, height, kTile);
    const bool square = window == DetectorNet::Window{kTile, kTile};
    const std::vector<float> colRamp = square ? std::vector<float>{} : rampWeights(window.cols);
    const std::vector<float> rowRamp = square ? std::vector<float>{} : rampWeights(window.rows);
    const std::vector<float>& colWeight = square ? blendWeights() : colRamp;
    const std::vector<float>& rowWeight = square ? blendWeights() : rowRamp;
    const std::vector<int> xs = origins(width, window.cols), ys = origins(height, window.rows);
    const int n = static_cast<int>(xs.size() * ys.size());
    const std::size_t w = static_cast<std::size_t>(width);

    std::vector<float> acc(w * static_cast<std::size_t>(height), 0.0f);
    // Every window's activations are the same sizes. Fresh, each would be
    // mapped anew and its pages cleared by the kernel again, on the threads
    // the network runs on, window after window; kept, the next takes them.
    // Inside a batch run its own recycling serves the windows as well.
    std::optional<memory::BlockRecycling> tileBlocks;
    if (!memory::recycling()) tileBlocks.emplace(kTileBlocks);
    int k = 0;
    for (int oy : ys)
        for (int ox : xs) {
            if (shouldContinue && !shouldContinue()) throw DetectionCancelled();
            const std::vector<float> p = net.probabilityWindow(rgba, width, height, ox, oy, window);
            const std::size_t stride = static_cast<std::size_t>(window.cols);
            if (p.size() < stride * static_cast<std::size_t>(window.rows)) throw DustError::prediction();
            const int rows = std::min(window.rows, height - oy);
            const int cols = std::min(window.cols, width - ox);
            for (int r = 0; r < rows; ++r) {
                const float wr = rowWeight[static_cast<std::size_t>(r)];
                float* dst = acc.data() + static_cast<std::size_t>(oy + r) * w + static_cast<std::size_t>(ox);
                const float* src = p.data() + static_cast<std::size_t>(r) * stride;
                for (int c = 0; c < cols; ++c) dst[c] += (wr * colWeight[static_cast<std::size_t>(c)]) * src[c];
            }
            if (tileDone) tileDone(++k, n);
        }

    normalise(acc, width, height, coverage(width, xs, colWeight), coverage(height, ys, rowWeight));
    return acc;
}

BilinearSampler::BilinearSampler(int dw, int dh, int width, int height) {
    auto axis = [](int small, int large, auto&& put) {
        const double scale = static_cast<double>(small) / static_cast<double>(large);
        for (int i = 0; i < large; ++i) {
            const double s = scale * (i + 0.5) - 0.5;
            const int i0 = std::clamp(static_cast<int>(std::floor(s)), 0, small - 1);
            const int i1 = std::min(i0 + 1, small - 1);
            const double f = std::clamp(s - i0, 0.0, 1.0);
            put(i, i0, i1, static_cast<float>(f));
        }
    };
    rows_.resize(static_cast<std::size_t>(std::max(height, 0)));
    cols_.resize(static_cast<std::size_t>(std::max(width, 0)));
    const std::size_t stride = static_cast<std::size_t>(dw);
    axis(dh, height, [&](int i, int a, int b, float f) {
        rows_[static_cast<std::size_t>(i)] = {static_cast<std::size_t>(a) * stride, static_cast<std::size_t>(b) * stride, f};
    });
    axis(dw, width, [&](int i, int a, int b, float f) {
        cols_[static_cast<std::size_t>(i)] = {static_cast<std::size_t>(a), static_cast<std::size_t>(b), f};
    });
}

std::vector<float> resampleBilinear(std::vector<float> m, int dw, int dh, int width, int height) {
    if (dw == width && dh == height) return m;
    if (width <= 0 || height <= 0) return {};
    if (dw <= 0 || dh <= 0) return std::vector<float>(static_cast<std::size_t>(width) * height, 0.0f);
    const BilinearSampler sampler(dw, dh, width, height);
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<float> out(w * static_cast<std::size_t>(height));
    dispatch::concurrentPerform(static_cast<std::size_t>(height), [&](std::size_t y) {
        const auto r = sampler.row(static_cast<int>(y));
        float* dst = out.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) dst[x] = sampler.at(m.data(), r, static_cast<int>(x));
    });
    return out;
}

}  // namespace derodedo::detection
