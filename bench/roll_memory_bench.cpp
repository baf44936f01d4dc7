// The window's memory over a long roll of full-size scans: the resident size
// at launch, after Detect All and after Repair All (and the highest during
// each), with the state run as the window runs it (the first image shown,
// the rest in the filmstrip), and what the open images hold at each point.
//
//   roll_memory_bench [frames] [--deep] [--model FILE]
//
// Generated 6000 × 4000 scans with grain and dust, written into a scratch
// folder the bench makes (8-bit JPEG; --deep: 16-bit TIFF, 192 MB a file on
// disk). It detects with the small speck detector of the tests unless
// --model names another (the shipped one is resources/models/DustDetector.pt)
// and repairs with the classical fills. Lanes follow the machine's rule
// unless DERODEDO_DETECT_LANES / DERODEDO_REPAIR_LANES say otherwise.
// DERODEDO_BENCH_LOG=1 prints the runs' log lines.

#include "app/state/AppState.h"
#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/Memory.h"
#include "platform/graphics/ImageFile.h"
#include "RollScans.h"
#include "Scratch.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The highest resident size since the last take, sampled every 20 ms.
class Sampler {
public:
    // The thread starts inside the constructor and uses stop_ and peak_ at once. Members are
    // initialised in the order they are declared, so thread_ has to stay the last one.
    Sampler()
        : thread_([this] {
              while (!stop_.load()) {
                  peak_.store(std::max(peak_.load(), residentMB()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    // The flag ends the loop after at most about one more sleep. The join is required: destroying
    // a std::thread that is still joinable terminates the program.
    ~Sampler() {
        stop_.store(true);
        thread_.join();
    }
    // Hands out the peak and restarts it from the current size rather than from zero, so the next
    // phase begins at what is already resident.
    long take() { return peak_.exchange(residentMB()); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// A grainy mid-grey scan with a few hundred dark specks and a hair.
void writeScan(const fs::path& to, unsigned seed, bool deep) {
    // The base tone runs from 110 to 139 with the seed, so neighbouring frames differ: seed 7
    // gives 117, seed 30 gives 110 again.
    const std::vector<std::uint16_t> px = rollscans::grainyScan(seed, 110 + static_cast<int>(seed % 30));
    const std::size_t n = px.size();
    gfx::EncodeSettings settings;
    gfx::ImageRef picture;
    if (deep) {
        // Four 16-bit samples make 8 bytes a pixel, hence the row length W * 8. n counts samples,
        // not bytes, so the buffer length passed below is n * 2.
        gfx::PixelFormat f{16, 64, gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::little16};
        picture = gfx::Image::copying(W, H, W * 8, f, gfx::ColorSpace::sRGB(),
                                      reinterpret_cast<const std::uint8_t*>(px.data()), n * 2);
        settings.type = gfx::FileType::tiff;
        // In TIFF, compression 1 means none, which is why each deep file takes its full 192 MB.
        settings.tiffCompression = 1;
    } else {
        std::vector<std::uint8_t> bytes(n);
        // Keeps the high byte of each sample: 30000 becomes 117 and 65535 becomes 255.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(px[i] >> 8);
        picture = gfx::Image::copying(W, H, W * 4, gfx::PixelFormat{8, 32, gfx::AlphaInfo::noneSkipLast,
                                                                    gfx::ByteOrder::defaultOrder},
                                      gfx::ColorSpace::sRGB(), bytes.data(), n);
        settings.type = gfx::FileType::jpeg;
        settings.jpegQuality = 0.9;
    }
    if (!picture || !gfx::encodeImageFile(*picture, to, settings)) {
        std::fprintf(stderr, "could not write %s\n", to.c_str());
        std::exit(1);
    }
}

// What the open images hold, by kind.
std::string heldByImages(AppState& s) {
    // Most of these totals are bytes, shown in units of 2^20. mapsHeld, sets and undo are plain
    // counts and are printed unshifted.
    std::int64_t scans = 0, maps = 0, mapsHeld = 0, display = 0, masks = 0, thumbs = 0, marks = 0, sets = 0,
                 undo = 0;
    for (const auto& d : s.docs.get()) {
        scans += d->pixelBytes();
        thumbs += d->thumbnailBytes();
        // Checked first, so probMap() is called only for documents that report their map in
        // memory. A map takes 4 bytes an element, so one of 6000 × 4000 prints as 91 MB.
        if (d->probInMemory()) {
            ++mapsHeld;
            if (auto m = d->probMap()) maps += static_cast<std::int64_t>(m->size()) * 4;
        }
        if (d->displayProb) display += static_cast<std::int64_t>(d->displayProb->size()) * 4;
        if (d->displayUser) display += static_cast<std::int64_t>(d->displayUser->size());
        if (d->userMask) masks += static_cast<std::int64_t>(d->userMask->size());
        if (d->examined) masks += static_cast<std::int64_t>(d->examined->size());
        for (const auto& v : d->vetoed.get()) marks += static_cast<std::int64_t>(v.px.size() * 9);
        sets += static_cast<std::int64_t>(d->quietPx.size() + d->bridgedPixels.size() + d->absorbedPixels.size() +
                                          d->leveledPx.size() + d->orphanPx.size());
        undo += static_cast<std::int64_t>(d->undoStack.size() + d->redoStack.size());
    }
    // The allocator's own view, to set beside the totals above: memory that was freed but is still
    // kept in the C heap can count as resident although no image holds it. Large blocks are
    // usually mapped separately and show up in hblkhd instead.
    const auto heap = ::mallinfo2();
    char line[512];
    std::snprintf(line, sizeof line,
                  "  held: scans %lld MB, maps %lld MB (%lld in memory), display maps %lld MB, hand masks %lld MB, "
                  "thumbnails %lld MB, skipped marks %lld MB, %lld pixels in sets, %lld undo steps\n"
                  "  C heap %zu MB, of it free %zu MB; mapped blocks %zu MB",
                  static_cast<long long>(scans >> 20), static_cast<long long>(maps >> 20),
                  static_cast<long long>(mapsHeld), static_cast<long long>(display >> 20),
                  static_cast<long long>(masks >> 20), static_cast<long long>(thumbs >> 20),
                  static_cast<long long>(marks >> 20), static_cast<long long>(sets), static_cast<long long>(undo),
                  heap.arena >> 20, heap.fordblks >> 20, heap.hblkhd >> 20);
    return line;
}

// Owns the scratch folder, the settings, the manual main loop and the application state. After
// construction the scans are on disk, all of them are open and the first is decoded, which is the
// point the bench calls launch.
struct Roll {
    fs::path dir;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<mainloop::ManualLoop> loop;
    std::shared_ptr<AppState> state;
    std::vector<fs::path> files;
    double clock = seconds();

    Roll(int frames, bool deep, const fs::path& model) {
        dir = derodedo::testing::makeScratchFolder("derodedo-roll-bench-");
        // Set before the settings and the state are created, so that they find the scratch
        // folders, and before the writer threads start, because setenv is not safe while other
        // threads read the environment.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(v, (dir / v).c_str(), 1);
        fs::create_directories(dir / "XDG_DATA_HOME" / "Derodedo");
        fs::create_directories(dir / "scans");
        std::printf("writing %d scans of %d x %d, %s...\n", frames, W, H, deep ? "16-bit TIFF" : "8-bit JPEG");
        // The list is complete before any writer starts, so the threads only read it. Numbering
        // from 1000 keeps the names equally long and in order.
        for (int i = 0; i < frames; ++i)
            files.push_back(dir / "scans" / ("f" + std::to_string(1000 + i) + (deep ? ".tif" : ".jpg")));
        std::atomic<int> next{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&] {
                // The shared counter gives each index to one thread, and a thread stops at its
                // first index past the end. The seed follows the index, not the thread, so a frame
                // gets the same picture whichever thread writes it.
                for (int i; (i = next++) < frames;) writeScan(files[i], 7u + i, deep);
            });
        for (auto& t : writers) t.join();

        store = std::make_unique<UserDefaults>(dir / "defaults.json");
        store->set("secondWaveAtDetect", false);
        loop = std::make_unique<mainloop::ManualLoop>();
        AppEnvironment env;
        // The model path is captured by value because the function is moved into the state and can
        // be called after this constructor's reference parameter is gone.
        env.makeDetector = [model] { return std::make_shared<DetectionEngine>(model); };
        env.loadLama = [] { return std::shared_ptr<LamaEngine>(); };  // the classical fills
        state = AppState::make(*store, std::move(env));
        turn();
        state->add(files);
        // Selecting needs a first document, so this waits until every file is listed. The default
        // limit of 1e9 seconds, some 31 years, amounts to no limit.
        pump([&] { return state->docs->size() == files.size(); });
        state->select(state->docs->front()->id);
        pump([&] { return state->docs->front()->scan && !state->loadingImage.get(); });
    }
    ~Roll() {
        // The state goes first, while the loop and the settings still exist. The loop is then
        // turned once more, and only after that is the folder deleted.
        state.reset();
        turn();
        derodedo::testing::scratchRemoveAll(dir);
    }
    // The main loop, turned at the pace of the clock.
    void turn() {
        loop->settle();
        const double now = seconds();
        // The loop's time moves by the seconds since the last turn, so a 2 ms sleep in pump()
        // advances timers by about 2 ms. The first turn also takes in the time spent writing the
        // scans.
        loop->advance(now - clock);
        clock = now;
        loop->settle();
    }
    template <class F>
    bool pump(F done, double limit = 1e9) {
        // Returns true once done() holds and false when the limit passes. The condition is tested
        // after each turn and before the deadline, so one met in the last turn still counts.
        const double until = seconds() + limit;
        while (true) {
            turn();
            if (done()) return true;
            if (seconds() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // What is written behind a run (maps, patches, the manifest) lands.
    void settleWrites() { pump([] { return false; }, 3); }
};

// Growth is measured from the launch size, not from the previous phase: 500 MB at launch and 2300
// MB now over 36 frames prints +1800 MB and 50.0 MB an image. The frame count is never zero, since
// main accepts only positive numbers.
void report(const char* what, double took, long peak, Roll& r, long launch) {
    const long now = residentMB();
    const auto frames = static_cast<long>(r.files.size());
    std::printf("%s: %.1f s (%s)\n  resident %ld MB (%+ld MB since launch, %.1f MB an image), highest during %ld MB\n%s\n",
                what, took, r.state->statusMessage->c_str(), now, now - launch,
                static_cast<double>(now - launch) / static_cast<double>(frames), peak, heldByImages(*r.state).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each progress line appear at once even when the output goes to a file
    // or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int frames = 36;
    bool deep = false;
    fs::path model = fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt";
    // Any other word must start with a positive number to be taken as the frame count. "0", "abc"
    // or a final --model with no file after it all end in the usage message and exit code 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--deep") == 0)
            deep = true;
        else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc)
            model = argv[++i];
        else if (std::atoi(argv[i]) > 0)
            frames = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [frames] [--deep] [--model FILE]\n", argv[0]);
            return 2;
        }
    }
    Roll r(frames, deep, model);
    std::printf("%d frames, %s, machine lanes %lld (%lld performance cores), memory %lld GB, load %s\n", frames,
                model.filename().c_str(), static_cast<long long>(HotFolderEngine::laneCount()),
                static_cast<long long>(HotFolderEngine::performanceCores()),
                static_cast<long long>(Memory::physical() >> 30),
                [] {
                    // If the file cannot be read, the string stays empty and the load prints
                    // blank. The returned temporary lives until the printf call is over, so its
                    // c_str() stays valid.
                    std::ifstream in("/proc/loadavg");
                    std::string a;
                    std::getline(in, a);
                    return a;
                }()
                    .c_str());
    auto log = benchLog();
    // Started after the roll is built, so writing the scans does not count in the peak. Being
    // declared after r, it is also destroyed before it, and sampling ends before the roll is torn
    // down.
    Sampler sampler;
    const long launch = residentMB();
    std::printf("launch, first image shown: resident %ld MB\n%s\n", launch, heldByImages(*r.state).c_str());
    // The result is dropped on purpose: the call only restarts the peak for Detect All.
    sampler.take();

    double t0 = seconds();
    r.state->detectAll();
    // Waits for the start before waiting for the end. detectTotal is 0 both before and after a
    // run, so the second wait alone could succeed before anything had begun.
    if (!r.pump([&] { return r.state->detectTotal.get() > 0; }, 60)) {
        std::printf("Detect All never started: %s\n", r.state->statusMessage->c_str());
        return 1;
    }
    r.pump([&] { return r.state->detectTotal.get() == 0 && !r.state->detecting.get(); });
    // Taken before settleWrites(), which always spends 3 seconds, so the time leaves those out.
    // The peak is taken afterwards and does include the late writes.
    double took = seconds() - t0;
    r.settleWrites();
    report("Detect All", took, sampler.take(), r, launch);

    t0 = seconds();
    r.state->repairAllFilmstrip(false);
    // The same two waits as for detection, here on batchRunning, with up to 300 seconds allowed
    // for the start. Returning instead of exiting lets the destructors stop the sampler and delete
    // the scans.
    if (!r.pump([&] { return r.state->batchRunning.get(); }, 300)) {
        std::printf("Repair All never started: %s\n", r.state->statusMessage->c_str());
        return 1;
    }
    r.pump([&] { return !r.state->batchRunning.get(); });
    took = seconds() - t0;
    r.settleWrites();
    // The growth shown here still includes what Detect All left behind, because launch is the same
    // baseline.
    report("Repair All", took, sampler.take(), r, launch);
    return 0;
}
