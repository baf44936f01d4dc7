// Auto levels on real scans: the single-image texts and modes, and the
// batch with its refusal, its cancel and its summary.

#include "SessionFixture.h"
#include "TestSupport.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Each test opens ramps with known end values, so the levels to expect are the numbers handed to
// writeRamp. Single-image calls are checked as soon as they return; a batch works on the loop and
// has to be pumped until batchRunning drops.
class AutoLevelsTest : public SessionTest {
protected:
    // A scan whose pixels climb from `lo` to `hi` along each row; the blue
    // channel climbs from `blueLo` instead.
    std::filesystem::path writeRamp(const std::string& name, int lo, int hi, int blueLo = -1) {
        const int w = 64, h = 32;
        // Filling with 255 also settles the alpha bytes, which the loops below leave alone.
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
                // Dividing by w - 1 lands the last column exactly on `hi`: for 20 to 230, x = 63
                // gives 20 + 210 * 63 / 63 = 230. Dividing by w would stop at 226 and the expected
                // texts would no longer match.
                const int v = lo + (hi - lo) * x / (w - 1);
                px[i] = px[i + 1] = static_cast<std::uint8_t>(v);
                px[i + 2] = static_cast<std::uint8_t>(blueLo < 0 ? v : blueLo + (hi - blueLo) * x / (w - 1));
            }
        auto picture = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(),
                                           px.size());
        const auto to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }
};

TEST_F(AutoLevelsTest, FullRangeImageDoesNothingWithoutClipButMovesWithIt) {
    launch();
    openAndSelect({writeRamp("full.tif", 0, 255)});
    s->autoLevels(0);
    EXPECT_EQ(s->statusMessage.get(),
              "Auto Levels did nothing: this image already reaches 0 and 255, so nothing can be stretched without "
              "clipping. Raise the clip amount to move it.");
    EXPECT_TRUE(s->current()->undoStack.empty());
    EXPECT_TRUE(log.contains("autolevels: 64x32 total=2048 clip=0 perChannel=false"));

    s->autoLevels(5);
    const auto& a = s->current()->adjust;
    EXPECT_GT(a.blackPoint, 0.f);
    EXPECT_LT(a.whitePoint, 255.f);
    char want[96];
    // The text is built from the levels the call stored, because the test does not fix where a 5%
    // clip lands; it does pin whole-number levels and two decimals for the clip.
    std::snprintf(want, sizeof want, "Auto Levels: %d–%d at 5.00%% clip.", static_cast<int>(a.blackPoint),
                  static_cast<int>(a.whitePoint));
    EXPECT_EQ(s->statusMessage.get(), want);
    // The same pixels moved a moment ago, so this answer depends on the levels already set, not on
    // the pixels alone.
    s->autoLevels(5);
    EXPECT_EQ(s->statusMessage.get(), "Auto Levels: already using the full range.");
}

TEST_F(AutoLevelsTest, PerChannelStretchesOnlyTheChannelThatNeedsIt) {
    launch();
    openAndSelect({writeRamp("blue.tif", 0, 255, 60)});
    auto d = s->current();
    // A master curve that differs from a straight line shows whether the per-channel run, which
    // writes to slots 1 to 3, leaves slot 0 alone.
    d->adjust.curves[0] = {{0, 0.1f}, {1, 1}};
    s->autoLevels(0, true);
    ASSERT_EQ(d->adjust.curves.size(), 4u);
    EXPECT_EQ(d->adjust.curves[0].size(), 2u);  // the master curve stays
    EXPECT_TRUE(d->adjust.curves[1].empty());
    EXPECT_TRUE(d->adjust.curves[2].empty());
    ASSERT_EQ(d->adjust.curves[3].size(), 2u);
    EXPECT_EQ(s->statusMessage.get(), "Auto Levels per channel: R 0–255, G 0–255, B 60–255.");

    // A record of two curves gets four empty ones first.
    d->adjust = AdjustmentState();
    d->adjust.curves.resize(2);
    s->autoLevels(0, true);
    ASSERT_EQ(d->adjust.curves.size(), 4u);
    EXPECT_EQ(d->adjust.curves[3].size(), 2u);
}

TEST_F(AutoLevelsTest, PerChannelCapsAFlatImage) {
    launch();
    openAndSelect({writeScan("flat.tif", 64, 32, {}, 128)});
    // The source space helps choose the mode: the same call on a genericGray scan sets plain
    // levels, as the next test shows. Marking this one sRGB keeps it on the per-channel path,
    // where the single value 128 is widened to 120–135.
    s->current()->scan->sourceSpace = gfx::ColorSpace::sRGB();
    s->autoLevels(0, true);
    EXPECT_EQ(s->statusMessage.get(), "Auto Levels per channel: R 120–135, G 120–135, B 120–135.");
}

TEST_F(AutoLevelsTest, NeutralGrayImageUsesLevelsInPerChannelMode) {
    launch();
    openAndSelect({writeRamp("g.tif", 20, 230)});
    s->current()->scan->sourceSpace = gfx::ColorSpace::genericGray();
    s->autoLevels(0, true);
    EXPECT_EQ(s->statusMessage.get(), "Auto Levels: 20–230, nothing clipped.");
    EXPECT_EQ(s->current()->adjust.blackPoint, 20.f);
}

TEST_F(AutoLevelsTest, BatchSetsLevelsCountsAndRefusesASecondBatch) {
    launch();
    openAndSelect({writeRamp("a.tif", 20, 230), writeRamp("b.tif", 0, 255), writeRamp("c.tif", 30, 200)});
    auto missing = docNamed("c.tif");
    scratchRemove(missing->url);
    // With the file and its decoded pixels both gone there is nothing to measure. The image still
    // counts in batchTotal, but in neither number of the summary: 3 started, 1 set, 1 already
    // full.
    missing->scan.reset();
    s->autoLevelsAll(0);
    EXPECT_TRUE(s->batchRunning.get());
    EXPECT_EQ(s->batchTotal.get(), 3);
    // Had this call replaced the running batch, the summary could not mention b.tif, which is not
    // in its list.
    s->autoLevels(std::vector<DocRef>{docNamed("a.tif")}, 0);  // refused
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Auto Levels: 1 image(s) set, 1 already full range.");
    EXPECT_EQ(docNamed("a.tif")->adjust.blackPoint, 20.f);
    EXPECT_EQ(docNamed("a.tif")->undoStack.size(), 1u);
    EXPECT_TRUE(docNamed("b.tif")->undoStack.empty());
    EXPECT_EQ(s->batchTotal.get(), 0);
}

TEST_F(AutoLevelsTest, CancelledBatchReportsTheImagesSetSoFar) {
    launch();
    // None of the ramps reaches 0 or 255, so each image the batch gets through is changed and
    // gains an undo step; the count below relies on that.
    openAndSelect({writeRamp("a.tif", 20, 230), writeRamp("b.tif", 10, 200), writeRamp("c.tif", 30, 200)});
    s->autoLevelsAll(0);
    // Turn by turn, so the cancel lands while the second image is measured.
    for (const auto end = std::chrono::steady_clock::now() + eventDeadline;
         docNamed("a.tif")->adjust.blackPoint != 20.f && std::chrono::steady_clock::now() < end;) {
        loop.turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop above also ends at its deadline; this tells the two endings apart before the cancel
    // is sent.
    ASSERT_EQ(docNamed("a.tif")->adjust.blackPoint, 20.f);
    s->cancelBatch();
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
    // The image being worked on finishes unless its scan was still loading.
    int set = 0;
    // Whether b.tif was finished depends on timing, so the expected number is counted from the
    // undo stacks: 1 or 2.
    for (const auto& d : s->docs.get()) set += !d->undoStack.empty();
    EXPECT_GE(set, 1);
    EXPECT_EQ(s->statusMessage.get(), "Auto Levels stopped: " + std::to_string(set) + " image(s) set.");
    EXPECT_TRUE(docNamed("c.tif")->undoStack.empty());
}

}  // namespace
