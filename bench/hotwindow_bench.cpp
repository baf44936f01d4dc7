// The Hot Folder window under a full engine: 300 recent frames and 1,000
// entries in each list. One figure is an engine change reaching the window
// (the coalesced refresh rebuilding the rows and the column, then a paint of
// the whole window); the other a frame of scrolling a 1,000-row tab whose
// thumbnails are all cached (the scroll and a paint of the list).
//
// Figures are CPU time of the main thread; the target is under 16 ms each.

#include "app/state/AppState.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/keyring/Keyring.h"
#include "ui/hotfolder/window/HotFolderWindow.h"
#include "ui/hotfolder/window/ListsColumn.h"
#include "ui/hotfolder/window/RowThumbs.h"
#include "Scratch.h"

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

// The state every benchmark here works on, built once with no detector or inpainting model. The
// members' order matters: the state is made on the store, so the store is declared first and
// destroyed later.
struct Full {
    fs::path dir;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<mainloop::ManualLoop> loop;
    std::shared_ptr<AppState> state;
    ui::HotFolderWindow* window = nullptr;

    Full() {
        dir = derodedo::testing::makeScratchFolder("derodedo-hotwindow-bench-");
        fs::create_directories(dir);
        // Runs ahead of the store, the state and UserDefaults::standard(), so that paths taken
        // from these variables fall inside the scratch folder and not in the user's own.
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(v, (dir / v).c_str(), 1);
        store = std::make_unique<UserDefaults>(dir / "defaults.json");
        loop = std::make_unique<mainloop::ManualLoop>();
        AppEnvironment env;
        env.keyring = noKeyring();
        env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
        env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
        state = AppState::make(*store, std::move(env));
        // Set before the window is constructed further down, so the window finds the flag already
        // there.
        UserDefaults::standard().set("hotWindowFitted2", true);
        auto& hot = *state->hotFolder;
        const fs::path in = dir / "In", out = dir / "Out";
        std::vector<HotFolderEngine::FrameRecord> frames;
        // Counts down so that the newest frame comes first: id 300 has the latest time, 1.7e9 +
        // 300, and id 1 the earliest. Ids divisible by 7 are flagged, 42 of the 300, so the rows
        // show both outcomes.
        for (int i = 300; i >= 1; --i) {
            HotFolderEngine::FrameRecord r;
            r.id = i;
            r.name = "E" + std::to_string(i) + ".tif";
            r.outcome = i % 7 ? HotFolderEngine::Outcome::repaired : HotFolderEngine::Outcome::flagged;
            r.at = 1.7e9 + i;
            r.original = in / r.name;
            r.output = out / r.name;
            r.skipped = i % 5;
            frames.push_back(std::move(r));
        }
        // The lists are filled before the window exists, so its first build already has the full
        // load and no benchmark pays for it.
        hot.recentFrames = frames;
        std::vector<fs::path> flagged, look, failed;
        std::map<fs::path, double> at;
        std::map<fs::path, std::string> reasons;
        QImage thumb(96, 64, QImage::Format_RGB32);
        thumb.fill(QColor(120, 100, 90));
        for (int i = 0; i < 1000; ++i) {
            flagged.push_back(in / ("review-" + std::to_string(i) + ".tif"));
            look.push_back(out / ("look-" + std::to_string(i) + ".tif"));
            failed.push_back(in / ("failed-" + std::to_string(i) + ".tif"));
            at[flagged.back()] = 1.7e9 + i;
            reasons[failed.back()] = "The file ends early.";
            ui::hotwindow::RowThumbs::cache().insert(ui::hotwindow::RowThumbs::key(flagged.back()), thumb);
        }
        hot.flaggedFiles = flagged;
        hot.lookFiles = look;
        hot.failedFiles = failed;
        hot.listedAt = at;
        hot.failReason = reasons;
        loop->settle();
        window = new ui::HotFolderWindow(state);
        window->resize(1320, 960);
        window->show();
        settle();
    }
    // The window goes first because it was built on the state; the folder goes last, once the
    // state has been let go.
    ~Full() {
        delete window;
        state.reset();
        derodedo::testing::scratchRemoveAll(dir);
    }
    // The order counts: work queued on the hand-turned loop runs first, and the Qt events it may
    // post are then delivered in the same call.
    void settle() {
        loop->settle();
        QCoreApplication::processEvents();
    }
};

// Held through a pointer so that no destructor runs at exit: by then the QApplication, a local of
// main, is gone, and a widget must not outlive it.
Full& full() {
    static Full* f = new Full();
    return *f;
}

void BM_EngineChange(benchmark::State& st) {
    auto& f = full();
    auto& hot = *f.state->hotFolder;
    // Allocated once outside the loop, so the figure holds the painting but not the pixmap's
    // memory.
    QPixmap pm(f.window->size());
    for (auto _ : st) {
        // A new frame: the count and the recent list change.
        auto frames = hot.recentFrames.get();
        // Moves the last record to the front and keeps the length at 300: ids 300, 299 … 1 become
        // 1, 300 … 2. Every row shifts, yet the load stays the same however many iterations run.
        std::rotate(frames.begin(), frames.end() - 1, frames.end());
        hot.recentFrames = frames;
        hot.processedCount = hot.processedCount.get() + 1;
        f.settle();
        f.window->render(&pm);
    }
}

void BM_ScrollCachedTab(benchmark::State& st) {
    auto& f = full();
    auto* lists = f.window->lists;
    lists->setTab(ui::hotwindow::ListTab::review);
    // Lets the tab change take effect before the scroll range and the viewport's size are read.
    f.settle();
    auto* bar = lists->list->verticalScrollBar();
    QPixmap pm(lists->list->viewport()->size());
    int step = static_cast<int>(st.range(0));
    for (auto _ : st) {
        int v = bar->value() + step;
        // Turns round at either end, since a bar stuck at its maximum would leave only repaints to
        // time. With a maximum of 1000, a value of 960 and a step of 600, 1560 is out of range, so
        // the step becomes -600 and the value 360.
        if (v > bar->maximum() || v < 0) {
            step = -step;
            v = bar->value() + step;
        }
        bar->setValue(v);
        lists->list->viewport()->render(&pm);
    }
}

}  // namespace

BENCHMARK(BM_EngineChange)->Unit(benchmark::kMillisecond);
// Argument: pixels scrolled per frame.
BENCHMARK(BM_ScrollCachedTab)->Arg(40)->Arg(600)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin in this constructor, so the variable has to be set by now; its
    // last argument, 0, keeps a platform the caller chose. The application must also exist before
    // the first benchmark builds the window.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
