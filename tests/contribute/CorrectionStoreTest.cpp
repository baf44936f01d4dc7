/*
 * Checks how corrections are saved, counted, discarded and cleared in the store's folder, and how
 * their JSON records are written and read. Most tests build a SampleFrame, set marks in its user
 * mask (1 for added, 2 for erased), pass the resulting sample to save and then read the files back
 * from disk. File names come from sampleName applied to the source path, so saving the same source
 * again meets the same files. The record tests at the end need no folder and compare exact JSON
 * text.
 */
#include "contribute/CorrectionStore.h"

#include "platform/UserDefaults.h"
#include "platform/graphics/ImageFile.h"

#include "ContributeTestKit.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include "Scratch.h"

using derodedo::testing::scratchRemove;

namespace fs = std::filesystem;

namespace derodedo {
namespace {

namespace CS = CorrectionStore;

// Reads the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using Frame = testing::SampleFrame;

// Gives each test a data folder of its own and reads records back from it.
class CorrectionStoreTest : public ::testing::Test {
protected:
    testing::OwnDataHome home;
    // Must stay below `home`: members are initialized in order of declaration, and the folder has
    // to be asked for after XDG_DATA_HOME points at the temporary one.
    fs::path dir = CS::directory();
    std::optional<CS::Meta> meta(const CS::Sample& s) {
        return CS::metaFromJSON(readText(dir / (CS::sampleName(s.sourceURL) + ".json")));
    }
};

// The frame has 1,000,000 pixels, so a count divided by a million is the covered share. Added
// marks may reach 5 % (50,000 saves, 50,001 is refused with 0.050001) and erased marks over
// confident model pixels 25 %. A mark exactly at a limit is still saved.
TEST_F(CorrectionStoreTest, CoverageLimitsAreStrict) {
    Frame f(1000, 1000);
    struct Case {
        std::size_t n;
        std::uint8_t user;
        float p;
        CS::SaveResult want;
    };
    const std::vector<Case> cases = {
        {50000, 1, 0, {CS::Saved::saved}},
        {50001, 1, 0, {CS::Saved::skippedTooLarge, 0.050001}},
        // Erased where the model was unsure does not count against the limit,
        // and is no signal on its own.
        {300000, 2, 0.05f, {CS::Saved::noSignal}},
        {250000, 2, 0.9f, {CS::Saved::saved}},
        {250001, 2, 0.9f, {CS::Saved::skippedTooLarge, 0.250001}},
    };
    for (const auto& c : cases) {
        // mark writes just the first n pixels, so the whole frame is reset first. Otherwise the
        // 250,000 case would inherit 50,000 erased pixels from the 300,000 case before it.
        f.mark(f.user.size(), 0);
        f.mark(c.n, c.user, c.p);
        EXPECT_EQ(CS::save(f.sample()), c.want) << c.n << " x " << int(c.user);
    }
}

TEST_F(CorrectionStoreTest, ConfirmationsNeedNoSignal) {
    Frame f(40, 30);
    // Erasing where the model gave 0.01 carries no signal, so the same frame is turned down as a
    // correction and accepted once its kind is a confirmation.
    f.mark(10, 2, 0.01f);
    auto s = f.sample();
    EXPECT_EQ(CS::save(s).kind, CS::Saved::noSignal);
    EXPECT_FALSE(CS::isPending(s.sourceURL));
    s.kind = "confirmation";
    EXPECT_EQ(CS::save(s).kind, CS::Saved::saved);
    EXPECT_TRUE(CS::isPending(s.sourceURL));
    EXPECT_EQ(meta(s)->kind, "confirmation");
}

// A width of 7200 is halved to 3600, and the height with it from 100 to 50. The marked pixel at
// column 4001, row 50 lands at column 2000, row 25, and must be fully set there instead of being
// averaged away by its unmarked neighbours.
TEST_F(CorrectionStoreTest, LargeImagesAreStoredAtTheSampleSizeKeepingSmallMarks) {
    Frame f(7200, 100);
    f.user[50 * 7200 + 4001] = 1;  // one pixel: a 2 × 2 block of the sample
    ASSERT_EQ(CS::save(f.sample()).kind, CS::Saved::saved);
    const std::string name = CS::sampleName(f.sample().sourceURL);
    auto image = gfx::decodeImageFile(dir / (name + ".tif"));
    auto mask = gfx::decodeImageFile(dir / (name + "_mask.png"));
    ASSERT_TRUE(image && mask);
    EXPECT_EQ(image->width(), 3600u);
    EXPECT_EQ(image->height(), 50u);
    EXPECT_EQ(mask->width(), 3600u);
    // The mask has one byte per pixel, but rows are found through bytesPerRow, which need not
    // equal the width.
    EXPECT_EQ(mask->bytes()[25 * mask->bytesPerRow() + 2000], 255);
    auto m = meta(f.sample());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, 3600);
    EXPECT_EQ(m->addedPixels, 1);
    // The record holds the bare file name, without the folders of the source path.
    EXPECT_EQ(m->sourcePath, "frame.tif");
}

TEST_F(CorrectionStoreTest, ExaminedAreaAndSecondLookAnswersAreRecorded) {
    Frame f(20, 10);
    f.mark(5, 1);
    std::vector<std::uint8_t> examined = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 5 × 2: a tenth seen
    auto s = f.sample();
    // A width of 0 makes the examined map unusable although its pointer is set: the sample is
    // still saved, with no seen image and a fraction of 0.
    s.examined = &examined, s.examinedW = 0, s.examinedH = 2;
    ASSERT_EQ(CS::save(s).kind, CS::Saved::saved);
    const std::string name = CS::sampleName(s.sourceURL);
    EXPECT_FALSE(fs::exists(dir / (name + "_seen.png")));
    EXPECT_EQ(meta(s)->seenFraction, 0);
    EXPECT_FALSE(meta(s)->secondLook);

    // The same sample is saved again, now with a valid 5 × 2 map in which one cell of ten is set,
    // hence 0.1 below.
    s.examinedW = 5;
    VetoedMark unanswered, threeNumbers, notDust, dust;
    unanswered.box = {1, 1, 2, 2};
    threeNumbers.box = {1, 1, 2}, threeNumbers.confirmed = true;
    notDust.box = {1, 2, 3, 4}, notDust.confirmed = true, notDust.px = {21, 22};
    dust.box = {5, 5, 6, 6}, dust.confirmed = false, dust.px = {105};
    s.verdicts = {unanswered, threeNumbers, notDust, dust};
    ASSERT_EQ(CS::save(s).kind, CS::Saved::saved);
    EXPECT_TRUE(fs::exists(dir / (name + "_seen.png")));
    auto m = meta(s);
    EXPECT_DOUBLE_EQ(m->seenFraction, 0.1);
    ASSERT_TRUE(m->secondLook);
    // Two of the four marks are recorded. The unanswered one and the one whose box has three
    // numbers are left out; confirmed true becomes "not_dust", false becomes "dust", and the last
    // number is the length of px.
    EXPECT_EQ(*m->secondLook, (std::vector<CS::SecondLookVerdict>{{{1, 2, 3, 4}, "not_dust", 2}, {{5, 5, 6, 6}, "dust", 1}}));
}

TEST_F(CorrectionStoreTest, EverySampleNamesItsWriterEvenTheFirst) {
    // Without a stored id, the save itself has to make one, put it in the record and keep it in
    // the defaults, where both must agree.
    UserDefaults::standard().remove("machineID");
    Frame f(8, 8);
    f.mark(3, 1);
    ASSERT_EQ(CS::save(f.sample()).kind, CS::Saved::saved);
    const auto writer = meta(f.sample())->writer;
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->size(), 8u);
    EXPECT_EQ(UserDefaults::standard().text("machineID"), writer);
}

TEST_F(CorrectionStoreTest, AFailedWriteLeavesNoSampleAndSaysFailed) {
    Frame f(8, 8);
    f.mark(3, 1);
    const auto s = f.sample();
    const std::string name = CS::sampleName(s.sourceURL);
    // A folder stands at the record's path, so no file can be written there. The image and mask
    // must not be left behind without their record.
    fs::create_directories(dir / (name + ".json"));  // the record cannot take its place
    EXPECT_EQ(CS::save(s).kind, CS::Saved::failed);
    EXPECT_FALSE(fs::exists(dir / (name + ".tif")));
    EXPECT_FALSE(fs::exists(dir / (name + "_mask.png")));
    EXPECT_EQ(CS::count(), 0);
}

TEST_F(CorrectionStoreTest, SweepsTravelWithTheirCounts) {
    Frame f(10, 10);
    f.mark(3, 1);
    f.user[5] = 2;
    auto s = f.sample();
    CS::Sweep sweep;
    sweep.stamps = {{1.5, 2}};
    sweep.w = sweep.h = 10;
    sweep.proposedPixels = 5;
    // Pixels 0 and 1 are marked 1 and count as kept, 5 is marked 2 and counts as erased, and 9 is
    // unmarked and counts as dropped. 1000 and -1 lie outside the 100 pixels and enter no count,
    // so the three add up to 4, not 6.
    sweep.pixels = {0, 1, 5, 9, 1000, -1};
    s.sweeps = {sweep};
    testing::LogCapture log;
    ASSERT_EQ(CS::save(s).kind, CS::Saved::saved);
    const std::string name = CS::sampleName(s.sourceURL);
    auto stored = CS::sweepsFromJSON(readText(dir / "sweeps" / (name + "sweeps.json")));
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ((*stored)[0].keptPixels, 2);
    EXPECT_EQ((*stored)[0].erasedPixels, 1);
    EXPECT_EQ((*stored)[0].droppedPixels, 1);
    EXPECT_TRUE(log.contains("sweep: wrote 1 to sweeps/" + name + "sweeps.json\u2014kept 2px, erased 1px, dropped 1px"))
        << log.text();
}

TEST_F(CorrectionStoreTest, CountDiscardAndClearTouchOnlySampleFiles) {
    Frame f(8, 8);
    f.mark(3, 1);
    ASSERT_EQ(CS::save(f.sample("/a/one.tif")).kind, CS::Saved::saved);
    ASSERT_EQ(CS::save(f.sample("/a/two.tif")).kind, CS::Saved::saved);
    // None of the files made here is a sample: two sit in subfolders, one has an upper-case
    // extension and one is a log of another type. They must neither be counted nor cleared.
    fs::create_directories(dir / "foreign");
    fs::create_directories(dir / "sweeps");
    for (const auto& p : {dir / "foreign" / "x.tif", dir / "sweeps" / "y.tif", dir / "UPPER.TIF", dir / "signals.jsonl"})
        std::ofstream(p) << "x";
    EXPECT_EQ(CS::count(), 2);

    const std::string two = CS::sampleName("/a/two.tif");
    // With its mask already gone, the sample can still be discarded. The second discard finds
    // nothing left and returns false.
    scratchRemove(dir / (two + "_mask.png"));
    EXPECT_TRUE(CS::discard("/a/two.tif"));
    EXPECT_FALSE(CS::discard("/a/two.tif"));
    EXPECT_EQ(CS::count(), 1);

    CS::clearAll();
    EXPECT_EQ(CS::count(), 0);
    for (const auto& p : {dir / "foreign" / "x.tif", dir / "sweeps" / "y.tif", dir / "UPPER.TIF", dir / "signals.jsonl"})
        EXPECT_TRUE(fs::exists(p)) << p;
}

TEST(CorrectionRecordTest, RecordBytesKeepTheirOrderAndShortestNumbers) {
    CS::Meta m;
    m.sourcePath = "a.tif";
    // Widened to double, 0.45f is about 0.449999988; the record must still say 0.45, the shortest
    // text that gives the float back.
    m.threshold = 0.45f;
    m.addedPixels = 3, m.erasedPixels = 1, m.leveledPixels = 0;
    m.width = 4, m.height = 2;
    m.savedAt = "2026-01-02T03:04:05Z";
    m.writer = "abcd1234", m.model = "bundled";
    m.seenFraction = 0.25;
    m.dpi = 300;
    m.secondLook = std::vector<CS::SecondLookVerdict>{{{1, 2, 3, 4}, "dust", 9}};
    const std::string want =
        R"({"sourcePath":"a.tif","threshold":0.45,"addedPixels":3,"erasedPixels":1,"leveledPixels":0,"width":4,)"
        R"("height":2,"savedAt":"2026-01-02T03:04:05Z","writer":"abcd1234","model":"bundled","kind":"correction",)"
        R"("seenFraction":0.25,"dpi":300,"secondLook":[{"box":[1,2,3,4],"verdict":"dust","pixels":9}]})";
    // The text is compared byte for byte, so key order counts too. `kind` was never set above and
    // shows its default, "correction".
    EXPECT_EQ(CS::metaJSON(m), want);
    EXPECT_EQ(CS::metaFromJSON(want), m);
    // Required keys must be there; optional ones may not.
    EXPECT_FALSE(CS::metaFromJSON(R"({"sourcePath":"a.tif"})"));
    EXPECT_FALSE(CS::metaFromJSON("not json"));
}

TEST(CorrectionRecordTest, SweepRecordsKeepTheirFieldNamesInOrder) {
    CS::Sweep rec;
    rec.stamps = {{1.5, 2, 3}};
    rec.x0 = 4, rec.y0 = 5, rec.w = 6, rec.h = 7;
    rec.askModel = true;
    rec.sigma = 5.25;
    rec.proposedPixels = 2;
    rec.pixels = {9, -1};
    // Whole numbers in stamps keep a decimal part (2 becomes 2.0), counts are plain integers, and
    // a negative pixel index is written as it is.
    const auto text = CS::sweepsJSON({rec});
    EXPECT_EQ(text, "[{\"stamps\":[[1.5,2.0,3.0]],\"x0\":4,\"y0\":5,\"w\":6,\"h\":7,\"askModel\":true,\"sigma\":5.25,"
                    "\"proposedPixels\":2,\"keptPixels\":0,\"erasedPixels\":0,\"droppedPixels\":0,\"pixels\":[9,-1]}]");
    EXPECT_EQ(CS::sweepsFromJSON(text), std::vector<CS::Sweep>{rec});
    // Older or newer records: missing counts are 0, unknown keys ignored.
    auto brief = CS::sweepsFromJSON(
        "[{\"stamps\":[],\"x0\":1,\"y0\":2,\"w\":3,\"h\":4,\"askModel\":false,\"sigma\":0.5,\"proposedPixels\":3,"
        "\"later\":1}]");
    ASSERT_TRUE(brief && brief->size() == 1);
    EXPECT_EQ((*brief)[0].keptPixels, 0);
    EXPECT_TRUE((*brief)[0].pixels.empty());
    // A key of the wrong type makes the whole text unreadable, unlike an unknown one.
    EXPECT_FALSE(CS::sweepsFromJSON("[{\"stamps\":[],\"x0\":\"a\"}]"));
    EXPECT_FALSE(CS::sweepsFromJSON("not json"));
}

}  // namespace
}  // namespace derodedo
