#pragma once
// A hot folder engine on a hand-turned main loop with real folders, a
// pipeline of the test's own and a stand-in detector that is never used.

#include "detection/DetectionEngine.h"
#include "hotfolder/HotFolderEngine.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

namespace derodedo::testing {

// Every test process gets settings of its own: ctest runs the cases of one
// executable side by side, and the settings file is shared otherwise. The
// detection kept with surviving originals goes to the session store, so the
// data folder is the process's own too. Both go when the process ends
// (constructed before main, so destroyed after the settings and the store).
struct OwnHomeFolders {
    TempDir settings, data;
    OwnHomeFolders() {
        ::setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }
};
inline const OwnHomeFolders ownHomeFolders;

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A JPEG-looking file that the structure test takes as whole.
inline std::string wholeJPEG(std::size_t n = 64) {
    std::string b(n, 'x');
    b[0] = char(0xFF), b[1] = char(0xD8), b[n - 2] = char(0xFF), b[n - 1] = char(0xD9);
    return b;
}

inline std::shared_ptr<DetectionEngine> standInDetector() {
    // No network: the test pipelines do not detect. A real object all the
    // same, since the lanes read its model's place.
    static const auto engine = std::make_shared<DetectionEngine>(nullptr, std::filesystem::path());
    return engine;
}

struct Rig {
    mainloop::ManualLoop loop;
    TempDir dir;
    std::filesystem::path in = dir / "In", out = dir / "Out", store = dir / "store";
    std::shared_ptr<HotFolderEngine> engine;
    std::mutex lock;
    std::vector<std::filesystem::path> processed;  // sources the pipeline saw
    std::atomic<int> running{0}, mostRunning{0};
    std::function<HotFolderEngine::ProcessResult(const HotFolderEngine::Job&, HotFolderEngine::LaneContext&)> body;

    // HF_DEBUG=1 shows the engine's log lines while a test runs.
    std::unique_ptr<debuglog::CaptureSink> echo =
        std::getenv("HF_DEBUG") ? std::make_unique<debuglog::CaptureSink>(
                                      [](const std::string& l) { std::fprintf(stderr, "log: %s\n", l.c_str()); })
                                : nullptr;

    Rig() {
        std::filesystem::create_directories(in);
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(store);
        HotFolderEngine::storeFolderOverride = store;
        clearSettings();
        engine = std::make_shared<HotFolderEngine>(
            [] { return HotFolderEngine::Engines{standInDetector(), nullptr}; });
        engine->laneCountOverride = [] { return 1; };
        engine->estimateOverride = [](const std::filesystem::path&) { return std::int64_t{1000}; };
        engine->pipeline = [this](const HotFolderEngine::Job& job, HotFolderEngine::LaneContext& ctx) {
            {
                std::lock_guard g(lock);
                processed.push_back(job.source);
            }
            const int now = ++running;
            for (int m = mostRunning; now > m && !mostRunning.compare_exchange_weak(m, now);) {
            }
            auto r = body ? body(job, ctx) : deliver(job, ctx);
            --running;
            return r;
        };
        settle();
    }
    ~Rig() {
        engine->stop();
        settle();
        HotFolderEngine::waitForLedgerWrites();
        HotFolderEngine::storeFolderOverride.reset();
    }

    static void clearSettings() {
        auto& d = UserDefaults::standard();
        for (const char* k : {"hotIn", "hotOut", "hotWatched", "hotExportFormat", "hotNameSuffix", "hotOverwrite",
                              "hotRemoveOriginals", "hotResumeOnLaunch", "hotWasWatching", "hotRunningUncleanly",
                              "hotFrameInWork", "hotReviewPercent", "hotDetectThreshold", "hotRawPolarity",
                              "hotRemoveConfirmedFor", "hotRemoveConfirmedAt", "hotShowQC", "hotSaveQCOverlays", "hotSecondLook"})
            d.remove(k);
    }

    // An ordinary delivery: writes the output and archives the source.
    static HotFolderEngine::ProcessResult deliver(const HotFolderEngine::Job& job, HotFolderEngine::LaneContext& ctx) {
        ctx.claimOutput(job.output);
        writeFile(job.output, wholeJPEG());
        HotFolderEngine::ProcessResult r;
        r.outcome = HotFolderEngine::Outcome::repaired;
        r.writtenTo = job.output;
        r.movedTo = HotFolderEngine::archive(job.source, job.input, HotFolderEngine::completedDir);
        return r;
    }

    void settle() { loop.settle(); }

    // Turns the loop (real work arrives from threads) until `done` holds.
    bool until(const std::function<bool()>& done, double seconds = eventDeadline.count()) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            loop.settle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    // Moves virtual time on in steps, letting threads report in between.
    void advance(double seconds, double step = 0.5) {
        for (double t = 0; t < seconds; t += step) {
            loop.advance(step);
            until([] { return false; }, 0.01);
        }
    }

    std::size_t seen() {
        std::lock_guard g(lock);
        return processed.size();
    }

    void watch() {
        engine->inputFolder = in;
        engine->outputFolder = out;
        engine->start();
        settle();
    }
};

}  // namespace derodedo::testing
