// The derodedo application: the main window, given files it opens them, and
// run while another Derodedo runs it hands its files to that one and ends.
// `derodedo FILE…` is also how a host editor hands files over: it writes
// the drop file (or a sidecar) first, then runs this command.

#include "app/shell/MainWindow.h"
#include "app/shell/OpenRequests.h"
#include "app/state/AppState.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "rawdng/RawInstall.h"
#include "ui/sessions/QtAlerts.h"
#include "ui/sessions/QtMainLoop.h"
#include "ui/window/OpenPanel.h"
#include "ui/window/SettingsFinder.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace derodedo;

int main(int argc, char** argv) {
    paths::markRunningAsApplication();
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::puts("usage: derodedo [FILE|FOLDER]...\n"
                      "  Opens the files and folders in Derodedo's window; when Derodedo already\n"
                      "  runs, hands them to it. A host editor hands images over the same way,\n"
                      "  after writing the drop file \"handoff\" in the store folder.\n"
                      "  The command line without a window is derodedo-cli.");
            return 0;
        }
        std::error_code ec;
        fs::path p = fs::absolute(arg, ec);
        files.push_back((ec ? fs::path(arg) : p).lexically_normal().string());
    }
    const QString socket = shell::OpenRequests::socketPath();
    if (shell::OpenRequests::forward(socket, files)) return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName("Derodedo");
    ui::installQtMainLoop();
    rawdng::install();

    shell::OpenRequests requests;
    if (!requests.listen(socket) && shell::OpenRequests::forward(socket, files)) return 0;
    if (!files.empty()) requests.receive(files);

    shell::MainWindow window;
    AppEnvironment env;
    ui::installWindowHooks(env.ui, [&window] { return &window; });
    env.ui.terminate = [] { QApplication::quit(); };
    env.alerts = std::make_shared<ui::QtAlertService>([&window] { return &window; });
    ui::installSettingsFinder({});
    auto state = AppState::make(UserDefaults::standard(), std::move(env));
    window.attach(state);
    window.show();

    // Requests queued before the window showed go over in one call; later
    // ones as they come.
    QTimer::singleShot(0, &window, [&] {
        std::weak_ptr<AppState> weak = state;
        requests.drain([weak](const std::vector<std::string>& urls, const std::set<std::string>& trusted) {
            auto s = weak.lock();
            if (!s) return;
            if (urls.empty()) {
                if (s->ui().bringToFront) s->ui().bringToFront();
                return;
            }
            s->add(std::vector<fs::path>(urls.begin(), urls.end()), true, trusted);
        });
        state->restoreSession();
    });
    const int code = app.exec();
    state.reset();
    ui::uninstallQtMainLoop();
    return code;
}
