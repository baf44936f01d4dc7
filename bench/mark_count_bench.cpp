// The mark count of a whole detection map at full resolution, as the
// inspector's summary and the status line after Detect take it: a map of
// 24 and of 96 megapixels with 400 marks and a hand mask, on one core. The
// overlay's refresh runs it once per rebuild, so the figure to hold is
// well under the refresh's own cost on a 24-megapixel scan (tens of ms).

#include "tone/MarkSummary.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

using namespace derodedo;

namespace {

struct Maps {
    std::size_t w, h;
    std::vector<float> prob;
    std::vector<std::uint8_t> user;

    Maps(std::size_t width, std::size_t height) : w(width), h(height), prob(width * height, 0.02f), user(width * height, 0) {
        std::mt19937 rng(11);
        std::uniform_int_distribution<std::size_t> xs(40, w - 41), ys(40, h - 41);
        std::uniform_int_distribution<int> radius(1, 12);
        for (int mark = 0; mark < 400; ++mark) {
            const std::size_t cx = xs(rng), cy = ys(rng);
            const int r = radius(rng);
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                    if (dx * dx + dy * dy <= r * r) prob[(cy + dy) * w + cx + dx] = 0.9f;
            if (mark % 10 == 0) user[cy * w + cx + r + 1] = 1;
        }
    }
};

void countAt(benchmark::State& state, std::size_t w, std::size_t h) {
    static Maps* maps = nullptr;
    if (!maps || maps->w != w) {
        delete maps;
        maps = new Maps(w, h);
    }
    for (auto _ : state) {
        auto count = countMarks(std::span<const float>(maps->prob), std::span<const std::uint8_t>(maps->user), w, h,
                                0.5f, 1);
        benchmark::DoNotOptimize(count);
    }
}

void BM_CountMarks24MP(benchmark::State& state) { countAt(state, 6000, 4000); }
void BM_CountMarks96MP(benchmark::State& state) { countAt(state, 12000, 8000); }

}  // namespace

BENCHMARK(BM_CountMarks24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountMarks96MP)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
