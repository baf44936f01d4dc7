// The unclaimed-pixel scan of a repaired 6000 × 4000 scan: 300 healed spots
// under hand marks (their rims bridged) and five clusters no mark explains.
// One task on one core, as the application runs it; the figure to hold is
// well under half a second.

#include "app/workflows/ViewFacet.h"
#include "app/state/AppState.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace derodedo;

namespace {

struct Repair {
    int w = 6000, h = 4000;
    std::vector<std::uint8_t> scan, repaired, user;
    ImageDoc::PixelSet leveled, A, T, S;

    Repair() {
        const std::size_t n = std::size_t(w) * h;
        scan.resize(n * 4);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> grain(0, 3);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>(120 + grain(rng));
            scan[i * 4] = scan[i * 4 + 1] = scan[i * 4 + 2] = v;
            scan[i * 4 + 3] = 255;
        }
        repaired = scan;
        user.assign(n, 0);
        std::uniform_int_distribution<int> xs(20, w - 21), ys(20, h - 21);
        for (int spot = 0; spot < 300; ++spot) {
            const int cx = xs(rng), cy = ys(rng);
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const std::int64_t p = std::int64_t(cy + dy) * w + cx + dx;
                    repaired[std::size_t(p) * 4] = static_cast<std::uint8_t>(repaired[std::size_t(p) * 4] + 12);
                    if (std::abs(dx) <= 3 && std::abs(dy) <= 3) user[std::size_t(p)] = 1;
                    else A.insert(p);
                }
        }
        for (int c = 0; c < 5; ++c) {
            const int cx = 100 + c * 1100, cy = 3500;
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < 10; ++dx)
                    repaired[(std::size_t(cy + dy) * w + cx + dx) * 4 + 1] = 200;
        }
        S = A;
    }
};

void UnclaimedPixelScan(benchmark::State& state) {
    static const Repair r;
    ViewFacet::OrphanInput in;
    in.width = r.w;
    in.height = r.h;
    in.scan = r.scan;
    in.repaired = r.repaired;
    in.userMask = r.user;
    in.leveled = &r.leveled;
    in.bridgedOrAbsorbed = &r.A;
    in.liveTouched = &r.T;
    in.settled = &r.S;
    std::size_t orphans = 0;
    for (auto _ : state) {
        auto reach = ViewFacet::orphanReach(in, {});
        auto found = ViewFacet::orphanClusters(in, {});
        orphans = found ? found->size() : 0;
        benchmark::DoNotOptimize(reach);
    }
    state.counters["unclaimed_px"] = static_cast<double>(orphans);
}
BENCHMARK(UnclaimedPixelScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
