// Every end of a real derodedo window writes a line to its log: a hang-up
// (the terminal it was started from gone) is a quit that ends with its exit
// status; a signal nothing answers, and a crash, name the signal.

#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using derodedo::testing::eventDeadline;
using derodedo::testing::eventDeadlineMs;
using derodedo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Ending {
    int signal;
    std::string line;   // in the log once the process has ended
    bool exitsNormally;  // a quit, not a death by the signal
};

void PrintTo(const Ending& e, std::ostream* os) { *os << "signal " << e.signal; }

class ExitLogTest : public ::testing::TestWithParam<Ending> {};

TEST_P(ExitLogTest, TheLogSaysHowTheWindowEnded) {
    TempDir dir;
    for (const char* sub : {"config", "data", "state", "cache", "run"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path log = dir / "derodedo.log";
    auto env = QProcessEnvironment::systemEnvironment();
    // The log is written only outside the test host.
    env.remove("DERODEDO_TEST_HOST");
    env.remove("DERODEDO_TEST_SCRATCH");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path().c_str());
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                    {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"},
                                    {"XDG_RUNTIME_DIR", "run"}})
        env.insert(name, (dir / sub).c_str());
    env.insert("DERODEDO_LOG", log.c_str());
    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(DERODEDO_APP, {});
    ASSERT_TRUE(window.waitForStarted(eventDeadlineMs));
    // Up: its window shown and the launch under way (the terms come first).
    const auto until = std::chrono::steady_clock::now() + eventDeadline;
    while (readAll(log).find("terms: ") == std::string::npos && window.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(window.state(), QProcess::Running) << readAll(log);
    ASSERT_NE(readAll(log).find("launch: pid "), std::string::npos) << readAll(log);

    ::kill(static_cast<pid_t>(window.processId()), GetParam().signal);
    ASSERT_TRUE(window.waitForFinished(eventDeadlineMs)) << readAll(log);
    EXPECT_EQ(window.exitStatus() == QProcess::NormalExit, GetParam().exitsNormally);
    const std::string said = readAll(log);
    EXPECT_NE(said.find(GetParam().line), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ExitLogTest,
    ::testing::Values(Ending{SIGHUP, "exit: status 0, the window closed", true},
                      Ending{SIGUSR1, "exit: signal 10 (SIGUSR1) ended the program", false},
                      Ending{SIGSEGV,
                             "exit: signal 11 (SIGSEGV) ended the program; a crash note is in the CrashReports folder",
                             false}),
    [](const auto& info) {
        switch (info.param.signal) {
            case SIGHUP: return std::string("HangUp");
            case SIGUSR1: return std::string("UnansweredSignal");
            default: return std::string("Crash");
        }
    });

}  // namespace
