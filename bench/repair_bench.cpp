// Times the repair pipeline over a 6000 × 4000 16-bit scan with 300 small
// and 20 large synthetic defects, classical fills only (no model). The stage
// figures come from the repair log, which the bench writes into a scratch
// state folder and prints after the run.

#include "platform/Paths.h"
#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"
#include "repair/core/RepairLog.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using namespace derodedo;
using namespace derodedo::Inpainter;

// Both depths hold the same picture, four interleaved samples a pixel, so pixel (x, y) starts at
// (y * w + x) * 4. The mask has one byte a pixel, 0 or 1, indexed without the factor 4.
struct Scan {
    int w = 6000, h = 4000;
    Bytes rgba;
    Words rgba16;
    Mask mask;
};

// Film with a slow tonal drift and seeded grain; dark and bright specks,
// short hairs and larger blots painted on it.
const Scan& scan() {
    // Built once, on the first call. BM_RepairPipeline asks for it before its loop, so painting
    // the scan is not part of the measured time.
    static const Scan s = [] {
        Scan s;
        const std::size_t n = static_cast<std::size_t>(s.w) * s.h;
        s.rgba.resize(n * 4);
        s.rgba16.resize(n * 4);
        s.mask.assign(n, 0);
        SeededRNG rng(2024);
        // The shift leaves the top 53 bits of a 64-bit draw, and dividing by 2^53 gives a value
        // from 0 up to but not including 1. The casts below rely on that: uniform() * 30 truncates
        // to 0 to 29, never 30.
        auto uniform = [&] { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0; };
        std::vector<double> grey(n);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const double base = 110 + 40 * std::sin(x / 900.0) + 25 * std::cos(y / 700.0);
                // Four draws less their mean of 2 give a bell-shaped value around zero, from -12
                // to just under 12 after scaling.
                const double grain = (uniform() + uniform() + uniform() + uniform() - 2.0) * 6.0;
                grey[static_cast<std::size_t>(y) * s.w + x] = base + grain;
            }
        // Points outside the scan are dropped, so the shapes below need no clipping of their own.
        // A pixel painted twice keeps the later tone and still counts once in the mask.
        auto paint = [&](int x, int y, double v) {
            if (x < 0 || y < 0 || x >= s.w || y >= s.h) return;
            const std::size_t p = static_cast<std::size_t>(y) * s.w + x;
            grey[p] = v;
            s.mask[p] = 1;
        };
        for (int k = 0; k < 300; ++k) {  // specks and short hairs
            const int cx = 40 + static_cast<int>(uniform() * (s.w - 80));
            const int cy = 40 + static_cast<int>(uniform() * (s.h - 80));
            const double v = uniform() < 0.5 ? 20 : 235;
            // Every third mark is a hair, which makes 100 hairs and 200 specks. A hair is 10 to 39
            // px long, two rows thick, and falls one row every three columns.
            if (k % 3 == 0) {
                const int len = 10 + static_cast<int>(uniform() * 30);
                for (int t = 0; t < len; ++t) {
                    paint(cx + t, cy + t / 3, v);
                    paint(cx + t, cy + t / 3 + 1, v);
                }
            } else {
                const int r = 1 + static_cast<int>(uniform() * 4);
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        if (dx * dx + dy * dy <= r * r) paint(cx + dx, cy + dy, v);
            }
        }
        for (int k = 0; k < 20; ++k) {  // blots and long scratches
            const int cx = 200 + static_cast<int>(uniform() * (s.w - 400));
            const int cy = 200 + static_cast<int>(uniform() * (s.h - 400));
            if (k % 2 == 0) {
                const int r = 15 + static_cast<int>(uniform() * 25);
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        if (dx * dx + dy * dy <= r * r) paint(cx + dx, cy + dy, 30);
            } else {
                // A scratch is 150 to 399 px long, but cx keeps only 200 px from the right edge.
                // One starting at x = 5700 with length 350 would reach 6049, and paint drops what
                // lies past 5999.
                const int len = 150 + static_cast<int>(uniform() * 250);
                for (int t = 0; t < len; ++t)
                    for (int d = 0; d < 3; ++d) paint(cx + t, cy + t / 5 + d, 220);
            }
        }
        // Converted only after all marks are painted, so both depths come from the same unrounded
        // value. The tint shifts marks as well as film: a blot of 30 becomes 33, 30, 26. The
        // second clamp catches tones the tint pushes out of range, such as 254 + 3.
        for (std::size_t p = 0; p < n; ++p) {
            const double g = std::clamp(grey[p], 0.0, 255.0);
            const double tint[3] = {3, 0, -4};
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(g + tint[c], 0.0, 255.0);
                s.rgba[p * 4 + c] = to8(v);
                s.rgba16[p * 4 + c] = to16(v);
            }
            s.rgba[p * 4 + 3] = 255;
            s.rgba16[p * 4 + 3] = 65535;
        }
        return s;
    }();
    return s;
}

void BM_RepairPipeline(benchmark::State& state) {
    const Scan& s = scan();
    for (auto _ : state) {
        auto r = inpaint(s.rgba, &s.rgba16, s.w, s.h, s.mask);
        benchmark::DoNotOptimize(r);
    }
    state.counters["masked_px"] = static_cast<double>(std::count(s.mask.begin(), s.mask.end(), std::uint8_t{1}));
    // lastRun() is read after the loop, so it describes the repair just timed.
    state.counters["marks"] = lastRun().marks;
}
BENCHMARK(BM_RepairPipeline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The repair log goes to a scratch state folder; the stage lines are
    // printed after the run.
    const std::filesystem::path dir = derodedo::testing::makeScratchFolder("repair-bench-");
    // Both variables must be set before paths::logs() is asked for the folder and before the
    // repair runs, or the log would not land in the scratch folder.
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    setenv("DERODEDO_TRACE", "1", 1);
    derodedo::paths::ensureDirectory(derodedo::paths::logs());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Read after the benchmarks have finished and before the scratch folder is deleted below. If
    // the log cannot be opened, only the heading is printed.
    std::ifstream log(derodedo::Inpainter::repairLogPath());
    std::cout << "\nStages (repair log):\n";
    for (std::string line; std::getline(log, line);) std::cout << "  " << line << "\n";
    derodedo::testing::scratchRemoveAll(dir);
    return 0;
}
