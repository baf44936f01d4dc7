// The examined grid and its shade, and the threshold view: its coalesced,
// stale-proof rendering and the commit of the spots it shows.

#include "SessionFixture.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Checks the grid of examined cells, the shade drawn from it and the spots view, first on the bare
// functions and then through a session. Marking commands fill the document's grid, which is
// written to the store and feeds the coverage image; the spots view renders in the background and
// its marks end up in the user mask. The loop's clock is moved by hand to count refreshes, and
// drain() lets background work finish.
class CoverageSpotsTest : public SessionTest {
protected:
    DocRef openOne(int w = 64, int h = 48, const std::string& name = "c.tif") {
        openAndSelect({writeScan(name, w, h)});
        return s->current();
    }
    // Counts cells at the full value of 255 only; a partly examined cell is not included.
    static std::size_t marked(const std::vector<std::uint8_t>& grid) {
        return static_cast<std::size_t>(std::count(grid.begin(), grid.end(), 255));
    }
};

}  // namespace

TEST(ExaminedGrid, AStampMarksTheCellsWhoseCentresLieInItsDisc) {
    // The cell grid of a 6000 × 4000 image, at 8 px a cell.
    const std::int64_t W = 750, H = 500;
    std::vector<std::uint8_t> grid(W * H, 0);
    ASSERT_TRUE(ViewFacet::markDisc(grid, W, H, {100, 100}, 10 + ViewFacet::examinedMargin));
    for (std::int64_t r = 0; r < H; ++r)
        for (std::int64_t c = 0; c < W; ++c) {
            const double dx = (c + 0.5) * 8 - 100, dy = (r + 0.5) * 8 - 100;
            // The stamp of 10 widened by the margin is expected to reach 26 px. The square around
            // it spans columns 74 / 8 = 9 to 126 / 8 = 15, and within it the cell's centre
            // decides.
            const bool in = c >= 9 && c <= 15 && r >= 9 && r <= 15 && dx * dx + dy * dy <= 26 * 26;
            EXPECT_EQ(grid[r * W + c], in ? 255 : 0) << c << "," << r;
        }
    // The centre is at (76, 76), 24 px off both ways: 24² + 24² = 1152 is more than 26² = 676.
    EXPECT_EQ(grid[9 * W + 9], 0);     // the corner of the square is outside the circle
    EXPECT_EQ(grid[9 * W + 12], 255);  // straight above the centre is inside

    // Left of the image: empty column range at x + r <= -8, else in range.
    struct Case {
        double x, r;
        bool inRange;
    };
    // The result says whether the column range was valid, not whether a cell was marked. With -20
    // + 12 = -8 it is empty; with -10 + 5 = -5 the division cuts towards column 0 and it is valid,
    // though the disc covers no centre.
    for (auto c : {Case{-20, 12, false}, Case{-20, 11.9, false}, Case{-10, 5, true}, Case{-3, 2.5, true}}) {
        std::vector<std::uint8_t> g(4, 0);
        EXPECT_EQ(ViewFacet::markDisc(g, 2, 2, {c.x, 4}, c.r), c.inRange) << c.x << " " << c.r;
        EXPECT_EQ(g, std::vector<std::uint8_t>(4, 0));
    }
}

TEST(ExaminedGrid, TheShadeCoversCellsBelowTheExaminedLevel) {
    const std::vector<std::uint8_t> grid{0, 47, 48, 255};
    const auto px = ViewFacet::coverageBytes(grid);
    // Four bytes per cell. 47 is still shaded and 48 is not, so the level itself counts as
    // examined.
    EXPECT_EQ(px, (std::vector<std::uint8_t>{40, 56, 90, 115, 40, 56, 90, 115, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CoverageSpotsTest, WholeImageLeavesABandAndReachesTheStoreAtOnce) {
    launch();
    auto doc = openOne(80, 80);
    s->markWholeFrameExamined();
    // 10 × 10 cells: a band of round(0.5) = 1 cell.
    ASSERT_TRUE(doc->examined);
    // One cell off each side leaves 8 × 8 = 64.
    EXPECT_EQ(marked(*doc->examined), 64u);
    EXPECT_EQ((*doc->examined)[0], 0);
    EXPECT_EQ(s->statusMessage.get(), "Whole image recorded as examined.");
    EXPECT_TRUE(log.contains("examined: whole frame asserted by command"));
    // Written back by the command itself: a quit straight after keeps it.
    drain();
    // The 100 is the number of cells expected, 10 × 10.
    auto seen = SessionStore::loadSeen(SessionStore::key(doc->url), 100);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, *doc->examined);

    struct Case {
        std::int64_t w, h;
        std::size_t examined;
    };
    // The band is 5% of the shorter side in cells: 25 for 500, taken from both ends. A 10 × 10
    // image has 2 × 2 cells and a band that rounds to 0, so all four are marked.
    for (auto c : {Case{6000, 4000, (750 - 50) * (500 - 50)}, Case{10, 10, 4}}) {
        doc->width = c.w;
        doc->height = c.h;
        // Starting from a fully marked grid shows that the command also clears the band instead of
        // only adding marks.
        doc->examined = std::vector<std::uint8_t>(static_cast<std::size_t>(doc->examinedW() * doc->examinedH()), 255);
        s->markWholeFrameExamined();
        EXPECT_EQ(marked(*doc->examined), c.examined) << c.w;
    }
    drain();
}

TEST_F(CoverageSpotsTest, StampsAndViewDiscsMarkLogAndReport) {
    launch();
    auto doc = openOne(64, 48);
    std::vector<ViewFacet::Stamp> nine(9, ViewFacet::Stamp{{30, 20}, 4.7});
    s->noteExamined(nine);
    // The log cuts 4.7 to 4 and lists eight radii, then an ellipsis for the ninth.
    EXPECT_TRUE(log.contains("examined: +9 stamp(s) r=4,4,4,4,4,4,4,4,\u2026 -> ")) << log.text();
    EXPECT_GT(marked(*doc->examined), 0u);

    // A disc wholly left of the image: nothing at all.
    doc->examined.reset();
    // Emptied first, so that an unchanged status proves the call reported nothing: -20 + 12 = -8
    // is out of range.
    s->statusMessage = "";
    s->markViewExamined({-20, 10}, 12);
    EXPECT_EQ(s->statusMessage.get(), "");
    // Ending just left: no cell, but written and reported.
    s->markViewExamined({-10, 10}, 5);
    EXPECT_EQ(s->statusMessage.get(), "Marked the view as examined: 0% of the image so far.");
    // From the centre, a radius of 100 reaches past every corner of the 64 × 48 image.
    s->markViewExamined({32, 24}, 100);
    EXPECT_EQ(s->statusMessage.get(), "Marked the view as examined: 100% of the image so far.");
    EXPECT_TRUE(log.contains("examined: view disc r=100 -> 100%"));

    s->attestExaminationIfSparse(doc);
    EXPECT_TRUE(log.contains("attest: not asked\u2014already 100% examined"));
    // Zeroed in place, so the grid keeps its size and reads as 0% rather than absent.
    doc->examined->assign(doc->examined->size(), 0);
    s->attestExaminationIfSparse(doc);
    EXPECT_TRUE(log.contains("attest: committed at 0% examined (no dialog; use Mark Whole Frame Examined)"));
    drain();
}

TEST_F(CoverageSpotsTest, CoverageRebuildsOncePerBurstAndOnlyWhileShown) {
    launch();
    auto doc = openOne(64, 48);
    s->refreshCoverage();  // off: absent, nothing scheduled
    EXPECT_FALSE(s->coverageKick.pending());
    s->showCoverage = true;
    // Nine requests 4 ms apart, closer together than a rebuild waits, must collapse into one.
    for (int i = 0; i < 9; ++i) {
        s->refreshCoverage();
        loop.advance(0.004);
    }
    loop.advance(0.02);
    auto first = s->coverageImage.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 8u);
    EXPECT_EQ(first->height(), 6u);
    loop.advance(0.2);
    // Compares the image object itself; a second rebuild would have put another one in its place.
    EXPECT_EQ(s->coverageImage.get(), first);  // one rebuild for the burst

    s->showCoverage = false;
    EXPECT_FALSE(s->coverageImage.get());
    drain();
}

TEST_F(CoverageSpotsTest, ThresholdViewRendersOncePerBurstAndDropsStaleResults) {
    launch();
    // The two scans differ in size so that the width of a rendering tells which one it came from.
    auto a = writeScan("a.tif", 64, 48, {{20, 20}});
    auto b = writeScan("b.tif", 40, 30, {{10, 10}});
    openAndSelect({a, b});
    auto docA = s->docs->at(0), docB = s->docs->at(1);
    const auto g0 = s->spotsTask.generation();
    s->visualizeSpots = true;
    for (int i = 0; i < 5; ++i) {
        s->spotsThreshold = 3.0 + i * 0.5;
        loop.advance(0.02);
    }
    loop.advance(0.1);  // 0.2 s after the first move
    // Two refreshes raise the generation by 4. Had each of the five moves started its own, the
    // rise would be larger.
    EXPECT_EQ(s->spotsTask.generation() - g0, 4);  // the switch and one deferred refresh
    ASSERT_TRUE(pump([&] { return s->spotsImage.get() != nullptr; }));
    EXPECT_EQ(s->spotsImage.get()->width(), 64u);

    // A's rendering in flight when B opens never shows.
    s->refreshSpots();
    // Switching while the first scan's rendering runs makes that result stale. The width is
    // checked again after drain(), when a late arrival would have shown itself.
    selectAndWait(docB);
    ASSERT_TRUE(pump([&] { return s->spotsImage.get() && s->spotsImage.get()->width() == 40u; }));
    drain();
    EXPECT_EQ(s->spotsImage.get()->width(), 40u);

    s->visualizeSpots = false;
    EXPECT_FALSE(s->spotsImage.get());
    s->markSpotsShown();
    EXPECT_EQ(s->statusMessage.get(), "Turn on Visualize Spots first, then mark what it shows.");
    drain();
}

TEST_F(CoverageSpotsTest, CommittedSpotsOverrideErasedPixelsWithOneCappedUndoStep) {
    launch();
    auto doc = openOne(64, 48);
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*doc->userMask)[5 * 64 + 5] = 2;  // erased by hand
    // A redo entry to lose: a successful commit must empty the redo stack.
    doc->redoStack.push_back(ImageDoc::Undo::Rotation{0});
    const auto v0 = doc->maskVersion;

    // The marks name a document that isn't open, so they are dropped before touching the mask of
    // the current one.
    s->commitVadeMarks({{5 * 64 + 5, 5 * 64 + 6}, {40 * 64 + 40}}, "not-open", 3);  // stale: nothing
    EXPECT_EQ(doc->maskVersion, v0);

    s->commitVadeMarks({}, doc->id, 3);
    EXPECT_EQ(s->statusMessage.get(), "No spots shown\u2014nothing to mark.");

    s->commitVadeMarks({{5 * 64 + 5, 5 * 64 + 6}, {40 * 64 + 40}}, doc->id, 3);
    EXPECT_EQ(s->statusMessage.get(), "Marked 2 spots\u2014healing now; they ride the next Repair too.");
    // The 2 set by hand gives way: marking a shown spot wins over an earlier erasure.
    EXPECT_EQ((*doc->userMask)[5 * 64 + 5], 1);
    EXPECT_EQ(doc->maskVersion, v0 + 1);
    EXPECT_TRUE(doc->hasEdits);
    EXPECT_FALSE(doc->editsCommitted);
    EXPECT_TRUE(doc->redoStack.empty());
    ASSERT_EQ(doc->undoStack.size(), 1u);
    const auto& stroke = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    EXPECT_EQ(stroke.value, 1);
    // The step keeps each pixel's former value, 2 for the erased one and 0 for the others, so undo
    // can put back exactly what was there.
    EXPECT_EQ(stroke.full, (ImageDoc::MaskBytes{{5 * 64 + 5, 2}, {5 * 64 + 6, 0}, {40 * 64 + 40, 0}}));
    EXPECT_EQ(stroke.display.size(), 3u);
    EXPECT_TRUE(log.contains("livehealbase: ORIGINAL - prior live heals lost hasRepair=false url=false marks=3"));
    EXPECT_TRUE(s->liveHealing->contains(doc->id));
    EXPECT_TRUE(log.contains("maskversion: c.tif " + std::to_string(v0 + 1) + " (spot marks committed)"));

    s->commitVadeMarks({{5 * 64 + 5}}, doc->id, 3);
    // A pixel that already holds 1 is no change, so no empty step is stacked.
    EXPECT_EQ(s->statusMessage.get(), "Every spot shown is already marked.");
    EXPECT_EQ(doc->undoStack.size(), 1u);

    for (int i = 0; i < 60; ++i) s->commitVadeMarks({{10 * 64 + i}}, doc->id, 3);
    EXPECT_EQ(s->statusMessage.get(), "Marked 1 spot\u2014healing now; they ride the next Repair too.");
    // One earlier step plus 60 new ones make 61, and the stack holds 50. The 11 oldest fall off,
    // the first commit and i = 0 to 9, which leaves i = 10 in front.
    EXPECT_EQ(doc->undoStack.size(), 50u);
    EXPECT_EQ(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.front()).full.front().first, 10 * 64 + 10);

    // The command end to end on the scan's own speck.
    s->visualizeSpots = true;
    s->markSpotsShown();
    EXPECT_EQ(s->statusMessage.get(), "Marking the spots shown\u2026");
    // The live heals of the marks above may set the status first: the
    // marking's own log line says it ran.
    EXPECT_TRUE(pump([&] { return log.contains("spots to mark at 3.0\u03C3"); })) << log.text();
    drain();
}
