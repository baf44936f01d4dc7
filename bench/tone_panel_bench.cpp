// The tone panel's live drag at full size: the real panel, canvas and state
// offscreen in a 2560 × 1440 window over a 6000 × 4000 16-bit scan. A
// scripted drag writes Exposure (the colour-cube path) and then Shadows (the
// processor path with its drag proxy) every 16.7 ms, and each run of the
// refresh is timed from its write to the repaint of the canvas, the
// histogram and the vectorscope.
//
// Prints the median, p95 and worst per path (the first run of each path,
// which builds its caches, is reported apart). Wall time: run it on a quiet
// machine; under load the figures say little.

#include "app/state/AppState.h"
#include "imaging/ScanImage.h"
#include "platform/DebugLog.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"
#include "platform/keyring/Keyring.h"
#include "ui/canvas/ScanCanvas.h"
#include "ui/sessions/QtMainLoop.h"
#include "ui/theme/ControlStyles.h"
#include "ui/tone/AdjustPanel.h"
#include "ui/tone/ReadOuts.h"
#include "ui/tone/SectionViews.h"
#include "ui/tone/ValueRow.h"
#include "ui/window/CanvasArea.h"
#include "ui/window/ContentView.h"
#include "Scratch.h"

#include <QApplication>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace derodedo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path writeScan(const fs::path& dir) {
    constexpr std::size_t w = 6000, h = 4000;
    std::vector<std::uint16_t> px(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            auto* p = &px[(y * w + x) * 4];
            p[0] = std::uint16_t((x * 65535) / w);
            p[1] = std::uint16_t((y * 65535) / h);
            p[2] = std::uint16_t(((x + y) * 32767) / (w + h) + 16000);
            p[3] = 65535;
        }
    auto picture = gfx::Image::copying(w, h, w * 8,
                                       gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16},
                                       gfx::ColorSpace::sRGB(), reinterpret_cast<const std::uint8_t*>(px.data()),
                                       px.size() * 2);
    const fs::path to = dir / "scan16.tif";
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    return to;
}

// Counts the canvas's paints (the paint runs right after the filter).
class PaintCount final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Whether a read-out has painted its new data: a paint that begins once the
// view holds them (their picture made, or on the way, which the paint then
// waits for or draws itself) shows them.
class ReadOutPaint final : public QObject {
public:
    std::function<bool()> holdsNew;
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && holdsNew && holdsNew()) painted = true;
        return false;
    }
};

// The process's processor time (all threads, user and system), in ms: on a
// shared machine the wall figures swing with the load, this much less.
double processCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The calling thread's processor time, in ms: for the main thread that is
// its share of the work and the bench's own wait loop.
double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class F>
bool spin(F done, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void report(const char* path, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: no runs\n", path);
        return;
    }
    const double first = ms.front();
    ms.erase(ms.begin());
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? first : ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    std::printf("%-9s first %.1f ms; then %zu runs: median %.1f ms, p95 %.1f ms, worst %.1f ms\n", path, first,
                ms.size(), at(0.5), at(0.95), ms.empty() ? first : ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path dir = derodedo::testing::makeScratchFolder("derodedo-tone-bench-");
    fs::create_directories(dir);
    for (const char* k : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        ::setenv(k, (dir / k).c_str(), 1);
    QApplication app(argc, argv);
    installTheme();
    ui::installQtMainLoop();
    std::vector<double> exposureMs, shadowsMs;
    // DERODEDO_BENCH_LOG=1 prints the log lines with their time, to see
    // where a slow run went.
    const auto benchStart = Clock::now();
    std::optional<debuglog::CaptureSink> logLines;
    if (const char* v = std::getenv("DERODEDO_BENCH_LOG"); v && *v && std::strcmp(v, "0") != 0)
        logLines.emplace([benchStart](const std::string& line) {
            std::fprintf(stderr, "%9.1f %s\n",
                         std::chrono::duration<double, std::milli>(Clock::now() - benchStart).count(), line.c_str());
        });
    {
        UserDefaults store(dir / "defaults.json");
        AppEnvironment env;
        env.keyring = noKeyring();
        env.makeDetector = []() -> std::shared_ptr<DetectionEngine> { throw std::runtime_error("no detector"); };
        env.loadLama = []() -> std::shared_ptr<LamaEngine> { return nullptr; };
        auto s = AppState::make(store, std::move(env));
        const fs::path scan = writeScan(dir);
        s->add({scan});
        s->select(s->docs->front()->id);
        if (!spin([&] { return s->current() && s->current()->scan && !s->loadingImage.get(); }, 120)) {
            std::fprintf(stderr, "the scan did not load\n");
            return 1;
        }
        ui::ContentView view(s, nullptr);
        view.resize(2560, 1440);
        view.show();
        auto& panel = *view.adjustPanel();
        panel.toneLayout().showAll();
        panel.setExpanded(true);
        spin([&] { return s->histogram.get().has_value(); }, 60);
        // The opening's own work (the scan's filmstrip thumbnail, the tiles'
        // decode, the load's late passes over the file) ends before the drag
        // begins, as it would before a user's: a second with the pool idle.
        // Timed inside the drag, any of it is one run of hundreds of ms.
        {
            auto idleSince = Clock::now();
            spin(
                [&] {
                    if (!s->current()->thumbnail.get() || dispatch::busyJobs() != 0) idleSince = Clock::now();
                    return Clock::now() - idleSince >= std::chrono::seconds(1);
                },
                60);
        }
        auto* canvas = view.canvasArea()->canvas();
        auto* hist = dynamic_cast<ui::HistogramSection*>(panel.content(ToneSection::histogram));
        auto* scope = dynamic_cast<ui::ScopeSection*>(panel.content(ToneSection::scope));
        auto* light = panel.content(ToneSection::light);
        if (!hist || !scope || !light) return 1;

        PaintCount painted;
        canvas->viewport()->installEventFilter(&painted);
        ReadOutPaint histPainted, scopePainted;
        hist->view()->installEventFilter(&histPainted);
        scope->view()->installEventFilter(&scopePainted);
        // Where each run's time goes: the canvas's first and last paints, and
        // the histogram's and vectorscope's new data, from the write.
        struct Parts {
            std::vector<double> hist, scope, paint, lastPaint;
            double cpuMs = 0, mainCpuMs = 0;  // after the first run
        } parts;
        auto dragRow = [&](ui::ValueRow* row, float from, float to, int frames, std::vector<double>& out) {
            parts = {};
            s->beginAdjust();
            s->toneDragging = true;
            s->levelsDragging = true;
            double cpu0 = 0, main0 = 0;
            for (int i = 1; i <= frames; ++i) {
                if (i == 2) {
                    cpu0 = processCpuMs();
                    main0 = threadCpuMs();
                }
                const auto t0 = Clock::now();
                const auto hist0 = s->histogram.get();
                const auto scope0 = s->vectorscope.get();
                const int layers0 = hist->view()->layerPictures(), cells0 = scope->view()->cellPictures();
                histPainted.painted = scopePainted.painted = false;
                histPainted.holdsNew = [hist, layers0] {
                    return hist->view()->layerPending() || hist->view()->layerPictures() > layers0;
                };
                scopePainted.holdsNew = [scope, cells0] {
                    return scope->view()->cellsPending() || scope->view()->cellPictures() > cells0;
                };
                if (logLines) dlog("bench: write " + std::to_string(i));
                row->liveWrite(from + (to - from) * float(i) / float(frames));
                // Done when both read-outs have painted their new data, the
                // canvas has painted since the write, and nothing of the run
                // is left:
                // no work on the pool (the canvas tones and decodes its tiles
                // there) and no paint still coming from what landed. The
                // read-outs and the canvas need not arrive in either order.
                const int paints0 = painted.paints;
                auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
                double histAt = -1, scopeAt = -1, paintAt = -1, lastPaintAt = -1;
                int paintsSeen = paints0;
                const bool done = spin(
                    [&] {
                        if (histAt < 0 && s->histogram.get() != hist0) histAt = since();
                        if (scopeAt < 0 && s->vectorscope.get() != scope0) scopeAt = since();
                        if (painted.paints != paintsSeen) {
                            paintsSeen = painted.paints;
                            lastPaintAt = since();
                            if (paintAt < 0) paintAt = lastPaintAt;
                        }
                        if (histAt < 0 || scopeAt < 0 || paintAt < 0 || !histPainted.painted || !scopePainted.painted ||
                            dispatch::busyJobs() != 0)
                            return false;
                        const int before = painted.paints;
                        QCoreApplication::processEvents();
                        QCoreApplication::processEvents();
                        return painted.paints == before && dispatch::busyJobs() == 0;
                    },
                    5);
                if (done) {
                    parts.hist.push_back(histAt);
                    parts.scope.push_back(scopeAt);
                    parts.paint.push_back(paintAt);
                    parts.lastPaint.push_back(lastPaintAt);
                }
                if (done) out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                // The next write comes on the drag's own clock, 16.7 ms on.
                spin([&] { return Clock::now() - t0 >= std::chrono::microseconds(16700); }, 1);
            }
            parts.cpuMs = processCpuMs() - cpu0;
            parts.mainCpuMs = threadCpuMs() - main0;
            s->toneDragging = false;
            s->levelsDragging = false;
        };
        auto median = [](std::vector<double> v) {
            if (v.empty()) return -1.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        auto parted = [&](const char* path, int frames) {
            std::printf("%-9s medians from the write: canvas paints %.1f to %.1f ms, histogram %.1f ms, vectorscope %.1f ms\n",
                        path, median(parts.paint), median(parts.lastPaint), median(parts.hist), median(parts.scope));
            const double writes = std::max(1, frames - 1);
            std::printf("%-9s processor time a write after the first run: %.1f ms off the main thread, %.1f ms on it "
                        "(with the bench's wait)\n",
                        path, (parts.cpuMs - parts.mainCpuMs) / writes, parts.mainCpuMs / writes);
        };
        dragRow(light->row("Exposure"), 0, 1.5f, 60, exposureMs);
        parted("Exposure", 60);
        dragRow(light->row("Shadows"), 0, 60, 60, shadowsMs);
        parted("Shadows", 60);
        spin([] { return false; }, 0.5);
        // Work still on the pool (tile decodes scaled by Qt's own pool) must
        // end while the application lives, or leaving main waits forever.
        spin([] { return dispatch::busyJobs() == 0; }, 30);
    }
    report("Exposure", exposureMs);
    report("Shadows", shadowsMs);
    std::fflush(stdout);
    derodedo::testing::scratchRemoveAll(dir);
    return 0;
}
