// Times the interactive heal engines on a 6000 × 4000 scan: the live heal of
// a 200 px brush stroke over a hair and of a 60 px loop round a speck (no
// inpainting model, the classical fills only), and the speck finder in a
// 300 px loop. Beside the engine alone, the whole road of an Add stroke on
// the application state: from the mouse-up until the healed picture has been
// swapped in, on a repaired 16-bit scan (the goal is a median under 50 ms).
// DERODEDO_BENCH_DRAG_MS gives each drag the time a hand takes over it.

#include "app/state/AppState.h"
#include "heal/LintRoller.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/keyring/Keyring.h"
#include "repair/live/LiveHeal.h"
#include "imaging/EnginePixels.h"
#include "repair/core/PixelToolkit.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using namespace derodedo;
using Inpainter::Bytes;
using Inpainter::Words;

constexpr int W = 6000, H = 4000;

struct Scan {
    Bytes rgba;
    Words rgba16;
    std::vector<int> hair;   // a 200 px stroke, 5 px wide, over a dark hair
    std::vector<int> speck;  // the pixels of a speck inside the loop
};

// Film with a slow tonal drift and seeded grain, a dark hair 200 px long and
// a bright speck.
const Scan& scan() {
    static const Scan s = [] {
        Scan s;
        const std::size_t n = static_cast<std::size_t>(W) * H;
        s.rgba.resize(n * 4);
        s.rgba16.resize(n * 4);
        Inpainter::SeededRNG rng(99);
        auto uniform = [&] { return static_cast<double>(rng.next() >> 11) / 9007199254740992.0; };
        std::vector<double> grey(n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                grey[static_cast<std::size_t>(y) * W + x] = 110 + 40 * std::sin(x / 900.0) + 25 * std::cos(y / 700.0) +
                                                             (uniform() + uniform() + uniform() + uniform() - 2.0) * 6.0;
        for (int t = 0; t < 200; ++t) {  // the hair and the stroke over it
            const int x = 2000 + t, y = 1500 + t / 4;
            for (int d = -2; d <= 2; ++d) {
                const std::size_t p = static_cast<std::size_t>(y + d) * W + x;
                if (std::abs(d) <= 1) grey[p] = 35;
                s.hair.push_back(static_cast<int>(p));
            }
        }
        for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx)
                if (dx * dx + dy * dy <= 25) {
                    const std::size_t p = static_cast<std::size_t>(3000 + dy) * W + 4000 + dx;
                    grey[p] = 235;
                    s.speck.push_back(static_cast<int>(p));
                }
        for (std::size_t p = 0; p < n; ++p) {
            const double g = std::clamp(grey[p], 0.0, 255.0);
            const double tint[3] = {3, 0, -4};
            for (int c = 0; c < 3; ++c) {
                const double v = std::clamp(g + tint[c], 0.0, 255.0);
                s.rgba[p * 4 + c] = Inpainter::to8(v);
                s.rgba16[p * 4 + c] = Inpainter::to16(v);
            }
            s.rgba[p * 4 + 3] = 255;
            s.rgba16[p * 4 + 3] = 65535;
        }
        return s;
    }();
    return s;
}

// No repaired image yet: the heal reads the original scan.
class NoRepair final : public CleanedSource {
public:
    std::optional<CleanedWindow> cleanedPixels(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                               bool) const override {
        return std::nullopt;
    }
};

// The stroke's bounding box grown by 64 px, clipped to the scan.
void cropOf(const std::vector<int>& px, int& x0, int& y0, int& cw, int& ch) {
    int a = W, b = H, c = -1, d = -1;
    for (int p : px) {
        a = std::min(a, p % W);
        c = std::max(c, p % W);
        b = std::min(b, p / W);
        d = std::max(d, p / W);
    }
    x0 = std::max(a - 64, 0);
    y0 = std::max(b - 64, 0);
    cw = std::min(c + 64, W - 1) - x0 + 1;
    ch = std::min(d + 64, H - 1) - y0 + 1;
}

void BM_LiveHealStroke200(benchmark::State& state) {
    const Scan& s = scan();
    int x0, y0, cw, ch;
    cropOf(s.hair, x0, y0, cw, ch);
    const NoRepair none;
    LiveHeal::Cancel cancel;
    for (auto _ : state) {
        auto r = LiveHeal::fill(x0, y0, cw, ch, W, H, s.rgba, &s.rgba16, s.hair,
                                {.cleaned = &none, .deep = true, .clip = nullptr, .cancelToken = &cancel});
        benchmark::DoNotOptimize(r);
    }
    state.counters["crop_px"] = static_cast<double>(cw) * ch;
}
BENCHMARK(BM_LiveHealStroke200)->Unit(benchmark::kMillisecond);

// An Add stroke of radius 8 dragged 200 px along a hair (one of twelve, each
// stroked once), on the state with its scan opened and repaired: the time
// from the mouse-up until the heal's picture replaced the repaired one.
void BM_LiveHealStrokeOnState(benchmark::State& state) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    constexpr int kHairs = 12;
    const Scan& s = scan();
    const fs::path root = derodedo::testing::makeScratchFolder("derodedo-heal-bench-");
    fs::create_directories(root / "data");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

    // The scan with twelve more hairs, 200 px long, each on its own rows.
    std::vector<std::uint16_t> px(s.rgba16.begin(), s.rgba16.end());
    auto hairStart = [](int k) { return std::pair{600 + (k % 4) * 1200, 400 + (k / 4) * 1100}; };
    for (int k = 0; k < kHairs; ++k) {
        const auto [hx, hy] = hairStart(k);
        for (int t = 0; t < 200; ++t)
            for (int d = -1; d <= 1; ++d) {
                const std::size_t p = (static_cast<std::size_t>(hy + t / 4 + d) * W + hx + t) * 4;
                px[p] = px[p + 1] = px[p + 2] = 35 * 257;
            }
    }
    const fs::path file = root / "scans" / "hairs.tif";
    fs::create_directories(file.parent_path());
    ScanImage::write(ScanImage::makeCGImage16(px, W, H), file, std::nullopt, nullptr, std::nullopt, std::nullopt,
                     std::nullopt);
    px = {};

    // DERODEDO_BENCH_LOG=1 prints the log lines with their time, and each
    // stroke's figure, to see where a slow stroke went.
    const auto benchStart = Clock::now();
    auto sinceStart = [benchStart] { return std::chrono::duration<double, std::milli>(Clock::now() - benchStart).count(); };
    std::optional<debuglog::CaptureSink> logLines;
    const char* logKnob = std::getenv("DERODEDO_BENCH_LOG");
    const bool logging = logKnob && *logKnob && std::string(logKnob) != "0";
    if (logging)
        logLines.emplace([sinceStart](const std::string& line) { std::fprintf(stderr, "%9.1f %s\n", sinceStart(), line.c_str()); });

    // DERODEDO_BENCH_DRAG_MS spreads each drag over that many milliseconds,
    // as a hand draws it; unset, the whole drag arrives in one event.
    const char* dragKnob = std::getenv("DERODEDO_BENCH_DRAG_MS");
    const double dragMs = dragKnob ? std::atof(dragKnob) : 0.0;

    mainloop::ManualLoop loop;
    auto last = Clock::now();
    auto pump = [&](auto done) {
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (true) {
            const auto now = Clock::now();
            loop.advance(std::chrono::duration<double>(now - last).count());
            last = now;
            loop.settle();
            if (done()) return true;
            if (now > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    UserDefaults store(root / "defaults.json");
    AppEnvironment env;
    env.keyring = noKeyring();
    env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
    env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
    unsigned buttons = 0;
    env.ui.pressedMouseButtons = [&buttons] { return buttons; };
    auto app = AppState::make(store, std::move(env));
    app->canvasWindow = std::make_shared<int>(0);
    app->add({file});
    if (!pump([&] { return app->current() && app->current()->scan && !app->loadingImage.get(); })) {
        state.SkipWithError("the scan never loaded");
        return;
    }
    const DocRef doc = app->current();
    // Repaired: the heal lands in the repaired picture, which a Repair of a
    // 16-bit scan leaves as a 16-bit frame of its own (the scan's 8-bit
    // display picture would be refused as a repair of a 16-bit scan, and the
    // first stroke would then heal the bare scan instead).
    doc->cleanedImage = ScanImage::makeCGImage16(*doc->scan->rgba16, doc->scan->width, doc->scan->height,
                                                 doc->scan->colorSpace);
    doc->hasRepair = true;
    app->tool = Tool::add;

    int k = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        if (k >= kHairs) {
            state.SkipWithError("more iterations than hairs");
            break;
        }
        const auto [hx, hy] = hairStart(k++);
        // The canvas sends a point every half radius or so along the drag.
        std::vector<Point> points;
        for (int t = 0; t <= 200; t += 4) points.push_back({static_cast<double>(hx + t), hy + t / 4.0});
        const auto before = doc->cleanedImage;
        buttons = 1;
        if (dragMs > 0) {
            // The drag as the canvas delivers it: two points an event, the
            // events spread over the drag's time with the main loop running
            // between them.
            constexpr std::size_t perEvent = 2;
            const std::size_t events = (points.size() + perEvent - 1) / perEvent;
            for (std::size_t e = 0; e < events; ++e) {
                const auto from = points.begin() + static_cast<std::ptrdiff_t>(e * perEvent);
                const auto to = points.begin() + static_cast<std::ptrdiff_t>(std::min(points.size(), (e + 1) * perEvent));
                app->stroke(std::vector<Point>(from, to), 8.0);
                const auto until = Clock::now() + std::chrono::duration<double, std::milli>(dragMs / events);
                pump([&] { return Clock::now() >= until; });
            }
        } else {
            app->stroke(points, 8.0);
        }
        buttons = 0;
        if (logging) std::fprintf(stderr, "%9.1f ---- stroke %d ends\n", sinceStart(), k);
        const auto t0 = Clock::now();
        app->strokeEnded();
        if (!pump([&] { return doc->cleanedImage != before && !app->liveHealing->contains(doc->id); })) {
            state.SkipWithError("the heal never landed");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
        if (logging) std::fprintf(stderr, "%9.1f ---- stroke %d landed in %.1f ms\n", sinceStart(), k, seconds * 1000);
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
    app.reset();
    loop.settle();
    derodedo::testing::scratchRemoveAll(root);
}
BENCHMARK(BM_LiveHealStrokeOnState)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

void BM_LiveHealLoop60(benchmark::State& state) {
    const Scan& s = scan();
    // A loop 60 px across round the speck; the stroke is the loop's interior.
    LiveHeal::LoopClip clip{3970, 2970, 60, 60, std::vector<std::uint8_t>(3600, 0)};
    std::vector<int> inside;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if ((x - 30) * (x - 30) + (y - 30) * (y - 30) <= 900) {
                clip.inside[static_cast<std::size_t>(y) * 60 + x] = 1;
                inside.push_back((2970 + y) * W + 3970 + x);
            }
    int x0, y0, cw, ch;
    cropOf(inside, x0, y0, cw, ch);
    const NoRepair none;
    LiveHeal::Cancel cancel;
    for (auto _ : state) {
        auto r = LiveHeal::fill(x0, y0, cw, ch, W, H, s.rgba, &s.rgba16, s.speck,
                                {.cleaned = &none, .deep = true, .clip = &clip, .cancelToken = &cancel});
        benchmark::DoNotOptimize(r);
    }
    state.counters["crop_px"] = static_cast<double>(cw) * ch;
}
BENCHMARK(BM_LiveHealLoop60)->Unit(benchmark::kMillisecond);

void BM_SpeckFinderLoop300(benchmark::State& state) {
    const Scan& s = scan();
    const int cw = 300, ch = 300, x0 = 4000 - 150, y0 = 3000 - 150;
    std::vector<std::uint8_t> region(static_cast<std::size_t>(cw) * ch, 0);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if ((x - 150) * (x - 150) + (y - 150) * (y - 150) <= 150 * 150) region[static_cast<std::size_t>(y) * cw + x] = 1;
    int found = 0;
    for (auto _ : state) {
        LintRoller::Sweep sweep;
        auto r = LintRoller::find(s.rgba, W, x0, y0, cw, ch, region, {.sweep = &sweep});
        found = r ? r->count : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["marks"] = found;
}
BENCHMARK(BM_SpeckFinderLoop300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
