// The hot folder's lanes over generated 24 MP scans: files a minute, lanes,
// memory budget and peak memory per pixel, with the shipped detector and the
// real pipeline (classical fills; no second look).
//
//   DERODEDO_HOT_LANES=n hotfolder_bench [frames]     (default 24 frames)
//
// Run it once per lane count: peak memory is the process's own.
// DERODEDO_BENCH_MEMORY_GB=m budgets as a machine with m GB would (the
// budget is 30 % of the memory), so a smaller machine can show the lanes of
// a larger one as long as the peak it prints still fits.

#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "imaging/ScanImage.h"
#include "platform/MainLoop.h"
#include "platform/Memory.h"
#include "platform/graphics/Image.h"
#include "Scratch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

constexpr int W = 6000, H = 4000;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakBytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss * 1024L;
}

// A grainy mid-grey 8-bit scan with a few hundred dark specks.
void writeScan(const fs::path& to, unsigned seed) {
    std::mt19937 rng(seed);
    const std::size_t n = static_cast<std::size_t>(W) * H * 4;
    std::vector<std::uint8_t> px(n);
    for (std::size_t i = 0; i < n; i += 4) {
        px[i] = px[i + 1] = px[i + 2] = static_cast<std::uint8_t>(120 + (rng() & 15));
        px[i + 3] = 255;
    }
    for (int k = 0; k < 300; ++k) {
        const int cx = 10 + static_cast<int>(rng() % (W - 20)), cy = 10 + static_cast<int>(rng() % (H - 20));
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * W + x) * 4 + c] = 30;
    }
    auto picture = gfx::Image::copying(W, H, W * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), n);
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    const fs::path dir = derodedo::testing::makeScratchFolder("derodedo-hotbench-");
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        ::setenv(v, (dir / v).c_str(), 1);
    const fs::path in = dir / "In", out = dir / "Out";
    fs::create_directories(in);
    fs::create_directories(out);
    std::printf("writing %d scans of %d x %d…\n", frames, W, H);
    for (int i = 0; i < frames; ++i) writeScan(in / ("frame" + std::to_string(i) + ".tif"), 17u + i);

    mainloop::ManualLoop loop;
    auto engine = std::make_shared<HotFolderEngine>([] { return HotFolderEngine::Engines{}; });
    engine->secondLook = false;
    engine->makeLaneDetector = [] { return std::shared_ptr<DetectionEngine>(DetectionEngine::makeDefault()); };
    std::shared_ptr<DetectionEngine> detector = DetectionEngine::makeDefault();
    std::int64_t memory = Memory::physical();
    if (const char* gb = std::getenv("DERODEDO_BENCH_MEMORY_GB"); gb && std::atof(gb) > 0) {
        memory = static_cast<std::int64_t>(std::atof(gb) * 1e9);
        engine->memoryOverride = [memory] { return memory; };
    }
    const std::int64_t lanes = HotFolderEngine::laneCount();
    const std::int64_t budget = HotFolderEngine::memoryBudget(memory);
    const std::int64_t need = HotFolderEngine::estimatedBytes(in / "frame0.tif");
    std::printf("lanes %lld, budget %.1f GB, %lld file(s) fit it, estimate %.2f GB a file\n",
                static_cast<long long>(lanes), budget / 1e9, static_cast<long long>(budget / need), need / 1e9);

    const double start = seconds();
    bool done = false;
    std::size_t finished = 0;
    engine->processAllOnce(in, out, detector, nullptr, [&](HotFolderEngine::Finished results) {
        finished = results.size();
        done = true;
    });
    // The main loop, turned by hand at the pace of the clock.
    double last = seconds();
    while (!done) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double now = seconds();
        loop.advance(now - last);
        last = now;
    }
    const double took = seconds() - start;
    std::printf("%zu of %d frames in %.1f s: %.2f files/min; peak %.0f MB, %.1f B per pixel of one frame\n", finished,
                frames, took, finished * 60.0 / took, peakBytes() / 1e6,
                static_cast<double>(peakBytes()) / (static_cast<double>(W) * H));
    derodedo::testing::scratchRemoveAll(dir);
    return 0;
}
