// What a thin picture costs the shipped film detector, and what reading it
// in windows shaped to it does to the answers: one tile pass over grainy
// strips with specks (the network and the blend, as every detection pass
// runs it), from DustDetector.pt in the resources folder.
//
//   BM_StripPass/H       a 20,000 x H strip: the runs of the net, the
//                        time per megapixel (against BM_StripPass/1024) and
//                        a hash of the map (52 bits of FNV-1a over its bytes,
//                        exact with --benchmark_format=json), by which a
//                        change to the tile pass shows what it moved
//   BM_ShapedAgainstAlone/H
//                        a 4,000 x H strip read in windows shaped to it
//                        (whether or not the detector would shape them at
//                        that thickness) and in square tiles: the pixels one
//                        reading puts over 0.5 and the other not, the
//                        largest difference, the marks of each on specks
//                        and farther than 2 px from any, and the time and
//                        runs of each reading
//   BM_StripPlacedInTile/ROW/OTHER
//                        one strip moved down the tile, another in reach:
//                        what the net's reading of a strip depends on
//
// On a shared machine OMP_NUM_THREADS=4 keeps the times comparable; the
// runs, the counts and the hashes do not depend on it.

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "detection/OneByOneNet.h"
#include "detection/TilePass.h"
#include "platform/Resources.h"
#include "platform/ml/ModelRuntime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace derodedo;
using derodedo::testing::OneByOneNet;

namespace {

// The specks' grey, below any grain of the strip.
constexpr std::uint8_t kSpeck = 25;

std::vector<std::uint8_t> strip(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            const int v = 90 + (x % 512) / 8 + static_cast<int>(rng() % 12);
            p[0] = static_cast<std::uint8_t>(v + 10);
            p[1] = static_cast<std::uint8_t>(v);
            p[2] = static_cast<std::uint8_t>(v - 10);
            p[3] = 255;
        }
    // A 5 x 5 speck every 150 pixels along, at heights that wander.
    for (int cx = 40; cx + 3 < w; cx += 150) {
        const int cy = h <= 6 ? h / 2 : 2 + static_cast<int>(rng() % static_cast<unsigned>(h - 4));
        for (int y = std::max(0, cy - 2); y <= std::min(h - 1, cy + 2); ++y)
            for (int x = cx - 2; x <= cx + 2; ++x) {
                std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
                p[0] = p[1] = p[2] = kSpeck;
            }
    }
    return px;
}

// 2 on a speck's pixels, 1 within `reach` of one, 0 farther.
std::vector<std::uint8_t> nearSpecks(const std::vector<std::uint8_t>& px, int w, int h, int reach) {
    std::vector<std::uint8_t> near(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (px[(static_cast<std::size_t>(y) * w + x) * 4 + 1] != kSpeck) continue;
            for (int yy = std::max(0, y - reach); yy <= std::min(h - 1, y + reach); ++yy)
                for (int xx = std::max(0, x - reach); xx <= std::min(w - 1, x + reach); ++xx) {
                    std::uint8_t& n = near[static_cast<std::size_t>(yy) * w + xx];
                    n = std::max<std::uint8_t>(n, 1);
                }
        }
    for (std::size_t i = 0; i < near.size(); ++i)
        if (px[i * 4 + 1] == kSpeck) near[i] = 2;
    return near;
}

// FNV-1a over the map's bytes, folded to the 52 bits a counter holds exactly.
double mapHash(const std::vector<float>& map) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* b = reinterpret_cast<const unsigned char*>(map.data());
    for (std::size_t i = 0; i < map.size() * sizeof(float); ++i) h = (h ^ b[i]) * 1099511628211ull;
    return static_cast<double>((h ^ (h >> 52)) & ((std::uint64_t{1} << 52) - 1));
}

std::shared_ptr<const ml::Model> filmDetector() {
    static const std::shared_ptr<const ml::Model> model = []() -> std::shared_ptr<const ml::Model> {
        const auto url = resources::url("DustDetector", "pt", "models");
        if (!url) return nullptr;
        return ml::Model::load(*url, ml::ComputeUnits::cpuOnly);
    }();
    return model;
}

void warmUp(ModelDetectorNet& net) {
    const auto px = strip(DetectionEngine::tile, 64);
    for (int i = 0; i < 3; ++i) net.probabilityTile(px, DetectionEngine::tile, 64, 0, 0, DetectionEngine::tile);
}

void BM_StripPass(benchmark::State& state) {
    const auto model = filmDetector();
    if (!model) return state.SkipWithError("model not in the resources folder");
    const int w = 20000, h = static_cast<int>(state.range(0));
    const auto px = strip(w, h);
    ModelDetectorNet net(model);
    warmUp(net);
    const std::size_t before = net.runs();
    std::vector<float> map;
    for (auto _ : state) map = detection::tilePass(net, px, w, h, {}, {});
    state.counters["map_hash"] = mapHash(map);
    const double mp = static_cast<double>(w) * h / 1e6;
    state.counters["runs"] = static_cast<double>(net.runs() - before) / static_cast<double>(state.iterations());
    state.counters["s_per_MP"] =
        benchmark::Counter(mp * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}

// Any picture read in windows shaped to it, however thick.
class ShapedNet final : public DetectorNet {
public:
    explicit ShapedNet(ModelDetectorNet& net) : net_(net) {}
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        return net_.probabilityTile(rgba, width, height, ox, oy, tile);
    }
    Window window(int width, int height, int tile) const override {
        return ModelDetectorNet::shapedWindow(width, height, tile);
    }
    std::vector<float> probabilityWindow(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                         Window window) override {
        return net_.probabilityWindow(rgba, width, height, ox, oy, window);
    }

private:
    ModelDetectorNet& net_;
};

void BM_ShapedAgainstAlone(benchmark::State& state) {
    const auto model = filmDetector();
    if (!model) return state.SkipWithError("model not in the resources folder");
    const int w = 4000, h = static_cast<int>(state.range(0));
    const auto px = strip(w, h);
    ModelDetectorNet shapedNet(model), aloneNet(model);
    warmUp(shapedNet);
    const std::size_t warm = shapedNet.runs();
    ShapedNet shaped(shapedNet);
    OneByOneNet oneByOne(aloneNet);
    using Clock = std::chrono::steady_clock;
    std::vector<float> read, alone;
    double shapedSeconds = 0, aloneSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        read = detection::tilePass(shaped, px, w, h, {}, {});
        const auto t1 = Clock::now();
        alone = detection::tilePass(oneByOne, px, w, h, {}, {});
        shapedSeconds += std::chrono::duration<double>(t1 - t0).count();
        aloneSeconds += std::chrono::duration<double>(Clock::now() - t1).count();
    }
    double flipped = 0, worst = 0, over = 0, overShaped = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        flipped += (read[i] > 0.5f) != (alone[i] > 0.5f);
        over += alone[i] > 0.5f;
        overShaped += read[i] > 0.5f;
        worst = std::max(worst, static_cast<double>(std::abs(read[i] - alone[i])));
    }
    // Of the marks, those on a speck and those farther than 2 px from any.
    const std::vector<std::uint8_t> near = nearSpecks(px, w, h, 2);
    double hits = 0, hitsShaped = 0, away = 0, awayShaped = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const bool speck = px[i * 4 + 1] == kSpeck;
        hits += speck && alone[i] > 0.5f;
        hitsShaped += speck && read[i] > 0.5f;
        away += !near[i] && alone[i] > 0.5f;
        awayShaped += !near[i] && read[i] > 0.5f;
    }
    state.counters["speck_px"] = static_cast<double>(std::count(near.begin(), near.end(), 2));
    state.counters["hits_alone"] = hits;
    state.counters["hits_shaped"] = hitsShaped;
    state.counters["away_alone"] = away;
    state.counters["away_shaped"] = awayShaped;
    const double n = static_cast<double>(state.iterations());
    state.counters["px"] = static_cast<double>(read.size());
    state.counters["over_alone"] = over;
    state.counters["over_shaped"] = overShaped;
    state.counters["flipped"] = flipped;
    state.counters["worst"] = worst;
    state.counters["runs_shaped"] = static_cast<double>(shapedNet.runs() - warm) / n;
    state.counters["runs_alone"] = static_cast<double>(aloneNet.runs()) / n;
    state.counters["s_shaped"] = shapedSeconds / n;
    state.counters["s_alone"] = aloneSeconds / n;
}

// The tile's own answers on a 1024 x 64 strip at its top edge, against
// the same strip `row` rows down the tile, with another strip `other` rows
// below it (none at 0): how far the net's reading of a strip depends on
// where it lies in the tile and on what lies in its reach.
void BM_StripPlacedInTile(benchmark::State& state) {
    const auto model = filmDetector();
    if (!model) return state.SkipWithError("model not in the resources folder");
    constexpr int T = DetectionEngine::tile, h = 64;
    const int row = static_cast<int>(state.range(0)), other = static_cast<int>(state.range(1));
    const std::size_t rowBytes = static_cast<std::size_t>(T) * 4;
    const auto top = ModelDetectorNet::tileBytes(strip(T, h), T, h, 0, 0, T);
    std::vector<std::uint8_t> placed(top.size(), 0);
    std::copy_n(top.begin(), rowBytes * h, placed.begin() + static_cast<std::ptrdiff_t>(rowBytes * row));
    if (other > 0) {
        const auto next = ModelDetectorNet::tileBytes(strip(T + 7, h), T + 7, h, 7, 0, T);
        std::copy_n(next.begin(), rowBytes * h,
                    placed.begin() + static_cast<std::ptrdiff_t>(rowBytes * (row + h + other)));
    }
    auto predict = [&](const std::vector<std::uint8_t>& bytes) {
        const ml::TensorRef input{bytes.data(), ml::DType::uint8, {1, T, T, 4}};
        std::vector<float> p(static_cast<std::size_t>(T) * T);
        model->predict(std::span<const ml::TensorRef>(&input, 1), std::string("probability")).copyFloats(p);
        return p;
    };
    std::vector<float> a, b;
    for (auto _ : state) {
        a = predict(top);
        b = predict(placed);
    }
    double flipped = 0, over = 0, worst = 0;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < T; ++c) {
            const float x = a[r * T + c], y = b[(r + static_cast<std::size_t>(row)) * T + c];
            flipped += (x > 0.5f) != (y > 0.5f);
            over += x > 0.5f;
            worst = std::max(worst, static_cast<double>(std::abs(x - y)));
        }
    state.counters["over_at_top"] = over;
    state.counters["flipped"] = flipped;
    state.counters["worst"] = worst;
}

}  // namespace

BENCHMARK(BM_StripPass)
    ->Arg(16)->Arg(64)->Arg(128)->Arg(129)->Arg(200)->Arg(300)->Arg(448)->Arg(449)->Arg(1024)->Arg(1100)
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ShapedAgainstAlone)
    ->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Arg(96)->Arg(128)->Arg(160)->Arg(200)->Arg(256)->Arg(300)->Arg(384)
    ->Arg(448)->Arg(512)->Arg(768)
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StripPlacedInTile)
    ->Args({0, 128})->Args({0, 400})->Args({0, 800})->Args({300, 0})->Args({600, 0})->Args({960, 0})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
