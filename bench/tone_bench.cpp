// The tone engine at the sizes the application meets.
//
// Export: renderForExport of a full state (tables, saturation, vibrance,
// split toning, local tone) on a 6000 × 4000 16-bit scan, beside a plain
// parallel trilinear pass of a 48³ cube over the same pixels (written here,
// one channel at a time) and beside the engine's own cube pass (four floats
// a corner). Goal: the render costs at most 1.5 times the plain pass on 8
// cores.
//
// Preview: a 2560 × 1440 8-bit picture, the cube built and applied to it (in
// the canvas's BGRX order) and the processor render of the full state. Goal:
// each under 16 ms on 8 cores.

#include "platform/Dispatch.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"
#include "tone/Adjustments.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace derodedo;

namespace {

// Shadows and highlights are set only for localTone. Benchmarks that go through toneCube pass
// false, the full renders pass true, and every other setting is the same in both, so their times
// compare like with like.
AdjustmentState fullState(bool localTone) {
    AdjustmentState s;
    s.blackPoint = 6;
    s.whitePoint = 248;
    s.gamma = 1.1f;
    s.exposure = 0.4f;
    s.contrast = 25;
    s.whites = -10;
    s.blacks = 12;
    s.saturation = 1.2f;
    s.vibrance = 0.3f;
    s.warmth = 8;
    s.tint = -5;
    s.splitShadowHue = 210;
    s.splitShadowSat = 30;
    s.splitHighlightHue = 45;
    s.splitHighlightSat = 20;
    s.splitBalance = -10;
    s.curves[0] = {{0, 0}, {0.3f, 0.27f}, {0.7f, 0.75f}, {1, 1}};
    s.curves[2] = {{0, 0.02f}, {1, 0.98f}};
    if (localTone) {
        s.shadows = 40;
        s.highlights = -30;
    }
    return s;
}

// A scan-like picture: smooth gradients, darker and brighter regions, grain.
std::vector<std::uint16_t> scan16(std::size_t w, std::size_t h) {
    std::vector<std::uint16_t> px(w * h * 4);
    // A fixed seed gives the same grain on every run with the same standard library, so timings of
    // two builds rest on the same pixels.
    std::mt19937 rng(7);
    std::normal_distribution<float> grain(0.f, 600.f);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Integer division cuts the picture into blocks of 700 × 500, and every third diagonal
            // of blocks is dark: x = 1400, y = 500 gives (2 + 1) % 3 == 0, a dark one.
            const bool shade = (x / 700 + y / 500) % 3 == 0;
            // The base runs from 6000 to just under 58000. With grain of deviation 600 the clamp
            // below is seldom reached, but it keeps the cast to 16 bits in range.
            const float base = (shade ? 6000.f : 20000.f) + 30000.f * float(x) / float(w) + 8000.f * float(y) / float(h);
            std::uint16_t* p = &px[(y * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = std::uint16_t(std::clamp(base * (1.0f - 0.12f * float(c)) + grain(rng), 0.f, 65535.f));
            // Full alpha makes premultiplied and straight colour the same, which fits the
            // premultipliedLast format the fixtures declare.
            p[3] = 65535;
        }
    return px;
}

struct ExportFixture {
    static constexpr std::size_t w = 6000, h = 4000;
    // Must stay declared before image, whose initialiser reads this buffer; members are
    // initialised in declaration order. The plain and engine cube benchmarks also copy it as their
    // input.
    std::vector<std::uint16_t> pixels = scan16(w, h);
    gfx::ImageRef image = gfx::Image::copying(
        w, h, w * 8, {16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16}, gfx::ColorSpace::sRGB(),
        reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 2);
};

ExportFixture& exportFixture() {
    // Built on the first call and kept, since the library may enter a benchmark function several
    // times while it settles the iteration count. Callers fetch it before their timed loop.
    static ExportFixture f;
    return f;
}

struct PreviewFixture {
    static constexpr std::size_t w = 2560, h = 1440;
    std::vector<std::uint8_t> pixels;
    gfx::ImageRef image;
    PreviewFixture() {
        const auto deep = scan16(w, h);
        pixels.resize(deep.size());
        // 65535 / 257 is exactly 255, so the full 16-bit range lands on the full 8-bit range and
        // alpha stays opaque.
        for (std::size_t i = 0; i < deep.size(); ++i) pixels[i] = std::uint8_t(deep[i] / 257);
        image = gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                                    gfx::ColorSpace::sRGB(), pixels.data(), pixels.size());
    }
};

PreviewFixture& previewFixture() {
    static PreviewFixture f;
    return f;
}

void BM_Export_RenderForExport16(benchmark::State& st) {
    auto& f = exportFixture();
    const AdjustmentState s = fullState(true);
    for (auto _ : st) {
        auto out = Adjustments::renderForExport(f.image, s);
        benchmark::DoNotOptimize(out);
        if (!out) st.SkipWithError("render failed");
    }
    st.counters["MP"] = double(f.w * f.h) / 1e6;
}
// Wall time is what counts here: work done on pool threads would be missing from the main thread's
// processor time.
BENCHMARK(BM_Export_RenderForExport16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The textbook pass: per pixel and channel, seven linear blends of the eight
// lattice values around it; rows split over the pool.
void plainCubePass(const std::vector<float>& cube, std::size_t size, std::uint16_t* px, std::size_t w,
                   std::size_t h) {
    // Maps a 16-bit value to a lattice position: with size 48, 0 goes to 0 and 65535 to about 47,
    // the last corner.
    const float scale = float(size - 1) / 65535.f;
    const std::size_t rows = 64;
    // Rounds up so a short last part is kept: 4000 rows make 63 parts, the last holding 32. Parts
    // own separate rows, so they write without locks.
    dispatch::concurrentPerform((h + rows - 1) / rows, [&](std::size_t part) {
        for (std::size_t y = part * rows; y < std::min(h, (part + 1) * rows); ++y) {
            std::uint16_t* p = px + y * w * 4;
            for (std::size_t x = 0; x < w; ++x, p += 4) {
                std::size_t i[3];
                float f[3];
                // All three positions are taken before any channel is written. The pass works in
                // place, so merging this loop with the next would look up later channels from
                // toned values.
                for (int c = 0; c < 3; ++c) {
                    const float v = float(p[c]) * scale;
                    // Stops one cell short so that i + 1 stays inside the cube: a position of 47
                    // becomes cell 46 with fraction 1. Needs size of at least 2, as size - 2 is
                    // unsigned.
                    i[c] = std::min(std::size_t(v), size - 2);
                    f[c] = v - float(i[c]);
                }
                auto at = [&](std::size_t r, std::size_t g, std::size_t b, int c) {
                    // Red varies fastest, then green, then blue, with four floats a corner: r = 1,
                    // g = 2, b = 3 starts at ((3 * 48 + 2) * 48 + 1) * 4 = 28036. The fourth float
                    // is not read.
                    return cube[((b * size + g) * size + r) * 4 + std::size_t(c)];
                };
                for (int c = 0; c < 3; ++c) {
                    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
                    // Four blends along red come first; in the names the first digit is the green
                    // step and the second the blue. Two along green and one along blue follow.
                    const float c00 = lerp(at(i[0], i[1], i[2], c), at(i[0] + 1, i[1], i[2], c), f[0]);
                    const float c10 = lerp(at(i[0], i[1] + 1, i[2], c), at(i[0] + 1, i[1] + 1, i[2], c), f[0]);
                    const float c01 = lerp(at(i[0], i[1], i[2] + 1, c), at(i[0] + 1, i[1], i[2] + 1, c), f[0]);
                    const float c11 = lerp(at(i[0], i[1] + 1, i[2] + 1, c), at(i[0] + 1, i[1] + 1, i[2] + 1, c), f[0]);
                    const float v = lerp(lerp(c00, c10, f[1]), lerp(c01, c11, f[1]), f[2]);
                    // The cast truncates, so adding 0.5 rounds to nearest; the clamp holds results
                    // outside 0 to 1 within 16 bits. Alpha is left as it was.
                    p[c] = std::uint16_t(std::clamp(v * 65535.f + 0.5f, 0.f, 65535.f));
                }
            }
        }
    });
}

void BM_Export_PlainCubePass16(benchmark::State& st) {
    auto& f = exportFixture();
    const auto cube = Adjustments::toneCube(fullState(false));
    // A private copy, because the pass overwrites its input and the fixture is shared. It is not
    // refilled between iterations, so later passes tone toned pixels, with the same arithmetic per
    // pixel.
    std::vector<std::uint16_t> buffer = f.pixels;
    for (auto _ : st) {
        // The edge length is passed by hand and must match the cube that toneCube returns, since
        // the pass indexes by it without a check.
        plainCubePass(cube, 48, buffer.data(), f.w, f.h);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Export_PlainCubePass16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Export_CubePass16(benchmark::State& st) {
    auto& f = exportFixture();
    const auto cube = Adjustments::toneCube(fullState(false));
    std::vector<std::uint16_t> buffer = f.pixels;
    for (auto _ : st) {
        Adjustments::applyToneCube(cube, 48, buffer, f.w, f.h);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Export_CubePass16)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Preview_CubeBuildAndApply8(benchmark::State& st) {
    auto& f = previewFixture();
    const AdjustmentState s = fullState(false);
    std::vector<std::uint8_t> tile(f.pixels.size());
    for (auto _ : st) {
        // Built inside the loop so that each iteration pays for a changed setting;
        // BM_Preview_CubeBuild times this part alone.
        const auto cube = Adjustments::toneCube(s);
        Adjustments::applyToneCube(cube, 48, f.pixels.data(), f.w * 4, tile.data(), f.w * 4, f.w, f.h,
                                   Adjustments::ChannelOrder::bgra);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Preview_CubeBuildAndApply8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_Preview_CubeBuild(benchmark::State& st) {
    const AdjustmentState s = fullState(false);
    for (auto _ : st) benchmark::DoNotOptimize(Adjustments::toneCube(s));
}
BENCHMARK(BM_Preview_CubeBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_Preview_Render8(benchmark::State& st) {
    auto& f = previewFixture();
    const AdjustmentState s = fullState(true);
    for (auto _ : st) {
        auto out = Adjustments::render(f.image, s);
        benchmark::DoNotOptimize(out);
        if (!out) st.SkipWithError("render failed");
    }
}
BENCHMARK(BM_Preview_Render8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
