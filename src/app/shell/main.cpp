// The derodedo application: the main window, given files it opens them, and
// run while another Derodedo runs it hands its files to that one and ends.
// `derodedo FILE…` is also how a host editor hands files over: it writes
// the drop file (or a sidecar) first, then runs this command.

#include "app/shell/HelpView.h"
#include "app/shell/KeyFilter.h"
#include "app/shell/LocalizedAlerts.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ModalClock.h"
#include "app/shell/OpenFilesDelegate.h"
#include "app/shell/OpenRequests.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/RuntimeL10n.h"
#include "app/shell/Startup.h"
#include "app/state/AppState.h"
#include "app/workflows/opening/OpeningFacet.h"
#include "platform/BuildInfo.h"
#include "platform/CrashMarker.h"
#include "platform/ExitLog.h"
#include "platform/DebugLog.h"
#include "platform/Resources.h"
#include "platform/StallWatch.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/ml/OpenMPWaits.h"
#include "rawdng/RawInstall.h"
#include "settings/SettingsWindow.h"
#include "ui/hotfolder/window/HotFolderWindow.h"
#include "ui/kit/Tip.h"
#include "ui/kit/Translate.h"
#include "ui/legal/LegalSheets.h"
#include "ui/contribute/ContributeAskView.h"
#include "onboarding/OnboardingViews.h"
#include "ui/models/ModelUpdateSheet.h"
#include "ui/sessions/QtAlerts.h"
#include "ui/theme/ControlStyles.h"
#include "ui/theme/ThemeStore.h"
#include "ui/sessions/QtMainLoop.h"
#include "ui/window/OpenPanel.h"
#include "ui/window/SettingsFinder.h"

#include <QApplication>
#include <QLocale>
#include <QSessionManager>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace derodedo;

namespace {

// Qt's warnings go to the log as well as to the error stream: the one that
// ends a window (the display's connection broke, then exit()) is read there.
QtMessageHandler previousQtHandler = nullptr;

void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) dlog("qt: " + message.toStdString());
    if (previousQtHandler) previousQtHandler(type, context, message);
}

// Said, so that a command typed in a terminal is seen to have landed: what
// the window opens of it, sorted as the window sorts it, and what it passes
// over and why.
int handedOver(const std::vector<std::string>& files) {
    exitlog::ended(0, "the files went to the running window");
    if (files.empty()) {
        std::fputs("derodedo: Derodedo is running; its window was brought forward.\n", stderr);
        return 0;
    }
    const auto sorted = OpeningFacet::sortRequest(std::vector<fs::path>(files.begin(), files.end()));
    if (const std::string skipped = sorted.skipped(); !skipped.empty())
        std::fprintf(stderr, "derodedo: %s\n", skipped.c_str());
    const std::size_t n = sorted.images.size();
    if (n == 0)
        std::fputs("derodedo: nothing there for Derodedo to open; its window was brought forward.\n", stderr);
    else
        std::fprintf(stderr, "derodedo: handed %zu %s to the running Derodedo window.\n", n,
                     n == 1 ? "image" : "images");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ml::settleOpenMPWaits(argv);
    paths::markRunningAsApplication();
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::puts("usage: derodedo [FILE|FOLDER]...\n"
                      "       derodedo --version\n"
                      "  Opens the files and folders in Derodedo's window; when Derodedo already\n"
                      "  runs, hands them to it. A host editor hands images over the same way,\n"
                      "  after writing the drop file \"handoff\" in the store folder.\n"
                      "  The command line without a window is derodedo-cli.");
            return 0;
        }
        if (arg == "--version") {
            std::printf("derodedo %s (build %s)\n", std::string(buildinfo::projectVersion()).c_str(),
                        std::string(buildinfo::buildID()).c_str());
            return 0;
        }
        std::error_code ec;
        fs::path p = fs::absolute(arg, ec);
        files.push_back((ec ? fs::path(arg) : p).lexically_normal().string());
    }
    // Said before anything is written: where the store, the settings and the
    // log go instead of the folders the environment named.
    for (const std::string& line : paths::ignoredFolders()) {
        std::fprintf(stderr, "derodedo: %s\n", line.c_str());
        dlog("launch: " + line);
    }
    // A fatal signal from here on leaves a note for the next start; --help
    // and --version leave nothing behind, not even the notes' folder.
    crashmarker::install();
    // From here every end of the program leaves a line in the log.
    exitlog::install();
    const QString socket = shell::OpenRequests::socketPath();
    // One process owns the store: a second window would write its older
    // session over the first one's work when it quits. A start that cannot
    // hand its files over waits for the running one, and never opens the store.
    auto start = shell::OpenRequests::start(socket, files, std::chrono::seconds(60), [] {
        std::fputs("derodedo: Derodedo is running but busy; waiting for it to take the files\u2026\n", stderr);
    });
    if (start.handedOver) return handedOver(files);
    if (!start.owner) {
        std::fputs(start.sent ? "derodedo: Derodedo is still busy; the files open once it answers.\n"
                              : "derodedo: Derodedo is running but does not answer; try again when it does.\n",
                   stderr);
        exitlog::ended(1, "the running window did not answer");
        return 1;
    }
    const auto owner = std::move(start.owner);

    previousQtHandler = qInstallMessageHandler(logQtMessage);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Derodedo");
    QApplication::setApplicationVersion(QString::fromUtf8(buildinfo::projectVersion().data(), static_cast<qsizetype>(buildinfo::projectVersion().size())));
    QGuiApplication::setDesktopFileName("derodedo");
    // Only the quit flow ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    std::fprintf(stderr, "derodedo: the Derodedo application %s\n", std::string(buildinfo::projectVersion()).c_str());
    ui::installQtMainLoop();
    shell::installModalClock();
    rawdng::install();
    std::vector<std::string> languages;
    for (const QString& l : QLocale().uiLanguages()) languages.push_back(l.toStdString());
    shell::RuntimeL10n::install(std::make_shared<shell::Translator>(
        shell::RuntimeL10n::tableFor(languages, (resources::directory() / "l10n").string())));
    // The interface's fixed texts come from the same table.
    ui::setTranslator([](const std::string& key) { return shell::RuntimeL10n::text(key); });
    ui::setRuntimeTranslator([](const std::string& text) { return shell::RuntimeL10n::tr(text); });
    installTheme();
    ui::wrapLongTips(app);
    // Sheets of other windows register before the main window is built.
    ui::registerModelUpdateSheet();
    ui::registerLegalSheets();
    shell::registerHelpSheet();
    ui::registerContributeAskView();
    onboarding::registerOnboardingViews();

    shell::OpenRequests requests;
    if (!requests.listen(socket) && shell::OpenRequests::forward(socket, files)) return handedOver(files);
    if (!files.empty()) requests.receive(files);
    shell::OpenFilesDelegate delegate(requests);
    delegate.endEventLoop = [] { QCoreApplication::exit(0); };
    delegate.modalWindow = [] {
        QWidget* m = QApplication::activeModalWidget();
        return m ? m->windowTitle().toStdString() : std::string();
    };

    shell::MainWindow window;
    AppEnvironment env;
    ui::installWindowHooks(env.ui, [&window] { return &window; });
    // Called once, when the quit flow has written what it must. Not quit():
    // that would ask the windows to close, and closing the main window is
    // itself a request to quit.
    env.ui.terminate = [] { QCoreApplication::exit(0); };
    shell::KeyFilter::installHooks(env.ui);
    setThemeHook(env.ui);
    // Questions sit over the window that asks them (the Hot Folder window's
    // own), else over the main window.
    env.alerts = std::make_shared<shell::LocalizedAlerts>(std::make_shared<ui::QtAlertService>([&window]() -> QWidget* {
        QWidget* active = QApplication::activeWindow();
        return active && active->objectName() == QLatin1String("HotFolderWindow") ? active : &window;
    }));
    env.warmLamaAtLaunch = true;
    shell::Startup::holdStoresUntilAccepted(UserDefaults::standard());
    AppState::migrateLegacyDefaults(UserDefaults::standard());
    auto state = AppState::make(UserDefaults::standard(), std::move(env));
    // Before the window is built: its inspector and status bar open this.
    ui::HotFolderWindow::install(state);
    settings::SettingsWindow::install(state);
    ui::installSettingsFinder(settings::SettingsWindow::opener(state));
    window.attach(state, delegate);
    shell::KeyFilter keys(state);
    app.installEventFilter(&keys);

    shell::Startup startup(delegate, state);
    startup.useLegalDocs();
    window.onShown = [&startup] { startup.run(); };
    shell::QuitSignals quitSignals([&delegate](int) { delegate.shouldTerminate(false); });
    // A logout: nobody is asked (the session manager may not wait for an
    // answer); what is held in memory is written and the application ends.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&delegate](QSessionManager& manager) {
        manager.setRestartHint(QSessionManager::RestartNever);
        delegate.shouldTerminate(false);
    });
    // Coming back to the front is when another program may have changed the
    // file on screen: the state looks once, never through a live watch.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                     [weak = std::weak_ptr<AppState>(state)](Qt::ApplicationState st) {
                         if (st != Qt::ApplicationActive) return;
                         if (auto s = weak.lock()) s->applicationDidBecomeActive();
                     });
    window.keepGeometry(UserDefaults::standard());
    window.show();

    const int code = app.exec();
    // The loop is over: tearing down is no stall, and no sample may land in it.
    stallwatch::stopStallWatch();
    state.reset();
    ui::uninstallQtMainLoop();
    exitlog::ended(code, "the window closed");
    return code;
}
