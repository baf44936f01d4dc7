// The unclaimed-pixel scan of a repaired 6000 × 4000 scan: 300 healed spots
// under hand marks (their rims bridged) and five clusters no mark explains.
// One task on one core, as the application runs it; the figure to hold is
// well under half a second.
//
// The picture Auto-Rotate shows the face finder, made from a 24-megapixel
// JPEG (a reduced decode of at most 1400 pixels, turned by a quarter),
// beside a bare full-size decode of the same file with libjpeg: the
// thumbnail should cost at most half the bare decode.

#include "app/workflows/view/ViewFacet.h"
#include "app/state/AppState.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace derodedo;

namespace {

// Builds a scan and its healed copy from a fixed seed, so two runs measure the same picture. Both
// images hold four bytes a pixel and the hand mask one; the sets hold indices of the form y * w +
// x. leveled and T stay empty.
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
        // Centres keep at least 20 px from the frame, so a spot's reach of 4 px runs from 16 to w
        // - 17 at most and the indexing below needs no bounds check.
        std::uniform_int_distribution<int> xs(20, w - 21), ys(20, h - 21);
        for (int spot = 0; spot < 300; ++spot) {
            const int cx = xs(rng), cy = ys(rng);
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const std::int64_t p = std::int64_t(cy + dy) * w + cx + dx;
                    // Only the first channel is raised, for example from 121 to 133; a pixel under
                    // two overlapping spots is raised twice.
                    repaired[std::size_t(p) * 4] = static_cast<std::uint8_t>(repaired[std::size_t(p) * 4] + 12);
                    // The hand mark covers the inner 7 × 7 of the 9 × 9 spot, 49 pixels; the
                    // remaining 32 form the rim and go into A.
                    if (std::abs(dx) <= 3 && std::abs(dy) <= 3) user[std::size_t(p)] = 1;
                    else A.insert(p);
                }
        }
        for (int c = 0; c < 5; ++c) {
            // The clusters start at x = 100, 1200, 2300, 3400 and 4500. Their second channel is
            // set to 200 and they are entered in no mask or set.
            const int cx = 100 + c * 1100, cy = 3500;
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < 10; ++dx)
                    repaired[(std::size_t(cy + dy) * w + cx + dx) * 4 + 1] = 200;
        }
        S = A;
    }
};

void UnclaimedPixelScan(benchmark::State& state) {
    // Built on the first call and outside the timed loop, so filling some 200 MB of pixels is not
    // measured.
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

// A 6000 × 4000 JPEG of smooth tones with grain, written once.
struct Jpeg24MP {
    static constexpr int w = 6000, h = 4000;
    std::filesystem::path folder, path;

    Jpeg24MP() {
        folder = derodedo::testing::makeScratchFolder("derodedo-view-bench-");
        // Set before the file is opened: if writing fails, the benchmarks still have a path to
        // try, and the bare decode reports that it has no file.
        path = folder / "view.jpg";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        jpeg_compress_struct c{};
        // c keeps a pointer to err, so err must live until the compressor is destroyed.
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = w;
        c.image_height = h;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 92, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<std::uint8_t> row(std::size_t(w) * 3);
        std::mt19937 rng(5);
        std::normal_distribution<float> grain(0.f, 3.f);
        while (c.next_scanline < c.image_height) {
            const int y = static_cast<int>(c.next_scanline);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The tones run from 40 at the top left to just under 250 in the last channel
                    // at the bottom right. Grain with a deviation of 3 can carry that past 255,
                    // hence the clamp before the narrowing.
                    const float v = 40.f + 150.f * float(x) / w + 40.f * float(y) / h + 10.f * k + grain(rng);
                    row[std::size_t(x) * 3 + k] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f));
                }
            JSAMPROW r = row.data();
            // Writing a row advances next_scanline, which is what ends the loop.
            jpeg_write_scanlines(&c, &r, 1);
        }
        // Finishing flushes the last compressed bytes through f, so it must come before fclose.
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(f);
    }
    ~Jpeg24MP() {
        derodedo::testing::scratchRemoveAll(folder);
    }
};

// Both JPEG benchmarks share this one file. It is written on first use, before either timed loop,
// and its folder is removed when statics are destroyed at exit.
const Jpeg24MP& jpeg24() {
    static const Jpeg24MP j;
    return j;
}

void AutoRotateThumbnail(benchmark::State& state) {
    const auto& j = jpeg24();
    const int turn = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto picture = ViewFacet::orientationThumbnail(j.path, turn);
        if (!picture) {
            state.SkipWithError("no thumbnail");
            return;
        }
        benchmark::DoNotOptimize(picture);
    }
    state.SetLabel("24 MP JPEG, turned " + std::to_string(turn));
}
// Real time makes the figure wall time, so any work done on other threads counts towards it.
BENCHMARK(AutoRotateThumbnail)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

void JpegFullDecodeBare(benchmark::State& state) {
    const auto& j = jpeg24();
    // Sized for the full picture, 72,000,000 bytes, which also holds the smaller scales, and
    // allocated once outside the timing.
    std::vector<std::uint8_t> buffer(std::size_t(Jpeg24MP::w) * Jpeg24MP::h * 3);
    for (auto _ : state) {
        std::FILE* f = std::fopen(j.path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("no file");
            return;
        }
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_stdio_src(&d, f);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        d.scale_num = 1;
        // A denominator of 4 gives 1500 × 1000 pixels. It must be set between reading the header
        // and starting the decode.
        d.scale_denom = static_cast<unsigned>(state.range(0));
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            // Rows are packed by the scaled output_width, known only once decompression has
            // started.
            JSAMPROW row = buffer.data() + std::size_t(d.output_scanline) * d.output_width * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(state.range(0) == 1 ? "24 MP JPEG, full size" : "24 MP JPEG at 1/" + std::to_string(state.range(0)));
}
// At full size the target's reference; at 1/4, the floor of any reduced
// decode of this file (the entropy decoding is the same at every scale).
BENCHMARK(JpegFullDecodeBare)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
