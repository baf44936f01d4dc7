#pragma once
// A state over a store of its own (the data folder points into the test's
// folder), real scans written by the test, alerts answered from a script,
// and a loop turned by hand that also waits for work finishing on other
// threads.

#include "StateFixture.h"

#include "LogCapture.h"
#include "contribute/CorrectionStore.h"
#include "imaging/ScanImage.h"
#include "platform/Dispatch.h"
#include "platform/graphics/ColorSpace.h"
#include "storage/EditsIndex.h"
#include "storage/SessionStore.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace derodedo::testing {

// The scripted answer that clicks the alert's button number `button`.
inline AlertAnswer answer(int button) {
    AlertAnswer a;
    a.button = button;
    return a;
}

class SessionTest : public StateTest {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        // The state folder too: what a run leaves there for the next launch
        // (LastRun) belongs to this test's runs alone.
        ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        std::filesystem::create_directories(dir.path() / "data" / "Derodedo");
        store_ = dir.path() / "data" / "Derodedo";
        SessionStore::resetProcessState();
        ui.currentModifiers = [this] { return held; };
        ui.beep = [this] { ++beeps; };
        ui.setClipboardText = [this](const std::string& t) { clipboard = t; };
        ui.terminate = [this] { ++terminated; };
    }
    void TearDown() override {
        drain();
        s.reset();
    }

    std::shared_ptr<AppState> launch() {
        waitForLoads();
        AppEnvironment env = environment();
        env.alerts = alerts;
        s = AppState::make(*store, std::move(env));
        loop.settle();
        return s;
    }

    // Turns the loop until `done` holds, letting other threads finish their
    // work; fails after `seconds` of real time.
    template <class F>
    bool pump(F done, double seconds = eventDeadline.count()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            loop.settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Until the quit has ended. A quit waits for writes still landing on the
    // loop's own clock, which moves only when the test moves it: on a busy
    // machine a write can still be in flight when the quit is asked.
    bool terminates(double seconds = eventDeadline.count()) {
        return pump(
            [&] {
                loop.advance(0.05);
                return terminated > 0;
            },
            seconds);
    }
    // Until nothing is left running: writes, loads and overlays.
    // A load still running holds the state past the test, and reports to
    // it on its worker thread once no loop is left: wait for it too.
    void waitForLoads() {
        if (!s) return;
        bool loadsEnded = false;
        s->whenLoadEnds([&] { loadsEnded = true; });
        EXPECT_TRUE(pump([&] { return loadsEnded; }));
    }
    // setenv may move the environment while a worker reads it (the state's
    // warm-ups and engines call getenv on the pool): change a knob only once
    // the pool has nothing left to run.
    void setKnob(const char* name, const char* value) {
        EXPECT_TRUE(pump([] { return dispatch::busyJobs() == 0; }));
        ::setenv(name, value, 1);
    }
    void clearKnob(const char* name) {
        EXPECT_TRUE(pump([] { return dispatch::busyJobs() == 0; }));
        ::unsetenv(name);
    }
    void drain() {
        waitForLoads();
        for (int i = 0; i < 3; ++i) {
            WriteBackFacet::markWrites().drain();
            SessionStore::saveQueue().drain();
            pump([&] { return !s || s->writesInFlight() == 0; });
            for (int k = 0; k < 20; ++k) {
                loop.settle();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // A scan of `w` × `h` mid-gray pixels with a dark speck at each point,
    // written as TIFF or JPEG by the extension of `name`.
    std::filesystem::path writeScan(const std::string& name, int w = 64, int h = 48,
                                    std::vector<std::pair<int, int>> specks = {{20, 20}}, std::uint8_t gray = 128,
                                    const std::filesystem::path& folder = {}) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, gray);
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        for (auto [x, y] : specks)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int X = x + dx, Y = y + dy;
                    if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                    std::size_t i = (static_cast<std::size_t>(Y) * w + X) * 4;
                    px[i] = px[i + 1] = px[i + 2] = 20;
                }
        auto picture = gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                                           static_cast<std::size_t>(w) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                           px.data(), px.size());
        const std::filesystem::path to = (folder.empty() ? dir.path() / "scans" : folder) / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }

    // 16-bit RGBA pixels (alpha made opaque) written as the scan `name`.
    std::filesystem::path writeScan16(const std::string& name, std::vector<std::uint16_t> px, int w, int h) {
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 65535;
        gfx::PixelFormat f;
        f.bitsPerComponent = 16;
        f.bitsPerPixel = 64;
        f.byteOrder = gfx::ByteOrder::little16;
        auto picture = gfx::Image::copying(w, h, static_cast<std::size_t>(w) * 8, f, gfx::ColorSpace::sRGB(),
                                           reinterpret_cast<const std::uint8_t*>(px.data()), px.size() * 2);
        const auto to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }

    // Sets a file's modification time, in whole and fractional seconds.
    static void setTime(const std::filesystem::path& p, std::int64_t seconds, long nanoseconds = 0) {
        timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_OMIT;
        ts[1].tv_sec = static_cast<time_t>(seconds);
        ts[1].tv_nsec = nanoseconds;
        ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
    // Moves a file's modification time by `seconds` (kept exact in
    // nanoseconds).
    static void touchBy(const std::filesystem::path& p, double seconds) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec +
                             std::llround(seconds * 1e9);
        setTime(p, ns / 1000000000LL, static_cast<long>(ns % 1000000000LL));
    }

    // A training sample of the file saved in the corrections folder, waiting
    // to be sent: one added speck on a small gray frame.
    static void pendCorrection(const std::filesystem::path& url) {
        const int w = 32, h = 32;
        std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 128), user(std::size_t(w) * h, 0);
        user[5] = 1;
        CorrectionStore::Sample sample;
        sample.sourceURL = url;
        sample.rgba = &rgba, sample.userMask = &user;
        sample.width = w, sample.height = h;
        ASSERT_EQ(CorrectionStore::save(sample).kind, CorrectionStore::Saved::saved);
        ASSERT_TRUE(CorrectionStore::isPending(url));
    }

    DocRef docNamed(const std::string& name) const {
        for (const auto& d : s->docs.get())
            if (d->name() == name) return d;
        return nullptr;
    }
    // The open images' names, in the filmstrip's order.
    std::vector<std::string> openNames() const {
        std::vector<std::string> out;
        for (const auto& d : s->docs.get()) out.push_back(d->name());
        return out;
    }

    // Opens the files and selects the first; waits for its load.
    void openAndSelect(const std::vector<std::filesystem::path>& files) {
        s->add(files);
        s->select(s->docs->front()->id);
        ASSERT_TRUE(pump([&] { return s->current() && s->current()->scan && !s->loadingImage.get(); }));
    }

    void selectAndWait(const DocRef& doc) {
        s->select(doc->id);
        ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    }

    std::filesystem::path store_;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<AppState> s;
    KeyModifiers held;
    int beeps = 0;
    int terminated = 0;
    std::string clipboard;
    LogCapture log;
};

}  // namespace derodedo::testing
