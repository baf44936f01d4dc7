// Times the interactive heal engines on a 6000 × 4000 scan: the live heal of
// a 200 px brush stroke over a hair and of a 60 px loop round a speck (no
// inpainting model, the classical fills only), and the speck finder in a
// 300 px loop.

#include "heal/LintRoller.h"
#include "repair/live/LiveHeal.h"
#include "imaging/EnginePixels.h"
#include "repair/core/PixelToolkit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using namespace derodedo;
using Inpainter::Bytes;
using Inpainter::Words;

constexpr int W = 6000, H = 4000;

struct Scan {
    Bytes rgba;
    Words rgba16;
    std::vector<int> hair;   // a 200 px stroke, 5 px wide, over a dark hair
    std::vector<int> speck;  // the pixels of a speck inside the loop
};

// Film with a slow tonal drift and seeded grain, a dark hair 200 px long and
// a bright speck.
const Scan& scan() {
    static const Scan s = [] {
        Scan s;
        const std::size_t n = static_cast<std::size_t>(W) * H;
        s.rgba.resize(n * 4);
        s.rgba16.resize(n * 4);
        Inpainter::SeededRNG rng(99);
        auto uniform = [&] { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0; };
        std::vector<double> grey(n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                grey[static_cast<std::size_t>(y) * W + x] = 110 + 40 * std::sin(x / 900.0) + 25 * std::cos(y / 700.0) +
                                                             (uniform() + uniform() + uniform() + uniform() - 2.0) * 6.0;
        for (int t = 0; t < 200; ++t) {  // the hair and the stroke over it
            const int x = 2000 + t, y = 1500 + t / 4;
            for (int d = -2; d <= 2; ++d) {
                const std::size_t p = static_cast<std::size_t>(y + d) * W + x;
                if (std::abs(d) <= 1) grey[p] = 35;
                s.hair.push_back(static_cast<int>(p));
            }
        }
        for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx)
                if (dx * dx + dy * dy <= 25) {
                    const std::size_t p = static_cast<std::size_t>(3000 + dy) * W + 4000 + dx;
                    grey[p] = 235;
                    s.speck.push_back(static_cast<int>(p));
                }
        for (std::size_t p = 0; p < n; ++p) {
            const double g = std::clamp(grey[p], 0.0, 255.0);
            const double tint[3] = {3, 0, -4};
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(g + tint[c], 0.0, 255.0);
                s.rgba[p * 4 + c] = Inpainter::to8(v);
                s.rgba16[p * 4 + c] = Inpainter::to16(v);
            }
            s.rgba[p * 4 + 3] = 255;
            s.rgba16[p * 4 + 3] = 65535;
        }
        return s;
    }();
    return s;
}

// No repaired image yet: the heal reads the original scan.
class NoRepair final : public CleanedSource {
public:
    std::optional<CleanedWindow> cleanedPixels(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                               bool) const override {
        return std::nullopt;
    }
};

// The stroke's bounding box grown by 64 px, clipped to the scan.
void cropOf(const std::vector<int>& px, int& x0, int& y0, int& cw, int& ch) {
    int a = W, b = H, c = -1, d = -1;
    for (int p : px) {
        a = std::min(a, p % W);
        c = std::max(c, p % W);
        b = std::min(b, p / W);
        d = std::max(d, p / W);
    }
    x0 = std::max(a - 64, 0);
    y0 = std::max(b - 64, 0);
    cw = std::min(c + 64, W - 1) - x0 + 1;
    ch = std::min(d + 64, H - 1) - y0 + 1;
}

void BM_LiveHealStroke200(benchmark::State& state) {
    const Scan& s = scan();
    int x0, y0, cw, ch;
    cropOf(s.hair, x0, y0, cw, ch);
    const NoRepair none;
    LiveHeal::Cancel cancel;
    for (auto _ : state) {
        auto t = std::chrono::system_clock::time_point{};
        auto r = LiveHeal::fill(none, x0, y0, cw, ch, W, H, s.rgba, &s.rgba16, true, s.hair, nullptr, {}, {}, false, 0,
                                nullptr, nullptr, cancel, t, std::nullopt, {}, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["crop_px"] = static_cast<double>(cw) * ch;
}
BENCHMARK(BM_LiveHealStroke200)->Unit(benchmark::kMillisecond);

void BM_LiveHealLoop60(benchmark::State& state) {
    const Scan& s = scan();
    // A loop 60 px across round the speck; the stroke is the loop's interior.
    LiveHeal::LoopClip clip{3970, 2970, 60, 60, std::vector<std::uint8_t>(3600, 0)};
    std::vector<int> inside;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if ((x - 30) * (x - 30) + (y - 30) * (y - 30) <= 900) {
                clip.inside[static_cast<std::size_t>(y) * 60 + x] = 1;
                inside.push_back((2970 + y) * W + 3970 + x);
            }
    int x0, y0, cw, ch;
    cropOf(inside, x0, y0, cw, ch);
    const NoRepair none;
    LiveHeal::Cancel cancel;
    for (auto _ : state) {
        auto t = std::chrono::system_clock::time_point{};
        auto r = LiveHeal::fill(none, x0, y0, cw, ch, W, H, s.rgba, &s.rgba16, true, s.speck, nullptr, {}, {}, false, 0,
                                nullptr, &clip, cancel, t, std::nullopt, {}, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.counters["crop_px"] = static_cast<double>(cw) * ch;
}
BENCHMARK(BM_LiveHealLoop60)->Unit(benchmark::kMillisecond);

void BM_SpeckFinderLoop300(benchmark::State& state) {
    const Scan& s = scan();
    const int cw = 300, ch = 300, x0 = 4000 - 150, y0 = 3000 - 150;
    std::vector<std::uint8_t> region(static_cast<std::size_t>(cw) * ch, 0);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if ((x - 150) * (x - 150) + (y - 150) * (y - 150) <= 150 * 150) region[static_cast<std::size_t>(y) * cw + x] = 1;
    int found = 0;
    for (auto _ : state) {
        LintRoller::Sweep sweep;
        auto r = LintRoller::find(s.rgba, W, x0, y0, cw, ch, region, nullptr, false, {}, &sweep);
        found = r ? r->count : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["marks"] = found;
}
BENCHMARK(BM_SpeckFinderLoop300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
