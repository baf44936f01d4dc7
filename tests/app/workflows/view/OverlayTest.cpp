// The overlays: the composition rules of the mark overlay, its throttle and
// its stale builds, the exact brush mask, the palette, and the detail
// overlay's pooling and changed tiles.

#include "SessionFixture.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Checks the overlays at two levels. The OverlayRaster and DetailOverlay tests feed plain buffers
// to OverlayFacet's functions, while the tests on this fixture drive a session whose refreshes are
// scheduled on the loop, built off it and published on a later turn. Hence the pattern they share:
// advance the clock by a second to get clear of the throttle, schedule, then pump until the image
// appears. Several documents are made in memory with no file behind them, so their sizes and
// display dimensions must be set by hand before a refresh.
class OverlayTest : public SessionTest {};

// Four bytes for each cell, in the order red, green, blue, alpha; a test that looks at the alpha
// alone reads element 3.
std::array<std::uint8_t, 4> cell(const std::vector<std::uint8_t>& raster, std::size_t i) {
    return {raster[i * 4], raster[i * 4 + 1], raster[i * 4 + 2], raster[i * 4 + 3]};
}

}  // namespace

// Each of the first five cells holds one rule, so a change in layer order shows up in a single
// cell. Alpha tells the layers apart: 180 for a mark, 130 for a fence-sitter, 200 for an orphan,
// 220 for a quiet outline and 60 for its inside.
TEST(OverlayRaster, LayersPaintInOrderAndHandErasureWinsOverMarksOnly) {
    // A 5 × 5 grid at scale 1, full width 5.
    std::vector<float> prob(25, 0.0f);
    std::vector<std::uint8_t> user(25, 0);
    prob[0] = 0.9f;  // marked
    prob[1] = 0.9f;
    // The erasure removes the mark that 0.9 would give, but not the orphan, which is about pixels
    // the repair changed and not about detection.
    user[1] = 2;  // erased by hand, with an orphan underneath
    prob[2] = 0.3f;  // a fence-sitter at threshold 0.5
    prob[3] = 0.1f;  // at the fence bound: not above it
    user[4] = 1;     // painted by hand, no probability
    std::vector<std::int64_t> orphans{1};
    std::vector<std::int64_t> quiet;
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) quiet.push_back(y * 5 + x);
    OverlayFacet::OverlayInput in;
    in.prob = prob;
    in.user = user;
    in.width = 5;
    in.height = 5;
    in.threshold = 0.5f;
    // The lower bound follows the threshold between two limits. At 0.5 it would be 0.35 × 0.5 =
    // 0.175, which is cut to 0.1, so the 0.3 in cell 2 lies in the fence band and the 0.1 in cell
    // 3 sits on the bound and stays clear.
    in.fenceBelow = std::min(0.1f, std::max(0.02f, 0.35f * 0.5f));
    in.fullWidth = 5;
    in.orphans = orphans;
    in.quiet = quiet;
    auto r = OverlayFacet::overlayRaster(in, {});
    ASSERT_EQ(r.size(), 100u);
    EXPECT_EQ(cell(r, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 180}));
    EXPECT_EQ(cell(r, 1), (std::array<std::uint8_t, 4>{170, 80, 255, 200}));  // orphan kept under the erasure
    EXPECT_EQ(cell(r, 2), (std::array<std::uint8_t, 4>{0, 200, 255, 130}));
    EXPECT_EQ(cell(r, 3)[3], 0);
    EXPECT_EQ(cell(r, 4)[3], 180);
    // The quiet block: a strong outline around a faint centre.
    EXPECT_EQ(cell(r, 12)[3], 60);
    // The block covers cells 6–8, 11–13 and 16–18. Cell 12 alone is surrounded by quiet cells; the
    // other eight touch a cell outside the block and so belong to the outline.
    for (int i : {6, 7, 8, 11, 13, 16, 17, 18}) EXPECT_EQ(cell(r, static_cast<std::size_t>(i))[3], 220) << i;

    // A single quiet cell is all outline; at threshold 0.04 the fence bound is 0.02.
    std::vector<std::int64_t> one{12};
    in.quiet = one;
    in.orphans = {};
    in.threshold = 0.04f;
    // 0.35 × 0.04 is 0.014, raised to the floor of 0.02. The 0.03 in cell 20 then lies between
    // bound and threshold and is drawn as a fence-sitter.
    in.fenceBelow = std::min(0.1f, std::max(0.02f, 0.35f * 0.04f));
    std::vector<float> faint(25, 0.0f);
    faint[20] = 0.03f;
    in.prob = faint;
    in.user = {};
    r = OverlayFacet::overlayRaster(in, {});
    EXPECT_EQ(cell(r, 12)[3], 220);
    EXPECT_EQ(cell(r, 20)[3], 130);
}

// The first call builds at once. The second, 10 ms later, is too early and books a retry 35 ms
// ahead, at 45 ms; the third, at 20 ms, finds that retry waiting and adds none. Three calls
// therefore end in two builds.
TEST_F(OverlayTest, RefreshesAreThrottledToOnePer33msWithOneDeferredRetry) {
    launch();
    auto file = writeScan("o.tif");
    openAndSelect({file});
    auto doc = s->current();
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*doc->userMask)[100] = 1;
    s->hydrateEdits(doc);
    // Opening the image may have refreshed the overlay already. A second of idle time clears the
    // throttle, so that the count below starts from a call that is free to build.
    loop.advance(1.0);
    const auto started = s->overlayTask.generation();
    s->scheduleOverlayRefresh("t", 1);
    loop.advance(0.010);
    s->scheduleOverlayRefresh("t", 2);
    loop.advance(0.010);
    s->scheduleOverlayRefresh("t", 3);
    EXPECT_EQ(s->overlayTask.generation(), started + 1);
    loop.advance(0.024);  // 44 ms: the retry is due at 45
    EXPECT_EQ(s->overlayTask.generation(), started + 1);
    loop.advance(0.002);
    EXPECT_EQ(s->overlayTask.generation(), started + 2);
    ASSERT_TRUE(pump([&] { return s->overlayImage.get() != nullptr; }));
    EXPECT_TRUE(log.contains("overlay: exact full-res mask (no detections)"));
    // One marked pixel out of 64 × 48 = 3072 is about 0.03 %, so the test is for more than zero
    // and not for a rounded figure.
    EXPECT_GT(s->maskedPercent.get(), 0.0);
    ASSERT_TRUE(s->detectionSummary.get());
    EXPECT_EQ(s->detectionSummary.get()->line.substr(0, 6), "1 mark");
}

TEST_F(OverlayTest, ABuildThatFinishesAfterTheSelectionMovedPublishesNothing) {
    launch();
    auto a = writeScan("a.tif"), b = writeScan("b.tif");
    openAndSelect({a, b});
    auto first = s->current();
    first->userMask = std::vector<std::uint8_t>(64 * 48, 1);
    s->hydrateEdits(first);
    loop.advance(1.0);
    s->scheduleOverlayRefresh("t", 1);
    // Before the build's result is taken in, another image is selected.
    s->currentID = s->docs->at(1)->id;
    s->overlayImage = nullptr;
    // The expected result is that nothing happens, so there is no condition to pump for. Fifty
    // rounds of 2 ms give the worker at least 100 ms of real time to finish and the loop repeated
    // chances to take its result in.
    for (int i = 0; i < 50; ++i) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(s->overlayImage.get(), nullptr);
}

TEST_F(OverlayTest, TheExactMaskIsUsedUpTo16MegapixelsWithoutDetection) {
    launch();
    // The limit counts pixels in decimal millions and includes its end: 4000 × 4000 is exactly
    // 16,000,000 and stays exact, while one more column makes 16,004,000 and falls back to the
    // display grid.
    struct Case {
        std::int64_t w, h;
        bool exact;
    } cases[] = {{4000, 4000, true}, {4001, 4000, false}};
    for (const auto& c : cases) {
        auto doc = ImageDoc::make(dir / "big.tif");
        doc->width = c.w;
        doc->height = c.h;
        EnginesFacet::computeDisplayDims(*doc);
        doc->userMask = std::vector<std::uint8_t>(static_cast<std::size_t>(c.w * c.h), 0);
        (*doc->userMask)[0] = 1;
        doc->displayUser = std::vector<std::uint8_t>(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
        s->docs = {doc};
        s->currentID = doc->id;
        log.clear();
        loop.advance(1.0);
        s->scheduleOverlayRefresh("t", 1);
        // Read straight after the call, with no pumping, because the choice of mask is made and
        // logged when the refresh starts.
        EXPECT_EQ(log.contains("overlay: exact full-res mask"), c.exact) << c.w;
        // Lets this row's build finish before the next row replaces the document and clears the
        // log.
        drain();
    }
}

// Each refresh counts the hand marks as they are when it starts, on the
// exact mask and on the display grid alike, though the copy it counts from
// is the memory the refresh before it used.
TEST_F(OverlayTest, EachRefreshCountsTheMarksAsTheyAreWhenItStarts) {
    launch();
    struct Case {
        // The first size takes the exact mask; the second, just over 16 million pixels, takes the
        // display grid.
        std::int64_t w, h;
    } cases[] = {{64, 48}, {4001, 4000}};
    for (const auto& c : cases) {
        auto doc = ImageDoc::make(dir / "marks.tif");
        doc->width = c.w;
        doc->height = c.h;
        EnginesFacet::computeDisplayDims(*doc);
        const std::size_t n = static_cast<std::size_t>(c.w * c.h);
        doc->userMask = std::vector<std::uint8_t>(n, 0);
        doc->displayUser = std::vector<std::uint8_t>(static_cast<std::size_t>(doc->displayW * doc->displayH), 0);
        s->docs = {doc};
        s->currentID = doc->id;
        auto refresh = [&] {
            // Clearing the image first makes the pump wait for this refresh's result instead of
            // accepting the one before.
            s->overlayImage = nullptr;
            loop.advance(1.0);
            s->scheduleOverlayRefresh("t", 1);
            return pump([&] { return s->overlayImage.get() != nullptr; });
        };
        // Marked, erased, marked: the erasure is not counted.
        for (std::size_t i : {std::size_t{0}, n / 2, n - 1}) (*doc->userMask)[i] = i == n / 2 ? 2 : 1;
        ASSERT_TRUE(refresh()) << c.w;
        EXPECT_DOUBLE_EQ(s->maskedPercent.get(), 2 * 100.0 / static_cast<double>(n)) << c.w;
        // Adds marks at 7, 14, 21, 28 and 35, while pixel 0 turns from marked to erased and the
        // last pixel stays marked: 5 + 1 = 6. The share is of the full image's n pixels on both
        // paths. maskVersion is not raised, so the refresh has to count the bytes afresh.
        for (std::size_t i = 1; i <= 5; ++i) (*doc->userMask)[i * 7] = 1;
        (*doc->userMask)[0] = 2;
        ASSERT_TRUE(refresh()) << c.w;
        EXPECT_DOUBLE_EQ(s->maskedPercent.get(), 6 * 100.0 / static_cast<double>(n)) << c.w;
        drain();
    }
}

TEST_F(OverlayTest, ThePaletteCyclesAndAutoTurnsCyanOnRedHeavyImages) {
    launch();
    auto file = writeScan("c.tif");
    s->add({file});
    auto doc = s->docs->front();
    s->currentID = doc->id;
    using RGB = OverlayFacet::RGB;
    // Choice 0 is Auto. With no document there is no red clash to react to, so it gives the same
    // orange as Brand.
    EXPECT_EQ(s->overlayColors(nullptr).mask, (RGB{190, 63, 0}));
    EXPECT_EQ(s->fenceColorName(doc.get()), "Teal");
    doc->redClash = true;
    EXPECT_EQ(s->overlayColors(doc.get()).mask, (RGB{0, 210, 255}));
    EXPECT_EQ(s->fenceColorName(doc.get()), "Magenta");
    s->overlayColorChoice = 1;
    EXPECT_EQ(s->overlayColors(doc.get()).mask, (RGB{190, 63, 0}));  // Brand never switches
    s->overlayColorChoice = 5;
    EXPECT_EQ(s->fenceColorName(doc.get()), "Amber");

    // Stored choices can lie outside 0 to 5. Drawing with 9 falls to white, and cycling must lead
    // back into range: 9 + 1 wraps around six choices to 4, and -2 moves on to 1, as 0 would.
    s->overlayColorChoice = 9;
    EXPECT_EQ(s->overlayColors(doc.get()).mask, (RGB{255, 255, 255}));
    s->cycleOverlayColor();
    EXPECT_EQ(s->overlayColorChoice.get(), 4);
    s->overlayColorChoice = -2;
    s->cycleOverlayColor();
    EXPECT_EQ(s->overlayColorChoice.get(), 1);

    s->overlayColorChoice = 0;
    std::vector<std::string> said;
    // Six steps from 0 pass through 1 to 5 and return to 0. The last message names cyan because
    // the current document still has redClash set.
    for (int i = 0; i < 6; ++i) {
        s->cycleOverlayColor();
        said.push_back(s->statusMessage.get());
    }
    EXPECT_EQ(said.front(), "Overlay color: Brand");
    EXPECT_EQ(said.back(), "Overlay color: Auto (cyan for this image)");
    EXPECT_EQ(s->overlayColorChoice.get(), 0);

    const auto tint = s->overlayTint();
    // The same 180 that the raster uses for a mark's alpha, here as a fraction of one.
    EXPECT_NEAR(tint[3], 180.0 / 255.0, 1e-12);
    s->showCleaned = false;
    // A user who asked to see the scan keeps it: revealRepair changes the view only once that wish
    // is withdrawn.
    s->wantsScanShown = true;
    s->revealRepair();
    EXPECT_FALSE(s->showCleaned.get());
    s->wantsScanShown = false;
    s->revealRepair();
    EXPECT_TRUE(s->showCleaned.get());
}

// The expected values fit 100 / (first argument × zoom), never below 1: 100 / (2 × 25) is 2. At
// 0.4 % that would be 125, but the factor stops at 100. In the last row the zoom alone asks for 1,
// yet 9600 × 6400 is over 61 million cells, so the cell limit raises it to 2.
TEST(DetailOverlay, ThePoolingFactorFollowsTheZoomAndTheCellLimit) {
    EXPECT_EQ(OverlayFacet::poolingFactor(2, 100, 1000, 1000), 1);
    EXPECT_EQ(OverlayFacet::poolingFactor(2, 25, 1000, 1000), 2);
    EXPECT_EQ(OverlayFacet::poolingFactor(2, 0.4, 1000, 1000), 100);
    EXPECT_EQ(OverlayFacet::poolingFactor(2, 100, 9600, 6400), 2);
}

TEST(DetailOverlay, OnlyTilesWhoseBytesDifferAreReported) {
    const std::int64_t cols = 600, rows = 300;
    std::vector<std::uint8_t> a(static_cast<std::size_t>(cols * rows * 4), 0), b = a;
    // Column 300 lies in the second tile of 256, which spans 256 to 511, and row 10 in the first.
    // A 600 × 300 raster has room for that tile in full, so its size is not cut at the edge.
    b[static_cast<std::size_t>((10 * cols + 300) * 4)] = 7;  // tile (1, 0)
    auto changed = OverlayFacet::changedTiles(a, b, cols, rows);
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ((*changed)[0].x, 256);
    EXPECT_EQ((*changed)[0].width, 256);
    EXPECT_EQ((*changed)[0].height, 256);
    // Buffers of different sizes cannot be compared tile by tile. The empty result means
    // "unknown", which a caller must keep apart from an empty list, "nothing changed".
    EXPECT_FALSE(OverlayFacet::changedTiles(a, std::vector<std::uint8_t>(8), cols, rows));
}

TEST_F(OverlayTest, TheDetailOverlayCoversTheViewportAndRebuildsOnlyWhenItMust) {
    launch();
    auto doc = ImageDoc::make(dir / "large.tif");
    doc->width = 6000;
    doc->height = 4000;
    EnginesFacet::computeDisplayDims(*doc);
    std::vector<float> map(6000 * 4000, 0.0f);
    map[static_cast<std::size_t>(1000 * 6000 + 1000)] = 0.9f;
    doc->setProbMap(std::move(map));
    s->docs = {doc};
    s->currentID = doc->id;
    s->canvasViewport = gfx::Rect{800, 800, 400, 300};
    s->zoomPercent = 100;
    loop.advance(1.0);
    s->scheduleDetailOverlayRefresh();
    ASSERT_TRUE(pump([&] { return s->detailOverlay.get().has_value(); }));
    const auto first = *s->detailOverlay.get();
    EXPECT_FALSE(first.changed);
    // The region is wider than the viewport by 30 % of its width on both sides: 800 - 120 = 680,
    // and 400 + 240 = 640. That margin is what lets a short pan go without a rebuild.
    EXPECT_EQ(first.rect.x, 680);
    EXPECT_EQ(first.rect.width, 640);

    // Panning inside the published region with the same marks builds nothing.
    const auto generation = s->detailTask.generation();
    s->canvasViewport = gfx::Rect{850, 850, 400, 300};
    // The wait rules out the throttle as the reason that no build starts.
    loop.advance(1.0);
    s->scheduleDetailOverlayRefresh();
    EXPECT_EQ(s->detailTask.generation(), generation);

    // A mark changed in place reports only the tiles it touches.
    s->canvasViewport = gfx::Rect{800, 800, 400, 300};
    doc->userMask = std::vector<std::uint8_t>(6000 * 4000, 0);
    (*doc->userMask)[static_cast<std::size_t>(900 * 6000 + 900)] = 1;
    // The mark is written into the existing vector, so the raised version is the sign that the
    // marks have moved.
    ++doc->maskVersion;
    // Emptied so that the pump waits for the new build. The tile list still arrives, so the
    // comparison does not rest on the published value.
    s->detailOverlay = std::nullopt;
    loop.advance(1.0);
    s->scheduleDetailOverlayRefresh();
    ASSERT_TRUE(pump([&] { return s->detailOverlay.get().has_value(); }));
    ASSERT_TRUE(s->detailOverlay.get()->changed);
    EXPECT_EQ(s->detailOverlay.get()->changed->size(), 1u);

    // A document whose grid is not coarser than the image gets none.
    doc->displayScale = 1;
    loop.advance(1.0);
    s->scheduleDetailOverlayRefresh();
    EXPECT_FALSE(s->detailOverlay.get());
}
