// Thumbnails of big scans: a 320-pixel thumbnail of a 6000 × 4000 16-bit RGB
// TIFF (uncompressed and LZW) and of a 24-megapixel JPEG, each beside a bare
// full-size decode of the same file by its codec (libtiff strips, libjpeg
// scanlines). The thumbnail should cost at most 1.5 times the bare decode.
// The orientation read that accompanies each thumbnail is timed on its own.
//
// The TIFF thumbnails, and those of a 100-megapixel (12000 × 8400) 16-bit RGB
// TIFF (uncompressed, LZW, and LZW carrying reduced-resolution copies), are
// also made the way they were made before rows were streamed: the whole
// picture decoded, then drawn down (wholeDecodeThumbnail below). Each of those
// cases reports peak_MB, the rise of the peak resident size during one call,
// measured in a fresh process of this program (run with --peak) so that peaks
// of other cases and memory the allocator keeps do not mix in, and
// call_cpu_ms, the CPU time of all threads in that call (a fairer figure than
// wall time on a busy machine).

#include "platform/Dispatch.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/ImageThumbnail.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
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
        dir = derodedo::testing::makeScratchFolder("derodedo-thumbnail-bench-");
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
        derodedo::testing::scratchRemoveAll(dir);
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

// ---- The 100-megapixel scan ------------------------------------------------

constexpr std::uint32_t kBigWidth = 12000, kBigHeight = 8400;

struct BigFixture {
    fs::path dir;
    fs::path tiff[3];  // uncompressed, LZW with predictor, LZW with reduced-resolution copies

    BigFixture() {
        dir = derodedo::testing::makeScratchFolder("derodedo-thumbnail-bench-100mp-");
        fs::create_directories(dir);
        tiff[0] = dir / "scan-none.tif";
        tiff[1] = dir / "scan-lzw.tif";
        tiff[2] = dir / "scan-lzw-pyramid.tif";
        write(tiff[0], false, false);
        write(tiff[1], true, false);
        write(tiff[2], true, true);
    }
    ~BigFixture() {
        derodedo::testing::scratchRemoveAll(dir);
    }

    // The same smooth scene with grain at any size; rows are made as they
    // are written, so the fixture never holds a picture.
    static void row(std::vector<std::uint16_t>& out, std::uint32_t w, std::uint32_t h, std::uint32_t y) {
        std::uint32_t seed = y * 2654435761u + 12345u;
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                const float grain = float(int(seed & 2047) - 1024) * 1.2f;
                const float v = 18000.f + 16000.f * float(x) / float(w) + 14000.f * float(y) / float(h) +
                                3000.f * float(c) + 5000.f * std::sin(float(x + y) * 30.f / float(w)) + grain;
                out[std::size_t(x) * 3 + std::size_t(c)] = std::uint16_t(std::clamp(v, 0.f, 65535.f));
            }
    }

    static bool directory(TIFF* t, std::uint32_t w, std::uint32_t h, bool lzw, std::uint32_t subfileType) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfileType);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        if (lzw) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<std::uint16_t> r(std::size_t(w) * 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            row(r, w, h, y);
            if (TIFFWriteScanline(t, r.data(), y, 0) != 1) return false;
        }
        return TIFFWriteDirectory(t) != 0;
    }

    static void write(const fs::path& p, bool lzw, bool pyramid) {
        TIFF* t = TIFFOpen(p.c_str(), "w");
        if (!t) return;
        bool ok = directory(t, kBigWidth, kBigHeight, lzw, 0);
        // Halves down to 375 × 262, as image editors write them.
        for (std::uint32_t d = 2; pyramid && ok && kBigWidth / d >= 300; d *= 2)
            ok = directory(t, kBigWidth / d, kBigHeight / d, lzw, FILETYPE_REDUCEDIMAGE);
        TIFFClose(t);
        if (!ok) std::fprintf(stderr, "could not write %s\n", p.c_str());
    }
};

BigFixture& bigFixture() {
    static BigFixture f;
    return f;
}

const char* bigLabel(std::int64_t k) {
    return k == 0 ? "100 MP 16-bit none" : k == 1 ? "100 MP 16-bit lzw" : "100 MP 16-bit lzw, reduced copies";
}

// The thumbnail as makeThumbnail made it before: the whole picture decoded at
// full size (a JPEG at its DCT scale), then drawn down by area averaging.
gfx::ImageRef wholeDecodeThumbnail(const fs::path& path, int maxDim) {
    gfx::DecodeOptions options;
    options.minimumSize = static_cast<std::uint32_t>(maxDim);
    gfx::ImageRef image = gfx::decodeImageFile(path, options);
    if (!image) return nullptr;
    const std::size_t w = image->width(), h = image->height(), longer = std::max(w, h);
    std::size_t ow = w, oh = h;
    if (longer > static_cast<std::size_t>(maxDim)) {
        const double s = static_cast<double>(maxDim) / static_cast<double>(longer);
        ow = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(w) * s)));
        oh = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(h) * s)));
    }
    gfx::ColorSpaceRef space = image->colorSpace();
    if (!space || space->model() != gfx::ColorModel::rgb) space = gfx::ColorSpace::sRGB();
    auto ctx = gfx::BitmapContext::create(
        ow, oh, gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder}, space);
    if (!ctx) return nullptr;
    ctx->setInterpolation(gfx::Interpolation::low);
    ctx->drawWhole(*image, gfx::Rect{0, 0, static_cast<double>(ow), static_cast<double>(oh)});
    return ctx->snapshot();
}

// ---- Peak memory of one call, in a fresh process ---------------------------

std::string selfPath;

std::optional<long> statusKilobytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return std::nullopt;
}

// User and system time of every thread of the process so far.
double cpuMilliseconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The child's side: one thumbnail, then the rise of the peak resident size
// over the resident size before it (writing 5 to clear_refs resets the peak).
int measurePeak(const std::string& way, const fs::path& path) {
    dispatch::workerCount();  // the pool exists before the call, as in the program
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush;
    }
    const auto before = statusKilobytes("VmRSS:");
    const double cpu0 = cpuMilliseconds();
    gfx::ImageRef image = way == "old" ? wholeDecodeThumbnail(path, kThumb) : gfx::makeThumbnail(path, kThumb).image;
    const double cpu = cpuMilliseconds() - cpu0;
    const auto peak = statusKilobytes("VmHWM:");
    if (!image || !before || !peak) return 1;
    std::printf("%ld %.1f\n", *peak - *before, cpu);
    return 0;
}

// The parent's side: runs the child and reads its figures, the peak's rise
// (MB) and the CPU time of all its threads (ms); -1 on failure.
std::pair<double, double> childFigures(const std::string& way, const fs::path& path) {
    const std::string command = "'" + selfPath + "' --peak " + way + " '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, -1};
    long kb = -1;
    double ms = -1;
    const int got = std::fscanf(pipe, "%ld %lf", &kb, &ms);
    const int status = ::pclose(pipe);
    if (got != 2 || status != 0) return {-1, -1};
    return {static_cast<double>(kb) / 1024.0, ms};
}

void run(benchmark::State& state, const fs::path& p, bool old, const char* label) {
    const auto [peak, cpu] = childFigures(old ? "old" : "new", p);
    state.counters["peak_MB"] = peak;
    state.counters["call_cpu_ms"] = cpu;
    for (auto _ : state) {
        gfx::ImageRef image = old ? wholeDecodeThumbnail(p, kThumb) : gfx::makeThumbnail(p, kThumb).image;
        if (!image) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(label);
}

void BM_TiffThumbnail(benchmark::State& state) {
    run(state, fixture().tiff[state.range(0)], false, state.range(0) ? "16-bit lzw" : "16-bit none");
}

void BM_TiffThumbnailWholeDecode(benchmark::State& state) {
    run(state, fixture().tiff[state.range(0)], true, state.range(0) ? "16-bit lzw" : "16-bit none");
}

void BM_Tiff100MPThumbnail(benchmark::State& state) {
    run(state, bigFixture().tiff[state.range(0)], false, bigLabel(state.range(0)));
}

void BM_Tiff100MPThumbnailWholeDecode(benchmark::State& state) {
    run(state, bigFixture().tiff[state.range(0)], true, bigLabel(state.range(0)));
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
BENCHMARK(BM_TiffThumbnailWholeDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff100MPThumbnail)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Tiff100MPThumbnailWholeDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_JpegBareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrientationRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    selfPath = fs::read_symlink("/proc/self/exe").string();
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return measurePeak(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
