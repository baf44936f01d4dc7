// Kills: an engine in a child process is killed the moment an output, a
// quality-log line or an archived original appears, and at seeded random
// times, then started again; in the end every scan is delivered exactly
// once, with no twin output or quality line, no original lost or changed,
// and ledgers that parse.

#include "HotFolderRig.h"

#include "detection/DetectionEngine.h"
#include "imaging/ScanImage.h"
#include "platform/graphics/Image.h"
#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>


using derodedo::testing::eventDeadline;

extern char** environ;

namespace derodedo {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

constexpr int W = 64, H = 48;

// A file that can't be opened reads as an empty string, so the triggers can poll the log before it
// exists.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The child: watches In into Out until it is killed. Runs only when the
// parent test starts it.
TEST(HotFolderCrashChild, Watch) {
    // The variable is set by spawnChild alone, so an ordinary run of the whole suite skips this
    // endless test.
    const char* root = std::getenv("HF_CRASH_ROOT");
    if (!root) GTEST_SKIP() << "run by HotFolderCrash only";
    mainloop::ManualLoop loop;
    // The ledgers live under the shared root, so a restarted child finds what the killed one had
    // recorded.
    HotFolderEngine::storeFolderOverride = fs::path(root) / "store";
    auto engine = std::make_shared<HotFolderEngine>([] {
        return HotFolderEngine::Engines{
            std::make_shared<DetectionEngine>(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt"), nullptr};
    });
    engine->secondLook = false;
    engine->laneCountOverride = [] { return 2; };
    engine->makeLaneDetector = [] {
        return std::make_shared<DetectionEngine>(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt");
    };
    engine->inputFolder = fs::path(root) / "In";
    engine->outputFolder = fs::path(root) / "Out";
    engine->start();
    // There is no way out of this loop: the parent ends it with SIGKILL, so no shutdown code gets
    // to tidy up.
    for (;;) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        loop.advance(0.25);  // time runs fast: a pass every 0.1 s or so
    }
}

// Starts this same test binary again, filtered to the Watch test, with the root passed through the
// environment. A spawn is used rather than a bare fork, so the child begins as a fresh process
// with none of the parent's threads or engine state.
pid_t spawnChild(const fs::path& root) {
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=HotFolderCrashChild.Watch"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("HF_CRASH_ROOT=" + root.string());
    // Pointers are taken only after the last push_back to env: a growing vector moves its strings,
    // and short ones hold their characters inside themselves, so earlier pointers would dangle.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so the child's test report stays out of the parent's while
    // its stderr still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Counts regular files at any depth, leaving out names that start with a dot. A missing folder
// sets the error code and gives 0, so callers may poll before the engine has created it.
std::size_t countFiles(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file(ec) && it->path().filename().string()[0] != '.';
    return n;
}

// The same seed gives the same pixels, and different seeds give different grain, so a mixed-up
// original shows in the byte comparison. Grey levels run from 120 to 127, with a mark in column 30
// on rows 19 to 21.
std::string scanBytes(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(W) * H * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = px[i + 1] = px[i + 2] = static_cast<std::uint8_t>(120 + (rng() & 7));
        px[i + 3] = 255;
    }
    for (int d = -1; d <= 1; ++d) px[(static_cast<std::size_t>(20 + d) * W + 30) * 4] = 0;
    auto image = ScanImage::makeCGImage(px, W, H);
    const testing::TempDir scratch;
    const fs::path tmp = scratch / "crash-scan.tif";
    ScanImage::write(image, tmp, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    std::string bytes = read(tmp);
    return bytes;
}

TEST(HotFolderCrash, KilledAndRestartedEveryScanEndsOnce) {
    testing::TempDir dir;
    const fs::path root = dir.path(), in = root / "In", out = root / "Out", store = root / "store";
    fs::create_directories(out);
    fs::create_directories(store);
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "scan" + std::to_string(i) + ".tif";
        originals[name] = scanBytes(100u + i);
        writeFile(in / name, originals[name]);
    }
    // Each kill waits for its trigger (or a seeded random time).
    std::mt19937 rng(45);
    // The first three fire on an output, a quality line and the second archived original. The last
    // two never fire, so those runs end at the random time.
    const std::vector<std::function<bool()>> triggers = {
        [&] { return countFiles(out) >= 1; },
        [&] { return read(in / "_qc" / "log.csv").find(".tif,") != std::string::npos; },
        [&] { return countFiles(in / "_completed") >= 2; },
        [] { return false; },
        [] { return false; },
    };
    for (const auto& trigger : triggers) {
        const pid_t child = spawnChild(root);
        ASSERT_GT(child, 0);
        // Drawn for every trigger, so an event that never comes costs at most 6 seconds. The child
        // is reaped after each kill, so two engines never work on the same folders at once.
        const double limit = std::uniform_real_distribution<double>(0.5, 6.0)(rng);
        const auto begun = std::chrono::steady_clock::now();
        while (!trigger() && std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    // The last run goes on until In holds nothing more to do.
    const pid_t child = spawnChild(root);
    ASSERT_GT(child, 0);
    const auto begun = std::chrono::steady_clock::now();
    // Archiving is the sign of completion here; the deadline keeps a stuck engine from hanging the
    // test, and the checks below then fail.
    while (countFiles(in / "_completed") < originals.size() &&
           std::chrono::steady_clock::now() - begun < eventDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a few more passes
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    for (const auto& [name, bytes] : originals) {
        EXPECT_EQ(read(in / "_completed" / name), bytes) << name << " lost or changed";
        EXPECT_FALSE(fs::exists(in / name)) << name;
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    // With four scans, a second delivery under another name would make this five, which the
    // per-name checks above can't see.
    EXPECT_EQ(countFiles(out), originals.size()) << "no twin outputs";
    const std::string qc = read(in / "_qc" / "log.csv");
    for (const auto& entry : originals) {
        std::size_t lines = 0;
        // The commas on both sides match the whole name field, so a longer name containing this
        // one isn't counted.
        for (auto at = qc.find("," + entry.first + ","); at != std::string::npos;
             at = qc.find("," + entry.first + ",", at + 1))
            ++lines;
        // At most one line is demanded, not exactly one: a scan with no line passes.
        EXPECT_LE(lines, 1u) << entry.first << " has twin quality lines:\n" << qc;
    }
    EXPECT_EQ(countFiles(in / "_completed"), originals.size());
    for (const char* ledger : {"hotfolder-state.json", "hotfolder-outputs.json"})
        if (fs::exists(store / ledger)) {
            // With exceptions off, parse returns a discarded value for broken JSON, such as a
            // half-written ledger, so the failure names the file instead of throwing.
            EXPECT_FALSE(nlohmann::json::parse(read(store / ledger), nullptr, false).is_discarded()) << ledger;
        }
}

}  // namespace
}  // namespace derodedo
