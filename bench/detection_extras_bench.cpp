// Roll analysis (profiles of 12 frames and the roll-wide search), the roll
// correction of one frame, the threshold view, pinholes and the catchlight
// guard's face search, on 6000 x 4000 frames.

#include "detection/extras/CatchlightGuard.h"
#include "detection/extras/RollLines.h"
#include "detection/extras/SpotsVisualizer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace derodedo;

constexpr int kW = 6000, kH = 4000, kRoll = 12;

// A frame with grain, content of its own, a bright row at y = 1500 and a
// soft band at y 2600-2619.
std::vector<std::uint8_t> makeFrame(int k) {
    std::vector<std::uint8_t> px(std::size_t(kW) * kH * 4);
    std::uint32_t s = std::uint32_t(k + 1) * 2654435761u;
    for (int y = 0; y < kH; ++y) {
        const int add = (y == 1500 ? 5 : 0) + (y >= 2600 && y < 2620 ? 9 : 0);
        for (int x = 0; x < kW; ++x) {
            const int base = 70 + 8 * k + (x + y) / 160;
            std::uint8_t* p = &px[(std::size_t(y) * kW + std::size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) {
                s = s * 1664525u + 1013904223u;
                p[c] = std::uint8_t(std::min(255, base + 12 * c + add + int(s >> 29)));
            }
            p[3] = 255;
        }
    }
    return px;
}

// Distinct frames cost the same to profile; three of them, taken in turn,
// stand for the twelve of a roll and keep the benchmark's memory modest.
const std::vector<std::vector<std::uint8_t>>& frames() {
    static const std::vector<std::vector<std::uint8_t>> f = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (int k = 0; k < 3; ++k) out.push_back(makeFrame(k));
        return out;
    }();
    return f;
}

void BM_RollAnalysis12Frames(benchmark::State& state) {
    const auto& f = frames();
    for (auto _ : state) {
        std::vector<RollLines::Profile> profiles;
        profiles.reserve(kRoll);
        for (int k = 0; k < kRoll; ++k) profiles.push_back(RollLines::profile(f[std::size_t(k) % f.size()], kW, kH));
        auto found = RollLines::find(profiles);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_RollAnalysis12Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RollApplyOneFrame(benchmark::State& state) {
    const auto& f = frames();
    std::vector<RollLines::Profile> profiles;
    for (int k = 0; k < kRoll; ++k) profiles.push_back(RollLines::profile(f[std::size_t(k) % f.size()], kW, kH));
    const auto found = RollLines::find(profiles);
    const auto model = RollLines::model(kW, kH, found.bands, found.thin, 3, [&](int i) -> std::optional<RollLines::Frame> {
        return RollLines::Frame(f[std::size_t(i)], {}, kW, kH);
    });
    state.counters["bands"] = double(model.bands.size());
    state.counters["thin"] = double(model.thin.size());
    for (auto _ : state) {
        state.PauseTiming();
        auto px = f[0];
        state.ResumeTiming();
        auto applied = RollLines::apply(model, px, {}, kW, kH);
        benchmark::DoNotOptimize(applied);
    }
}
BENCHMARK(BM_RollApplyOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThresholdView(benchmark::State& state) {
    const auto& px = frames()[0];
    for (auto _ : state) {
        auto gray = SpotsVisualizer::renderGray(px, kW, kH, 3);
        benchmark::DoNotOptimize(gray);
    }
}
BENCHMARK(BM_ThresholdView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pinholes(benchmark::State& state) {
    const auto& px = frames()[0];
    for (auto _ : state) {
        auto holes = SpotsVisualizer::pinholes(px, kW, kH);
        benchmark::DoNotOptimize(holes);
    }
}
BENCHMARK(BM_Pinholes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The face search on a reduced copy, in four orientations (a scan without faces).
void BM_CatchlightGuard(benchmark::State& state) {
    const auto& px = frames()[0];
    std::vector<float> prob(std::size_t(kW) * kH, 0.0f);
    for (auto _ : state) {
        auto stats = CatchlightGuard::protect(prob, px, kW, kH);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_CatchlightGuard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
