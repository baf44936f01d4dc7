// Throttled refreshes, delayed notices and other timed work of the state,
// in virtual time.

#include "StateFixture.h"

#include "platform/graphics/ColorSpace.h"

using namespace derodedo;
using namespace derodedo::testing;

class StateTimingTest : public StateTest {};

TEST_F(StateTimingTest, TonePreviewRendersAtOnceThenOnceMoreAfterTheThrottle) {
    auto s = make();
    auto docs = addDocs(*s, 1, 10000, 8000);  // past the GPU limit: the CPU render's window
    s->select(docs[0]->id);
    docs[0]->adjust.exposure = 0.5f;
    loop.advance(1);
    const double t0 = loop.now();
    s->showAdjusted = false;
    EXPECT_EQ(s->adjustThrottle.lastStart(), t0);  // at once
    loop.advance(0.03);
    s->showAdjusted = true;
    s->clipPreview = false;  // the same value: no request
    EXPECT_EQ(s->adjustThrottle.lastStart(), t0);
    EXPECT_TRUE(s->adjustThrottle.pending());
    loop.advance(0.084);
    EXPECT_EQ(s->adjustThrottle.lastStart(), t0);
    loop.advance(0.002);
    EXPECT_NEAR(s->adjustThrottle.lastStart(), t0 + 0.115, 1e-9);  // 0.085 after the deferred call
    EXPECT_FALSE(s->adjustThrottle.pending());
    const double t1 = s->adjustThrottle.lastStart();
    loop.advance(1);
    EXPECT_EQ(s->adjustThrottle.lastStart(), t1);
}

TEST_F(StateTimingTest, ThresholdViewAndCoverageRefreshesAbsorbBursts) {
    auto s = make();
    // Each rendering cancels the one before and starts its own task.
    const auto g0 = s->spotsTask.generation();
    auto spotsRuns = [&] { return static_cast<std::size_t>((s->spotsTask.generation() - g0) / 2); };
    s->spotsThreshold = 4;  // the view is off: nothing
    s->showCoverage = true;  // no image: cleared at once
    loop.advance(1);
    EXPECT_EQ(spotsRuns(), 0u);
    EXPECT_FALSE(s->coverageImage.get());

    s->showCoverage = false;
    auto docs = addDocs(*s, 1);
    s->select(docs[0]->id);
    s->visualizeSpots = true;  // renders at once, with the new threshold
    EXPECT_EQ(spotsRuns(), 1u);
    for (int i = 0; i < 3; ++i) {
        s->spotsThreshold = 5 + i;
        loop.advance(0.04);
    }
    loop.advance(0.02);  // 0.14 s after the first move
    EXPECT_EQ(spotsRuns(), 1u);
    loop.advance(0.02);
    EXPECT_EQ(spotsRuns(), 2u);

    s->coverageImage = nullptr;
    s->showCoverage = true;
    loop.advance(0.01);
    s->showCoverage = true;
    loop.advance(0.1);
    ASSERT_TRUE(s->coverageImage.get());
    EXPECT_EQ(s->coverageImage.get()->width(), 500u);  // one pixel per 8 × 8 cell
    std::uint8_t pixel[4] = {1, 2, 3, 255};
    s->coverageImage = gfx::Image::copying(1, 1, 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), pixel, 4);
    ASSERT_TRUE(s->coverageImage.get());
    s->showCoverage = true;
    s->showCoverage = false;  // cleared at once though a build is pending
    EXPECT_FALSE(s->coverageImage.get());
}

TEST_F(StateTimingTest, OverlayAndDetailRefreshesStartOncePerWindow) {
    auto s = make();
    loop.advance(1);
    // Each let-through moves its throttle's start time.
    std::vector<double> overlay, detail;
    auto look = [&] {
        if (overlay.empty() || overlay.back() != s->overlayKick.lastStart()) overlay.push_back(s->overlayKick.lastStart());
        if (detail.empty() || detail.back() != s->detailKick.lastStart()) detail.push_back(s->detailKick.lastStart());
    };
    look();
    for (int i = 0; i < 5; ++i) s->scheduleOverlayRefresh("test", i);
    look();
    EXPECT_EQ(overlay.size(), 2u);
    EXPECT_EQ(detail.size(), 2u);
    loop.advance(0.036);
    look();
    EXPECT_EQ(overlay.size(), 3u);
    // The detail refresh asked by the retry is inside its own 0.05 s window.
    EXPECT_EQ(detail.size(), 2u);
    loop.advance(0.1);
    look();
    EXPECT_EQ(detail.size(), 3u);
    loop.advance(1);
    look();
    EXPECT_EQ(overlay.size(), 3u);
}

TEST_F(StateTimingTest, NoLocationBlocksUpdatesSoStartUpShowsNoWarningAboutIt) {
    // The package manager replaces the application wherever it runs from.
    EXPECT_FALSE(LifecycleFacet::updatesBlockedHere());
    auto s = make();
    loop.advance(9);
    EXPECT_EQ(s->statusMessage.get(), ProgressFacet::startPrompt);
}

TEST_F(StateTimingTest, SessionSavesDebounceRepairFlushesAndCensusExportsCoalesce) {
    auto s = make();
    auto docs = addDocs(*s, 1);
    loop.advance(2);
    SessionStore::saveQueue().drain();
    int saves = 0;
    s->onSaved = [&](const WriteBackFacet::SavedNote& n) { saves += n.kind == WriteBackFacet::SavedNote::Kind::manifest; };
    for (int i = 0; i < 4; ++i) {
        s->scheduleSessionSave();
        loop.advance(0.5);
    }
    SessionStore::saveQueue().drain();
    EXPECT_EQ(saves, 0);
    loop.advance(0.6);
    SessionStore::saveQueue().drain();
    EXPECT_EQ(saves, 1);

    s->exportCensus(docs[0]);  // not a census frame: nothing is scheduled
    EXPECT_FALSE(s->censusPending[docs[0]->id]);

    s->scheduleRepairFlush(docs[0]);  // no repaired pixels in memory: nothing
    EXPECT_TRUE(s->repairFlushPending.empty());

    s->reportSaveFailure("brush marks");
    s->statusMessage = "later";
    loop.advance(20);
    s->reportSaveFailure("brush marks");
    EXPECT_EQ(s->statusMessage.get(), "later");
    loop.advance(0.1);
    s->reportSaveFailure("brush marks");
    EXPECT_EQ(s->statusMessage->rfind("Could not save your brush marks", 0), 0u);
}
