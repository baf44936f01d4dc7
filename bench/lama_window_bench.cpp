// The inpainting model's cost per 512 × 512 window: one prediction at 1 to 4
// intra-op threads (the bound the model is trained to: 0.5 s a window on 4
// threads of a quiet machine), and LamaEngine's own call at the share of the
// cores it gives each of its lanes; a round of windows shared by lanes of
// several sizes (windows side by side contend for memory, not only cores);
// and the first predictions of a freshly loaded model.
//
//     build/bench/lama_window_bench [--model FILE] [Google Benchmark flags]
//
// Without --model it times the installed LamaInpainter.pt.

#include "models/lama/LamaEngine.h"
#include "platform/DustError.h"
#include "platform/Resources.h"
#include "platform/ml/ModelRuntime.h"
#include "platform/ml/OpenMPWaits.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace derodedo;

std::filesystem::path modelFile;

constexpr std::size_t kCells = static_cast<std::size_t>(LamaEngine::size) * LamaEngine::size;

// A window of smooth colour with a band of holes across it, as a hair leaves.
struct Window {
    std::vector<float> planes = std::vector<float>(3 * kCells), interleaved = std::vector<float>(3 * kCells),
                       mask = std::vector<float>(kCells);
    Window() {
        const int S = LamaEngine::size;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * S + x;
                const float v[3] = {0.3f + 0.4f * x / S, 0.5f, 0.6f - 0.3f * y / S};
                for (int c = 0; c < 3; ++c) {
                    planes[c * kCells + p] = v[c];
                    interleaved[3 * p + c] = v[c];
                }
                mask[p] = std::abs(y - x / 2 - 128) < 6 ? 1.0f : 0.0f;
            }
    }
    // The model's two inputs over the planes and the mask.
    std::array<ml::TensorRef, 2> inputs() const {
        const std::int64_t S = LamaEngine::size;
        return {ml::TensorRef{planes.data(), ml::DType::float32, {1, 3, S, S}},
                ml::TensorRef{mask.data(), ml::DType::float32, {1, 1, S, S}}};
    }
};

void BM_Prediction(benchmark::State& state) {
    const auto model = ml::Model::load(modelFile, ml::ComputeUnits::cpuOnly);
    const Window w;
    const std::array<ml::TensorRef, 2> inputs = w.inputs();
    const ml::IntraOpThreadsScope threads(static_cast<int>(state.range(0)));
    model->predict(std::span<const ml::TensorRef>(inputs), "output");  // the first call optimises the graph
    for (auto _ : state) benchmark::DoNotOptimize(model->predict(std::span<const ml::TensorRef>(inputs), "output"));
}
BENCHMARK(BM_Prediction)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A repair's round of windows: `windows` predictions shared by `lanes`
// threads of `threads` intra-op threads each, timed from the first start to
// the last finish.
void BM_WindowRound(benchmark::State& state) {
    const auto model = ml::Model::load(modelFile, ml::ComputeUnits::cpuOnly);
    const Window w;
    const std::array<ml::TensorRef, 2> inputs = w.inputs();
    const int windows = static_cast<int>(state.range(0)), lanes = static_cast<int>(state.range(1)),
              threads = static_cast<int>(state.range(2));
    const auto predictShare = [&](int lane, bool warm) {
        const ml::IntraOpThreadsScope scope(threads);
        for (int k = lane; k < (warm ? lanes : windows); k += lanes)
            benchmark::DoNotOptimize(model->predict(std::span<const ml::TensorRef>(inputs), "output"));
    };
    const auto round = [&](bool warm) {
        std::vector<std::thread> pool;
        for (int lane = 0; lane < lanes; ++lane) pool.emplace_back(predictShare, lane, warm);
        for (auto& t : pool) t.join();
    };
    round(true);  // each lane's first call optimises the graph for its thread
    for (auto _ : state) round(false);
}
BENCHMARK(BM_WindowRound)
    ->ArgsProduct({{6}, {1, 2, 4, 6}, {1, 2, 4}})
    ->ArgNames({"windows", "lanes", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The first predictions of a freshly loaded model, as a repair that loads it
// meets them: each pays for the graph's optimisation.
void BM_FirstPredictions(benchmark::State& state) {
    const Window w;
    const std::array<ml::TensorRef, 2> inputs = w.inputs();
    const ml::IntraOpThreadsScope threads(4);
    for (auto _ : state) {
        const auto model = ml::Model::load(modelFile, ml::ComputeUnits::cpuOnly);
        for (int k = 0; k < state.range(0); ++k)
            benchmark::DoNotOptimize(model->predict(std::span<const ml::TensorRef>(inputs), "output"));
    }
}
BENCHMARK(BM_FirstPredictions)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineLane(benchmark::State& state) {
    LamaEngine engine(modelFile);
    const Window w;
    engine.inpaint(w.interleaved, w.mask);
    for (auto _ : state) benchmark::DoNotOptimize(engine.inpaint(w.interleaved, w.mask));
    state.counters["threads"] = LamaEngine::intraOpThreadsFor(engine.concurrentLanes(),
                                                              static_cast<int>(std::thread::hardware_concurrency()));
}
BENCHMARK(BM_EngineLane)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);  // the application's OpenMP waits, as it runs predictions
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc) modelFile = argv[++i];
        else rest.push_back(argv[i]);
    }
    if (modelFile.empty()) {
        const auto url = resources::url("LamaInpainter", "pt", "models");
        if (!url) {
            std::fprintf(stderr, "no LamaInpainter.pt installed; pass --model FILE\n");
            return 2;
        }
        modelFile = *url;
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
