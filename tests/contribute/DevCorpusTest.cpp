/*
 * Writes small frames through DevCorpus::writeDevPair into a temporary folder and reads the
 * results back from disk, so folders, sizes and label bytes are checked as a later reader finds
 * them. A case sets a few user and prob pixels by index, turns the frame into a sample and passes
 * it with the digital flag, which decides folders and image format. The sweep case writes one pair
 * several times, because the outcome depends on the record already there. The size and blur
 * helpers are checked on plain numbers.
 */
#include "contribute/DevCorpus.h"

#include "imaging/ScanImage.h"

#include "ContributeTestKit.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

namespace CS = CorrectionStore;

using Pair = testing::SampleFrame;

std::string readText(const fs::path& p) {
    // Binary mode and buffer iterators keep the bytes as they are, white space included. A file
    // that cannot be opened gives an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class DevCorpusTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Initialized from dir, so it must stay declared after it. Masks, sweeps and sensor pairs land
    // beside this folder under data, and the two levels keep those siblings inside dir.
    fs::path corpus = dir.path() / "data" / "corpus";
};

// The short edge is cut, not rounded: 100 * 2048 / 2049 is 99.95 and gives 99. A long edge of
// exactly 2048 is left alone.
TEST(DevCorpusSizeTest, OnlyLargeDigitalPairsShrinkTruncating) {
    struct Case {
        int w, h;
        bool digital;
        int pw, ph;
    };
    for (const auto& c : std::vector<Case>{{6000, 4000, true, 2048, 1365},
                                           {2049, 100, true, 2048, 99},
                                           {2048, 1000, true, 2048, 1000},
                                           {6000, 4000, false, 6000, 4000}}) {
        const auto size = DevCorpus::pairSize(c.w, c.h, c.digital);
        EXPECT_EQ(size.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.ph) << c.w << "x" << c.h;
    }
}

TEST_F(DevCorpusTest, AFilmPairKeepsItsLabelsInEveryChannel) {
    Pair p(40, 30);
    p.user[0] = 1;                   // added: dust
    p.user[1] = 2, p.prob[1] = 0.3f;  // erased over a detection: rejected
    p.prob[2] = 0.9f;                // detected, untouched: dust
    auto s = p.sample("/scans/roll 2/frame 9.tif");
    std::vector<std::uint8_t> seen(5 * 4, 255);
    s.examined = &seen, s.examinedW = 5, s.examinedH = 0;  // no grid: no examined mask
    ASSERT_TRUE(DevCorpus::writeDevPair(corpus, s, false));

    const auto image = ScanImage::load(corpus / "dirty" / "frame 9-dev.jpg");
    EXPECT_EQ(image.width, 40u);
    const auto mask = ScanImage::load(dir.path() / "data" / "processed" / "masks" / "frame 9-dev.png");
    ASSERT_EQ(mask.width, 40u);
    // Four bytes a pixel, so m[4] starts pixel 1, m[8] pixel 2 and m[12] pixel 3, which was
    // neither painted nor detected.
    const auto& m = *mask.rgba;
    EXPECT_EQ(std::vector<int>({m[0], m[1], m[2], m[3]}), std::vector<int>({255, 255, 255, 255}));
    EXPECT_EQ(std::vector<int>({m[4], m[5], m[6]}), std::vector<int>({64, 64, 64}));
    EXPECT_EQ(m[8], 255);
    EXPECT_EQ(m[12], 0);
    EXPECT_FALSE(fs::exists(dir.path() / "data" / "processed" / "seen"));
}

TEST_F(DevCorpusTest, ADigitalPairGoesToTheSensorFoldersWithItsExaminedArea) {
    Pair p(2100, 50);
    p.user[7] = 1;
    auto s = p.sample("/x/cam.png");
    // The examined grid is coarser than the frame: 263 by 7 is 2100 by 50 divided by 8 and rounded
    // up. It still has to come out as wide as the shrunken image.
    std::vector<std::uint8_t> seen(263 * 7, 0);
    seen[0] = 255;
    s.examined = &seen, s.examinedW = 263, s.examinedH = 7;
    ASSERT_TRUE(DevCorpus::writeDevPair(corpus, s, true));
    const fs::path pairs = dir.path() / "data" / "sensor" / "pairs2k";
    const auto image = ScanImage::load(pairs / "dirty" / "cam-dev.png");
    EXPECT_EQ(image.width, 2048u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(ScanImage::load(pairs / "masks" / "cam-dev.png").width, 2048u);
    const auto examined = ScanImage::load(pairs / "seen" / "cam-dev.png");
    EXPECT_EQ(examined.width, 2048u);
    EXPECT_EQ((*examined.rgba)[0], 255);
}

TEST_F(DevCorpusTest, AFailedMaskWriteTakesTheImageAwayAgain) {
    Pair p(8, 8);
    p.user[0] = 1;
    // A folder where the mask file should go.
    fs::create_directories(dir.path() / "data" / "processed" / "masks" / "a-dev.png" / "x");
    // The folder in the mask's place has a child, so it can neither be replaced by a file nor
    // removed as an empty folder, and the mask write must fail. An image left behind would be a
    // pair without labels.
    testing::LogCapture log;
    EXPECT_FALSE(DevCorpus::writeDevPair(corpus, p.sample("/s/a.tif"), false));
    EXPECT_FALSE(fs::exists(corpus / "dirty" / "a-dev.jpg"));
    EXPECT_TRUE(log.contains("devpair: a-dev NOT written to " + (corpus / "dirty").string() + " (")) << log.text();
}

TEST_F(DevCorpusTest, AChangedSweepsRecordKeepsTheEarlierOneByItsMinute) {
    Pair p(10, 10);
    p.user[1] = 1;
    auto s = p.sample("/s/b.tif");
    CS::Sweep sweep;
    sweep.proposedPixels = 2;
    // The user painted pixel 1 but not pixel 2, so one proposed pixel counts as kept and one as
    // dropped.
    sweep.pixels = {1, 2};
    s.sweeps = {sweep};
    const fs::path sweeps = dir.path() / "data" / "processed" / "sweeps";
    ASSERT_TRUE(DevCorpus::writeDevPair(corpus, s, false));
    // Writing the same record again must not set a copy aside, so the folder still holds one file.
    ASSERT_TRUE(DevCorpus::writeDevPair(corpus, s, false));
    EXPECT_EQ(std::distance(fs::directory_iterator(sweeps), fs::directory_iterator()), 1);
    const auto first = CS::sweepsFromJSON(readText(sweeps / "b-dev.json"));
    ASSERT_TRUE(first && first->size() == 1);
    EXPECT_EQ((*first)[0].keptPixels, 1);
    EXPECT_EQ((*first)[0].droppedPixels, 1);

    // The earlier record dated 2026-03-04 05:06 local time.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0. With tm_isdst at -1, mktime works out summer
    // time itself; a wrong fixed value could shift the hour in the expected file name.
    tm.tm_year = 126, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // Access time first, then modification time. Without a set time the dated name would depend on
    // when the test runs.
    timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, (sweeps / "b-dev.json").c_str(), times, 0);
    s.sweeps[0].proposedPixels = 3;
    testing::LogCapture log;
    ASSERT_TRUE(DevCorpus::writeDevPair(corpus, s, false));
    EXPECT_TRUE(fs::exists(sweeps / "b-dev-replaced-20260304-0506.json"));
    EXPECT_EQ(CS::sweepsFromJSON(readText(sweeps / "b-dev.json"))->at(0).proposedPixels, 3);
    EXPECT_TRUE(log.contains("sweep: earlier record kept as b-dev-replaced-20260304-0506.json"));
    EXPECT_TRUE(log.contains("sweep: wrote 1 to sweeps/b-dev.json\u2014kept 1px, erased 0px, dropped 1px"));
}

TEST(DevCorpusLumaTest, BoxBlurClampsAtTheEdges) {
    // Three pixels in a row of luma 0, 100 and 200 (gray).
    const std::vector<std::uint8_t> row = {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255};
    auto near = [](const std::vector<float>& got, const std::vector<double>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
    };
    EXPECT_NEAR(DevCorpus::lumaAt(row, 1), 100.0, 1e-3);
    EXPECT_EQ(DevCorpus::lumaAt(row, 3), 0.0f);  // past the end
    near(DevCorpus::boxBlurLuma(row, 3, 1, 0), {0, 100, 200});
    // A window over the edge repeats the edge pixel: (0 + 0 + 100) / 3 on the left and (100 + 200
    // + 200) / 3 on the right. Averaging just the pixels inside would give 50 and 150.
    near(DevCorpus::boxBlurLuma(row, 3, 1, 1), {100 / 3.0, 100, 500 / 3.0});
    // One pixel wide: every horizontal window reads that one pixel.
    near(DevCorpus::boxBlurLuma(std::span(row).subspan(4), 1, 1, 3), {100});
    // Four pixels need 16 bytes and the row has 12, so the result is empty, not a partial blur.
    EXPECT_TRUE(DevCorpus::boxBlurLuma(row, 4, 1, 1).empty());
}

}  // namespace
}  // namespace derodedo
