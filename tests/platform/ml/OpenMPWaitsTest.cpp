#include "platform/ml/OpenMPWaits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace derodedo::ml;

namespace {

// Sets or clears the two variables for the test's lifetime.
struct WaitVariables {
    WaitVariables(const char* policy, const char* spin) {
        set("OMP_WAIT_POLICY", policy);
        set("GOMP_SPINCOUNT", spin);
    }
    ~WaitVariables() {
        ::unsetenv("OMP_WAIT_POLICY");
        ::unsetenv("GOMP_SPINCOUNT");
    }
    static void set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
};

// Runs settleOpenMPWaits in a child of this test program, with OpenMP told
// to print its settings as it loads; the child is restarted (or not) into
// this program running no tests. Answers what the child wrote to stderr.
std::optional<std::string> settleInChild() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(pipeFds[1], 2);
        if (const int devNull = ::open("/dev/null", O_WRONLY); devNull >= 0) ::dup2(devNull, 1);
        ::close(pipeFds[0]);
        ::setenv("OMP_DISPLAY_ENV", "verbose", 1);
        static char self[] = "ml_tests";
        static char none[] = "--gtest_filter=-*";
        char* argv[] = {self, none, nullptr};
        settleOpenMPWaits(argv);
        ::_exit(42);  // not restarted
    }
    ::close(pipeFds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return std::nullopt;
    return std::to_string(WEXITSTATUS(status)) + "\n" + out;
}

}  // namespace

TEST(OpenMPWaits, UnchosenOnlyWhenNeitherVariableIsSet) {
    struct Case {
        const char* policy;
        const char* spin;
        bool unchosen;
    } cases[] = {{nullptr, nullptr, true},    {"", "", true},         {"active", nullptr, false},
                 {nullptr, "1000", false},    {"passive", "0", false}};
    for (const auto& c : cases) {
        WaitVariables v(c.policy, c.spin);
        EXPECT_EQ(openMPWaitsUnchosen(), c.unchosen) << (c.policy ? c.policy : "-") << " " << (c.spin ? c.spin : "-");
    }
}

// The restarted program's OpenMP runtime has read the short spin count; a
// count the user chose is kept and nothing restarts.
TEST(OpenMPWaits, RestartHandsTheShortSpinToTheRuntime) {
    {
        WaitVariables v(nullptr, nullptr);
        const auto out = settleInChild();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->substr(0, 2), "0\n") << *out;
        EXPECT_NE(out->find("GOMP_SPINCOUNT = '" + std::string(shortSpinCount) + "'"), std::string::npos) << *out;
    }
    {
        WaitVariables v(nullptr, "777");
        const auto out = settleInChild();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->substr(0, 3), "42\n") << *out;
    }
}
