// The command line end to end: a dusty scan goes in, a repaired one comes out
// beside it, the original untouched.

#include "imaging/ScanImage.h"
#include "imaging/dng/DNGFile.h"
#include "imaging/dng/TiffBuilder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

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

int run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, DERODEDO_CLI, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Cli, RepairsTheSpecksBesideTheOriginal) {
    TempDir dir;
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    auto scan = writeDustyScan(dir / "roll.png");
    auto before = fs::last_write_time(scan);

    ASSERT_EQ(run({DERODEDO_CLI, scan.string()}, {"DERODEDO_RESOURCES=" + (dir / "res").string()}), 0);
    auto out = dir / "roll-derodedo.png";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::last_write_time(scan), before);

    ScanImage original = ScanImage::load(scan), repaired = ScanImage::load(out);
    ASSERT_EQ(repaired.width, original.width);
    for (auto [x, y] : {std::pair{80, 90}, {220, 150}, {330, 240}}) {
        std::size_t i = (static_cast<std::size_t>(y) * original.width + x) * 4;
        EXPECT_EQ((*original.rgba)[i], 20);
        EXPECT_GT((*repaired.rgba)[i], 80) << "speck at " << x << "," << y;
    }
    // A second run never overwrites the first result.
    ASSERT_EQ(run({DERODEDO_CLI, scan.string()}, {"DERODEDO_RESOURCES=" + (dir / "res").string()}), 0);
    EXPECT_TRUE(fs::exists(dir / "roll-derodedo-1.png"));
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

TEST(Cli, ARawDNGIsRepairedIntoANewDNGBesideIt) {
    TempDir dir;
    fs::create_directories(dir / "res" / "models");
    fs::copy_file(fs::path(DERODEDO_TEST_MODELS) / "speck_detector.pt", dir / "res" / "models" / "DustDetector.pt");
    derodedo::testing::RawFixture s;
    s.width = 256;
    s.height = 192;
    s.tileW = s.tileH = 64;
    s.image = derodedo::testing::grainImage(256, 192, 1, 16, 5);
    const auto bytes = derodedo::testing::makeRawDNG(s);
    const fs::path raw = dir / "roll.dng";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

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
