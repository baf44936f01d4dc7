// Raw DNG decoding and rewriting on a 6000 x 4000 16-bit CFA scan stored as
// 256 x 256 lossless-JPEG tiles (two-component frames, as DNG writers store
// them), beside LibRaw's unpack of the same bytes when LibRaw is installed.
//
//   dng_bench --benchmark_filter=...   (Google Benchmark options)

#include "imaging/dng/DNGFile.h"
#include "imaging/dng/TiffBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#ifdef DERODEDO_BENCH_LIBRAW
#include <libraw/libraw.h>
#endif

using namespace derodedo;
using namespace derodedo::testing;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A film-like mosaic: smooth density changes, a colour pattern and grain of
// about nine bits, so that the coded size is that of a real scan.
std::vector<std::uint16_t> filmMosaic() {
    std::vector<std::uint16_t> v(static_cast<std::size_t>(kWidth) * kHeight);
    std::uint32_t x = 0x9E3779B9u;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const int base = 12000 + 20000 * (r + c) / (kWidth + kHeight) + ((r & 1) + (c & 1)) * 3000;
            const int grain = static_cast<int>(x & 511u) - 256;
            v[static_cast<std::size_t>(r) * kWidth + static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(base + grain);
        }
    return v;
}

struct Fixture {
    std::shared_ptr<const DNGFile::Bytes> bytes;
    DNGFile file;
    DNGFile::Samples samples;

    static Fixture& get() {
        static Fixture f = make();
        return f;
    }

private:
    static Fixture make() {
        RawFixture s;
        s.width = kWidth;
        s.height = kHeight;
        s.tileW = s.tileH = 256;
        s.image = filmMosaic();
        auto bytes = std::make_shared<const DNGFile::Bytes>(makeRawDNG(s));
        DNGFile file(bytes);
        auto samples = file.samples();
        return Fixture{bytes, std::move(file), std::move(samples)};
    }
};

void BM_DecodeAllTiles(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    for (auto _ : state) {
        const DNGFile f(fx.bytes);
        auto s = f.samples();
        benchmark::DoNotOptimize(s.values.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 2);
    state.counters["file_MB"] = static_cast<double>(fx.bytes->size()) / 1e6;
}
BENCHMARK(BM_DecodeAllTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tiles one after another on one thread: the codec's own speed.
void BM_DecodeAllTilesOneThread(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    const auto L = fx.file.layout();
    for (auto _ : state) {
        for (std::int64_t t = 0; t < L.tileCount(); ++t) {
            auto tile = fx.file.tile(t, L);
            benchmark::DoNotOptimize(tile.values.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_DecodeAllTilesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef DERODEDO_BENCH_LIBRAW
void BM_LibRawUnpack(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    libraw_data_t* lr = libraw_init(0);
    for (auto _ : state) {
        if (libraw_open_buffer(lr, const_cast<std::uint8_t*>(fx.bytes->data()), fx.bytes->size()) != LIBRAW_SUCCESS ||
            libraw_unpack(lr) != LIBRAW_SUCCESS) {
            state.SkipWithError("LibRaw cannot read the file");
            break;
        }
        benchmark::DoNotOptimize(lr->rawdata.raw_image);
        libraw_recycle(lr);
    }
    libraw_close(lr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_LibRawUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// One changed tile written back: re-encode it, copy the file, patch the
// tables, append a new IFD0.
void BM_RewriteOneTile(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    auto changed = fx.samples.values;
    for (int r = 1000; r < 1100; ++r)
        for (int c = 1030; c < 1200; ++c) changed[static_cast<std::size_t>(r) * kWidth + static_cast<std::size_t>(c)] ^= 0x55;
    const std::int64_t tile = (1000 / 256) * fx.samples.layout.across + 1030 / 256;
    const std::map<int, DNGFile::TagValue> set = {{50740, DNGFile::TagValue::byte(DNGFile::Bytes(4096, 1))}};
    for (auto _ : state) {
        auto out = fx.file.patched(changed, fx.samples.layout, fx.samples.frames, {tile}, std::nullopt, set);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RewriteOneTile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy of the whole file that every rewrite starts with.
void BM_CopyFile(benchmark::State& state) {
    Fixture& fx = Fixture::get();
    for (auto _ : state) {
        DNGFile::Bytes out;
        out.reserve(fx.bytes->size() + 65536);
        out = *fx.bytes;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
