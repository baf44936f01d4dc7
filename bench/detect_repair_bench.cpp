// Detect All over twelve generated 24 MP scans with the shipped detector,
// beside one scan detected alone; and one Repair of a 24 MP 16-bit scan
// through the state beside the bare repair stages.
//
//   detect_repair_bench detect   [frames]   Detect All vs one frame alone
//   detect_repair_bench repair              Repair through applyInpaint
//   detect_repair_bench bare                the repair stages alone
// Peak memory is the process's own, so the two repair modes run apart.

#include "app/state/AppState.h"
#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"
#include "platform/Memory.h"
#include "Scratch.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

// Each scan is 24,000,000 pixels, so its four-channel buffer takes 96 MB at 8 bits a channel and
// 192 MB at 16.
constexpr int W = 6000, H = 4000;

// Reads a steady clock, so only differences between two calls mean anything, and a change of the
// system time can't distort them.
double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark for the whole process: it never
// falls, so buffers freed long ago still count in it.
long peakMB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// A grainy mid-grey scan with a few hundred dark specks, 8 or 16 bits.
fs::path writeScan(const fs::path& to, unsigned seed, bool deep) {
    // A fixed seed repeats the same grain and specks from run to run, which keeps timings
    // comparable.
    std::mt19937 rng(seed);
    const std::size_t n = static_cast<std::size_t>(W) * H * 4;
    std::vector<std::uint16_t> px(n);
    for (std::size_t i = 0; i < n; i += 4) {
        // Multiplying by 257 spreads an 8-bit level over 16 bits: 120 becomes 30840, and its high
        // byte is 120 again. The grain covers levels 120 to 135.
        const std::uint16_t v = static_cast<std::uint16_t>((120 + (rng() & 15)) * 257);
        px[i] = px[i + 1] = px[i + 2] = v;
        px[i + 3] = 65535;
    }
    for (int k = 0; k < 300; ++k) {
        // Centres fall in 10 to 5989 across and 10 to 3989 down, so the two-pixel reach of a speck
        // never leaves the picture and the index needs no bounds check.
        const int cx = 10 + static_cast<int>(rng() % (W - 20)), cy = 10 + static_cast<int>(rng() % (H - 20));
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * W + x) * 4 + c] = 30 * 257;
    }
    gfx::ImageRef picture;
    if (deep) {
        // Four components of 16 bits make 64 bits a pixel, hence rows of W * 8 = 48000 bytes and n
        // * 2 bytes in all.
        gfx::PixelFormat f;
        f.bitsPerComponent = 16;
        f.bitsPerPixel = 64;
        f.byteOrder = gfx::ByteOrder::little16;
        picture = gfx::Image::copying(W, H, W * 8, f, gfx::ColorSpace::sRGB(),
                                      reinterpret_cast<const std::uint8_t*>(px.data()), n * 2);
    } else {
        std::vector<std::uint8_t> b(n);
        // Keeping the high byte undoes the factor of 257 exactly, so both depths hold the same
        // picture for one seed.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(px[i] >> 8);
        picture = gfx::Image::copying(W, H, W * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), b.data(), n);
    }
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    return to;
}

struct Session {
    fs::path dir;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<mainloop::ManualLoop> loop;
    std::shared_ptr<AppState> state;

    Session() {
        // The folder comes first because the XDG variables and the defaults file all point into
        // it, which keeps a run away from the user's own settings. The variables are set for the
        // whole process and stay set after the session ends.
        dir = derodedo::testing::makeScratchFolder("derodedo-bench-");
        fs::create_directories(dir / "data" / "Derodedo");
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        store = std::make_unique<UserDefaults>(dir / "defaults.json");
        // Both settings are stored before the state is made from this store, so it starts with
        // them in place.
        store->set("hushDetectOverHandWork", true);
        store->set("secondWaveAtDetect", false);
        loop = std::make_unique<mainloop::ManualLoop>();
        state = AppState::make(*store);
        loop->settle();
    }
    ~Session() {
        // Members outlive the destructor's body, so the session's hold on the state is dropped by
        // hand before its folder is deleted.
        state.reset();
        derodedo::testing::scratchRemoveAll(dir);
    }
    template <class F>
    void pump(F done) {
        // Queued work runs before the condition is tested, on the calling thread. There is no time
        // limit: the condition must come true in the end. The short sleep leaves the processor to
        // worker threads, at the cost of noticing completion slightly late.
        while (true) {
            loop->settle();
            if (done()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

int detectBench(int frames) {
    Session s;
    std::vector<fs::path> files;
    for (int i = 0; i < frames; ++i) files.push_back(writeScan(s.dir / ("f" + std::to_string(i) + ".tif"), i, false));
    auto& st = *s.state;
    st.add(files);
    st.select(st.docs->front()->id);
    s.pump([&] { return st.current() && st.current()->scan && !st.loadingImage.get(); });

    // One frame alone, its detector already loaded (as in a run).
    auto first = st.current();
    bool done = false;
    // This first run is not timed; it absorbs one-time costs such as loading the detector, and the
    // second run gives the single-frame time.
    st.detectAndWait(first, dispatch::Priority::userInitiated, false, [&] { done = true; });
    s.pump([&] { return done; });
    const double t0 = seconds();
    done = false;
    st.detectAndWait(first, dispatch::Priority::userInitiated, false, [&] { done = true; });
    s.pump([&] { return done; });
    const double single = seconds() - t0;
    // Clears what the two lone runs left on the first frame, so no document enters Detect All
    // flagged as detected.
    for (const auto& d : st.docs.get()) d->hasDetection = false;

    // The lane count and the budget below are worked out here for the report only; neither is
    // passed to detectAll().
    const std::int64_t lanes = DetectionFacet::detectLanes(frames, std::getenv("DERODEDO_DETECT_LANES"),
                                                           HotFolderEngine::laneCount());
    std::int64_t resident = 0;
    for (const auto& d : st.docs.get()) resident += d->pixelBytes();
    // Takes 45% of physical memory less the pixels already held, but at least 2 GiB. With 4 GiB
    // fitted, 45% is 1.8 GiB, so the floor applies.
    const std::int64_t budget = std::max<std::int64_t>(Memory::physical() * 45 / 100 - resident, 2147483648LL);
    std::vector<double> finished;
    const double t1 = seconds();
    std::int64_t seen = 0;
    st.detectAll();
    s.pump([&] {
        if (st.detectDone.get() > seen) {
            seen = st.detectDone.get();
            finished.push_back(seconds() - t1);
        }
        // Waits for the running flag to drop and the total to return to zero, so the measured time
        // includes the wind-down after the last frame.
        return !st.detecting.get() && st.detectTotal.get() == 0;
    });
    const double run = seconds() - t1;
    std::printf("lanes %lld (machine %lld), budget %lld GB, %d frames of %dx%d\n", static_cast<long long>(lanes),
                static_cast<long long>(HotFolderEngine::laneCount()), static_cast<long long>(budget >> 30), frames, W,
                H);
    std::printf("one frame alone: %.2f s\n", single);
    for (std::size_t i = 0; i < finished.size(); ++i) std::printf("  frame %zu done at %.2f s\n", i + 1, finished[i]);
    // With 4 s for one frame, twelve in a row would take 48 s; a run of 12 s prints 0.250.
    std::printf("Detect All: %.2f s = %.3f x %d single-frame times (goal <= 0.35)\n", run, run / (single * frames),
                frames);
    return 0;
}

int repairBench(bool bare) {
    Session s;
    const auto file = writeScan(s.dir / "deep.tif", 7, true);
    auto& st = *s.state;
    st.add({file});
    st.select(st.docs->front()->id);
    s.pump([&] { return st.current() && st.current()->scan && !st.loadingImage.get(); });
    auto doc = st.current();
    bool done = false;
    st.detectAndWait(doc, dispatch::Priority::userInitiated, false, [&] { done = true; });
    s.pump([&] { return done; });
    // Taken after loading and detection, whose peak is already included. If the later figure
    // equals this one, the repair stayed below that earlier peak.
    const long before = peakMB();
    const double t0 = seconds();
    if (bare) {
        // Hands the stages the document's own pixels, map and threshold and calls them directly,
        // without applyInpaint() or the main loop.
        RepairFacet::RepairInput in;
        in.width = W;
        in.height = H;
        in.rgba = doc->scan->rgba;
        in.rgba16 = doc->scan->rgba16;
        in.space = doc->scan->colorSpace;
        in.map = doc->probMap();
        in.threshold = static_cast<float>(doc->threshold);
        in.secondPassEngine = st.engine;
        auto out = RepairFacet::runStages(in, {});
        std::printf("bare stages: %.2f s, peak %ld MB (before %ld MB)%s\n", seconds() - t0, peakMB(), before,
                    out && out->repaired ? "" : " NO PICTURE");
    } else {
        // The repair is over when the inpainting flag drops, which alone doesn't tell success, so
        // hasRepair is checked for the report.
        st.applyInpaint();
        s.pump([&] { return !st.inpainting.get(); });
        std::printf("applyInpaint: %.2f s, peak %ld MB (before %ld MB)%s\n", seconds() - t0, peakMB(), before,
                    doc->hasRepair.get() ? "" : " NO REPAIR");
    }
    // A yardstick for the peaks above: dividing their growth by this size shows roughly how many
    // scan copies the repair added.
    std::printf("one scan copy: %lld MB\n", static_cast<long long>(doc->pixelBytes() >> 20));
    return 0;
}

}  // namespace

// Without arguments this runs Detect All over 12 frames; an unknown mode prints the usage and
// exits with 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "detect";
    if (mode == "detect") return detectBench(argc > 2 ? std::atoi(argv[2]) : 12);
    if (mode == "repair") return repairBench(false);
    if (mode == "bare") return repairBench(true);
    std::fprintf(stderr, "usage: %s detect [frames] | repair | bare\n", argv[0]);
    return 2;
}
