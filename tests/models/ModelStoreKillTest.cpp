// Installs killed at seeded moments: whatever moment the process dies, the
// store still names a current model that loads, and the next install clears
// what the dead one left.

#include "models/ModelStore.h"

#include "UpdateShare.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

std::string version(int i) { return "2025010" + std::to_string(i % 5 + 1) + "-1200"; }

}  // namespace

// The child: installs one version after another until it is killed. It says
// when the first install is complete.
TEST(ModelStoreKillChild, DISABLED_InstallForever) {
    const char* ready = std::getenv("DERODEDO_KILL_READY");
    if (!ready) GTEST_SKIP() << "run by ModelStoreKill only";
    alarm(60);  // never outlive the parent's patience
    const std::string model = testModel();
    for (int i = 0;; ++i) {
        ModelStore::Staging staging;
        writeFile(staging.path() / "m.pt", model);
        ModelStore::install(staging.path() / "m.pt", version(i));
        if (i == 0) writeFile(ready, "1");
    }
}

TEST(ModelStoreKill, AKilledInstallLeavesALoadableCurrentModel) {
    TempDir data;
    ScopedEnv dataHome("XDG_DATA_HOME", data.path().string());
    ScopedEnv noResources("DERODEDO_RESOURCES", (data / "no-resources").string());
    const fs::path ready = data / "ready";
    const std::string exe = fs::read_symlink("/proc/self/exe").string();

    for (unsigned seed = 1; seed <= 8; ++seed) {
        scratchRemoveAll(data / "Derodedo");
        scratchRemove(ready);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("DERODEDO_KILL_READY=" + ready.string());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=ModelStoreKillChild.DISABLED_InstallForever";
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::string path = exe;
        char* argv[] = {path.data(), filter.data(), disabled.data(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);

        // Wait for the first install, then let the child run on for a
        // moment this seed picks, and kill it there.
        const auto deadline = std::chrono::steady_clock::now() + eventDeadline;
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::mt19937 rng(seed);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "seed " << seed;

        const auto record = ModelStore::loadInstalled();
        ASSERT_TRUE(record) << "seed " << seed;
        ASSERT_TRUE(record->current) << "seed " << seed;
        EXPECT_EQ(record->history.front(), *record->current) << "seed " << seed;
        const auto candidates = ModelStore::candidateModelURLs();
        ASSERT_FALSE(candidates.empty()) << "seed " << seed;
        EXPECT_EQ(candidates.front(), ModelStore::modelURL(*record->current)) << "seed " << seed;
        for (const fs::path& c : candidates) EXPECT_TRUE(ModelStore::modelLoads(c)) << c << " seed " << seed;

        // The next install takes away what the dead one left behind.
        ModelStore::Staging staging;
        writeFile(staging.path() / "m.pt", testModel());
        ModelStore::install(staging.path() / "m.pt", "20250201-0000");
        EXPECT_EQ(stagingLeft(), std::vector<fs::path>{staging.path()}) << "seed " << seed;
        EXPECT_LE(record->history.size(), 3u);
    }
}
