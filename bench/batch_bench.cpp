// Repair All and its export beside Repair + Export All, over twelve
// generated 6000 × 4000 16-bit scans with grain and dust, the shipped
// detector and the classical fills.
//
//   batch_bench parallel [frames]  Repair All (DERODEDO_REPAIR_LANES, 6 when
//                                  unset), then Export All of the repairs
//   batch_bench serial   [frames]  Repair + Export All, one frame at a time
//   batch_bench lanes    [frames] [lanes...]
//                                  Repair All at each lane count (1 2 3 4
//                                  when none is given), each on a fresh
//                                  store over the same scans: frames a
//                                  minute against one lane, the highest
//                                  resident size and the machine's load
// Peak memory is the process's own, so the modes run apart. Beside it, a
// sampler gives the highest resident size less the recycled blocks kept at
// that moment (what the frames themselves held) and the most kept at once.
// DERODEDO_BENCH_LOG=1 prints the runs' log lines with their time.

#include "app/state/AppState.h"
#include "app/workflows/repair/BatchRunsFacet.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/DebugLog.h"
#include "platform/LargeMemory.h"
#include "platform/Memory.h"
#include "storage/SessionStore.h"
#include "RollScans.h"
#include "Scratch.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

using rollscans::H;
using rollscans::W;
using rollscans::benchLog;
using rollscans::residentMB;
using rollscans::seconds;

long peakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Resident size and kept recycled blocks, every 20 ms while it lives.
class Sampler {
public:
    Sampler()
        : thread_([this] {
              while (!stop_.load()) {
                  const long kept = static_cast<long>(memory::recycleFigures().keptBytes >> 20);
                  const long rss = residentMB();
                  withoutKept_.store(std::max(withoutKept_.load(), rss - kept));
                  kept_.store(std::max(kept_.load(), kept));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Sampler() {
        stop_.store(true);
        thread_.join();
    }
    // The peaks since the last call.
    std::string take() {
        char line[160];
        std::snprintf(line, sizeof line, "peak without kept blocks %ld MB, most kept %ld MB", withoutKept_.exchange(0),
                      kept_.exchange(0));
        return line;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> withoutKept_{0}, kept_{0};
    std::thread thread_;
};

// The resident size now and the free space the C heap holds inside it.
std::string residentNow() {
    const auto heap = ::mallinfo2();
    char line[160];
    std::snprintf(line, sizeof line, "resident now %ld MB (heap %zu MB, of it free %zu MB)", residentMB(),
                  heap.arena >> 20, heap.fordblks >> 20);
    return line;
}

// A grainy mid-grey 16-bit scan with a few hundred dark specks and a hair.
fs::path writeScan(const fs::path& to, unsigned seed) {
    std::vector<std::uint16_t> px = rollscans::grainyScan(seed, 120);
    const std::size_t n = px.size();
    gfx::PixelFormat f;
    f.bitsPerComponent = 16;
    f.bitsPerPixel = 64;
    f.byteOrder = gfx::ByteOrder::little16;
    auto picture = gfx::Image::copying(W, H, W * 8, f, gfx::ColorSpace::sRGB(),
                                       reinterpret_cast<const std::uint8_t*>(px.data()), n * 2);
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    return to;
}

std::vector<fs::path> writeScans(const fs::path& folder, int frames) {
    std::printf("writing %d scans of %dx%d, 16 bits...\n", frames, W, H);
    std::vector<fs::path> files;
    for (int i = 0; i < frames; ++i) files.push_back(writeScan(folder / ("f" + std::to_string(i) + ".tif"), i));
    return files;
}

// The process's processor time so far, user and system, in seconds.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0;
    in >> one >> five;
    char line[64];
    std::snprintf(line, sizeof line, "load %.1f/%.1f", one, five);
    return line;
}

struct Session {
    fs::path dir;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<mainloop::ManualLoop> loop;
    std::shared_ptr<AppState> state;
    std::vector<fs::path> files;

    // Writes `frames` scans, or opens the ones given.
    explicit Session(int frames, const std::vector<fs::path>& scans = {}) {
        dir = derodedo::testing::makeScratchFolder("derodedo-batch-bench-");
        fs::create_directories(dir / "data" / "Derodedo");
        fs::create_directories(dir / "Out");
        fs::create_directories(dir / "scans");
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        files = scans;
        if (files.empty()) files = writeScans(dir / "scans", frames);
        store = std::make_unique<UserDefaults>(dir / "defaults.json");
        store->set("secondWaveAtDetect", false);
        loop = std::make_unique<mainloop::ManualLoop>();
        state = AppState::make(*store);
        loop->settle();
        state->add(files);
        pump([&] { return state->docs->size() == files.size() && !state->loadingImage.get(); });
        state->exportFixedFolder = dir / "Out";
        state->exportDestination = ExportDestination::folder;
    }
    ~Session() {
        // What is written behind lands first: a file landing in the folder
        // while it is removed fails the removal.
        pump([&] { return state->writesInFlight() == 0; }, 60);
        WriteBackFacet::markWrites().drain();
        SessionStore::saveQueue().drain();
        state.reset();
        loop->settle();
        store.reset();
        try {
            derodedo::testing::scratchRemoveAll(dir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the bench's folder could not be removed: %s\n", e.what());
            std::abort();
        }
    }
    template <class F>
    bool pump(F done, double limit = 1e9) {
        const double until = seconds() + limit;
        while (true) {
            loop->settle();
            if (done()) return true;
            if (seconds() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Runs `start` and waits for the batch it begins to end.
    double run(const std::function<void()>& start) {
        const double t0 = seconds();
        start();
        if (!pump([&] { return state->batchRunning.get(); }, 300)) {
            std::printf("the batch never started: %s\n", state->statusMessage->c_str());
            std::exit(1);
        }
        pump([&] { return !state->batchRunning.get(); });
        return seconds() - t0;
    }
};

void printMachine(int frames) {
    std::printf("%d frames, machine lanes %lld, memory %lld GB\n", frames,
                static_cast<long long>(HotFolderEngine::laneCount()),
                static_cast<long long>(Memory::physical() >> 30));
}

int parallelBench(int frames) {
    if (!std::getenv("DERODEDO_REPAIR_LANES")) ::setenv("DERODEDO_REPAIR_LANES", "6", 1);
    Session s(frames);
    printMachine(frames);
    const long before = peakMB();
    auto log = benchLog();
    Sampler sampler;
    const double repair = s.run([&] { s.state->repairAllFilmstrip(false); });
    std::printf("Repair All at DERODEDO_REPAIR_LANES=%s: %.1f s (%s), peak %ld MB, at most %lld frame(s) in flight\n",
                std::getenv("DERODEDO_REPAIR_LANES"), repair, s.state->statusMessage->c_str(), peakMB(),
                static_cast<long long>(s.state->repairAllPeakInFlight));
    std::printf("  %s; %s\n", sampler.take().c_str(), residentNow().c_str());
    // Export All shows its sheet first; the time runs from the confirmation.
    s.state->exportAllRepaired();
    if (!s.pump([&] { return s.state->showExportSheet.get(); }, 300)) {
        std::printf("no export sheet: %s\n", s.state->statusMessage->c_str());
        return 1;
    }
    const double exported = s.run([&] { s.state->confirmExport(); });
    std::printf("Export All: %.1f s (%s)\n  %s; %s\n", exported, s.state->statusMessage->c_str(), sampler.take().c_str(),
                residentNow().c_str());
    std::printf("parallel total: %.1f s, peak %ld MB (before %ld MB), %llu blocks recycled\n", repair + exported, peakMB(),
                before, static_cast<unsigned long long>(memory::recycleFigures().reused));
    return 0;
}

int serialBench(int frames) {
    Session s(frames);
    printMachine(frames);
    const long before = peakMB();
    auto log = benchLog();
    Sampler sampler;
    const double t = s.run([&] { s.state->batchFilmstrip(); });
    std::printf("Repair + Export All: %.1f s (%s), peak %ld MB (before %ld MB), %llu blocks recycled\n  %s\n", t,
                s.state->statusMessage->c_str(), peakMB(), before,
                static_cast<unsigned long long>(memory::recycleFigures().reused), (sampler.take() + "; " + residentNow()).c_str());
    return 0;
}

int lanesBench(int frames, std::vector<int> counts) {
    if (counts.empty()) counts = {1, 2, 3, 4};
    const fs::path scans = derodedo::testing::makeScratchFolder("derodedo-batch-scans-");
    const auto files = writeScans(scans, frames);
    printMachine(frames);
    std::printf("resident before %ld MB\n", residentMB());
    Sampler sampler;
    double first = 0;
    for (int lanes : counts) {
        // A store of its own each time: every run must detect again, not
        // find the last run's detections stored.
        Session s(frames, files);
        ::setenv("DERODEDO_REPAIR_LANES", std::to_string(lanes).c_str(), 1);
        const std::string loadBefore = loadAverage();
        const long base = residentMB();
        sampler.take();
        const double cpu0 = cpuSeconds();
        const double t = s.run([&] { s.state->repairAllFilmstrip(false); });
        const double cpu = cpuSeconds() - cpu0;
        if (first == 0) first = t;
        // On a shared machine the wall time follows the others' load; the
        // processor time a frame took, and the cores the run got, do less.
        std::printf("Repair All at %d lane(s): %.1f s, %.2f frames/min, %.2fx the %d-lane run (%s); at most %lld in "
                    "flight; %.1f CPU-s a frame, %.1f cores busy; from %ld MB, %s; %s to %s\n",
                    lanes, t, frames * 60.0 / t, first / t, counts.front(), s.state->statusMessage->c_str(),
                    static_cast<long long>(s.state->repairAllPeakInFlight), cpu / frames, cpu / t, base,
                    sampler.take().c_str(), loadBefore.c_str(), loadAverage().c_str());
    }
    derodedo::testing::scratchRemoveAll(scans);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "parallel";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 12;
    if (frames < 1) return 2;
    if (mode == "parallel") return parallelBench(frames);
    if (mode == "serial") return serialBench(frames);
    if (mode == "lanes") {
        std::vector<int> counts;
        for (int i = 3; i < argc; ++i)
            if (std::atoi(argv[i]) > 0) counts.push_back(std::atoi(argv[i]));
        return lanesBench(frames, counts);
    }
    std::fprintf(stderr, "usage: %s parallel|serial|lanes [frames] [lanes...]\n", argv[0]);
    return 2;
}
