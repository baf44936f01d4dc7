// Stepping through a roll of eight 6000 × 4000 16-bit TIFF scans, each with
// a stored detection map and brush marks, until the mark overlay of the new
// image is published: to a neighbour the memory budget kept decoded and the
// look-ahead warmed (pixels and repair in memory; the goal is a median under
// 50 ms on 8 cores), and cold, beside a bare libtiff decode of one file.

#include "app/state/AppState.h"
#include "imaging/ScanImage.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/keyring/Keyring.h"
#include "storage/SessionStore.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using namespace derodedo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kW = 6000, kH = 4000;
constexpr int kScans = 8;

struct Roll {
    fs::path root;
    std::vector<fs::path> files;
    std::unique_ptr<mainloop::ManualLoop> loop;
    std::unique_ptr<UserDefaults> store;
    std::shared_ptr<AppState> state;
    Clock::time_point last = Clock::now();

    // Turns the loop with virtual time following real time until `done`.
    template <class F>
    bool pump(F done, double seconds = 120) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            const auto now = Clock::now();
            loop->advance(std::chrono::duration<double>(now - last).count());
            last = now;
            loop->settle();
            if (done()) return true;
            if (now > until) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Selects `doc` and waits for its overlay; the seconds it took. The
    // seconds until the selection itself had settled (pixels adopted) add
    // up in `settled`.
    double settled = 0;
    double stepTo(const DocRef& doc) {
        // The loop's clock catches up with the time that passed since the
        // last pump first: a selection stamped with a stale clock would fall
        // inside the previous refresh's throttle window and wait its retry.
        pump([] { return true; });
        const auto before = state->overlayImage.get();
        const auto t0 = Clock::now();
        state->select(doc->id);
        std::optional<Clock::time_point> adopted;
        const bool ok = pump([&] {
            if (!adopted && state->currentID.get() == doc->id && !state->loadingImage.get()) adopted = Clock::now();
            const auto now = state->overlayImage.get();
            return adopted && now && now != before;
        });
        if (!ok) throw std::runtime_error("the overlay never came");
        settled += std::chrono::duration<double>(*adopted - t0).count();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

bool rollBuilt = false;

Roll& roll() {
    static Roll r = [] {
        rollBuilt = true;
        Roll roll;
        roll.root = derodedo::testing::makeScratchFolder("derodedo-step-bench-");
        fs::create_directories(roll.root / "data");
        ::setenv("XDG_DATA_HOME", (roll.root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (roll.root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (roll.root / "cache").c_str(), 1);
        std::mt19937 rng(6);
        for (int i = 0; i < kScans; ++i) {
            // A smooth ramp with specks, in 16 bits.
            std::vector<std::uint16_t> px(kW * kH * 4);
            for (std::size_t y = 0; y < kH; ++y)
                for (std::size_t x = 0; x < kW; ++x) {
                    const auto v = static_cast<std::uint16_t>(20000 + (x * 7 + y * 3 + i * 1000) % 20000);
                    std::uint16_t* p = &px[(y * kW + x) * 4];
                    p[0] = v, p[1] = static_cast<std::uint16_t>(v + 500), p[2] = static_cast<std::uint16_t>(v - 500),
                    p[3] = 65535;
                }
            for (int k = 0; k < 300; ++k) {
                const std::size_t x = rng() % kW, y = rng() % kH;
                std::uint16_t* p = &px[(y * kW + x) * 4];
                p[0] = p[1] = p[2] = 1000;
            }
            const fs::path file = roll.root / "scans" / ("frame" + std::to_string(i) + ".tif");
            fs::create_directories(file.parent_path());
            ScanImage::write(ScanImage::makeCGImage16(px, kW, kH), file, std::nullopt, nullptr, std::nullopt,
                             std::nullopt, std::nullopt);
            // Its stored map and marks.
            const std::string key = SessionStore::key(file);
            std::vector<float> map(kW * kH, 0.02f);
            std::vector<std::uint8_t> mask(kW * kH, 0);
            for (int k = 0; k < 2000; ++k) {
                const std::size_t at = rng() % (kW * kH);
                map[at] = 0.9f;
                mask[(at + 17) % (kW * kH)] = 1;
            }
            SessionStore::saveProb(map, kW, kH, key);
            SessionStore::saveMask(mask, key);
            roll.files.push_back(file);
        }
        roll.loop = std::make_unique<mainloop::ManualLoop>();
        roll.store = std::make_unique<UserDefaults>(roll.root / "defaults.json");
        AppEnvironment env;
        env.keyring = noKeyring();
        env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
        env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
        roll.state = AppState::make(*roll.store, std::move(env));
        roll.state->add(roll.files);
        for (const auto& d : roll.state->docs.get()) {
            d->hasDetection = true;
            d->hasEdits = true;
        }
        return roll;
    }();
    return r;
}

// Cold: each image is decoded with its map and marks from the store.
void BM_ColdStep(benchmark::State& st) {
    Roll& r = roll();
    std::size_t i = 0;
    for (auto _ : st) {
        const auto docs = r.state->docs.get();
        st.SetIterationTime(r.stepTo(docs[i % docs.size()]));
        // A repair in memory, as a repaired image holds it.
        const auto& doc = docs[i % docs.size()];
        if (!doc->cleanedImage && doc->scan) {
            doc->cleanedImage = doc->scan->cgImage;
            doc->hasRepair = true;
        }
        ++i;
    }
}
BENCHMARK(BM_ColdStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kScans);

// Warm: back and forth between two neighbours that stay decoded.
void BM_WarmNeighbourStep(benchmark::State& st) {
    Roll& r = roll();
    const auto docs = r.state->docs.get();
    r.stepTo(docs[3]);
    r.stepTo(docs[4]);
    r.pump([&] { return r.state->writesInFlight() == 0; });
    bool flip = false;
    r.settled = 0;
    for (auto _ : st) {
        // A person steps after the last overlay was drawn, not within the
        // refresh throttle's 33 ms: stepping at once would time the throttle.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        st.SetIterationTime(r.stepTo(docs[flip ? 4 : 3]));
        flip = !flip;
    }
    st.counters["settled_ms"] = benchmark::Counter(r.settled * 1000.0 / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_WarmNeighbourStep)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->ComputeStatistics("median_of_steps", [](const std::vector<double>& v) {
        auto c = v;
        std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), c.end());
        return c[c.size() / 2];
    });

// Marks and a map on the display grid of one scan, as a step's overlay sees them.
struct GridMarks {
    std::vector<float> prob;
    std::vector<std::uint8_t> user;
    OverlayFacet::OverlayInput in;
    GridMarks(const GridMarks&) = delete;
    GridMarks() {
        const auto grid = LoadingFacet::displayGrid(kW, kH, EnginesFacet::displayMaxDim);
        prob.assign(static_cast<std::size_t>(grid.width * grid.height), 0.02f);
        user.assign(prob.size(), 0);
        std::mt19937 rng(3);
        for (int k = 0; k < 2000; ++k) {
            prob[rng() % prob.size()] = 0.9f;
            user[rng() % user.size()] = 1;
        }
        in.prob = prob;
        in.user = user;
        in.width = grid.width;
        in.height = grid.height;
        in.fullWidth = static_cast<std::int64_t>(kW);
        in.leveledScale = grid.scale;
    }
};

// The overlay raster alone, on the display grid of one scan (the build a
// step waits for, beside the marked share and the summary).
void BM_OverlayRaster(benchmark::State& st) {
    const GridMarks m;
    for (auto _ : st) benchmark::DoNotOptimize(OverlayFacet::overlayRaster(m.in, {}));
}
BENCHMARK(BM_OverlayRaster)->Unit(benchmark::kMillisecond);

// The same raster made the picture the canvas draws (display layout).
void BM_OverlayImage(benchmark::State& st) {
    const GridMarks m;
    for (auto _ : st) benchmark::DoNotOptimize(OverlayFacet::makeOverlay(m.in, {}));
}
BENCHMARK(BM_OverlayImage)->Unit(benchmark::kMillisecond);

// The floor under a cold step: libtiff alone reading one file's strips.
void BM_BareLibtiffDecode(benchmark::State& st) {
    Roll& r = roll();
    for (auto _ : st) {
        TIFF* tif = TIFFOpen(r.files[0].c_str(), "r");
        if (!tif) {
            st.SkipWithError("cannot open");
            return;
        }
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tif)));
        const tstrip_t strips = TIFFNumberOfStrips(tif);
        for (tstrip_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(tif, s, strip.data(), -1);
        benchmark::DoNotOptimize(strip.data());
        TIFFClose(tif);
    }
}
BENCHMARK(BM_BareLibtiffDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!rollBuilt) return 0;
    if (auto* r = &roll(); r->state) {
        r->pump([&] { return r->state->writesInFlight() == 0; }, 30);
        r->state.reset();
        derodedo::testing::scratchRemoveAll(r->root);
    }
    return 0;
}
