// The command line end to end: a dusty scan goes in, a repaired one comes out
// beside it, the original untouched; nothing is ever written over, and a
// refusal says why.

#include "imaging/ScanImage.h"
#include "imaging/dng/DNGFile.h"
#include "imaging/dng/TiffBuilder.h"
#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <set>
#include <thread>
#include <vector>

using derodedo::testing::scratchRemove;

using derodedo::testing::eventDeadline;

extern char** environ;

namespace fs = std::filesystem;
using namespace derodedo;
using derodedo::testing::TempDir;

namespace {

// A grainy gradient with three dark specks.
fs::path writeDustyScan(const fs::path& file) {
    const std::size_t w = 400, h = 300;
    std::vector<std::uint8_t> px(w * h * 4);
    std::uint32_t seed = 7;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int v = 110 + static_cast<int>(60 * x / w) + static_cast<int>((seed >> 24) % 13) - 6;
            for (auto [cx, cy, r] : {std::tuple{80, 90, 4}, {220, 150, 5}, {330, 240, 3}})
                if ((int(x) - cx) * (int(x) - cx) + (int(y) - cy) * (int(y) - cy) <= r * r) v = 20;
            std::uint8_t* p = &px[(y * w + x) * 4];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
            p[3] = 255;
        }
    ScanImage::write(ScanImage::makeCGImage(px, w, h), file, std::nullopt, nullptr, std::nullopt, std::nullopt,
                     std::nullopt);
    return file;
}

// A flat grey picture with dark squares (centre x, y, half side, level).
fs::path writeSquares(const fs::path& file, std::vector<std::array<int, 4>> squares) {
    const std::size_t w = 400, h = 300;
    std::vector<std::uint8_t> px(w * h * 4, 128);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    for (auto [cx, cy, r, v] : squares)
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(v);
    ScanImage::write(ScanImage::makeCGImage(px, w, h), file, std::nullopt, nullptr, std::nullopt, std::nullopt,
                     std::nullopt);
    return file;
}

std::uint8_t redAt(const fs::path& file, int x, int y) {
    const ScanImage scan = ScanImage::load(file);
    return (*scan.rgba)[(static_cast<std::size_t>(y) * scan.width + x) * 4];
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts a program with the test's environment and more; its error stream
// goes to `errors` when given.
pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const fs::path& errors = {}) {
    // A variable given here stands in for the inherited one of its name.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string given(*e);
        const std::string name = given.substr(0, given.find('=') + 1);
        if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) { return x.starts_with(name); }))
            env.push_back(given);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errors.empty()) posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// The exit status; a run that hangs is killed (-1).
int finish(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + eventDeadline;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
        const fs::path& errors = {}) {
    return finish(start(args, extraEnv, errors));
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        out[it->path().string()] = it->is_regular_file() ? readAll(it->path()) : std::string("(not a file)");
    return out;
}

}  // namespace

// A relative HOME or XDG folder names no fixed place: the command line says,
// before anything else, that it is ignored and which folder it uses instead.
TEST(Cli, ARelativeHomeOrFolderIsSaidAtTheStart) {
    for (const char* variable : {"HOME", "XDG_STATE_HOME"}) {
        TempDir dir;
        const fs::path errors = dir / "errors.txt";
        EXPECT_EQ(run({"env", std::string(variable) + "=started/here", DERODEDO_CLI, (dir / "none.tif").string()}, {},
                      errors),
                  1);
        const std::string said = readAll(errors);
        EXPECT_EQ(said.rfind("derodedo-cli: " + std::string(variable) +
                                 " is \"started/here\", not an absolute path: ignored, using /",
                             0),
                  0u)
            << said;
    }
}

TEST(Cli, RepairsTheSpecksBesideTheOriginal) {
    TempDir dir;
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    auto scan = writeDustyScan(dir / "roll.png");
    auto before = fs::last_write_time(scan);

    ASSERT_EQ(run({DERODEDO_CLI, scan.string()}, {"DERODEDO_RESOURCES=" + (dir / "res").string()}), 0);
    auto out = dir / "roll_cleaned.png";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::last_write_time(scan), before);

    ScanImage original = ScanImage::load(scan), repaired = ScanImage::load(out);
    ASSERT_EQ(repaired.width, original.width);
    for (auto [x, y] : {std::pair{80, 90}, {220, 150}, {330, 240}}) {
        std::size_t i = (static_cast<std::size_t>(y) * original.width + x) * 4;
        EXPECT_EQ((*original.rgba)[i], 20);
        EXPECT_GT((*repaired.rgba)[i], 80) << "speck at " << x << "," << y;
    }
    // A second run never overwrites the first result. Its progress, into a
    // file, comes in whole lines: a captured log reads line by line.
    const fs::path log = dir / "progress.txt";
    ASSERT_EQ(run({"sh", "-c", "exec \"$0\" \"$1\" > \"$2\"", DERODEDO_CLI, scan.string(), log.string()},
                  {"DERODEDO_RESOURCES=" + (dir / "res").string()}),
              0);
    EXPECT_TRUE(fs::exists(dir / "roll_cleaned-1.png"));
    const std::string progress = readAll(log);
    EXPECT_EQ(progress.find('\r'), std::string::npos);
    EXPECT_NE(progress.find("detect 100%\n"), std::string::npos) << progress;
    EXPECT_NE(progress.find("repair 100%\n"), std::string::npos) << progress;
}

TEST(Cli, WithoutADetectorTheScanIsWrittenBackAndBadInputFails) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    auto scan = writeDustyScan(dir / "roll.png");
    ASSERT_EQ(run({DERODEDO_CLI, scan.string(), (dir / "out.tif").string()},
                  {"DERODEDO_RESOURCES=" + (dir / "empty").string()}),
              0);
    ScanImage written = ScanImage::load(dir / "out.tif");
    EXPECT_EQ(*written.rgba, *ScanImage::load(scan).rgba);

    std::ofstream(dir / "garbage.tif") << "not a tiff";
    EXPECT_EQ(run({DERODEDO_CLI, (dir / "garbage.tif").string()}, {}), 1);
    EXPECT_EQ(run({DERODEDO_CLI, "a", "b", "c"}, {}), 2);
}

namespace {

// The detector `model` of the test models as the only one in dir/res.
std::vector<std::string> withDetector(const fs::path& dir, const char* model) {
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / model, dir / "res" / "models" / "DustDetector.pt");
    return {"DERODEDO_RESOURCES=" + (dir / "res").string(), "XDG_CONFIG_HOME=" + (dir / "config").string()};
}

// What a run printed, run with the environment given.
std::string said(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
    const fs::path log = dir / "said.txt";
    std::vector<std::string> line = {"sh", "-c", "exec \"$@\" > \"$0\"", log.string(), DERODEDO_CLI};
    line.insert(line.end(), args.begin(), args.end());
    EXPECT_EQ(run(line, env), 0);
    std::string out = readAll(log);
    scratchRemove(log);
    return out;
}

}  // namespace

// The window's road: the darkest defect hides a fainter one from the first
// reading, and the look again over a draft repair finds it, as Detect does in
// the window; Repair's second pass repairs it with the rest. Counted as the
// window counts. The fainter one is wider than a lone speck, which the road
// marks whatever the net answers.
TEST(Cli, MarksAndRepairsWhatTheWindowsLookAgainFinds) {
    TempDir dir;
    const auto env = withDetector(dir.path(), "masking_detector.pt");
    const fs::path scan = writeSquares(dir / "roll.png", {{{100, 100, 4, 5}, {300, 200, 8, 45}}});
    const std::string out = said({scan.string()}, env, dir.path());
    EXPECT_NE(out.find("detect: 1 mark at sensitivity 50%\n"), std::string::npos) << out;
    EXPECT_NE(out.find("detect: 1 more mark found on a second look, 2 in all\n"), std::string::npos) << out;
    EXPECT_GT(redAt(dir / "roll_cleaned.png", 100, 100), 100);
    EXPECT_GT(redAt(dir / "roll_cleaned.png", 300, 200), 100);
}

// The sensitivity on the window's scale: asked for, else where the window
// starts a new image, else 50 %. A faint speck is marked only from about
// 70 % up (it lies near the dark one: no lone speck).
TEST(Cli, TheSensitivityIsTheWindows) {
    struct Case {
        std::vector<std::string> args;
        const char* stored;  // defaults.json, or none
        const char* line;
    };
    for (const Case& c : {Case{{}, nullptr, "detect: 1 mark at sensitivity 50%\n"},
                          Case{{"-s", "75"}, nullptr, "detect: 2 marks at sensitivity 75%\n"},
                          Case{{"--sensitivity=75%"}, nullptr, "detect: 2 marks at sensitivity 75%\n"},
                          Case{{}, R"({"defaultSensitivity": 0.25})", "detect: 2 marks at sensitivity 75%\n"},
                          Case{{"--sensitivity", "50"}, R"({"defaultSensitivity": 0.25})",
                               "detect: 1 mark at sensitivity 50%\n"}}) {
        TempDir dir;
        const auto env = withDetector(dir.path(), "speck_detector.pt");
        if (c.stored) {
            fs::create_directories(dir / "config" / "Derodedo");
            std::ofstream(dir / "config" / "Derodedo" / "defaults.json") << c.stored;
        }
        const fs::path scan = writeSquares(dir / "roll.png", {{{100, 100, 2, 20}, {150, 100, 1, 106}}});
        std::vector<std::string> args = c.args;
        args.push_back(scan.string());
        const std::string out = said(args, env, dir.path());
        EXPECT_NE(out.find(c.line), std::string::npos) << (c.stored ? c.stored : "") << "\n" << out;
    }
}

// Wrong arguments are said in one line and change nothing; options may
// follow the names.
TEST(Cli, WrongArgumentsAreSaidAndOptionsMayFollowTheNames) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    const fs::path scan = writeDustyScan(dir / "roll.png");
    const std::vector<std::string> env{"DERODEDO_RESOURCES=" + (dir / "empty").string()};
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::string range = "--sensitivity takes a whole percentage from 5 to 95, as the window's Sensitivity "
                              "slider shows it (not \u201c";
    for (const Case& c : {Case{{"-s", "120", scan.string()}, range + "120\u201d)"},
                          Case{{"--sensitivity=0.5", scan.string()}, range + "0.5\u201d)"},
                          Case{{scan.string(), "-s"}, "-s needs a percentage, 5 to 95"},
                          Case{{"--full-res", "--no-full-res", scan.string()}, "--full-res and --no-full-res both given"},
                          Case{{"--fast", scan.string()}, "no option --fast"},
                          Case{{"-s", "50"}, "no SCAN given"},
                          Case{{"a", "b", "c"}, "more than a SCAN and an OUTPUT given"}}) {
        const auto before = contents(dir.path());
        const fs::path errors = dir.path().parent_path() / (dir.path().filename().string() + ".err");
        std::vector<std::string> args = {DERODEDO_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args, env, errors), 2) << c.said;
        EXPECT_EQ(readAll(errors), "derodedo-cli: " + c.said + "\nTry \u201cderodedo-cli --help\u201d.\n");
        scratchRemove(errors);
        EXPECT_EQ(contents(dir.path()), before);
    }
    EXPECT_EQ(run({DERODEDO_CLI, scan.string(), (dir / "out.png").string(), "--sensitivity", "70", "--no-full-res"}, env),
              0);
    EXPECT_TRUE(fs::exists(dir / "out.png"));
}

// A strip thinner than the detector reads is written back as it is, and the
// run says why instead of reporting that nothing was found.
TEST(Cli, AStripTooThinForTheDetectorSaysSoAndIsWrittenBack) {
    TempDir dir;
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    const std::size_t w = 3000, h = 10;
    std::vector<std::uint8_t> px(w * h * 4, 128);
    for (std::size_t x = 100; x < w; x += 300) px[(5 * w + x) * 4] = px[(5 * w + x) * 4 + 1] = px[(5 * w + x) * 4 + 2] = 20;
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    const fs::path scan = dir / "strip.png";
    ScanImage::write(ScanImage::makeCGImage(px, w, h), scan, std::nullopt, nullptr, std::nullopt, std::nullopt,
                     std::nullopt);
    const fs::path log = dir / "said.txt";
    ASSERT_EQ(run({"sh", "-c", "exec \"$0\" \"$1\" \"$2\" > \"$3\"", DERODEDO_CLI, scan.string(),
                   (dir / "out.png").string(), log.string()},
                  {"DERODEDO_RESOURCES=" + (dir / "res").string()}),
              0);
    const std::string said = readAll(log);
    EXPECT_NE(said.find("detect: strip.png is 10 px thin; the detector reads pictures at least 16 px on each side\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("marks at sensitivity"), std::string::npos) << said;
    EXPECT_EQ(said.find("(repaired)"), std::string::npos) << said;
    EXPECT_EQ(*ScanImage::load(dir / "out.png").rgba, *ScanImage::load(scan).rgba);
}

namespace {

// A grainy raw DNG "roll.dng" in `dir` and the detector in dir/res; the
// fixture it was made from.
derodedo::testing::RawFixture writeRawRoll(const fs::path& dir, int width, int height) {
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    derodedo::testing::RawFixture s;
    s.width = width;
    s.height = height;
    s.tileW = s.tileH = 64;
    s.image = derodedo::testing::grainImage(width, height, 1, 16, 5);
    const auto bytes = derodedo::testing::makeRawDNG(s);
    std::ofstream(dir / "roll.dng", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return s;
}

}  // namespace

TEST(Cli, ARawDNGIsRepairedIntoANewDNGBesideIt) {
    TempDir dir;
    const auto s = writeRawRoll(dir.path(), 256, 192);
    const auto bytes = derodedo::testing::makeRawDNG(s);
    const fs::path raw = dir / "roll.dng";

    const std::vector<std::string> env{"DERODEDO_RESOURCES=" + (dir / "res").string(), "XDG_DATA_HOME=" + (dir / "data").string()};
    ASSERT_EQ(run({DERODEDO_CLI, raw.string()}, env), 0);
    const fs::path out = dir / "roll-Derodedo.dng";
    ASSERT_TRUE(fs::exists(out));
    const DNGFile written = DNGFile::open(out);
    EXPECT_EQ(written.samples().values.size(), s.image.size());
    std::ifstream in(raw, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);

    ASSERT_EQ(run({DERODEDO_CLI, raw.string()}, env), 0);
    EXPECT_TRUE(fs::exists(dir / "roll-Derodedo-1.dng"));
    // The original is never the target.
    EXPECT_EQ(run({DERODEDO_CLI, raw.string(), raw.string()}, env), 1);
}

// A raw run killed during its repair leaves no empty or partial DNG under a
// final name: each run is killed once its log says the raw is decoded (the
// repair under way) or anything new shows in the folder, and the next whole
// run takes the first name.
TEST(Cli, AKilledRawRunLeavesNoFileUnderTheName) {
    TempDir dir;
    writeRawRoll(dir.path(), 512, 384);
    const fs::path raw = dir / "roll.dng";
    TempDir data;
    const fs::path logFile = data / "cli.log";
    const std::vector<std::string> env{"DERODEDO_RESOURCES=" + (dir / "res").string(),
                                       "XDG_DATA_HOME=" + data.path().string(), "DERODEDO_LOG=" + logFile.string()};
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (!e.is_directory()) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = entries();
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const pid_t pid = start({DERODEDO_CLI, raw.string()}, env);
        ASSERT_GT(pid, 0);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        bool ended = false;
        auto repairing = [&] { return readAll(logFile).find("decoded in") != std::string::npos; };
        while (entries() == before && !repairing() && std::chrono::steady_clock::now() < giveUp) {
            if ((ended = ::waitpid(pid, &status, WNOHANG) == pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        scratchRemove(logFile);
        if (!ended) {
            ::kill(pid, signal);
            ::waitpid(pid, &status, 0);
        }
        for (const auto& name : entries()) {
            if (before.contains(name) || name.front() == '.') continue;
            // Only a run that finished before the signal may have left a file.
            EXPECT_NO_THROW(DNGFile::open(dir / name).samples()) << name;
        }
        for (const auto& name : entries())
            if (!before.contains(name) && name.front() != '.') scratchRemove(dir / name);
    }
    ASSERT_EQ(run({DERODEDO_CLI, raw.string()}, env), 0);
    EXPECT_TRUE(fs::exists(dir / "roll-Derodedo.dng"));
    EXPECT_FALSE(fs::exists(dir / "roll-Derodedo-1.dng"));
}

// A raw that does not decode is named as the scan that could not be opened,
// with the reason, like any other; no reservation is left behind.
TEST(Cli, ARawThatDoesNotDecodeSaysWhyInOneLine) {
    TempDir dir;
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    derodedo::testing::RawFixture s;
    s.width = 64;
    s.height = 64;
    s.tileW = s.tileH = 64;
    s.image = derodedo::testing::grainImage(64, 64, 1, 16, 5);
    const auto whole = derodedo::testing::makeRawDNG(s);
    const std::string sound(whole.begin(), whole.end());
    const std::vector<std::string> env{"DERODEDO_RESOURCES=" + (dir / "res").string(),
                                       "XDG_DATA_HOME=" + (dir / "data").string()};
    struct Case {
        const char* name;
        std::string bytes, said;
    };
    for (const Case& c : {Case{"notes.dng", "not a raw at all", "it is not a TIFF, JPEG, PNG or DNG image"},
                          Case{"cut.dng", sound.substr(0, 200), "it is cut short"}}) {
        const fs::path raw = dir / c.name, errors = dir / "err.txt";
        std::ofstream(raw, std::ios::binary) << c.bytes;
        EXPECT_EQ(run({DERODEDO_CLI, raw.string()}, env, errors), 1) << c.name;
        EXPECT_EQ(readAll(errors), "derodedo-cli: Couldn't open " + std::string(c.name) + "\u2014" + c.said + "\n");
        scratchRemove(errors);
        EXPECT_FALSE(fs::exists(dir / (raw.stem().string() + "-Derodedo.dng"))) << c.name;
    }
}

// Each refusal: what the directory holds, the arguments, and what the error
// stream must say. Nothing in the directory changes, and the run ends.
struct Refusal {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& dir, const fs::path& scan)> args;
    std::string said;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CliRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(CliRefuses, SaysWhyAndChangesNothing) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    const fs::path scan = writeDustyScan(dir / "roll.png");
    std::vector<std::string> args = {DERODEDO_CLI};
    for (auto& a : GetParam().args(dir.path(), scan)) args.push_back(a);
    const auto before = contents(dir.path());
    const fs::path errors = dir.path().parent_path() / (dir.path().filename().string() + ".err");
    EXPECT_EQ(run(args, {"DERODEDO_RESOURCES=" + (dir / "empty").string()}, errors), 1);
    const std::string said = readAll(errors);
    scratchRemove(errors);
    EXPECT_EQ(said, "derodedo-cli: " + GetParam().said + "\n");
    EXPECT_EQ(contents(dir.path()), before);
}

std::string cutPNG(const fs::path& scan) {
    const std::string bytes = readAll(scan);
    return bytes.substr(0, bytes.size() / 2);
}

// A TIFF header claiming 100,000 × 100,000 pixels over a few bytes.
std::string absurdTIFF() {
    std::string b = "II";
    auto u16 = [&](std::uint32_t v) { b += char(v & 255), b += char(v >> 8 & 255); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    u16(42);
    u32(8 + 64);
    b += std::string(64, 'x');
    const std::vector<std::array<std::uint32_t, 4>> entries = {{256, 4, 1, 100000}, {257, 4, 1, 100000}, {258, 3, 1, 8},
                                                               {262, 3, 1, 1},      {273, 4, 1, 8},      {277, 3, 1, 1},
                                                               {278, 4, 1, 100000}, {279, 4, 1, 64}};
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) u16(e[0]), u16(e[1]), u32(e[2]), u32(e[3]);
    u32(0);
    return b;
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefuses,
    ::testing::Values(
        Refusal{"Empty", [](const fs::path& d, const fs::path&) { put(d / "empty.tif", "");
                    return std::vector<std::string>{(d / "empty.tif").string()}; },
                "Couldn't open empty.tif\u2014it is empty"},
        Refusal{"CutShort", [](const fs::path& d, const fs::path& scan) { put(d / "cut.png", cutPNG(scan));
                    return std::vector<std::string>{(d / "cut.png").string()}; },
                "Couldn't open cut.png\u2014it is cut short"},
        Refusal{"NotAnImage", [](const fs::path& d, const fs::path&) { put(d / "notes.tif", "not a tiff at all");
                    return std::vector<std::string>{(d / "notes.tif").string()}; },
                "Couldn't open notes.tif\u2014it is not a TIFF, JPEG, PNG or DNG image"},
        Refusal{"TooLarge", [](const fs::path& d, const fs::path&) { put(d / "huge.tif", absurdTIFF());
                    return std::vector<std::string>{(d / "huge.tif").string()}; },
                "Couldn't open huge.tif\u2014it is too large to repair on this computer"},
        Refusal{"Missing", [](const fs::path& d, const fs::path&) {
                    return std::vector<std::string>{(d / "nope.tif").string()}; },
                "Couldn't open nope.tif\u2014there is no such file"},
        Refusal{"Folder", [](const fs::path& d, const fs::path&) { fs::create_directories(d / "roll.tif");
                    return std::vector<std::string>{(d / "roll.tif").string()}; },
                "Couldn't open roll.tif\u2014it is a folder"},
        Refusal{"FolderNamedWithASlash", [](const fs::path& d, const fs::path&) {
                    return std::vector<std::string>{(d / "empty").string() + "/"}; },
                "Couldn't open empty\u2014it is a folder"},
        Refusal{"Fifo", [](const fs::path& d, const fs::path&) { ::mkfifo((d / "pipe.tif").c_str(), 0644);
                    return std::vector<std::string>{(d / "pipe.tif").string()}; },
                "Couldn't open pipe.tif\u2014it is not a regular file"},
        // A file whose size reads 0 but has content (the system's own
        // files) is read, not called empty.
        Refusal{"SizeReadsZero", [](const fs::path&, const fs::path&) {
                    return std::vector<std::string>{"/proc/self/status"}; },
                "Couldn't open status\u2014it is not a TIFF, JPEG, PNG or DNG image"},
        // A device is named by the path given: "zero" alone says nothing.
        Refusal{"Device", [](const fs::path&, const fs::path&) { return std::vector<std::string>{"/dev/zero"}; },
                "Couldn't open /dev/zero\u2014it is not a regular file"},
        Refusal{"OverItsOwnScan", [](const fs::path&, const fs::path& scan) {
                    return std::vector<std::string>{scan.string(), scan.string()}; },
                "Couldn't save roll.png\u2014it already exists, and derodedo-cli never writes over a file"},
        Refusal{"OverAnotherFile", [](const fs::path& d, const fs::path& scan) { put(d / "keep.tif", "mine");
                    return std::vector<std::string>{scan.string(), (d / "keep.tif").string()}; },
                "Couldn't save keep.tif\u2014it already exists, and derodedo-cli never writes over a file"},
        Refusal{"IntoAMissingFolder", [](const fs::path& d, const fs::path& scan) {
                    return std::vector<std::string>{scan.string(), (d / "nowhere" / "out.tif").string()}; },
                "Couldn't save out.tif\u2014the folder \u201cnowhere\u201d does not exist"},
        Refusal{"OverAFolder", [](const fs::path& d, const fs::path& scan) {
                    return std::vector<std::string>{scan.string(), (d / "empty").string()}; },
                "Couldn't save empty\u2014it is a folder"},
        Refusal{"IntoAFolderOnNoDisk", [](const fs::path&, const fs::path& scan) {
                    return std::vector<std::string>{scan.string(), "/proc/x.tif"}; },
                "Couldn't save x.tif\u2014the folder \u201cproc\u201d is on no disk"},
        Refusal{"UnderAnOverlongName", [](const fs::path& d, const fs::path& scan) {
                    return std::vector<std::string>{scan.string(), (d / (std::string(300, 'n') + ".tif")).string()}; },
                "Couldn't save " + std::string(300, 'n') + ".tif\u2014its name is too long"}),
    [](const auto& info) { return std::string(info.param.name); });

// A long name that fits the file system is written, though the temporary
// beside it would not fit with the whole name in it.
TEST(Cli, ALongOutputNameIsWritten) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    const fs::path scan = writeDustyScan(dir / "roll.png");
    const fs::path out = dir / (std::string(246, 'n') + ".png");
    EXPECT_EQ(run({DERODEDO_CLI, scan.string(), out.string()}, {"DERODEDO_RESOURCES=" + (dir / "empty").string()}), 0);
    EXPECT_TRUE(fs::exists(out));
}

// The disk itself refuses: a small or read-only file system mounted in a
// namespace of the run's own.
TEST(Cli, AFullOrReadOnlyDiskIsNamed) {
    if (run({"unshare", "-rm", "true"}, {}) != 0) GTEST_SKIP() << "no user and mount namespaces here";
    TempDir dir;
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "disk");
    const fs::path scan = writeDustyScan(dir / "roll.png");
    for (const auto& [options, said] : {std::pair<std::string, std::string>{"size=16k", "its disk is full"},
                                        {"ro", "its disk is read-only"}}) {
        const fs::path errors = dir / "errors";
        const std::string mountThenRun = "mount -t tmpfs -o " + options + " tmpfs \"$0\" && exec \"$@\"";
        EXPECT_EQ(run({"unshare", "-rm", "sh", "-c", mountThenRun, (dir / "disk").string(), DERODEDO_CLI,
                       scan.string(), (dir / "disk" / "out.png").string()},
                      {"DERODEDO_RESOURCES=" + (dir / "empty").string()}, errors),
                  1)
            << options;
        EXPECT_EQ(readAll(errors), "derodedo-cli: Couldn't save out.png\u2014" + said + "\n") << options;
    }
}

// Two runs on one scan at once: each result gets a name of its own.
TEST(Cli, TwoRunsOnOneScanNeverShareAName) {
    TempDir dir;
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    const fs::path scan = writeDustyScan(dir / "roll.png");
    const std::vector<std::string> env{"DERODEDO_RESOURCES=" + (dir / "res").string()};
    const pid_t a = start({DERODEDO_CLI, scan.string()}, env), b = start({DERODEDO_CLI, scan.string()}, env);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(finish(b), 0);
    EXPECT_TRUE(fs::exists(dir / "roll_cleaned.png"));
    EXPECT_TRUE(fs::exists(dir / "roll_cleaned-1.png"));
}

// A user's files named like the temporaries of a write that ended stay
// through runs in their folder: one beside the scan, an output the command
// line refused to write over, and the command line's own result written
// under such a name at the user's request.
TEST(Cli, AUsersFilesNamedLikeTemporariesStay) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    const fs::path scan = writeDustyScan(dir / "roll.png");
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // As a write of a process of this machine that no longer runs names its
    // temporary, but for the check only this program's names carry.
    const std::string made = atomicfile::temporaryBeside(dir / "x").filename().string();
    const std::string world = made.substr(made.find(".tmp-") + 5, 8);
    auto named = [&](const std::string& file, const std::string& uuid) {
        return dir / ("." + file + ".tmp-" + world + "." + std::to_string(ended) + ".1-" + uuid);
    };
    const fs::path beside = named("letter.odt", "0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B");
    const fs::path refused = named("out.png", "1A2B3C4D-9B1D-4E7F-8A6B-1C2D3E4F5A6B");
    const fs::path asked = named("res.png", "5E6F7A8B-9B1D-4E7F-8A6B-1C2D3E4F5A6B");
    put(beside, "the user's letter");
    put(refused, "the user's picture");
    const std::vector<std::string> env{"DERODEDO_RESOURCES=" + (dir / "empty").string()};
    EXPECT_EQ(run({DERODEDO_CLI, scan.string(), refused.string()}, env), 1);
    EXPECT_EQ(run({DERODEDO_CLI, scan.string(), asked.string()}, env), 0);
    EXPECT_EQ(run({DERODEDO_CLI, scan.string()}, env), 0);
    EXPECT_EQ(readAll(beside), "the user's letter");
    EXPECT_EQ(readAll(refused), "the user's picture");
    ASSERT_TRUE(fs::exists(asked));
    EXPECT_EQ(*ScanImage::load(asked).rgba, *ScanImage::load(scan).rgba);
    // The result took its name whole: no temporary of it is left.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("." + asked.filename().string())) << e.path();
}
