// The local fills and answers on the real state: re-heal under a stroke,
// scratch levelling of a synthetic scanner line and its refusals, the
// answers to skipped marks with Repair This Mark, and the developer's
// statistics line of a repair.

#include "DarkDetector.h"

#include "imaging/EditsPayload.h"
#include "platform/RepairLog.h"

#include <gtest/gtest.h>

#include <fstream>

namespace derodedo::testing {
namespace {

// Drives the shared state object through re-heal, scratch levelling, the answers to skipped marks
// and the statistics line, and checks each result in four places: status text, log, undo stack and
// pixels. Most tests open a synthetic scan, start a job, pump until the document is idle and only
// then read the results. Values that change while a job runs, such as the waiting count or the
// filling flag, are read before the pump. The helpers build the strokes and scans and read one
// pixel back. The scratch plan and statistics checks call their functions directly, with no job to
// wait for.
class LocalFillsTest : public DarkDetectorTest {
protected:
    // Returns void because the ASSERT macros need it; a failed one leaves this helper but not the
    // test that called it. The first wait asks for the status text as well as the cleared flag, so
    // the repair starts only once detection has reported its result.
    void detectAndRepair() {
        s->runDetection();
        ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
        s->applyInpaint();
        ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
        ASSERT_TRUE(s->current()->hasRepair.get());
    }
    // A document is at rest only when no live heal runs for it, none is queued for it and no full
    // repair is under way. Checking the running heal alone would miss a stroke that still waits
    // its turn.
    bool idle(const DocRef& doc) const {
        return !s->liveHealing->contains(doc->id) && !s->queuedHeals.contains(doc->id) && !s->inpainting.get();
    }
    // Returns steps + 1 stamps, both end points included, so steps must be above zero: the
    // position is divided by it. For example, 200 to 500 in 30 steps gives 31 stamps 10 px apart.
    static Stamps line(double x0, double y0, double x1, double y1, double r, int steps) {
        Stamps out;
        for (int i = 0; i <= steps; ++i)
            out.push_back(Stamp{{x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps}, r});
        return out;
    }
    // A mid-grey scan with one scanner line: column `x` brighter top to bottom.
    std::filesystem::path scannerLine(const std::string& name, int w, int h, int x) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 120);
        // The fill above also wrote 120 into the alpha bytes, so each fourth byte is set back to
        // opaque.
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 160;
        auto picture = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(),
                                           px.size());
        const auto to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }
    // Pixels are four bytes wide with red first, so the index is (y * width + x) * 4. Nothing is
    // range-checked: x and y must lie inside the image.
    static int red(const gfx::ImageRef& image, int x, int y) {
        auto scan = ScanImage::from(image);
        return (*scan.rgba)[(y * scan.width + x) * 4];
    }
};

TEST_F(LocalFillsTest, ReHealCountsAttemptsPerPlaceAndIsOneUndoStep) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}})});
    auto doc = s->current();
    s->rerollResolve({Stamp{{20, 20}, 4}});
    EXPECT_EQ(s->statusMessage.get(), "Re-heal needs a repair to redo\u2014apply one first (\u2318R).");
    detectAndRepair();
    // Fills the undo stack, so that the re-heal's own step has to push an older one out; the size
    // check of 50 further down rests on this.
    for (int i = 0; i < 50; ++i) doc->undoStack.push_back(ImageDoc::Undo::Tone{});

    s->rerollResolve({Stamp{{70, 40}, 4}});  // nothing marked there
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_EQ(s->statusMessage.get(), "Nothing repaired under the brush to re-heal.");
    EXPECT_TRUE(doc->rerollAttempts.empty());

    // A fill the user does not like: the speck's centre left dark.
    doc->cleanedImage = RepairPatch::composite(doc->cleanedImage, RepairPixelPatch{{{20 * 96 + 20, 0, 0, 0}}, {}})->image;
    // The centre was just set to 0, so the later check for a value near 128 can pass only if the
    // re-heal wrote new pixels there.
    s->rerollResolve({Stamp{{20, 20}, 4}});
    EXPECT_TRUE(s->liveHealing->contains(doc->id));
    EXPECT_EQ(s->statusMessage.get(), "Re-heal\u2026");
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(s->statusMessage->starts_with("Re-heal #1: ")) << s->statusMessage.get();
    EXPECT_TRUE(s->statusMessage->ends_with(" px\u2014\u2318Z if it's worse. a.tif"));
    // Attempts are counted per 48 px cell, not per pixel. Integer division makes 20 / 48 zero, so
    // the key here is 0, and later strokes at the same spot raise the same counter.
    const auto key = (20 / 48) * 100000 + 20 / 48;
    EXPECT_EQ(doc->rerollAttempts[key], 1);
    // A stamp of radius 4 at 20 would reach from 16 to 24, yet the zone is 9 px within 18 to 22:
    // it is narrower than the brush.
    EXPECT_TRUE(log.contains("rerollzone: 1 stamp(s), mask x 18-22 y 18-22 (9 px)")) << log.text();
    ASSERT_EQ(doc->undoStack.size(), 50u);  // the oldest went
    ASSERT_TRUE(std::holds_alternative<ImageDoc::Undo::Reroll>(doc->undoStack.back()));
    EXPECT_NEAR(red(doc->cleanedImage, 20, 20), 128, 12);

    s->rerollResolve({Stamp{{20, 20}, 4}});
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    // The counter goes up whether or not another source is found, which is why two status texts
    // are accepted below.
    EXPECT_EQ(doc->rerollAttempts[key], 2);
    EXPECT_TRUE(s->statusMessage->starts_with("Re-heal #2") ||
                s->statusMessage.get() == "Re-heal: no different source available here.")
        << s->statusMessage.get();

    // A stroke made meanwhile waits for the re-heal.
    s->rerollResolve({Stamp{{20, 20}, 4}});
    // The mask may not exist yet. It holds one byte per pixel, 96 × 64, and 1 marks a pixel added
    // by hand.
    if (!doc->userMask) doc->userMask = std::vector<std::uint8_t>(96 * 64, 0);
    (*doc->userMask)[40 * 96 + 60] = 1;
    s->maybeLiveHeal(doc, {{40 * 96 + 60, 0}}, 1);
    // Read before any pumping, while the re-heal still holds the document and the stroke can only
    // wait.
    EXPECT_EQ(s->busy->healWaiting, 1);
    ASSERT_TRUE(pump([&] { return idle(doc) && log.contains("healapply: composite adopted"); })) << log.text();

    // A loop that misses the marks: nothing changes, the attempt text stays.
    LiveHeal::LoopClip clip{60, 40, 10, 10, std::vector<std::uint8_t>(100, 1)};
    // Taken before the call so that an unchanged value proves no repair was adopted. The loop
    // starts at (60, 40), well away from the stamp at (20, 20).
    const auto epoch = doc->repairEpoch;
    s->rerollResolve({Stamp{{20, 20}, 4}}, clip);
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(log.contains("lintclip: nothing left inside the loop"));
    // This is the fourth re-heal at this place. The number is given out before the loop is
    // applied, so an attempt that ends with nothing to do still counts.
    EXPECT_EQ(s->statusMessage.get(), "Re-heal #4\u2026");
    EXPECT_EQ(doc->repairEpoch, epoch);
    drain();
}

TEST_F(LocalFillsTest, ScratchPlanTable) {
    const int W = 1000, H = 800;
    // A click: short, nothing covered across, both spans.
    auto p = LiveHealFacet::scratchPlan({Stamp{{100, 100}, 3}}, W, H);
    // The spans reach 150 px either side of the stamp centre and are cut off at zero: 100 - 150
    // becomes 0 and 100 + 150 gives 250.
    EXPECT_FALSE(p.isLong);
    EXPECT_TRUE(p.rows.empty() && p.cols.empty());
    EXPECT_EQ(p.rowSpan, (std::pair{0, 250}));
    EXPECT_EQ(p.colSpan, (std::pair{0, 250}));
    // A horizontal stroke 300 px long, 4 px high: long and row-wise.
    p = LiveHealFacet::scratchPlan(line(200, 300, 500, 304, 2, 30), W, H);
    EXPECT_TRUE(p.isLong);
    EXPECT_TRUE(p.rowWise);
    EXPECT_TRUE(p.cols.empty());
    // The rows run from 300 - 2 to 304 + 2, the stroke's height widened by the brush radius at
    // both ends.
    EXPECT_EQ(p.rows, (std::set<int>{298, 299, 300, 301, 302, 303, 304, 305, 306}));
    // Again 150 px past each end of the stroke: 200 - 150 and 500 + 150. Only the direction along
    // the stroke gets a span.
    EXPECT_EQ(p.rowSpan, (std::pair{50, 650}));
    EXPECT_FALSE(p.colSpan);
    // 12 px long: short; a diagonal sets no span; radii above 64 are 64.
    EXPECT_FALSE(LiveHealFacet::scratchPlan(line(100, 100, 100, 112, 2, 6), W, H).isLong);
    p = LiveHealFacet::scratchPlan(line(100, 100, 200, 160, 80, 10), W, H);
    EXPECT_FALSE(p.rowSpan);
    EXPECT_FALSE(p.colSpan);
    EXPECT_EQ(p.maxRadius, 64);
    EXPECT_TRUE(LiveHealFacet::scratchPlan({Stamp{{-500, -500}, 3}}, W, H).outside);
}

TEST_F(LocalFillsTest, ScratchLevelsAScannerLineAndSaysWhyWhenItCannot) {
    openAndSelect({scannerLine("line.tif", 96, 64, 40)});
    auto doc = s->current();
    // Taken before the stroke so that the wait can tell a finished job from one that has not
    // started; a refused scratch leaves no repair to look for.
    const auto tick = s->repairDoneTick.get();
    s->lineResolve({Stamp{{70, 30}, 3}});  // a click on flat film
    ASSERT_TRUE(pump([&] { return idle(doc) && s->repairDoneTick.get() != tick; }));
    EXPECT_EQ(s->statusMessage.get(), "Scratch: nothing found under the stroke.");
    EXPECT_FALSE(doc->hasRepair.get());

    // Follows the bright column at x = 40 from y = 4 to 60; radius 3 gives flat film on both sides
    // of it.
    s->lineResolve(line(40, 4, 40, 60, 3, 20));
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    ASSERT_TRUE(s->statusMessage->starts_with("Scratch: leveled ")) << s->statusMessage.get() << log.text();
    EXPECT_TRUE(s->statusMessage->ends_with(" px\u2014\u2318Z undoes. line.tif"));
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);
    // The line was written at 160 on a ground of 120. Left alone it would be 40 off, so a
    // difference under 15 shows real levelling.
    EXPECT_LT(std::abs(red(doc->cleanedImage, 40, 30) - 120), 15);
    EXPECT_FALSE(doc->leveledPx.empty());
    ASSERT_TRUE(std::holds_alternative<ImageDoc::Undo::Reroll>(doc->undoStack.back()));
    // The undo step carries as many levelled pixels as the document, since this is the first
    // levelling on it.
    EXPECT_EQ(std::get<ImageDoc::Undo::Reroll>(doc->undoStack.back()).leveled.size(), doc->leveledPx.size());
    drain();
}

TEST_F(LocalFillsTest, NotDustErasesTheJoinedMarksUpToTheCap) {
    openAndSelect({writeScan("a.tif", 200, 100, {})});
    auto doc = s->current();
    const std::int64_t W = 200;
    // A skipped mark of 5 px at (20, 50); a detected line starts 10 px to its
    // right and runs on for `length` px.
    auto setUp = [&](int length) {
        std::vector<float> map(static_cast<std::size_t>(W) * 100, 0.0f);
        for (int x = 30; x < 30 + length; ++x) map[50 * W + x] = 0.9f;
        doc->setProbMap(map);
        doc->threshold = 0.5;
        doc->hasDetection = true;
        VetoedMark m;
        m.box = {20, 50, 24, 50};
        for (int x = 20; x < 25; ++x) m.px.push_back(static_cast<std::int32_t>(50 * W + x)), m.sc.push_back(200);
        doc->vetoed = std::vector<VetoedMark>{m};
        doc->userMask.reset();
        doc->undoStack.clear();
    };
    // One pixel over the cap: the answer is still recorded, but the joined line is left whole
    // rather than erased in part.
    setUp(101);  // the cap is 20 × 5 = 100 px
    s->confirmSkipped(0);
    EXPECT_EQ(s->statusMessage.get(), "a.tif: marked as not dust. It stays skipped.");
    EXPECT_TRUE(log.contains("verifier: joined marks past the cap (100 px) beside the skipped mark on a.tif; none erased"));
    EXPECT_TRUE(doc->undoStack.empty());
    s->confirmSkipped(0);  // answered already: nothing
    EXPECT_EQ(log.count("confirmed as picture"), 1u);

    setUp(100);
    s->confirmSkipped(0);
    EXPECT_EQ(s->statusMessage.get(),
              "a.tif: marked as not dust, with the marks joined to it. \u2318Z brings those back.");
    ASSERT_TRUE(doc->userMask);
    // The run of 100 starts at x = 30, so 129 is its last pixel. The value 2 marks an erased
    // pixel, and the skipped mark's own pixels, such as x = 22, stay 0.
    EXPECT_EQ((*doc->userMask)[50 * W + 129], 2);
    EXPECT_EQ((*doc->userMask)[50 * W + 22], 0);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back()).full.size(), 100u);
    EXPECT_EQ(doc->vetoed.get()[0].confirmed, true);
    EXPECT_TRUE(doc->verdictsUnsent);

    s->resetSkippedAnswers();
    EXPECT_EQ(s->statusMessage.get(), "a.tif: 1 skipped mark is ringed again.");
    EXPECT_FALSE(doc->vetoed.get()[0].confirmed);
    // Blanked first, so that a second reset which writes any status would show.
    s->statusMessage = "";
    s->resetSkippedAnswers();  // none to take back: not even a status
    EXPECT_EQ(s->statusMessage.get(), "");
    drain();
}

TEST_F(LocalFillsTest, RepairItLaysTheMarkAndRepairsItOnACrop) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}, {60, 40}})});
    auto doc = s->current();
    detectAndRepair();
    // The second look had skipped the speck at (60, 40): the repair left it.
    const std::int64_t W = 96;
    VetoedMark m;
    m.box = {59, 39, 61, 41};
    for (int y = 39; y <= 41; ++y)
        for (int x = 59; x <= 61; ++x) m.px.push_back(static_cast<std::int32_t>(y * W + x)), m.sc.push_back(230);
    doc->vetoed = std::vector<VetoedMark>{m};
    // Works on a copy of the map and hands it back through the setter. The low score makes the
    // speck look undetected, as it would after being skipped.
    auto map = std::vector<float>(*doc->probMap());
    for (auto p : m.px) map[p] = 0.1f;
    doc->setProbMap(map);
    doc->cleanedImage = RepairPatch::composite(doc->cleanedImage,
                                               RepairPixelPatch{{{40 * W + 60, 20, 20, 20}}, {}})->image;

    // Refused while this image is being repaired.
    s->applyInpaint();
    s->repairSkipped(0);
    EXPECT_EQ(s->statusMessage.get(), "Repairing a.tif\u2014answer the ring when the repair finishes.");
    EXPECT_FALSE(doc->vetoed.get()[0].confirmed);
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    // The full repair just waited for may have put a new image in place, so the dark centre is
    // laid again before the answer is tried.
    doc->cleanedImage = RepairPatch::composite(doc->cleanedImage,
                                               RepairPixelPatch{{{40 * W + 60, 20, 20, 20}}, {}})->image;

    const auto version = doc->maskVersion;
    s->repairSkipped(0);
    EXPECT_EQ(s->statusMessage.get(), "a.tif: repairing the mark the second look skipped\u2026");
    // Not dust is recorded as true and this answer as false. Compare with false here: a plain test
    // for falsehood also passed above, before any answer was given.
    EXPECT_EQ(doc->vetoed.get()[0].confirmed, false);
    // The mark's own score, as the saved map holds it.
    EXPECT_FLOAT_EQ((*doc->probMap())[40 * W + 60], EditsPayload::probAsStored(230 / 255.0f));
    EXPECT_EQ(doc->maskVersion, version + 1);
    ASSERT_TRUE(std::holds_alternative<ImageDoc::Undo::RepairMark>(doc->undoStack.back()));
    const auto laid = std::get<ImageDoc::Undo::RepairMark>(doc->undoStack.back()).full.size();
    // A full square grown by 4 on each side would be 11 × 11 = 121 px; the looser bound of 81 does
    // not tie the test to the shape of the corners.
    EXPECT_GT(laid, 9u * 9u);  // the 3 × 3 mark grown by 4
    // The rim is what was laid beyond the mark's own 9 px.
    EXPECT_EQ(doc->vetoed.get()[0].laidRim->size(), laid - 9);
    EXPECT_TRUE(s->repairMarkFilling.contains(doc->id));
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_EQ(s->statusMessage.get(), "a.tif: the skipped mark is repaired.");
    // The step is pushed when the answer is given, and its heal part is there once the fill has
    // landed, so this must come after the wait.
    EXPECT_TRUE(std::get<ImageDoc::Undo::RepairMark>(doc->undoStack.back()).heal);
    EXPECT_NEAR(red(doc->cleanedImage, 60, 40), 128, 12);
    EXPECT_EQ(doc->repairVersion, doc->maskVersion);  // it was current before the answer
    EXPECT_TRUE(log.contains("repairmark: a.tif mark 0, " + std::to_string(laid) + " px repaired on a 96x64 crop in "))
        << log.text();

    s->repairSkipped(0);  // answered already
    EXPECT_EQ(log.count("put back by hand"), 1u);
    drain();
}

TEST_F(LocalFillsTest, RepairThisMarkDropsItsFillWhenTheStepWasUndone) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}})});
    auto doc = s->current();
    detectAndRepair();
    // Cleared first, so that the value seen after the call was set by the call and the later empty
    // value shows it was put back.
    doc->liveFreshThrough = std::nullopt;
    std::vector<std::int64_t> footprint{40 * 96 + 60, 40 * 96 + 61};
    ImageDoc::Undo::RepairMark step;
    step.k = 0;
    step.full = {{footprint[0], 0}, {footprint[1], 0}};
    // The crop repair is called directly here, so the undo step it looks for has to be pushed by
    // hand beforehand.
    doc->undoStack.push_back(step);
    s->repairMarkCrop(doc, 0, footprint, true);
    EXPECT_EQ(doc->liveFreshThrough, doc->maskVersion);
    // Must happen before the pump, which is what lets the fill's result arrive. The result then
    // finds no step to attach to.
    doc->undoStack.pop_back();  // undone while the fill runs
    ASSERT_TRUE(pump([&] { return idle(doc); }));
    EXPECT_TRUE(log.contains("repairmark: its Repair This Mark step is gone (undone?); fill dropped"));
    EXPECT_FALSE(doc->liveFreshThrough);
    EXPECT_FALSE(s->repairMarkFilling.contains(doc->id));
    drain();
}

TEST_F(LocalFillsTest, StatisticsLineAndTheUnrepairedMarks) {
    const int W = 200, H = 60;
    const std::size_t N = W * H;
    std::vector<std::uint8_t> mask(N, 0), before(4 * N, 100), after(4 * N, 100);
    // Marks a square and changes only the red byte of its first `written` pixels, row by row; a
    // change in one channel is enough to count as written.
    auto square = [&](int x0, int y0, int side, int written) {
        int k = 0;
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) {
                mask[y * W + x] = 1;
                if (k++ < written) after[(y * W + x) * 4] = 140;
            }
    };
    // The limit is a tenth of the mark: 39 of 400 px is 9.75 % and is reported, while 40 is
    // exactly 10 % and is not.
    square(2, 2, 20, 39);    // 400 px, 39 written: unrepaired
    square(100, 2, 20, 40);  // 400 px, 40 written: repaired enough
    square(150, 30, 14, 0);  // 196 px: too small to count
    square(60, 30, 15, 0);   // 225 px, none written: unrepaired
    RepairFacet::StatisticsInput in;
    in.width = W, in.height = H;
    in.mask = &mask, in.before8 = &before, in.after8 = &after;
    in.threshold = 0.5f;
    in.fileName = "a.tif";
    in.stamp = "2026-12-11T16:51:25Z";
    auto st = RepairFacet::repairStatistics(in);
    // The 196 px square is still in the totals, 400 + 400 + 196 + 225 = 1221 masked and 39 + 40 =
    // 79 written, but not among the 3 components. Positions are centres rounded down: columns 2 to
    // 21 give 11.
    EXPECT_EQ(st.line,
              "2026-12-11T16:51:25Z  a.tif  thr=0.500 masked=1221 written=79 (6.5%) comps=3 lama=NIL rgba16=nil w16=0"
              " | src=100 filled=103 n=400 | UNREPAIRED 400px at 11,11 wrote 39 | UNREPAIRED 225px at 67,37 wrote 0\n");
    EXPECT_TRUE(st.keepMask);

    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    std::filesystem::create_directories(RepairLog::repairLogPath().parent_path());
    RepairFacet::logRepairStatistics(in);
    // The second call shows that lines are appended and the file is not started afresh.
    RepairFacet::logRepairStatistics(in);
    std::ifstream f(RepairLog::repairLogPath());
    std::string all((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(all, st.line + st.line);
    EXPECT_TRUE(std::filesystem::exists(RepairLog::repairLogPath().parent_path() / "derodedo-lastmask.png"));
}

TEST_F(LocalFillsTest, CorrectionsSideIsInertByDefault) {
    EXPECT_FALSE(s->corrections->contributing());
    EXPECT_EQ(s->corrections->count(), 0);
    // A 2 × 2 grey picture needs four bytes; three give no image instead of a read past the end.
    EXPECT_FALSE(CorrectionStore::grayCGImage({1, 2, 3}, 2, 2));
    EXPECT_TRUE(CorrectionStore::grayCGImage({1, 2, 3, 4}, 2, 2));
}

}  // namespace
}  // namespace derodedo::testing
