// Roll lines on real folders in virtual time: which files form a roll, the
// minute's hold of a roll too small to measure, one model built and shared,
// archived frames in their window, cancellation; the single-frame helpers.

#include "HotFolderRig.h"

#include "detection/extras/RollLines.h"
#include "hotfolder/HotFolderEngine.h"
#include "imaging/ScanImage.h"
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace derodedo::testing {
namespace {

namespace fs = std::filesystem;

// The picture's size and the one row that carries the line. The expected log text "row ~90" below
// spells out lineY, so the two change together, and lineY + 30 must stay under H (120 < 200).
constexpr int W = 120, H = 200, lineY = 90;

// A flat frame with a faint row that every frame of the roll shares.
std::vector<std::uint8_t> frameWithLine(int w = W, int h = H) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 100);
    // Every fourth byte is alpha and goes to 255, which leaves the three colour channels at the
    // flat 100.
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    // The line is only 4 levels brighter than the flat grey, across the full width and with alpha
    // untouched. With w = 120 its first byte is (90 * 120 + 0) * 4 = 43200.
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(lineY) * w + x) * 4 + c] = 104;
    return px;
}

// Makes the parent folders too and returns the path, so a call can be nested in ageBy or
// push_back. Every frame has the same content, so frames differ only in name, folder, size and
// age.
fs::path writeFrame(const fs::path& to, int w = W, int h = H) {
    fs::create_directories(to.parent_path());
    auto px = frameWithLine(w, h);
    auto picture = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
    ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    return to;
}

// Sets the modification time to so many seconds before now. The age is absolute, not added up: a
// second call with a smaller number makes the file younger again. It counts from the wall clock,
// so advancing the manual loop ages no file.
void ageBy(const fs::path& p, double seconds) {
    timespec ts[2];
    ts[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, and the tv_sec beside it is then ignored.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(std::time(nullptr) - static_cast<time_t>(seconds));
    ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// Reads the first channel at column 7. The line spans the whole width, so one column can speak for
// the row.
int rowValue(const ScanImage& s, int y) { return (*s.rgba)[(static_cast<std::size_t>(y) * s.width + 7) * 4]; }

class RollLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Roll models are reached through static functions and so outlive a fixture. Clearing them
        // before and after keeps a test from finding a model that another one built.
        HotFolderEngine::forgetRollModels();
        in = dir.path() / "In";
        fs::create_directories(in);
    }
    void TearDown() override { HotFolderEngine::forgetRollModels(); }
    // An empty result means the frame is held for a later pass. A value means it can go on,
    // whether corrected or just as scanned, so tests must look at the pixels to tell those two
    // apart.
    std::optional<ScanImage> corrected(const fs::path& file, std::function<bool()> goOn = {}) {
        return HotFolderEngine::rollCorrected(ScanImage::load(file), file, in, std::nullopt, goOn);
    }
    TempDir dir;
    fs::path in;
    // Time moves here only through advance(), so the minute's hold passes without any real
    // waiting.
    mainloop::ManualLoop loop;
    LogCapture log;
};

TEST(RollStem, NamesOfOneRoll) {
    // The number at the end goes, and with it a short suffix that follows another number: "E004-2"
    // gives "E". Three digits are no such suffix, so "E004-123" keeps "E004-", and "E-2" keeps its
    // dash because no digits stand before it. A name with no number, or nothing but a number, has
    // an empty stem.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"E004.tif", "E"},      {"E004-2.tif", "E"},   {"E004_12.jpg", "E"},    {"E004-123.tif", "E004-"},
        {"IMG_1234.jpg", "IMG_"}, {"Roll 12.tif", "Roll "}, {"Frame 7 2.tif", "Frame "}, {"scan.tif", ""},
        {"frame.tif", ""},      {"E-2.tif", "E-"},     {"12.tif", ""},           {".tif", ""}};
    for (const auto& [name, stem] : cases) EXPECT_EQ(HotFolderEngine::rollStem(name), stem) << name;
    EXPECT_EQ(HotFolderEngine::rollKey("/Scans/Roll 12/E004.tif", 4000, 3000), "/Scans/Roll 12|4000x3000|E");
    // Folder and stem agree here, so the size alone must part the keys: upright and sideways
    // frames are never one roll.
    EXPECT_NE(HotFolderEngine::rollKey("/S/IMG_7.jpg", 4000, 3000), HotFolderEngine::rollKey("/S/IMG_8.jpg", 3000, 4000));
}

TEST_F(RollLinesTest, FourFramesWaitAMinuteThenGoAsScannedAndAFifthBuildsTheModelForAll) {
    std::vector<fs::path> files;
    for (int i = 1; i <= 4; ++i) files.push_back(writeFrame(in / "roll" / ("E00" + std::to_string(i) + ".tif")));
    // One row more is enough to keep this frame out although folder and stem match. If either of
    // these two files were counted, the log line below would not say 4 frames.
    writeFrame(in / "roll" / "E009.tif", W, H + 1);  // another size: another roll
    writeFrame(in / "roll" / "F001.tif");             // another stem
    EXPECT_FALSE(corrected(files[0]));
    loop.advance(59);
    EXPECT_FALSE(corrected(files[0]));  // the hold counts from its first pass
    // 59 + 1 = 60 seconds: the hold ends on the full minute, not after it.
    loop.advance(1);
    auto asScanned = corrected(files[0]);
    ASSERT_TRUE(asScanned);
    EXPECT_EQ(rowValue(*asScanned, lineY), 104);
    EXPECT_TRUE(log.contains("rolllines: E001.tif: 4 frame(s) of this size after a minute, too few to measure a "
                             "roll; left as scanned"));

    EXPECT_FALSE(corrected(files[1]));  // held on its own first pass
    // The loop is not advanced after E002 was held, so it is the fifth frame that releases it and
    // not the clock.
    files.push_back(writeFrame(in / "roll" / "E005.tif"));
    auto fixed = corrected(files[1]);
    ASSERT_TRUE(fixed);
    const std::string key = HotFolderEngine::rollKey(files[1], W, H);
    EXPECT_TRUE(HotFolderEngine::hasRollModel(key));
    EXPECT_TRUE(log.contains("rolllines: roll, 5 frames: row ~90"));
    EXPECT_TRUE(log.contains("rolllines: E002.tif: "));
    // The row falls from 104 back to the grey around it, within one level of rounding, while a row
    // 30 further down must not change at all.
    EXPECT_NEAR(rowValue(*fixed, lineY), 100, 1);
    EXPECT_EQ(rowValue(*fixed, lineY + 30), 100);
    // The others find the model at once, without a second build.
    for (const auto& f : files) ASSERT_TRUE(corrected(f));
    // Six corrected calls have been served by now, E001 among them, which had earlier gone out as
    // scanned.
    EXPECT_EQ(log.count("rolllines: roll, "), 1u);
}

TEST_F(RollLinesTest, RecentArchivedFramesCountAndOldOnesDoNot) {
    const fs::path frame = writeFrame(in / "a" / "b" / "E010.tif");
    // Archived frames lie under _completed in the same subfolders, a/b, and count for the live
    // folder's roll. These three are an hour old, so with the live frame they make four.
    for (int i = 1; i <= 3; ++i) ageBy(writeFrame(in / "_completed" / "a" / "b" / ("E00" + std::to_string(i) + ".tif")), 3600);
    const fs::path old = writeFrame(in / "_completed" / "a" / "b" / "E004.tif");
    // Three hours is outside the window, so the count stays at four and the frame is held.
    ageBy(old, 3 * 3600);
    EXPECT_FALSE(corrected(frame));  // four: held
    // Now one hour old instead of three, the same file brings the count to 1 + 4 = 5. No virtual
    // time has passed, so the count alone decides.
    ageBy(old, 3600);
    EXPECT_TRUE(corrected(frame));   // five: built
    EXPECT_TRUE(HotFolderEngine::hasRollModel(HotFolderEngine::rollKey(frame, W, H)));
}

TEST_F(RollLinesTest, ACancelledBuildLeavesTheFrameAndNoModel) {
    std::vector<fs::path> files;
    for (int i = 1; i <= 5; ++i) files.push_back(writeFrame(in / ("E00" + std::to_string(i) + ".tif")));
    // The callback answers true stopAt times and then false: with 0 the very first question stops
    // the build, with 3 the fourth does.
    for (int stopAt : {0, 3}) {  // before the first profile, and between two
        int asked = 0;
        auto out = corrected(files[0], [&] { return asked++ < stopAt; });
        // Cancelling gives the frame back unchanged rather than an empty result, which would read
        // as held.
        ASSERT_TRUE(out);
        EXPECT_EQ(rowValue(*out, lineY), 104);
        // No partial model may be kept. The second round relies on this too, since a model left by
        // the first would spare it the build it means to interrupt.
        EXPECT_FALSE(HotFolderEngine::hasRollModel(HotFolderEngine::rollKey(files[0], W, H)));
    }
}

TEST_F(RollLinesTest, ThePipelineDefersAFrameWhoseRollIsStillTooSmall) {
    const fs::path frame = writeFrame(in / "E001.tif");
    HotFolderEngine::Job job;
    job.source = frame;
    job.input = in;
    job.output = dir.path() / "Out" / "E001.tif";
    job.removeRollLines = true;
    struct Lane final : HotFolderEngine::LaneContext {
        bool openNow() override { return false; }
        // The braces make the outer optional empty, which is not the same as an outer optional
        // holding an empty guess.
        std::optional<std::optional<HotFolderEngine::Guess>> faceGuess(const std::string&) override { return {}; }
        void rememberFaceGuess(const std::string&, std::optional<HotFolderEngine::Guess>) override {}
        HotFolderEngine::TurnDecision turnDecision(std::optional<HotFolderEngine::Guess>) override { return {}; }
        std::optional<double> heldStart() override { return {}; }
        void claimOutput(const fs::path&) override {}
        void withdrawClaim(const fs::path&) override {}
        void noteOverwritten(const std::string&) override {}
        bool cancelled() const override { return false; }
    } lane;
    const auto result = HotFolderEngine::repairPipeline()(job, lane);
    // One frame is far below the five needed, so the job ends as deferred: nothing is written to
    // Out and the source stays in place for another pass.
    EXPECT_EQ(result.outcome, HotFolderEngine::Outcome::deferred);
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_TRUE(fs::exists(frame));
}

TEST(ClearLineMarks, OnlyLongNarrowRunsOnRepairedStretchesGo) {
    const int w = 100, h = 100, col = 50;
    RollLines::FixedLine line;
    line.axis = RollLines::Axis::cols;
    // One entry per row, all at column 50: a straight vertical line. The done flags run along the
    // same rows.
    line.track.assign(h, col);
    line.half = 1;  // reach 3, at most 7 px across
    line.done.assign(h, true);
    // The ranges are half open, so rows 10 to 50 are 40 rows. Painted cells get 0.9 over a
    // background of 0.1, either side of the 0.5 threshold.
    auto paint = [&](std::vector<float>& prob, int y0, int y1, int x0, int x1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) prob[static_cast<std::size_t>(y) * w + x] = 0.9f;
    };
    struct Case {
        const char* what;
        int y0, y1, x0, x1;
        std::int64_t cleared;
    };
    // The first run clears whole, 40 * 4 = 160 cells. The blob is narrow enough at 6 px but too
    // short, and the last is long enough but its 9 px exceed the 7 allowed, so each zero tests a
    // different limit.
    for (const auto& c : std::vector<Case>{{"a 40-row run 4 px wide", 10, 50, 49, 53, 160},
                                           {"a 6 x 6 blob of dust on the line", 10, 16, 48, 54, 0},
                                           {"a 60-row run 9 px wide", 10, 70, 46, 55, 0}}) {
        std::vector<float> prob(static_cast<std::size_t>(w) * h, 0.1f);
        paint(prob, c.y0, c.y1, c.x0, c.x1);
        EXPECT_EQ(HotFolderEngine::clearLineMarks(prob, {line}, w, h, 0.5f), c.cleared) << c.what;
    }
    // Where the line was not repaired the marks stay; a value equal to the
    // threshold is no mark.
    std::vector<float> prob(static_cast<std::size_t>(w) * h, 0.1f);
    paint(prob, 10, 50, 49, 53);
    auto half = line;
    // Rows 0 to 29 count as not repaired. Of the marks in rows 10 to 49 only rows 30 to 49 may go:
    // 20 * 4 = 80.
    std::fill(half.done.begin(), half.done.begin() + 30, false);
    EXPECT_EQ(HotFolderEngine::clearLineMarks(prob, {half}, w, h, 0.5f), 80);
    auto none = line;
    none.done.assign(h, false);
    EXPECT_EQ(HotFolderEngine::clearLineMarks(prob, {none}, w, h, 0.5f), 0);
    EXPECT_EQ(HotFolderEngine::clearLineMarks(prob, {line}, w, h, 0.9f), 0);
}

TEST(WithPixels, KeepsDepthOrientationAndRefusesAnotherSize) {
    ScanImage s;
    s.width = 4;
    s.height = 2;
    // 4 x 2 pixels at 4 bytes each make 32, the length that new pixels must match.
    s.rgba = std::make_shared<const std::vector<std::uint8_t>>(32, 50);
    s.colorSpace = gfx::ColorSpace::sRGB();
    s.exifOrientation = 6;
    s.rawPositive = true;
    // Multiplying by 257 spreads 8 bits over the full 16-bit range, as 255 * 257 = 65535. Passing
    // the second buffer is what makes the result 16 bits deep.
    auto deep = HotFolderEngine::withPixels(s, std::vector<std::uint8_t>(32, 60), std::vector<std::uint16_t>(32, 60 * 257));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->bitDepth(), 16);
    EXPECT_EQ(deep->exifOrientation, 6);
    // Orientation carries over from the source, but rawPositive does not, although it was set
    // there.
    EXPECT_FALSE(deep->rawPositive);
    EXPECT_EQ((*deep->rgba)[0], 60);
    auto eight = HotFolderEngine::withPixels(s, std::vector<std::uint8_t>(32, 70), std::nullopt);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->bitDepth(), 8);
    // One byte short of 32 gives an empty result instead of a picture with a wrong buffer.
    EXPECT_FALSE(HotFolderEngine::withPixels(s, std::vector<std::uint8_t>(31, 70), std::nullopt));
}

}  // namespace
}  // namespace derodedo::testing
