// The application in a real window on a virtual X server, built as main()
// builds it, in a home and XDG folders of its own: a folder of small scans
// with dark dust specks opens, a frame is selected by a click on the
// filmstrip, Detect runs from the inspector's button with the shipped
// detector, Repair from its button, Export from the export bar and sheet to
// a folder of our own, then Quit. The export must exist, decode
// and differ from the scan where the marks are, and the session must be
// saved. A screenshot after each step lands in build/screenshots/.

#include "app/shell/KeyFilter.h"
#include "app/shell/LocalizedAlerts.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "app/shell/Startup.h"
#include "app/state/AppState.h"
#include "imaging/ScanImage.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/graphics/Image.h"
#include "rawdng/RawInstall.h"
#include "ui/inspector/InspectorView.h"
#include "ui/sessions/QtAlerts.h"
#include "ui/sessions/QtMainLoop.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/window/ContentView.h"
#include "ui/window/ExportBar.h"
#include "ui/window/FilmstripView.h"
#include "ui/window/StripList.h"
#include "ui/window/export/ExportSheet.h"
#include "ui/window/OpenPanel.h"

#include "FirstRun.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using derodedo::testing::scratchRemoveAll;

using namespace derodedo;
namespace fs = std::filesystem;

namespace {

fs::path home;
constexpr int W = 320, H = 240;
// Specks of 7 × 7 dark pixels, far from each other and the edges.
const std::vector<std::pair<int, int>> kSpecks = {{60, 50}, {200, 80}, {120, 170}, {260, 200}};

fs::path writeScan(const fs::path& to, int variant) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * W + x) * 4];
            // A soft gradient with a little texture, like a sky.
            const int v = 150 + (x * 40) / W - (y * 30) / H + ((x * 7 + y * 13 + variant) % 5);
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v + 5);
            p[2] = static_cast<std::uint8_t>(v + 12);
            p[3] = 255;
        }
    for (auto [cx, cy] : kSpecks)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                if (dx * dx + dy * dy > 10) continue;
                auto* p = &px[(static_cast<std::size_t>(cy + dy) * W + cx + dx) * 4];
                p[0] = p[1] = p[2] = 25;
            }
    auto picture = gfx::Image::copying(W, H, static_cast<std::size_t>(W) * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(),
                                       px.data(), px.size());
    fs::create_directories(to.parent_path());
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    return to;
}

void shot(QWidget& window, const char* name) {
    QCoreApplication::processEvents();
    const QString dir = DERODEDO_SCREENSHOT_DIR;
    QDir().mkpath(dir);
    const QString file = dir + "/" + name + ".png";
    EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
}

template <class F>
bool waitFor(F ready) {
    return QTest::qWaitFor(ready, derodedo::testing::eventDeadlineMs);
}

}  // namespace

TEST(WindowEndToEnd, OpenSelectDetectRepairExportQuit) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    paths::markRunningAsApplication();
    const fs::path scans = home / "scans";
    for (int i = 0; i < 3; ++i) writeScan(scans / ("frame-" + std::to_string(i + 1) + ".tif"), i);
    const fs::path out = home / "exports";
    fs::create_directories(out);

    int argc = 1;
    char arg0[] = "derodedo";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName("Derodedo");
    QApplication::setQuitOnLastWindowClosed(false);
    ui::installQtMainLoop();
    rawdng::install();
    installTheme();

    const QString socket = shell::OpenRequests::socketPath();
    shell::OpenRequests requests;
    ASSERT_TRUE(requests.listen(socket));
    requests.receive({scans.string()});
    shell::OpenFilesDelegate delegate(requests);
    delegate.endEventLoop = [] { QCoreApplication::exit(0); };

    int code = -1;
    {
        shell::MainWindow window;
        AppEnvironment env;
        ui::installWindowHooks(env.ui, [&window] { return &window; });
        env.ui.terminate = [] { QCoreApplication::exit(0); };
        shell::KeyFilter::installHooks(env.ui);
        setThemeHook(env.ui);
        env.alerts = std::make_shared<shell::LocalizedAlerts>(
            std::make_shared<ui::QtAlertService>([&window] { return &window; }));
        derodedo::testing::markWelcomeSeen(UserDefaults::standard());
        auto state = AppState::make(UserDefaults::standard(), std::move(env));
        window.attach(state, delegate);
        shell::KeyFilter keys(state);
        app.installEventFilter(&keys);
        shell::Startup startup(delegate, state);
        window.onShown = [&startup] { startup.run(); };
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        ASSERT_TRUE(waitFor([&] { return state->docs->size() == 3; })) << state->docs->size();
        shot(window, "01-opened");

        // A click on the second cell of the filmstrip selects and loads it.
        auto* strip = window.content()->filmstrip();
        ASSERT_TRUE(strip && strip->list() && strip->list()->model());
        auto* list = strip->list();
        const auto doc = state->docs->at(1);
        const QModelIndex cell = list->model()->index(1, 0);
        ASSERT_TRUE(waitFor([&] { return !list->visualRect(cell).isEmpty(); }));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
        ASSERT_TRUE(waitFor([&] { return state->currentID.get() == doc->id; }));
        ASSERT_TRUE(waitFor([&] { return doc->scan.has_value() && !state->loadingImage.get(); }));
        shot(window, "02-selected");

        auto* inspector = window.content()->inspector();
        ASSERT_TRUE(inspector && inspector->detect() && inspector->detect()->primary);
        ASSERT_TRUE(waitFor([&] { return inspector->detect()->primary->isEnabled(); }));
        QTest::mouseClick(inspector->detect()->primary, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return doc->hasDetection.get() && !state->detecting.get(); }));
        shot(window, "03-detected");

        auto* repair = inspector->repair()->main;
        ASSERT_TRUE(waitFor([&] { return repair->isVisible() && repair->isEnabled(); }));
        QTest::mouseClick(repair, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return doc->cleanedImage && !state->inpainting.get(); }));
        shot(window, "04-repaired");

        // The export bar's button opens the sheet; the sheet's Export button
        // writes to the folder the user chose on an earlier export.
        state->exportDestination = ExportDestination::folder;
        state->exportFixedFolder = out;
        auto* bar = window.findChild<ui::ExportBar*>();
        ASSERT_TRUE(bar && bar->exportButton);
        ASSERT_TRUE(waitFor([&] { return bar->exportButton->isVisible() && bar->exportButton->isEnabled(); }));
        QTest::mouseClick(bar->exportButton, Qt::LeftButton);
        ui::ExportSheet* sheet = nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                sheet = window.findChild<ui::ExportSheet*>();
                return sheet && sheet->isVisible();
            }));
        shot(*sheet->window(), "05a-export-sheet");
        ASSERT_TRUE(sheet->exportButton()->isEnabled());
        QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor(
            [&] {
                if (state->batchRunning.get()) return false;
                for (const auto& e : fs::directory_iterator(out))
                    if (e.is_regular_file() && e.path().extension() == ".tif") return true;
                return false;
            }));
        shot(window, "05-exported");
        // With no window manager (xvfb-run has none) the keyboard comes back
        // to the window when the sheet goes.
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");

        // Quit through the menu; the flow writes what it must and ends the loop.
        QAction* quit = window.menus()->action("Quit");
        ASSERT_TRUE(quit);
        QTimer::singleShot(0, quit, &QAction::trigger);
        QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
        code = app.exec();
        app.removeEventFilter(&keys);
        state.reset();
    }
    ui::uninstallQtMainLoop();
    EXPECT_EQ(code, 0);

    // The export decodes and differs from the scan inside the marks.
    fs::path exported;
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".tif") exported = e.path();
    ASSERT_FALSE(exported.empty());
    const ScanImage a = ScanImage::load(scans / "frame-2.tif");
    const ScanImage b = ScanImage::load(exported);
    ASSERT_EQ(b.width, static_cast<std::size_t>(W));
    ASSERT_EQ(b.height, static_cast<std::size_t>(H));
    ASSERT_TRUE(a.rgba && b.rgba);
    int changedSpecks = 0;
    for (auto [cx, cy] : kSpecks) {
        const std::size_t i = (static_cast<std::size_t>(cy) * W + cx) * 4;
        if ((*b.rgba)[i] > (*a.rgba)[i] + 40) ++changedSpecks;
    }
    EXPECT_GE(changedSpecks, 2) << "the repair should lift most specks";
    EXPECT_TRUE(fs::exists(paths::appSupport() / "session.json"));
}

// The window's background work (a log line, a cache written as the last
// image closes) can still land in the home as the test ends, and a removal
// that meets a file made under it fails: it is tried again until the
// writing has stopped, with a deadline far beyond a loaded machine's.
static void removeHome() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            scratchRemoveAll(home);
            return;
        } catch (const fs::filesystem_error&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A home of our own, made before anything reads a folder or a setting.
    try {
        home = derodedo::testing::makeScratchFolder("derodedo-e2e-");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    for (const char* sub : {"config", "data", "state", "cache", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("DERODEDO_LOG", (home / "derodedo.log").c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    const int code = RUN_ALL_TESTS();
    if (code == 0) removeHome();
    return code;
}
