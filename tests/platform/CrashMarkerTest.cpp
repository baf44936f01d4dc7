/*
 * Forks a child for each of three signals, lets it install the crash handler and die, then checks
 * from the parent how it died and what it left on disk. The parent learns the signal from the wait
 * status and finds the note by listing the child's own state folder.
 */
#include "platform/CrashMarker.h"

#include "platform/BuildInfo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

// A child with its own state folder dies of `sig`; the note it leaves.
struct Death {
    int signal = 0;
    std::vector<fs::path> notes;
};

// A real fault, not a signal sent; a sanitizer build lets it happen rather
// than report the store itself.
__attribute__((noinline, no_sanitize("address", "undefined"))) void faultNow() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

Death dieOf(int sig, const fs::path& state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        // The state folder is set before the handler goes in, and both happen only in the child,
        // so the test process keeps its own environment and signal handling.
        crashmarker::install();
        if (sig == SIGSEGV) faultNow();
        ::raise(sig);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Death d;
    // 0 means the child was not killed: the signal was survived and `_exit(0)` was reached. It
    // equals none of the tested signals, so the caller's check fails.
    d.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // With the error code, a missing folder gives an empty list instead of an exception, and the
    // caller reports 0 notes.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state / "Derodedo" / "CrashReports", ec)) d.notes.push_back(e.path());
    return d;
}

TEST(CrashMarkerTest, AFatalSignalLeavesAPrivateNoteAndStillKills) {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE}) {
        testing::TempDir state;
        const Death d = dieOf(sig, state.path());
        EXPECT_EQ(d.signal, sig);
        ASSERT_EQ(d.notes.size(), 1u) << sig;
        const std::string name = d.notes[0].filename().string();
        EXPECT_TRUE(name.starts_with("Derodedo-") && name.ends_with(".crash")) << name;
        struct stat st {};
        ASSERT_EQ(::stat(d.notes[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(d.notes[0]);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(text.starts_with("signal " + std::to_string(sig) + "\naddress 0x")) << text;
        EXPECT_NE(text.find("build " + std::string(buildinfo::buildID())), std::string::npos);
        EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace derodedo
