// The second-look gate over a 6000 × 4000 frame with 200 large marks (half of
// them vetoed) using the small test model, and its parts: finding the
// candidates, building the crops, and the model calls alone. Everything but
// the model is the gate's time minus BM_ModelCallsOnly.

#include "detection/Verifier.h"
#include "detection/VerifierDetail.h"
#include "platform/Dispatch.h"
#include "platform/ml/ModelRuntime.h"
#include "heal/LineBand.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace derodedo;

namespace {

constexpr int W = 6000, H = 4000;

struct Scene {
    std::vector<float> prob;
    std::vector<std::uint8_t> rgba;
    Scene() : prob(static_cast<std::size_t>(W) * H, 0.0f), rgba(static_cast<std::size_t>(W) * H * 4, 120) {
        // 20 × 10 marks of 30 × 30 (0.9) with a slope ring (0.3) and a faint
        // rim (0.03); the even columns are painted red, which the test model
        // scores 1 (veto), the odd ones score 0.
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 20; ++i) {
                const int x0 = 100 + 300 * i, y0 = 150 + 400 * j;
                for (int y = y0 - 6; y < y0 + 36; ++y)
                    for (int x = x0 - 6; x < x0 + 36; ++x) {
                        const int d = std::max({x0 - x, x - (x0 + 29), y0 - y, y - (y0 + 29), 0});
                        const std::size_t p = static_cast<std::size_t>(y) * W + x;
                        prob[p] = d == 0 ? 0.9f : d <= 3 ? 0.3f : 0.03f;
                        if (d == 0 && i % 2 == 0) rgba[4 * p] = 255;
                    }
            }
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void useTestModel() {
    static const bool once = [] {
        const auto model = std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "fixtures" / "models" /
                           "verifier_centre_red.pt";
        setenv("DERODEDO_VERIFIER_MODEL", model.lexically_normal().c_str(), 1);
        setenv("DERODEDO_VERIFIER_CONFIRM", "off", 1);
        return true;
    }();
    (void)once;
}

void BM_Gate(benchmark::State& state) {
    useTestModel();
    const Scene& s = scene();
    std::vector<float> prob = s.prob;
    if (!Verifier::gate(prob, s.rgba, W, H, true)) {
        state.SkipWithError("the test model did not load");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        prob = s.prob;
        state.ResumeTiming();
        auto stats = Verifier::gate(prob, s.rgba, W, H, true);
        benchmark::DoNotOptimize(stats);
        if (stats) {
            state.counters["candidates"] = stats->candidates;
            state.counters["vetoed"] = stats->vetoed;
            state.counters["findMs"] = stats->findMs;
        }
    }
}
BENCHMARK(BM_Gate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The gate's own work without the model: candidates, the line-band test,
// the crops of every batch (in parallel, as the gate builds them), recording
// and clearing the vetoes (the even columns, as the model would decide).
void BM_GateWithoutModel(benchmark::State& state) {
    const Scene& s = scene();
    std::vector<float> prob = s.prob;
    for (auto _ : state) {
        state.PauseTiming();
        prob = s.prob;
        state.ResumeTiming();
        Verifier::detail::CropBuffer buffer;  // fresh per frame, as in the gate
        float* crops = buffer.reserve(32);
        auto candidates = Verifier::largeComponents(prob, W, H);
        std::vector<Verifier::Candidate> asked;
        for (auto& c : candidates)
            if (!Inpainter::isLineBand(c.pixels, W, 0)) asked.push_back(std::move(c));
        const Verifier::HalfFrame half(W, H);
        for (std::size_t next = 0; next < asked.size(); next += 32) {
            const std::size_t n = std::min<std::size_t>(32, asked.size() - next);
            dispatch::concurrentPerform(n, [&](std::size_t k) {
                Verifier::writeCrop(asked[next + k], s.rgba, half, crops + k * Verifier::cropFloats);
            });
            benchmark::DoNotOptimize(crops);
        }
        Verifier::Stats stats;
        for (const auto& c : asked) {
            if (((c.x0 - 100) / 300) % 2 != 0) continue;
            stats.vetoedBoxes.push_back({c.x0, c.y0, c.x1, c.y1});
            stats.vetoedPixels.push_back(c.pixels);
            std::vector<float> values;
            for (int p : c.pixels) values.push_back(prob[static_cast<std::size_t>(p)]);
            stats.vetoedScores.push_back(std::move(values));
        }
        for (const auto& box : stats.vetoedBoxes) {
            const auto& pixels = stats.vetoedPixels[&box - stats.vetoedBoxes.data()];
            stats.vetoedPx += Verifier::clearMark(prob, pixels, box, W, H);
            Verifier::clearFaintRim(prob, pixels, box, W, H);
        }
        benchmark::DoNotOptimize(stats);
        state.counters["vetoed"] = static_cast<double>(stats.vetoedBoxes.size());
    }
}
BENCHMARK(BM_GateWithoutModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeComponents(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(Verifier::largeComponents(s.prob, W, H));
}
BENCHMARK(BM_LargeComponents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crops200(benchmark::State& state) {
    const Scene& s = scene();
    const auto candidates = Verifier::largeComponents(s.prob, W, H);
    const Verifier::HalfFrame half(W, H);
    std::vector<float> crops(32 * Verifier::cropFloats);
    for (auto _ : state) {
        for (std::size_t k = 0; k < candidates.size(); ++k)
            Verifier::writeCrop(candidates[k], s.rgba, half, crops.data() + (k % 32) * Verifier::cropFloats);
        benchmark::DoNotOptimize(crops.data());
    }
}
BENCHMARK(BM_Crops200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model alone, over the gate's calls: six of 32 crops and one of 8.
void BM_ModelCallsOnly(benchmark::State& state) {
    useTestModel();
    auto model = Verifier::model();
    if (!model) {
        state.SkipWithError("the test model did not load");
        return;
    }
    std::vector<float> crops(32 * Verifier::cropFloats, 100.0f);
    const std::string veto = "veto";
    for (auto _ : state) {
        for (int n : {32, 32, 32, 32, 32, 32, 8}) {
            const ml::TensorRef in{crops.data(), ml::DType::float32, {n, 4, 256, 256}};
            benchmark::DoNotOptimize(model->predict(std::span<const ml::TensorRef>(&in, 1), veto));
        }
    }
}
BENCHMARK(BM_ModelCallsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
