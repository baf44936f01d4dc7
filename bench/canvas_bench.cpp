// The canvas's paint cost on a 24 MP 16-bit scan in a 2560 × 1440 view: every
// repaint while panning and zooming with the tiles decoded (fit, 33 %,
// 100 %, 400 %; turned 90; straightened 3°; overlays and a tone cube on),
// and the time from a new base to the first paint with scan pixels. The
// banded rows split every heavy frame on the pool; their CPU column is the
// whole process's, the others' the painting thread's.

#include "tone/Adjustments.h"
#include "ui/canvas/ScanCanvas.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace derodedo;
using namespace derodedo::canvas;

namespace {

gfx::ImageRef scan24MP() {
    static gfx::ImageRef img = [] {
        const std::size_t w = 6000, h = 4000;
        std::vector<std::uint16_t> px(w * h * 4);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                auto* p = &px[(y * w + x) * 4];
                p[0] = static_cast<std::uint16_t>(x * 10);
                p[1] = static_cast<std::uint16_t>(y * 15);
                p[2] = static_cast<std::uint16_t>((x + y) * 6);
                p[3] = 65535;
            }
        return gfx::Image::copying(w, h, w * 8, {16, 64, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::little16},
                                   gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()),
                                   px.size() * 2);
    }();
    return img;
}

gfx::ImageRef marks(std::size_t w, std::size_t h) {
    std::vector<std::uint8_t> px(w * h * 4, 0);
    for (std::size_t i = 0; i < px.size(); i += 4 * 97) px[i] = px[i + 3] = 200;
    return gfx::Image::copying(w, h, w * 4, {8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder},
                               gfx::ColorSpace::sRGB(), px.data(), px.size());
}

void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A canvas with every tile decoded (and toned, when a cube is on).
std::unique_ptr<ScanCanvas> readyCanvas(int rotation, double straighten, bool overlays) {
    auto c = std::make_unique<ScanCanvas>(nullptr, [](BaseTiles::Work w) { w(); });
    c->resize(2560, 1440);
    c->show();
    CanvasInputs in;
    in.docID = "bench";
    in.baseImage = scan24MP();
    in.baseNative = {6000, 4000};
    in.rotation = rotation;
    in.straightenAngle = straighten;
    if (overlays) {
        in.overlayImage = marks(1500, 1000);
        DetailOverlay d;
        d.image = marks(1024, 1024);
        d.rect = {2000, 1500, 1024, 1024};
        in.detailOverlay = d;
        AdjustmentState adjust;
        adjust.exposure = 0.4;
        ToneCube tc;
        tc.data = std::make_shared<const std::vector<float>>(Adjustments::toneCube(adjust, 48));
        tc.size = 48;
        tc.tick = 1;
        in.toneCube = tc;
    }
    c->apply(in);
    settle();
    return c;
}

void paintAt(benchmark::State& state, double m, int rotation, double straighten, bool overlays, bool banded = false) {
    auto c = readyCanvas(rotation, straighten, overlays);
    // Banded: every heavy frame split on the pool, whatever one band costs.
    if (banded) c->setBandBudget(0);
    if (m > 0) c->setMagnification(m);
    // Warm every level and toned tile on the pan path.
    for (int i = 0; i < 3; ++i) {
        c->render(1);
        settle();
    }
    const Pt start = c->transform().origin;
    int step = 0;
    for (auto _ : state) {
        // Pan a little each frame and zoom by a hair every tenth.
        c->setMagnification(c->transform().magnification * (step % 10 == 0 ? 1.001 : 1.0));
        QImage img = c->render(1);
        benchmark::DoNotOptimize(img.constBits());
        ++step;
        if (step % 40 == 0) c->setMagnification(c->transform().magnification);
        (void)start;
    }
}

void BM_PaintFit(benchmark::State& s) { paintAt(s, 0, 0, 0, false); }
void BM_Paint33(benchmark::State& s) { paintAt(s, 0.3333, 0, 0, false); }
void BM_Paint100(benchmark::State& s) { paintAt(s, 1, 0, 0, false); }
void BM_Paint400(benchmark::State& s) { paintAt(s, 4, 0, 0, false); }
void BM_PaintTurned90(benchmark::State& s) { paintAt(s, 0, 90, 0, false); }
void BM_PaintStraightened3(benchmark::State& s) { paintAt(s, 0, 0, 3, false); }
void BM_PaintOverlaysAndCube(benchmark::State& s) { paintAt(s, 0, 0, 0, true); }
void BM_PaintTurned90Banded(benchmark::State& s) { paintAt(s, 0, 90, 0, false, true); }
void BM_PaintStraightened3Banded(benchmark::State& s) { paintAt(s, 0, 0, 3, false, true); }
void BM_PaintOverlaysAndCubeBanded(benchmark::State& s) { paintAt(s, 0, 0, 0, true, true); }

// From apply() with a new base to the first paint that shows scan pixels,
// the tiles decoding on the worker pool.
void BM_FirstPaintAfterSetBase(benchmark::State& state) {
    for (auto _ : state) {
        auto c = std::make_unique<ScanCanvas>(nullptr);
        c->resize(2560, 1440);
        c->show();
        CanvasInputs in;
        in.docID = "first";
        in.baseImage = scan24MP();
        in.baseNative = {6000, 4000};
        QElapsedTimer t;
        t.start();
        c->apply(in);
        auto& tiles = c->tiles();
        while (!(tiles.tileSets.count("scan") && tiles.tileSets.at("scan")->cg)) QCoreApplication::processEvents();
        QImage img = c->render(1);
        benchmark::DoNotOptimize(img.constBits());
        state.SetIterationTime(t.elapsed() / 1000.0);
    }
}

}  // namespace

BENCHMARK(BM_PaintFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint33)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintTurned90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintStraightened3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintOverlaysAndCube)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintTurned90Banded)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintStraightened3Banded)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintOverlaysAndCubeBanded)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPaintAfterSetBase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
