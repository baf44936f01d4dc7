// Reading and writing a 6000 × 4000 16-bit RGB scan: ScanImage::load and
// ScanImage::write beside a bare libtiff read and write of the same file,
// uncompressed and LZW (horizontal predictor).

#include "imaging/ScanImage.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

// Typed as 32-bit unsigned because they go straight into TIFFSetField, which is variadic and reads
// the width and length tags as uint32_t without converting them.
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// One picture in three forms: plain RGB samples for libtiff, an RGBA image for ScanImage::write,
// and two files on disk for the readers.
struct Fixture {
    fs::path dir;
    std::vector<std::uint16_t> rgb;  // the picture, 3 samples a pixel
    gfx::ImageRef picture;           // the same picture as the writer gets it: RGBA, premultiplied, opaque
    fs::path source[2];              // [0] uncompressed, [1] LZW

    Fixture() {
        dir = derodedo::testing::makeScratchFolder("derodedo-image-io-bench-");
        fs::create_directories(dir);
        // A smooth picture with grain, so LZW has a film scan's kind of work.
        rgb.resize(std::size_t(kWidth) * kHeight * 3);
        // The fixed seed repeats the same grain on each run, so LZW has the same work and figures
        // can be compared.
        std::mt19937 rng(7);
        std::normal_distribution<float> grain(0.f, 600.f);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Without grain the values run from 20000 at the top left in red to just under
                    // 55000 at the bottom right in blue (20000 + 15000 + 12000 + 8000). Grain of
                    // 600 hardly ever reaches the clamp, which is there because converting an
                    // out-of-range float to an integer is undefined.
                    float v = 20000.f + 15000.f * float(x) / kWidth + 12000.f * float(y) / kHeight + 4000.f * c +
                              grain(rng);
                    rgb[(std::size_t(y) * kWidth + x) * 3 + c] = std::uint16_t(std::clamp(v, 0.f, 65535.f));
                }
        std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 8);
        for (std::size_t i = 0, n = std::size_t(kWidth) * kHeight; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                std::uint16_t v = rgb[i * 3 + c];
                // Low byte first, to match the little16 order declared below, whatever the host's
                // own order: 20000 is 0x4E20 and is stored as 0x20, 0x4E.
                rgba[i * 8 + 2 * c] = std::uint8_t(v);
                rgba[i * 8 + 2 * c + 1] = std::uint8_t(v >> 8);
            }
            // Full 16-bit alpha, 0xFFFF. With an opaque pixel the premultiplied colour equals the
            // plain one, so the samples need no scaling.
            rgba[i * 8 + 6] = rgba[i * 8 + 7] = 0xFF;
        }
        // The picture outlives rgba, a local of this constructor, so it needs pixels of its own.
        picture = gfx::Image::copying(kWidth, kHeight, std::size_t(kWidth) * 8,
                                      gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
                                      gfx::ColorSpace::sRGB(), rgba.data(), rgba.size());
        // The index doubles as the benchmarks' first argument and as the input of kindName, so all
        // three must keep 0 for uncompressed and 1 for LZW.
        source[0] = dir / "source-none.tif";
        source[1] = dir / "source-lzw.tif";
        // Has to come after rgb is filled, because bareWrite takes its rows from there.
        bareWrite(source[0], false, false);
        bareWrite(source[1], true, false);
    }
    ~Fixture() {
        derodedo::testing::scratchRemoveAll(dir);
    }

    // What a plain libtiff program does: default strips, a scanline at a time.
    bool bareWrite(const fs::path& p, bool lzw, bool sync) const {
        TIFF* t = TIFFOpen(p.c_str(), "w");
        if (!t) return false;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        // The predictor tag belongs to the codec, so libtiff accepts it only after the compression
        // has been set.
        if (lzw) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // The default is worked out from the size of a row, so width, sample count and depth must
        // be set first. A row here takes 6000 × 3 × 2 = 36,000 bytes.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<std::uint16_t> row(std::size_t(kWidth) * 3);
        bool ok = true;
        for (std::uint32_t y = 0; y < kHeight && ok; ++y) {
            // Each row is written from a copy because the horizontal predictor turns samples into
            // differences inside the buffer it is given. Passing rgb itself would spoil the
            // picture for later writes.
            std::copy_n(rgb.begin() + std::ptrdiff_t(y) * kWidth * 3, row.size(), row.begin());
            ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
        }
        TIFFClose(t);
        // Syncs after TIFFClose, which writes out the directory and whatever is still buffered.
        // The file is opened again only to get a descriptor; fsync covers the file's data
        // whichever descriptor wrote it.
        if (sync) {
            FILE* f = std::fopen(p.c_str(), "rb");
            if (f) {
                ::fsync(fileno(f));
                std::fclose(f);
            }
        }
        return ok;
    }
};

// Built by the first benchmark that asks, before its timed loop, and shared by the rest; the
// scratch folder is removed at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

const char* kindName(int lzw) { return lzw ? "lzw" : "none"; }

void BM_LibtiffRead(benchmark::State& state) {
    auto& f = fixture();
    const fs::path& p = f.source[state.range(0)];
    // Six bytes a pixel, 144,000,000 in all, allocated outside the loop so that only reading and
    // decoding are timed.
    std::vector<std::uint8_t> buffer(std::size_t(kWidth) * kHeight * 6);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(p.c_str(), "r");
        std::size_t at = 0;
        // Strips are decoded in order and packed end to end: the return value is the decoded byte
        // count, which moves the write position and shrinks the room passed for the next strip.
        for (tstrile_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s) {
            tmsize_t got = TIFFReadEncodedStrip(t, s, buffer.data() + at, tmsize_t(buffer.size() - at));
            if (got > 0) at += std::size_t(got);
        }
        TIFFClose(t);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(kindName(int(state.range(0))));
}

void BM_ScanImageLoad(benchmark::State& state) {
    auto& f = fixture();
    const fs::path& p = f.source[state.range(0)];
    for (auto _ : state) {
        // The image lives for one iteration, so freeing its pixels is part of the figure.
        ScanImage s = ScanImage::load(p);
        benchmark::DoNotOptimize(s.rgba16.get());
    }
    state.SetLabel(kindName(int(state.range(0))));
}

void BM_LibtiffWrite(benchmark::State& state) {
    auto& f = fixture();
    const fs::path out = f.dir / "bare-out.tif";
    // The second argument adds the fsync, which gives the flushing writer below a bare counterpart
    // with the same disk work.
    for (auto _ : state) f.bareWrite(out, state.range(0) != 0, state.range(1) != 0);
    state.SetLabel(std::string(kindName(int(state.range(0)))) + (state.range(1) ? ", fsync" : ""));
}

// The writer as export calls it: followOriginal compression from the source,
// the source's metadata, the stamp, a temporary file flushed and renamed.
void BM_ScanImageWrite(benchmark::State& state) {
    // The compression variable is overwritten, so a value from the caller's shell can't change
    // what is measured. The source file then decides between uncompressed and LZW.
    auto& f = fixture();
    ::setenv("DERODEDO_TIFF_COMPRESSION", "followOriginal", 1);
    const fs::path out = f.dir / "writer-out.tif";
    for (auto _ : state)
        ScanImage::write(f.picture, out, f.source[state.range(0)], nullptr, 1, std::string("bench"), 300);
    state.SetLabel(kindName(int(state.range(0))));
}

}  // namespace

// Wall-clock time, because CPU time of the main thread would leave out waits for the disk and work
// done on other threads.
BENCHMARK(BM_LibtiffRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanImageLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The pairs are {LZW, fsync}: {1, 0} writes LZW without a flush, {0, 1} writes uncompressed with
// one.
BENCHMARK(BM_LibtiffWrite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanImageWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
