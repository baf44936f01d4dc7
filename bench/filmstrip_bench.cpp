// The filmstrip's and the grid's cost per scrolled frame over a roll of 2,000
// documents with thumbnails. Each view is a window of its own on an offscreen
// screen of the device pixel ratio asked for, and each frame goes the way the
// running application's does: the scroll bar moves, Qt scrolls the list (what
// stays on screen is moved in the window's backing store when the viewport is
// opaque, and only the uncovered band is painted), the thumbnails that arrive
// are handed in as finished decodes would be, work posted to the main loop
// runs, and the window's update request paints what is dirty. Small steps
// are a smooth scroll; page steps bring every cell on screen for the first
// time (the worst case: each cell needs its picture).
//
// Figures are the main thread's time (the paint is single-threaded). The
// `painted` counter is the share of the view's area painted per frame: near
// the step's share for a smooth scroll that moved the rest, 1 for a whole
// repaint.

#include "app/state/AppState.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/keyring/Keyring.h"
#include "ui/window/FilmstripModel.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/GridView.h"
#include "ui/window/StripList.h"
#include "Scratch.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

constexpr int kDocs = 2000;

gfx::ImageRef frame(int w, int h, int seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>((x * 3 + seed * 17) & 255);
            p[1] = static_cast<std::uint8_t>((y * 2 + seed * 29) & 255);
            p[2] = static_cast<std::uint8_t>(((x + y) + seed * 7) & 255);
            p[3] = 255;
        }
    return gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                               static_cast<std::size_t>(w) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                               px.data(), px.size());
}

// A state holding the roll; thumbnails as the loader makes them (320 on the
// long side), from a pool so that the bench itself stays small in memory.
struct Roll {
    fs::path dir;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<mainloop::ManualLoop> loop;
    std::shared_ptr<AppState> state;
    std::vector<gfx::ImageRef> pool;

    Roll() {
        dir = derodedo::testing::makeScratchFolder("derodedo-filmstrip-bench-");
        fs::create_directories(dir);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        store = std::make_unique<UserDefaults>(dir / "defaults.json");
        loop = std::make_unique<mainloop::ManualLoop>();
        AppEnvironment env;
        env.keyring = noKeyring();
        env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
        env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
        state = AppState::make(*store, std::move(env));
        loop->settle();
        for (int i = 0; i < 48; ++i) pool.push_back(i % 6 == 5 ? frame(213, 320, i) : frame(320, 213, i));
        std::vector<DocRef> docs;
        for (int i = 0; i < kDocs; ++i) {
            auto d = ImageDoc::make(dir / ("frame-" + std::to_string(i) + ".tif"));
            const auto& t = pool[static_cast<std::size_t>(i) % pool.size()];
            d->headerAspect = double(t->width()) / double(t->height());
            d->thumbnail = t;
            d->thumbInFlight = true;  // no decode of the missing files
            if (i % 9 == 4) d->rotation = 90;
            if (i % 11 == 3) d->cropRect = gfx::Rect{0.1, 0.1, 0.7, 0.8};
            if (i % 13 == 6) d->straighten = 2.5;
            if (i % 3 == 0) d->hasDetection = true;
            if (i % 4 == 1) d->hasRepair = true;
            docs.push_back(d);
        }
        state->docs = docs;
        state->currentID = docs[3]->id;
        state->selectedIDs = std::set<std::string>{docs[3]->id, docs[4]->id};
        loop->settle();
    }
    ~Roll() {
        state.reset();
        loop->settle();
        derodedo::testing::scratchRemoveAll(dir);
    }
    // Thumbnails the budget dropped come back as decodes would bring them.
    void arrive(const std::set<std::string>& ids) {
        for (const auto& d : state->docs.get())
            if (!d->thumbnail.get() && ids.contains(d->id))
                d->thumbnail = pool[std::hash<std::string>{}(d->id) % pool.size()];
    }
};

Roll& roll() {
    static Roll r;
    return r;
}

// Sums the area of the paint events a widget gets.
class PaintedArea final : public QObject {
public:
    double area = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) area += double(r.width()) * r.height();
        return false;
    }
};

// The offscreen screen of that ratio (main() makes one per ratio).
QScreen* screenOf(qreal dpr) {
    for (QScreen* s : QGuiApplication::screens())
        if (std::abs(s->devicePixelRatio() - dpr) < 0.01) return s;
    return nullptr;
}

// Puts `view` on the screen of ratio `dpr` as a window of `size`; false when
// there is no such screen.
bool place(QWidget& view, qreal dpr, QSize size) {
    QScreen* screen = screenOf(dpr);
    if (!screen) return false;
    view.setScreen(screen);
    view.setGeometry(QRect(screen->geometry().topLeft() + QPoint(20, 20), size));
    view.show();
    return true;
}

void turn() {
    roll().loop->settle();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

template <class View>
void scrollAndPaint(benchmark::State& st, View& view, QScrollBar* bar, QWidget* viewport, int step, qreal dpr,
                    const std::function<std::set<std::string>()>& onScreen) {
    for (int i = 0; i < 5; ++i) turn();
    const QBackingStore* store = view.backingStore();
    if (std::abs(view.devicePixelRatioF() - dpr) > 0.01 || !view.isVisible() || !store ||
        std::abs(const_cast<QBackingStore*>(store)->paintDevice()->devicePixelRatioF() - dpr) > 0.01) {
        st.SkipWithError("no offscreen screen of that device pixel ratio");
        return;
    }
    PaintedArea painted;
    viewport->installEventFilter(&painted);
    std::int64_t frames = 0;
    // Each frame's own time too: the goal holds for every frame, not on average.
    std::vector<double> each;
    for (auto _ : st) {
        const auto began = std::chrono::steady_clock::now();
        int next = bar->value() + step;
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        roll().arrive(onScreen());
        roll().loop->settle();
        // The update request: the window paints what is dirty and flushes.
        QCoreApplication::sendPostedEvents();
        each.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        ++frames;
    }
    viewport->removeEventFilter(&painted);
    st.counters["frames"] = static_cast<double>(frames);
    if (!each.empty()) {
        std::sort(each.begin(), each.end());
        st.counters["p95_ms"] = each[each.size() * 95 / 100];
        st.counters["worst_ms"] = each.back();
    }
    const double whole = double(viewport->width()) * viewport->height();
    if (frames > 0 && whole > 0) st.counters["painted"] = painted.area / (whole * static_cast<double>(frames));
}

void BM_FilmstripVertical(benchmark::State& st) {
    auto& r = roll();
    r.state->filmstripSize = 150.0;
    ui::FilmstripView v(r.state, false);
    const qreal dpr = static_cast<qreal>(st.range(1));
    place(v, dpr, QSize(150, 1100));
    auto* bar = v.list()->verticalScrollBar();
    scrollAndPaint(st, v, bar, v.list()->viewport(), static_cast<int>(st.range(0)), dpr,
                   [&] { return v.onScreen(); });
}

void BM_FilmstripHorizontal(benchmark::State& st) {
    auto& r = roll();
    r.state->filmstripSize = 180.0;
    ui::FilmstripView v(r.state, true);
    const qreal dpr = static_cast<qreal>(st.range(1));
    place(v, dpr, QSize(2200, 180));
    auto* bar = v.list()->horizontalScrollBar();
    scrollAndPaint(st, v, bar, v.list()->viewport(), static_cast<int>(st.range(0)), dpr,
                   [&] { return v.onScreen(); });
}

void BM_Grid(benchmark::State& st) {
    auto& r = roll();
    r.state->gridMode = true;
    r.state->gridCellSize = 200.0;
    ui::GridView g(r.state);
    const qreal dpr = static_cast<qreal>(st.range(1));
    place(g, dpr, QSize(1800, 1100));
    auto* bar = g.list()->verticalScrollBar();
    // The grid's visible set, read as the filmstrip's is.
    auto* list = g.list();
    auto* model = g.model();
    scrollAndPaint(st, g, bar, list->viewport(), static_cast<int>(st.range(0)), dpr, [list, model] {
        std::set<std::string> ids;
        const auto [a, b] = list->visibleRows();
        for (int i = a; i >= 0 && i <= b; ++i) ids.insert(model->doc(i)->id);
        return ids;
    });
}

}  // namespace

// Arguments: pixels scrolled per frame, device pixel ratio.
BENCHMARK(BM_FilmstripVertical)->Args({40, 1})->Args({40, 2})->Args({1100, 1})->Args({1100, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilmstripHorizontal)->Args({60, 1})->Args({60, 2})->Args({2200, 1})->Args({2200, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid)->Args({60, 1})->Args({60, 2})->Args({1050, 1})->Args({1050, 2})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Two offscreen screens side by side, the second scaled by 2 (the
    // offscreen backing store itself paints at the platform's ratio 1).
    const fs::path folder = derodedo::testing::makeScratchFolder("derodedo-filmstrip-screens-");
    const fs::path screens = folder / "screens.json";
    {
        std::ofstream out(screens);
        out << R"({"screens": [)"
               R"({"name": "one", "x": 0, "y": 0, "width": 2560, "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
               R"({"name": "two", "x": 2560, "y": 0, "width": 5120, "height": 3200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    }
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
    ::setenv("QT_SCREEN_SCALE_FACTORS", "one=1;two=2", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    derodedo::testing::scratchRemoveAll(folder);
    return 0;
}
