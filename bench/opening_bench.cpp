// Opening a folder of 10,000 scans in nested sub-folders: the walk and sort
// (imagesUnder), and add() of the folder on the main thread, its "Open
// 10,000 images?" question answered at once, until every document is listed.
// Goal: under 250 ms on one core (run it under `taskset -c 0`).

#include "app/state/AppState.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/keyring/Keyring.h"
#include "Scratch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace derodedo;
namespace fs = std::filesystem;

// Files per run are 50 × 4 × 50; both benchmarks check their result against this product, so
// changing a factor resizes the tree and the checks together.
constexpr int kRolls = 50, kSleeves = 4, kFrames = 50;  // 10,000 files, two levels deep

// Built on the first call and shared by every later one. That call also points the XDG folders
// into the scratch tree, so it must come before any AppState is made.
const fs::path& tree() {
    static const fs::path root = [] {
        const fs::path r = derodedo::testing::makeScratchFolder("derodedo-open-bench-");
        for (int a = 0; a < kRolls; ++a)
            for (int b = 0; b < kSleeves; ++b) {
                const fs::path dir = r / "scans" / ("Roll " + std::to_string(a + 1)) / ("Sleeve " + std::to_string(b + 1));
                fs::create_directories(dir);
                // One frame in five is a .jpg (f = 0, 5, 10 and so on, so "frame 1.jpg", then
                // "frame 2.tif"). Each file holds one byte, no picture: listing is timed, not
                // decoding.
                for (int f = 0; f < kFrames; ++f)
                    std::ofstream(dir / ("frame " + std::to_string(f + 1) + (f % 5 ? ".tif" : ".jpg"))) << "x";
            }
        // Beside "scans", not inside it, so the application's own files never enter the walk.
        fs::create_directories(r / "data");
        ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (r / "cache").c_str(), 1);
        return r;
    }();
    return root;
}

void BM_ImagesUnder(benchmark::State& st) {
    // Fetched before the loop, which keeps the making of the files out of the timing.
    const fs::path scans = tree() / "scans";
    for (auto _ : st) {
        auto files = OpeningFacet::imagesUnder(scans);
        if (files.size() != kRolls * kSleeves * kFrames) throw std::runtime_error("wrong count");
        benchmark::DoNotOptimize(files);
    }
}

void BM_AddFolder(benchmark::State& st) {
    const fs::path scans = tree() / "scans";
    for (auto _ : st) {
        st.PauseTiming();
        auto loop = std::make_unique<mainloop::ManualLoop>();
        UserDefaults store(tree() / ("defaults-" + std::to_string(st.iterations()) + ".json"));
        AppEnvironment env;
        env.keyring = noKeyring();
        env.alerts = std::make_shared<ScriptedAlerts>();  // "Open All"
        // No model's loading can enter the figure: this factory throws and the next gives null.
        env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
        env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
        auto state = AppState::make(store, std::move(env));
        loop->settle();
        st.ResumeTiming();
        // The count is checked straight after this returns, with no turn of the loop between, so
        // add() itself must have listed every document.
        state->add({scans});
        st.PauseTiming();
        if (state->docs->size() != kRolls * kSleeves * kFrames) throw std::runtime_error("not all opened");
        // The state goes before the loop it was made under.
        state.reset();
        loop.reset();
        st.ResumeTiming();
    }
}

BENCHMARK(BM_ImagesUnder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AddFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    derodedo::testing::scratchRemoveAll(tree());
    return 0;
}
