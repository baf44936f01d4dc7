// The touch-up ledger on the real state: recording and taking back hand
// fixes, the displaced history, the relay onto a fresh fill, the restored
// ledger of the wrong size, and the stamps over found specks.

#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace derodedo::testing {
namespace {

// Each pair is a row-major pixel index and one value for all three channels, so {12, 5} on the
// 10-wide document greys the pixel at x 2, y 1.
RepairPixelPatch patch8(std::vector<std::pair<std::int64_t, std::uint8_t>> px) {
    RepairPixelPatch p;
    for (auto [i, v] : px) p.p8.push_back({i, v, v, v});
    return p;
}

class TouchUpLedgerTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        launch();
        doc = ImageDoc::make(dir.path() / "x.tif");
        doc->width = 10;
        doc->height = 10;
    }
    DocRef doc;
};

// A later fix over the same pixel pushes the earlier value into the displaced history. Pixel 2
// goes 10-wide-row style from 20 to 99 and back to 20, while pixel 3 had nothing beneath it and
// leaves the ledger.
TEST_F(TouchUpLedgerTest, RemovingAFixBringsBackTheFixItCovered) {
    s->recordTouchUps(doc, patch8({{1, 10}, {2, 20}}));
    s->recordTouchUps(doc, patch8({{2, 99}, {3, 99}}));
    EXPECT_EQ(doc->liveTouch8[2], (ImageDoc::RGB8{99, 99, 99}));
    s->removeTouchUps(doc, patch8({{2, 99}, {3, 99}}));
    EXPECT_EQ(doc->liveTouch8[2], (ImageDoc::RGB8{20, 20, 20}));
    EXPECT_FALSE(doc->liveTouch8.contains(3));
    EXPECT_EQ(log.count("undo: 1 px go back to an earlier hand edit"), 1u);
    // No matching record left: the touch-ups go.
    s->removeTouchUps(doc, patch8({{2, 99}, {3, 99}}));
    // Pixel 2 holds 20 while the patch says 99, yet it goes: without a record, removal works by
    // index and does not compare values.
    EXPECT_FALSE(doc->liveTouch8.contains(2));
    EXPECT_EQ(doc->ledgerW, 10);
    drain();
}

TEST_F(TouchUpLedgerTest, SameShapeTakesTheNewestAndTheHistoryIsCapped) {
    s->recordTouchUps(doc, patch8({{5, 1}, {7, 1}}));
    s->recordTouchUps(doc, patch8({{5, 2}, {7, 2}}));  // displaces 1s
    s->recordTouchUps(doc, patch8({{5, 3}, {7, 3}}));  // displaces 2s; same shape
    // Shape ignores the values, so the records of the last two patches both match; taking the
    // older one would bring back 1 instead of 2.
    s->removeTouchUps(doc, patch8({{5, 3}, {7, 3}}));
    EXPECT_EQ(doc->liveTouch8[5], (ImageDoc::RGB8{2, 2, 2}));
    doc->ledgerDisplaced.clear();
    // A recording that covers nothing still adds a record, and indexes past the 100 pixels of the
    // frame count too. The oldest is dropped first, so the front is left at pixel 1, not pixel 0.
    for (int i = 0; i < 401; ++i) s->recordTouchUps(doc, patch8({{i, 1}}));
    ASSERT_EQ(doc->ledgerDisplaced.size(), 400u);
    EXPECT_EQ(doc->ledgerDisplaced.front().shape, (std::vector<std::int64_t>{1, 0, 1, 1}));
    drain();
}

TEST_F(TouchUpLedgerTest, RelayWritesBothDepthsOnlyOntoAFrameOfItsSize) {
    RepairPixelPatch p;
    p.p8.push_back({1, 7, 8, 9});
    p.p16.push_back({2, 0x1234, 0xABCD, 0xFF00});
    p.p16.push_back({99, 1, 1, 1});  // outside a 3 × 1 frame
    std::vector<std::uint8_t> out(12, 0);
    std::vector<std::uint16_t> out16(12, 0);
    RepairFacet::relayTouchUps(p, 3, 1, out, &out16, 3, 1, "test");
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(out16[8], 0x1234);
    // The 8-bit frame takes the high byte of a 16-bit fix: 0x1234 gives 0x12.
    EXPECT_EQ(out[8], 0x12);
    EXPECT_EQ(out[9], 0xAB);
    EXPECT_EQ(out[11], 0);  // alpha untouched
    EXPECT_EQ(log.count("relay (test): 2 touch-up px re-laid"), 1u);
    std::vector<std::uint8_t> other(12, 0);
    // Both frames have the same number of pixels, so the sides themselves must be compared; a
    // row-major index would land elsewhere in the turned frame.
    RepairFacet::relayTouchUps(p, 4000, 3000, other, nullptr, 3000, 4000, "turned");
    EXPECT_EQ(other, std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(log.count("relay (turned): ledger 4000x3000 vs frame 3000x4000\u2014skipped"), 1u);
    // A ledger size of 0 × 0 counts as unknown and does not block the relay.
    RepairFacet::relayTouchUps(p, 0, 0, other, nullptr, 3, 1, "unsized");
    EXPECT_EQ(other[4], 7);
}

TEST_F(TouchUpLedgerTest, ALedgerOfAnotherSizeIsDroppedAtSelection) {
    doc->liveTouch8[3] = {1, 2, 3};
    doc->leveledPx.insert(4);
    doc->ledgerW = 10;
    doc->ledgerH = 10;
    s->validateRestoredLedger(doc);
    EXPECT_EQ(doc->liveTouch8.size(), 1u);
    // A new width moves every index past the first row: 14 is x 4, y 1 at width 10 but x 2, y 1 at
    // width 12.
    doc->width = 12;
    doc->pendingReheal = true;
    s->validateRestoredLedger(doc);
    EXPECT_TRUE(doc->liveTouch8.empty());
    EXPECT_TRUE(doc->leveledPx.empty());
    EXPECT_FALSE(doc->pendingReheal);
    EXPECT_EQ(doc->ledgerW, 12);
    EXPECT_EQ(log.count("\u2014dropping stale ledger"), 1u);
    drain();
}

TEST_F(TouchUpLedgerTest, AppliedPatchesChangeThePictureAndAreRecorded) {
    EXPECT_FALSE(s->applyPixelPatch(doc, patch8({{1, 5}})));  // no repaired picture
    std::vector<std::uint8_t> px(10 * 10 * 4, 100);
    doc->cleanedImage = gfx::Image::copying(10, 10, 40, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(),
                                            px.size());
    doc->hasRepair = true;
    const auto epoch = doc->repairEpoch;
    auto undo = s->applyPixelPatch(doc, patch8({{12, 5}}));
    ASSERT_TRUE(undo);
    // The returned patch holds the value from before the write, ready to be applied as the undo.
    ASSERT_EQ(undo->p8.size(), 1u);
    EXPECT_EQ(undo->p8[0].r, 100);
    EXPECT_EQ(doc->cleanedImage->bytes()[12 * 4], 5);
    EXPECT_EQ(doc->liveTouch8[12], (ImageDoc::RGB8{5, 5, 5}));
    EXPECT_EQ(doc->repairEpoch, epoch + 1);
    // Index 12 is x 2 and 35 is x 5, both ends included: 5 − 2 + 1 = 4.
    EXPECT_EQ(RepairFacet::patchBounds(patch8({{12, 5}, {35, 5}}), 10)->width, 4);
    drain();
}

TEST(TouchUpStamps, OneStampPerSpeck) {
    auto one = RepairFacet::stamps({23}, 10);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].p, (Point{3, 2}));
    // The radius has a floor of 1.5, since a circle with the area of one pixel would have only
    // about 0.56.
    EXPECT_DOUBLE_EQ(one[0].r, 1.5);
    std::vector<std::int64_t> run;
    for (int x = 0; x < 10; ++x) run.push_back(50 * 100 + x);
    auto line = RepairFacet::stamps(run, 100);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].p, (Point{4.5, 50}));
    // Ten pixels give about 1.78, above the floor, so the equal-area radius stands even though the
    // speck is a line.
    EXPECT_DOUBLE_EQ(line[0].r, std::sqrt(10 / M_PI));
    EXPECT_EQ(RepairFacet::stamps({0, 2}, 10).size(), 2u);
    EXPECT_TRUE(RepairFacet::stamps({}, 10).empty());
}

}  // namespace
}  // namespace derodedo::testing
