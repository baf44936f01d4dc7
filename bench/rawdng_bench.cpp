// Raw DNG repair on a generated 24 MP scan: a 6000 x 4000 16-bit Bayer
// mosaic of film-like texture and grain stored as 256 x 256 lossless-JPEG
// tiles.
//  - opening to the display positive, beside LibRaw's unpack and
//    dcraw_process of the same file when LibRaw is installed;
//  - carrying back and writing a repair of 300 specks (alone, and within the
//    whole save that decodes the raw again), beside the copy of the file that
//    every write makes;
//  - the render-map fit against a 6000 x 4000 render of the scan, cropped and
//    turned, with the time of each stage.
//
//   rawdng_bench --benchmark_filter=...   (Google Benchmark options)

#include "imaging/dng/TiffBuilder.h"
#include "rawdng/BigArrays.h"
#include "rawdng/DNGRepair.h"
#include "rawdng/RawInstall.h"
#include "rawdng/RawScan.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#ifdef DERODEDO_BENCH_LIBRAW
#include <libraw/libraw.h>
#endif

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double lattice(int i, int j, int seed) {
    unsigned h = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(j) * 19349663u ^ static_cast<unsigned>(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 10000) / 10000.0;
}

// Film density at several scales, so that every block of the frame differs.
double texture(double x, double y) {
    double v = 0;
    const double scales[] = {9, 31, 97, 300};
    const double weights[] = {0.12, 0.22, 0.3, 0.36};
    for (int o = 0; o < 4; ++o) {
        const double fx = x / scales[o], fy = y / scales[o];
        const int i = static_cast<int>(std::floor(fx)), j = static_cast<int>(std::floor(fy));
        const double a = fx - i, b = fy - j;
        v += weights[o] * ((lattice(i, j, o) * (1 - a) + lattice(i + 1, j, o) * a) * (1 - b) +
                           (lattice(i, j + 1, o) * (1 - a) + lattice(i + 1, j + 1, o) * a) * b);
    }
    return v;
}

// Kept apart from the scan so that it outlives it at exit.
fs::path& benchFolder() {
    static fs::path folder;
    return folder;
}

struct Scan {
    fs::path dir;
    fs::path raw;
    std::int64_t bytes = 0;

    static Scan& get() {
        static Scan s = make();
        return s;
    }

private:
    static Scan make() {
        rawdng::install();
        Scan s;
        s.dir = derodedo::testing::makeScratchFolder("rawdng-bench-");
        fs::create_directories(s.dir);
        RawFixture f;
        f.width = kWidth;
        f.height = kHeight;
        f.tileW = f.tileH = 256;
        f.image.resize(static_cast<std::size_t>(kWidth) * kHeight);
        std::uint32_t g = 0x9E3779B9u;
        const double tint[3] = {1.0, 0.55, 0.3};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                g ^= g << 13;
                g ^= g >> 17;
                g ^= g << 5;
                const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
                const double light = (0.15 + 0.8 * texture(x, y)) * tint[c];
                const int grain = static_cast<int>(g & 511u) - 256;
                f.image[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
                    static_cast<std::uint16_t>(std::clamp(600 + static_cast<int>(light * 50000) + grain, 0, 65535));
            }
        const auto bytes = makeRawDNG(f);
        s.raw = s.dir / "scan24.dng";
        std::ofstream(s.raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        s.bytes = static_cast<std::int64_t>(bytes.size());
        benchFolder() = s.dir;
        std::atexit([] {
            derodedo::testing::scratchRemoveAll(benchFolder());
        });
        return s;
    }
};

void BM_OpenToDisplayPositive(benchmark::State& state) {
    Scan& s = Scan::get();
    for (auto _ : state) {
        const ScanImage scan = RawScan::loadRaw(s.raw, false, false);
        benchmark::DoNotOptimize(scan.rgba16->data());
    }
    state.counters["file_MB"] = static_cast<double>(s.bytes) / 1e6;
}
BENCHMARK(BM_OpenToDisplayPositive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#ifdef DERODEDO_BENCH_LIBRAW
void BM_LibRawUnpackAndProcess(benchmark::State& state) {
    Scan& s = Scan::get();
    for (auto _ : state) {
        libraw_data_t* lr = libraw_init(0);
        if (libraw_open_file(lr, s.raw.c_str()) != LIBRAW_SUCCESS || libraw_unpack(lr) != LIBRAW_SUCCESS ||
            libraw_dcraw_process(lr) != LIBRAW_SUCCESS) {
            state.SkipWithError("LibRaw cannot process the file");
            libraw_close(lr);
            break;
        }
        benchmark::DoNotOptimize(lr->image);
        libraw_close(lr);
    }
}
BENCHMARK(BM_LibRawUnpackAndProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

// The repair of 300 specks on the display positive.
struct Specks {
    fs::path view;
    std::vector<std::uint16_t> repaired;

    static Specks& get() {
        static Specks s = make();
        return s;
    }

private:
    static Specks make() {
        Scan& scan = Scan::get();
        Specks s;
        s.view = scan.dir / "scan24.rawview";
        const DNGRepair::Decoded opened = DNGRepair::decode(scan.raw, s.view);
        s.repaired = opened.positive().rgba16;
        for (int k = 0; k < 300; ++k) {
            const int cx = 40 + (k * 977) % (kWidth - 80), cy = 40 + (k * 613) % (kHeight - 80);
            for (int y = cy - 3; y <= cy + 3; ++y)
                for (int x = cx - 3; x <= cx + 3; ++x)
                    for (std::size_t c = 0; c < 3; ++c)
                        s.repaired[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4 + c] ^= 0x3000;
        }
        return s;
    }
};

// The whole save: the raw decoded again through its view, the repair carried
// back onto the samples, and the new file written with its undo record.
void BM_SaveRepairOf300Specks(benchmark::State& state) {
    Scan& scan = Scan::get();
    Specks& specks = Specks::get();
    DNGRepair::Result r;
    for (auto _ : state) {
        r = DNGRepair::render(scan.raw, specks.repaired, kWidth, kHeight, scan.dir / "out.dng", std::nullopt, specks.view);
        benchmark::DoNotOptimize(r.bytesOut);
    }
    state.counters["sites"] = static_cast<double>(r.sitesWritten);
    state.counters["tiles"] = static_cast<double>(r.tilesWritten);
}
BENCHMARK(BM_SaveRepairOf300Specks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Carrying back and writing alone, on a raw already decoded: the soft
// positive the repair is compared with, the carry-back, the undo record, the
// changed tiles encoded again and the file written.
void BM_CarryBackAndWrite300Specks(benchmark::State& state) {
    Scan& scan = Scan::get();
    Specks& specks = Specks::get();
    const DNGRepair::Decoded decoded = DNGRepair::decode(scan.raw, specks.view, true, false);
    std::int64_t sites = 0, tiles = 0;
    for (auto _ : state) {
        const std::vector<std::uint16_t> soft = decoded.neg.softPositive16();
        std::vector<std::uint16_t> samples = bigarray::copied(decoded.samples);
        const RawNegative::Carried carried = decoded.neg.carryBack(soft, specks.repaired, samples);
        const std::int64_t bytes = DNGRepair::write(decoded, samples, carried.tiles, scan.dir / "out.dng");
        benchmark::DoNotOptimize(bytes);
        sites = carried.sites;
        tiles = static_cast<std::int64_t>(carried.tiles.size());
    }
    state.counters["sites"] = static_cast<double>(sites);
    state.counters["tiles"] = static_cast<double>(tiles);
}
BENCHMARK(BM_CarryBackAndWrite300Specks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What every write costs besides the carry-back: reading and copying the file.
void BM_FileCopy(benchmark::State& state) {
    Scan& s = Scan::get();
    for (auto _ : state) {
        fs::copy_file(s.raw, s.dir / "copy.dng", fs::copy_options::overwrite_existing);
        benchmark::DoNotOptimize(s.bytes);
    }
}
BENCHMARK(BM_FileCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The fit of a render cropped by 4 %, turned by 1.2 degrees and slightly
// warped, with the starting guess at the crop box.
void BM_RenderMapFit(benchmark::State& state) {
    Scan& s = Scan::get();
    const DNGRepair::Decoded d = DNGRepair::decode(s.raw, std::nullopt);
    const RenderMap::Lum sensor = RenderMap::Lum::fromNegative(d.neg);
    const int RW = kWidth, RH = kHeight;
    const double t = 1.2 * std::numbers::pi / 180, scale = 0.96;
    std::vector<float> render(static_cast<std::size_t>(RW) * RH);
    for (int v = 0; v < RH; ++v)
        for (int u = 0; u < RW; ++u) {
            const double du = (u + 0.5 - RW / 2.0) * scale, dv = (v + 0.5 - RH / 2.0) * scale;
            const double nu = du / (RW / 2.0);
            const double x = RW / 2.0 + std::cos(t) * du - std::sin(t) * dv + 3 * (nu * nu * nu - nu);
            const double y = RH / 2.0 + std::sin(t) * du + std::cos(t) * dv;
            render[static_cast<std::size_t>(v) * RW + static_cast<std::size_t>(u)] = std::pow(sensor.at(x, y), 0.8f);
        }
    const RenderMap::Lum renderLum{std::move(render), RW, RH};
    const RenderMap::Affine start{scale, 0, RW * (1 - scale) / 2, 0, scale, RH * (1 - scale) / 2};
    RenderMap::StageTimes times;
    std::optional<RenderMap> map;
    for (auto _ : state) {
        map = RenderMap::fit(renderLum, sensor, start, {}, &times);
        benchmark::DoNotOptimize(map);
    }
    if (!map) state.SkipWithError("the render was not lined up");
    state.counters["sweep_s"] = times.sweep;
    state.counters["lineup_s"] = times.lineup;
    state.counters["homography_s"] = times.homography;
    state.counters["cells_s"] = times.cells;
    state.counters["cubic_s"] = times.cubic;
    state.counters["median_px"] = map ? map->medianResidual : -1;
}
BENCHMARK(BM_RenderMapFit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
BENCHMARK_MAIN();
