// Times DetectionEngine::probabilityMap on full-size scans: with a network
// that answers zeros (everything but the network: tile buffers, blending,
// downscaling, resampling, merges, border and the pass plan) and with the
// small speck test model. Reports the peak memory the call added. And the
// plain-blot, lone-speck and bright-blot passes on their own.

#include "detection/BrightBlots.h"
#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "detection/LoneSpecks.h"
#include "detection/PlainBlots.h"
#include "detection/StraightScratches.h"
#include "detection/StrokeGrowth.h"
#include "detection/TilePass.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

using namespace derodedo;

namespace {

// Builds the tile exactly as the model network does, then answers zeros.
class ZeroNet final : public DetectorNet {
public:
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        auto bytes = ModelDetectorNet::tileBytes(rgba, width, height, ox, oy, tile);
        benchmark::DoNotOptimize(bytes.data());
        return std::vector<float>(static_cast<std::size_t>(tile) * tile, 0.0f);
    }
};

// A grainy mid-grey scan with a few hundred dark specks.
const std::vector<std::uint8_t>& scan(int w, int h) {
    static std::map<std::pair<int, int>, std::vector<std::uint8_t>> cache;
    auto& rgba = cache[{w, h}];
    if (rgba.empty()) {
        rgba.resize(static_cast<std::size_t>(w) * h * 4);
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            const std::uint8_t v = static_cast<std::uint8_t>(120 + (rng() & 15));
            rgba[i] = rgba[i + 1] = rgba[i + 2] = v;
            rgba[i + 3] = 255;
        }
        for (int k = 0; k < 300; ++k) {
            const int cx = 10 + static_cast<int>(rng() % (w - 20)), cy = 10 + static_cast<int>(rng() % (h - 20));
            for (int y = cy - 2; y <= cy + 2; ++y)
                for (int x = cx - 2; x <= cx + 2; ++x)
                    for (int c = 0; c < 3; ++c) rgba[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 30;
        }
    }
    return rgba;
}

// CPU seconds of the whole process (every thread) so far: the work done,
// which does not depend on how busy the machine is.
double processCPU() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Reports the process CPU per iteration as the counter "cpuS".
struct CPUCounter {
    benchmark::State& state;
    double start = processCPU();
    ~CPUCounter() {
        state.counters["cpuS"] =
            benchmark::Counter((processCPU() - start) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    }
};

long statusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// Resets the peak resident size so the next reading covers only what follows.
void resetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void run(benchmark::State& state, const std::shared_ptr<DetectorNet>& net) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto& rgba = scan(w, h);
    DetectionEngine engine(net, "bench.pt");
    long added = 0;
    CPUCounter cpu{state};
    for (auto _ : state) {
        const long before = statusKB("VmRSS");
        resetPeak();
        auto map = engine.probabilityMap(rgba, w, h);
        added = std::max(added, statusKB("VmHWM") - before);
        benchmark::DoNotOptimize(map.data());
    }
    // The budget: the full-size map, one scaled copy of the scan and one pass map.
    const double mb = 1024.0 * 1024.0;
    const int L = std::max(w, h);
    const bool fine = DetectionEngine::finePass(L);
    const double mid = 4400.0 / L;
    const double scaled = 4.0 * std::lround(mid * w) * std::lround(mid * h);
    const double passMap = fine ? 4.0 * w * h : scaled;
    state.counters["peakMB"] = static_cast<double>(added) / 1024.0;
    state.counters["budgetMB"] = (4.0 * w * h + scaled + passMap) / mb;
}

void BM_ProbabilityMapZeroNet(benchmark::State& state) { run(state, std::make_shared<ZeroNet>()); }

void BM_ProbabilityMapSpeckModel(benchmark::State& state) {
    static auto net = std::make_shared<ModelDetectorNet>(
        ml::Model::load(std::string(DERODEDO_TEST_MODELS) + "/speck_detector.pt"));
    run(state, net);
}

// The parts of the main pass of a 6000 x 4000 scan, one by one.
void BM_DownscaleTo3600(benchmark::State& state) {
    const auto& rgba = scan(6000, 4000);
    CPUCounter cpu{state};
    for (auto _ : state) benchmark::DoNotOptimize(DetectionEngine::downscaleRGBA(rgba, 6000, 4000, 3600, 2400).data());
}

void BM_LanczosDownscaleTo3600(benchmark::State& state) {
    const auto& rgba = scan(6000, 4000);
    CPUCounter cpu{state};
    for (auto _ : state)
        benchmark::DoNotOptimize(DetectionEngine::lanczosDownscaleRGBA(rgba, 6000, 4000, 3600, 2400).data());
}

void BM_TilePass3600(benchmark::State& state) {
    const auto& rgba = scan(3600, 2400);
    ZeroNet net;
    CPUCounter cpu{state};
    for (auto _ : state) benchmark::DoNotOptimize(detection::tilePass(net, rgba, 3600, 2400, {}, {}).data());
}

void BM_ResampleTo6000(benchmark::State& state) {
    const std::vector<float> small(3600 * 2400, 0.25f);
    CPUCounter cpu{state};
    for (auto _ : state) benchmark::DoNotOptimize(detection::resampleBilinear(small, 3600, 2400, 6000, 4000).data());
}

// The plain-blot pass on its own, over a full-size scan.
void BM_PlainBlots6000(benchmark::State& state) {
    const auto& rgba = scan(6000, 4000);
    CPUCounter cpu{state};
    for (auto _ : state) benchmark::DoNotOptimize(PlainBlots::find(rgba, 6000, 4000).size());
}

// The lone-speck pass on its own, over the same scan.
void BM_LoneSpecks6000(benchmark::State& state) {
    const auto& rgba = scan(6000, 4000);
    CPUCounter cpu{state};
    for (auto _ : state) benchmark::DoNotOptimize(LoneSpecks::find(rgba, 6000, 4000).size());
}

// The bright-blot pass on its own, over the same scan.
void BM_BrightBlots6000(benchmark::State& state) {
    const auto& rgba = scan(6000, 4000);
    CPUCounter cpu{state};
    for (auto _ : state) benchmark::DoNotOptimize(BrightBlots::find(rgba, 6000, 4000).size());
}

// The strokes grown over the same scan from marks as a roll's frame holds
// them (argument 0: 60 marks) or strewn all over it (1: one every 150 px).
void BM_StrokeGrowth6000(benchmark::State& state) {
    const auto& rgba = scan(6000, 4000);
    std::vector<float> marks(6000 * 4000, 0.05f);
    const int step = state.range(0) ? 150 : 800;
    for (int y = 40; y + 8 < 4000; y += step)
        for (int x = 40; x + 8 < 6000; x += step)
            for (int v = y; v < y + 8; ++v) std::fill_n(marks.begin() + v * 6000 + x, 8, 0.9f);
    CPUCounter cpu{state};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float> map = marks;
        state.ResumeTiming();
        benchmark::DoNotOptimize(StrokeGrowth::grow(map, rgba, 6000, 4000, {.scale = 6000.0 / 3600}).pixels);
    }
}

// The straight scratches over the same scan, read brought down as the road
// reads it (argument 0), and over the largest picture read at its own pixel
// (1: 4400 x 2933).
void BM_StraightScratches6000(benchmark::State& state) {
    const bool own = state.range(0) != 0;
    const int w = own ? 4400 : 6000, h = own ? 2933 : 4000;
    const auto& rgba = scan(w, h);
    CPUCounter cpu{state};
    for (auto _ : state)
        benchmark::DoNotOptimize(StraightScratches::find(rgba, w, h, {.scale = own ? 1.0 : 6000.0 / 3600}).size());
}

}  // namespace

BENCHMARK(BM_DownscaleTo3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanczosDownscaleTo3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilePass3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleTo6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBlots6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoneSpecks6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightBlots6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeGrowth6000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StraightScratches6000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbabilityMapZeroNet)->Args({6000, 4000})->Args({9000, 6000})->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ProbabilityMapSpeckModel)->Args({6000, 4000})->Args({9000, 6000})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
