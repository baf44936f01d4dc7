// Thumbnails of big scans: a 320-pixel thumbnail of a 6000 × 4000 16-bit RGB
// TIFF (uncompressed and LZW) and of a 24-megapixel JPEG, each beside a bare
// full-size decode of the same file by its codec (libtiff strips, libjpeg
// scanlines). The thumbnail should cost at most 1.5 times the bare decode.
// The orientation read that accompanies each thumbnail is timed on its own.

#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kThumb = 320;

struct Fixture {
    fs::path dir;
    fs::path tiff[2];  // [0] uncompressed, [1] LZW with predictor
    fs::path jpeg;

    Fixture() {
        dir = fs::temp_directory_path() / ("derodedo-thumbnail-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A smooth picture with film grain, so the codecs have a scan's kind of work.
        std::vector<std::uint16_t> rgb(std::size_t(kWidth) * kHeight * 3);
        std::mt19937 rng(11);
        std::normal_distribution<float> grain(0.f, 700.f);
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float v = 18000.f + 16000.f * float(x) / kWidth + 14000.f * float(y) / kHeight +
                                    3000.f * float(c) + grain(rng);
                    rgb[(std::size_t(y) * kWidth + x) * 3 + std::size_t(c)] = std::uint16_t(std::clamp(v, 0.f, 65535.f));
                }
        tiff[0] = dir / "scan-none.tif";
        tiff[1] = dir / "scan-lzw.tif";
        writeTIFF(tiff[0], rgb, false);
        writeTIFF(tiff[1], rgb, true);

        std::vector<std::uint8_t> rgb8(rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb8[i] = std::uint8_t(rgb[i] >> 8);
        jpeg = dir / "scan.jpg";
        writeJPEG(jpeg, rgb8);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void writeTIFF(const fs::path& p, const std::vector<std::uint16_t>& rgb, bool lzw) {
        TIFF* t = TIFFOpen(p.c_str(), "w");
        if (!t) return;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        if (lzw) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<std::uint16_t> row(std::size_t(kWidth) * 3);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            std::copy_n(rgb.begin() + std::ptrdiff_t(y) * kWidth * 3, row.size(), row.begin());
            if (TIFFWriteScanline(t, row.data(), y, 0) != 1) break;
        }
        TIFFClose(t);
    }

    static void writeJPEG(const fs::path& p, const std::vector<std::uint8_t>& rgb) {
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return;
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = kWidth;
        c.image_height = kHeight;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 92, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(c.next_scanline) * kWidth * 3);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(f);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TiffBareDecode(benchmark::State& state) {
    const fs::path& p = fixture().tiff[state.range(0)];
    std::vector<std::uint8_t> buffer(std::size_t(kWidth) * kHeight * 6);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(p.c_str(), "r");
        std::size_t at = 0;
        for (tstrile_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(t, s, buffer.data() + at, tmsize_t(buffer.size() - at));
            if (got > 0) at += std::size_t(got);
        }
        TIFFClose(t);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(state.range(0) ? "16-bit lzw" : "16-bit none");
}

void BM_TiffThumbnail(benchmark::State& state) {
    const fs::path& p = fixture().tiff[state.range(0)];
    for (auto _ : state) {
        auto t = gfx::makeThumbnail(p, kThumb);
        if (!t.image) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t.image.get());
    }
    state.SetLabel(state.range(0) ? "16-bit lzw" : "16-bit none");
}

void BM_JpegBareDecode(benchmark::State& state) {
    const fs::path& p = fixture().jpeg;
    std::vector<std::uint8_t> buffer(std::size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        std::FILE* f = std::fopen(p.c_str(), "rb");
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, f);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = buffer.data() + std::size_t(d.output_scanline) * d.output_width * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel("24 MP");
}

void BM_JpegThumbnail(benchmark::State& state) {
    const fs::path& p = fixture().jpeg;
    for (auto _ : state) {
        auto t = gfx::makeThumbnail(p, kThumb);
        if (!t.image) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t.image.get());
    }
    state.SetLabel("24 MP");
}

// The orientation the document reads beside every thumbnail.
void BM_OrientationRead(benchmark::State& state) {
    const fs::path& p = state.range(0) ? fixture().jpeg : fixture().tiff[0];
    for (auto _ : state) {
        auto props = gfx::readImageProperties(p);
        benchmark::DoNotOptimize(props);
    }
    state.SetLabel(state.range(0) ? "24 MP JPEG" : "16-bit TIFF");
}

}  // namespace

BENCHMARK(BM_TiffBareDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegBareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrientationRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
