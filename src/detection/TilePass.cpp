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
constexpr int kStep = DetectionEngine::tile - DetectionEngine::overlap;

// Room for one tile's large activations, with some to spare for a larger
// detector: what the network freed for one tile serves the next.
constexpr std::size_t kTileBlocks = std::size_t{1} << 30;

// The weights of every tile covering one row (or column): one or two.
struct Coverage {
    float w[2] = {0, 0};
    int count = 0;
};

// Tile origins along one axis: 0, 896, 1792, … as long as the tile before
// does not reach the end, so 1024 pixels take one tile and 1025 take two.
std::vector<int> origins(int length) {
    std::vector<int> out;
    for (int origin = 0;; origin += kStep) {
        out.push_back(origin);
        if (origin + kTile >= length) break;
    }
    return out;
}

std::vector<Coverage> coverage(int length, const std::vector<int>& starts, const std::vector<float>& weight) {
    std::vector<Coverage> lists(static_cast<std::size_t>(length));
    for (int origin : starts) {
        const int end = std::min(length, origin + kTile);
        for (int x = origin; x < end; ++x) {
            Coverage& c = lists[static_cast<std::size_t>(x)];
            if (c.count < 2) c.w[c.count++] = weight[static_cast<std::size_t>(x - origin)];
        }
    }
    return lists;
}

}  // namespace

const std::vector<float>& blendWeights() {
    static const std::vector<float> table = [] {
        std::vector<float> w(static_cast<std::size_t>(kTile), 1.0f);
        // sin² over overlap + 1 steps: w[i] + w[overlap − 1 − i] = 1, and even
        // the outermost weight (about 1.5e-4) keeps the product of a corner
        // above the normalisation's floor, so no image pixel is dropped.
        const int ramp = DetectionEngine::overlap;
        for (int i = 0; i < ramp; ++i) {
            const double s = std::sin(std::numbers::pi * (i + 1) / (2.0 * (ramp + 1)));
            const float v = static_cast<float>(s * s);
            w[static_cast<std::size_t>(i)] = v;
            w[static_cast<std::size_t>(kTile - 1 - i)] = v;
        }
        return w;
    }();
    return table;
}

std::vector<float> tilePass(DetectorNet& net, std::span<const std::uint8_t> rgba, int width, int height,
                            const std::function<bool()>& shouldContinue,
                            const std::function<void(int, int)>& tileDone) {
    if (width <= 0 || height <= 0) return {};
    const std::vector<float>& weight = blendWeights();
    const std::vector<int> xs = origins(width), ys = origins(height);
    const int n = static_cast<int>(xs.size() * ys.size());
    const std::size_t w = static_cast<std::size_t>(width);

    std::vector<float> acc(w * static_cast<std::size_t>(height), 0.0f);
    // Every tile's activations are the same sizes. Fresh, each would be
    // mapped anew and its pages cleared by the kernel again, on the threads
    // the network runs on, tile after tile; kept, the next tile takes them.
    // Inside a batch run its own recycling serves the tiles as well.
    std::optional<memory::BlockRecycling> tileBlocks;
    if (!memory::recycling()) tileBlocks.emplace(kTileBlocks);
    std::vector<std::pair<int, int>> grid;
    grid.reserve(static_cast<std::size_t>(n));
    for (int oy : ys)
        for (int ox : xs) grid.emplace_back(ox, oy);
    // As many tiles at once as one run of the net answers.
    const std::size_t per = static_cast<std::size_t>(std::max(1, net.tilesPerRun(width, height, kTile)));
    int k = 0;
    for (std::size_t first = 0; first < grid.size(); first += per) {
        if (shouldContinue && !shouldContinue()) throw DetectionCancelled();
        const std::span<const std::pair<int, int>> run(grid.data() + first, std::min(per, grid.size() - first));
        const std::vector<std::vector<float>> answers = net.probabilityTiles(rgba, width, height, run, kTile);
        if (answers.size() != run.size()) throw DustError::prediction();
        for (std::size_t i = 0; i < run.size(); ++i) {
            const auto [ox, oy] = run[i];
            const std::vector<float>& p = answers[i];
            if (p.size() < static_cast<std::size_t>(kTile) * kTile) throw DustError::prediction();
            const int rows = std::min(kTile, height - oy);
            const int cols = std::min(kTile, width - ox);
            for (int r = 0; r < rows; ++r) {
                const float wr = weight[static_cast<std::size_t>(r)];
                float* dst = acc.data() + static_cast<std::size_t>(oy + r) * w + static_cast<std::size_t>(ox);
                const float* src = p.data() + static_cast<std::size_t>(r) * kTile;
                for (int c = 0; c < cols; ++c) dst[c] += (wr * weight[static_cast<std::size_t>(c)]) * src[c];
            }
            if (tileDone) tileDone(++k, n);
        }
    }

    const std::vector<Coverage> colCover = coverage(width, xs, weight);
    const std::vector<Coverage> rowCover = coverage(height, ys, weight);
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
