// What a selected image owes once it settles, on a real state: the repair
// rebuilt from its touch-up ledger, the held-back restore notice, the
// re-heal a restore asked for, automatic detection, the warm-up of the
// repaired pixels, and the repaired pixels export asks for.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace derodedo::testing {
namespace {

class SettleRestoreTest : public RetouchTest {
protected:
    // A ledger-only repair: three hand-fixed pixels of `v`.
    static void ledger(const DocRef& doc, std::uint8_t v) {
        doc->ledgerW = doc->width;
        doc->ledgerH = doc->height;
        for (std::int64_t i : {5, 6, 7}) doc->liveTouch8[i] = {v, v, v};
        doc->pendingLedgerRebuild = true;
    }
    // A repair saved as a file and not yet decoded, shown repaired.
    void repairedInAFile(const DocRef& doc) {
        const auto file = dir.path() / "repaired.tif";
        std::filesystem::copy_file(doc->url, file);
        doc->setCleanedURL(file);
        doc->hasRepair = true;
        doc->repairOnDisk = false;
        doc->cleanedImage = nullptr;
        s->showCleaned = true;
    }
};

TEST_F(SettleRestoreTest, ALedgerOnlyRepairIsRebuiltAndCarriesTheRestoreNotice) {
    auto doc = openScan();
    ledger(doc, 250);
    doc->noteExport(dir.path() / "out.tif", doc->repairEpoch);
    s->pendingOpenSummary = "Restored 1 image";
    s->finishSelect(doc);
    EXPECT_FALSE(doc->pendingLedgerRebuild);
    EXPECT_TRUE(doc->reconstructing);
    EXPECT_EQ(s->statusMessage.get(), "Restoring your repair\u2026");
    // The brush sleeps meanwhile.
    s->tool = Tool::add;
    drag({{30, 30}}, 2);
    EXPECT_TRUE(doc->undoStack.empty());

    ASSERT_TRUE(pump([&] { return !doc->reconstructing; }));
    ASSERT_TRUE(doc->cleanedImage);
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    EXPECT_EQ(cleanedAt(doc, 5, 0)[0], 250);
    EXPECT_EQ(cleanedAt(doc, 8, 0)[0], 128);
    EXPECT_TRUE(doc->exportIsCurrent());  // the identical rebuild keeps it current
    EXPECT_EQ(s->statusMessage.get(), "scan.tif\u2014repair restored. \u00B7 Restored 1 image");
    EXPECT_FALSE(s->restoreNoticeAfterRepair);
}

TEST_F(SettleRestoreTest, AnEmptyLedgerOnlyClearsTheFlag) {
    auto doc = openScan();
    doc->pendingLedgerRebuild = true;
    s->rebuildFromLedger(doc);
    EXPECT_FALSE(doc->pendingLedgerRebuild);
    EXPECT_FALSE(doc->reconstructing);
    EXPECT_FALSE(doc->cleanedImage);
}

TEST_F(SettleRestoreTest, SettlingWritesTheFrameDropsAnotherImagesNoticeAndSchedulesTheReheal) {
    launch();
    auto a = writeScanDepth("a.tif", 64, 48, true);
    auto b = writeScanDepth("b.tif", 32, 16, false);
    openAndSelect({a, b});
    auto docA = s->current();
    EXPECT_EQ(store->text("crashCtxFrame"), "64x48 16-bit");
    s->restoreNoticeAfterRepair = RestoreNotice{docA->id, "held"};
    selectAndWait(docNamed("b.tif"));
    EXPECT_FALSE(s->restoreNoticeAfterRepair);
    EXPECT_EQ(store->text("crashCtxFrame"), "32x16 8-bit");
    EXPECT_EQ(s->statusMessage.get(), "b.tif \u00B7 32\u00D716");

    // A pending re-heal waits for its image to be current, and for the
    // detection that selection asked for.
    auto docB = s->current();
    docA->pendingReheal = true;
    s->rehealOnRestore(docA);
    EXPECT_TRUE(docA->pendingReheal);
    s->detectOnSelect = true;
    docB->pendingReheal = true;
    s->rehealOnRestore(docB);
    EXPECT_TRUE(docB->pendingReheal);
}

TEST_F(SettleRestoreTest, AutomaticDetectionStartsOnlyOnAnImageKeptForAMoment) {
    launch();
    s->detectOnSelect = true;
    auto a = writeScan("a.tif");
    auto b = writeScan("b.tif");
    openAndSelect({a, b});
    EXPECT_TRUE(log.contains("autodetect a.tif detectOnSelect=true hasDetection=false"));
    s->showOverlay = false;
    selectAndWait(docNamed("b.tif"));
    loop.advance(0.2);
    selectAndWait(docNamed("a.tif"));
    loop.advance(0.2);
    EXPECT_FALSE(s->showOverlay.get());  // neither stayed 0.4 s
    loop.advance(0.3);
    EXPECT_TRUE(s->showOverlay.get());
    // An image with hand edits never detects by itself.
    auto doc = s->current();
    doc->hasEdits = true;
    s->showOverlay = false;
    s->scheduleAutoDetect(doc);
    loop.advance(1);
    EXPECT_FALSE(s->showOverlay.get());
}

TEST_F(SettleRestoreTest, WarmingTheRepairedPixelsDecodesOnceAndSchedulesTheFlush) {
    auto doc = openScan();
    repairedInAFile(doc);
    const auto ticks = s->cleanedTick.get();
    s->warmCleaned();
    EXPECT_EQ(s->statusMessage.get(), "Loading the repaired image\u2026");
    s->statusMessage = "other";
    s->warmCleaned();  // one at a time: the status is left alone
    EXPECT_EQ(s->statusMessage.get(), "other");
    ASSERT_TRUE(pump([&] { return s->warmingCleaned.empty(); }));
    EXPECT_TRUE(doc->cleanedImage);
    EXPECT_EQ(s->cleanedTick.get(), ticks + 1);
    EXPECT_TRUE(s->repairFlushPending.contains(doc->id));
    EXPECT_TRUE(log.contains("warmcleaned: "));
    EXPECT_EQ(s->statusMessage.get(), "other");
}

// After a relaunch the current image's repaired pixels load under the
// restore's summary: the summary, with what it could not find, comes back
// after the loading line instead of a blank status line.
TEST_F(SettleRestoreTest, TheLineTheRepairedPixelsLoadUnderComesBack) {
    auto doc = openScan();
    repairedInAFile(doc);
    const std::string summary = "Restored session: 2 images \u00B7 1 image is missing";
    s->statusMessage = summary;
    s->warmCleaned();
    EXPECT_EQ(s->statusMessage.get(), "Loading the repaired image\u2026");
    ASSERT_TRUE(pump([&] { return s->warmingCleaned.empty(); }));
    EXPECT_TRUE(doc->cleanedImage);
    EXPECT_EQ(s->statusMessage.get(), summary);
}

TEST_F(SettleRestoreTest, ExportGetsALedgerRepairRebuiltAndKeepsIt) {
    auto doc = openScan();
    ledger(doc, 10);
    gfx::ImageRef got;
    bool done = false;
    s->ensureCleanedForExport(doc, [&](gfx::ImageRef image) {
        got = image;
        done = true;
    });
    ASSERT_TRUE(pump([&] { return done; }));
    ASSERT_TRUE(got);
    EXPECT_FALSE(doc->pendingLedgerRebuild);
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_EQ(doc->cleanedImage, got);
    done = false;
    s->ensureCleanedForExport(doc, [&](gfx::ImageRef image) {
        EXPECT_EQ(image, got);
        done = true;
    });
    EXPECT_TRUE(pump([&] { return done; }));
}

TEST_F(SettleRestoreTest, HealedPixelsCountOnlyWhereTheyChangeThePicture) {
    launch();
    auto doc = openScan(64, 48, true);  // 16-bit grey 128
    const std::uint16_t g = 128 * 257;
    doc->liveTouch8[1] = {130, 128, 128};      // 2 steps: no change
    doc->liveTouch8[2] = {128, 131, 128};      // 3 steps
    doc->liveTouch8[99999] = {0, 0, 0};        // off the image: skipped
    doc->liveTouch16[3] = {static_cast<std::uint16_t>(g + 514), static_cast<std::uint16_t>(g - 514),
                           static_cast<std::uint16_t>(g + 514)};
    doc->liveTouch16[4] = {g, static_cast<std::uint16_t>(g + 515), g};
    EXPECT_EQ(DetectionFacet::healedPixelCount(*doc), 2);
    doc->scan.reset();  // without the pixels every touch-up counts
    EXPECT_EQ(DetectionFacet::healedPixelCount(*doc), 5);
}

TEST_F(SettleRestoreTest, WhyASavedRepairCouldNotBeUsed) {
    auto doc = openScan();
    doc->repairOnDisk = true;
    EXPECT_EQ(s->repairReadFailure(doc).rfind("the saved repair could not be composed", 0), 0u);
    doc->repairOnDisk = false;
    EXPECT_EQ(s->repairReadFailure(doc), "no repair file was ever written for this image");
    doc->setCleanedURL(dir.path() / "gone.tif");
    EXPECT_EQ(s->repairReadFailure(doc), "the repair file is gone (gone.tif)");
    auto sized = [&](const std::string& name, std::size_t bytes) {
        const auto p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
        doc->setCleanedURL(p);
        return s->repairReadFailure(doc);
    };
    EXPECT_EQ(sized("short.tif", 4095), "the repair file is empty or truncated (4095 bytes)");
    EXPECT_EQ(sized("junk.tif", 4096),
              "the repair file could not be opened\u2014damaged, or not enough free memory to decode it");
    const auto other = writePicture("other.tif", 200, 200, [](int x, int y) -> std::array<std::uint8_t, 3> {
        return {static_cast<std::uint8_t>(x * 7 + y * 13), static_cast<std::uint8_t>(x * y), 9};
    });
    doc->setCleanedURL(other);
    EXPECT_EQ(s->repairReadFailure(doc),
              "the repair does not match this image (different size, bit depth or color profile)");
}

}  // namespace
}  // namespace derodedo::testing
