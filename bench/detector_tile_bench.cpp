// Times one 1024 x 1024 tile through the shipped detectors (the network alone,
// as every detection pass calls it): DustDetector.pt and DustDetectorDigital.pt
// from the resources folder, on a grainy picture with specks. The process
// runs as the application does: OpenMP's short waits, and the C heap set up
// as the worker pool sets it up before any detection. With the allocator's
// defaults every tile's activations would be mapped and cleared by the
// kernel afresh, a cost no detection in the application pays.

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "platform/LargeMemory.h"
#include "platform/Resources.h"
#include "platform/ml/ModelRuntime.h"
#include "platform/ml/OpenMPWaits.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace derodedo;

namespace {

constexpr int kTile = DetectionEngine::tile;

const std::vector<std::uint8_t>& tileImage() {
    static const std::vector<std::uint8_t> rgba = [] {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(kTile) * kTile * 4);
        std::mt19937 rng(3);
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) {
                std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kTile + x) * 4];
                const int v = 90 + (x + y) / 16 + static_cast<int>(rng() % 12);
                p[0] = static_cast<std::uint8_t>(v + 10);
                p[1] = static_cast<std::uint8_t>(v);
                p[2] = static_cast<std::uint8_t>(v - 10);
                p[3] = 255;
            }
        for (int k = 0; k < 100; ++k) {
            const int cx = 8 + static_cast<int>(rng() % (kTile - 16)), cy = 8 + static_cast<int>(rng() % (kTile - 16));
            for (int y = cy - 3; y <= cy + 3; ++y)
                for (int x = cx - 3; x <= cx + 3; ++x) {
                    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kTile + x) * 4];
                    p[0] = p[1] = p[2] = 20;
                }
        }
        return px;
    }();
    return rgba;
}

void tileThroughModel(benchmark::State& state, const char* name) {
    const auto url = resources::url(name, "pt", "models");
    if (!url) {
        state.SkipWithError("model not in the resources folder");
        return;
    }
    memory::keepFreedBlocks();
    ModelDetectorNet net(ml::Model::load(*url, ml::ComputeUnits::cpuOnly));
    const auto& rgba = tileImage();
    // The graph executor profiles and optimises over the first calls; every
    // later tile of a scan runs the optimised graph.
    for (int i = 0; i < 3; ++i) net.probabilityTile(rgba, kTile, kTile, 0, 0, kTile);
    for (auto _ : state) {
        auto p = net.probabilityTile(rgba, kTile, kTile, 0, 0, kTile);
        benchmark::DoNotOptimize(p.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FilmDetectorTile(benchmark::State& state) { tileThroughModel(state, "DustDetector"); }
void BM_DigitalDetectorTile(benchmark::State& state) { tileThroughModel(state, "DustDetectorDigital"); }

}  // namespace

BENCHMARK(BM_FilmDetectorTile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DigitalDetectorTile)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
