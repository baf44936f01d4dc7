#pragma once
// A state object built on a settings file of its own, a hand-turned main
// loop, a network monitor the test reports through, no keyring and no
// models.

#include "app/state/AppState.h"
#include "imaging/ScanImage.h"
#include "platform/Dispatch.h"
#include "platform/MainLoop.h"
#include "platform/PathMonitor.h"
#include "platform/keyring/Keyring.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace derodedo::testing {

class ScriptedPathMonitor final : public PathMonitor {
public:
    void start(Handler handler) override { handler_ = std::move(handler); }
    void report(bool satisfied) {
        if (handler_) handler_(satisfied);
    }

private:
    Handler handler_;
};

class StateTest : public ::testing::Test {
protected:
    // Work a test left on the pool may still hold the store, the folder or
    // the loop below; they go only once it has finished.
    ~StateTest() override {
        const auto until = std::chrono::steady_clock::now() + eventDeadline;
        while (dispatch::busyJobs() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    TempDir dir;
    std::filesystem::path settingsFile = dir / "defaults.json";
    std::unique_ptr<UserDefaults> store = std::make_unique<UserDefaults>(settingsFile);
    mainloop::ManualLoop loop;
    std::shared_ptr<ScriptedPathMonitor> net = std::make_shared<ScriptedPathMonitor>();
    UIHooks ui;
    int lamaLoads = 0;

    AppEnvironment environment() {
        AppEnvironment env;
        env.ui = ui;
        env.netMonitor = net;
        env.keyring = noKeyring();
        env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
        env.loadLama = [this]() -> std::shared_ptr<LamaEngine> {
            ++lamaLoads;
            return nullptr;
        };
        return env;
    }

    std::shared_ptr<AppState> make() {
        auto s = AppState::make(*store, environment());
        loop.settle();
        return s;
    }

    // The settings file as written now.
    std::string fileBytes() {
        store->flush();
        std::ifstream in(settingsFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A second store over the same file, as the next launch reads it.
    std::unique_ptr<UserDefaults> reopened() {
        store->flush();
        return std::make_unique<UserDefaults>(settingsFile);
    }

    // Documents of `w` × `h` named a.tif, b.tif, … whose files are not
    // there: each holds a stand-in scan, so selecting one settles at once
    // instead of loading a file.
    std::vector<DocRef> addDocs(AppState& s, int count, std::int64_t w = 4000, std::int64_t h = 3000) {
        std::vector<std::filesystem::path> urls;
        for (int i = 0; i < count; ++i) urls.push_back(dir / (std::string(1, static_cast<char>('a' + i)) + ".tif"));
        // Into the list without the opening's selection and status.
        std::vector<DocRef> made;
        for (const auto& u : urls) made.push_back(ImageDoc::make(u));
        s.docs.modify([&](auto& docs) { docs.insert(docs.end(), made.begin(), made.end()); });
        for (auto& d : s.docs.get()) {
            d->width = w;
            d->height = h;
            ScanImage scan;
            scan.width = static_cast<std::size_t>(w);
            scan.height = static_cast<std::size_t>(h);
            scan.rgba = std::make_shared<const std::vector<std::uint8_t>>(1, 0);
            d->scan = scan;
        }
        return s.docs.get();
    }
};

}  // namespace derodedo::testing
