// A background task that throws ends like one that could not do its work:
// the program goes on, the failure is on the status line where that work
// reports its failures, and the image is as it was. The repair model's
// loading runs out of memory here, inside each task.

#include "DarkDetector.h"

#include "storage/RepairPatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

namespace derodedo::testing {
namespace {

class TaskFailureTest : public DarkDetectorTest {
public:
    template <class F>
    bool waitFor(F done) {
        return pump(done);
    }

protected:
    void SetUp() override {
        // Names SessionTest, so a SetUp of DarkDetectorTest's own would be passed over; the state
        // is built here, with the throwing loader.
        SessionTest::SetUp();
        makeDarkState([](AppEnvironment& env) {
            env.loadLama = []() -> std::shared_ptr<LamaEngine> { throw std::bad_alloc(); };
        });
    }
    // A heal of this document may be running live, waiting in the queue or going on as an inpaint;
    // all three must be clear before the image counts as settled.
    bool idle(const DocRef& doc) const {
        return !s->liveHealing->contains(doc->id) && !s->queuedHeals.contains(doc->id) && !s->inpainting.get();
    }
};

struct Failing {
    const char* name;
    // Gets the image ready (detection, a repair, marks), then starts the task.
    std::function<void(TaskFailureTest&, AppState&, const DocRef&)> start;
    std::string status;
};

class TaskFailures : public TaskFailureTest, public ::testing::WithParamInterface<Failing> {};

TEST_P(TaskFailures, EndWithTheirFailureReportedAndTheImageAsItWas) {
    openAndSelect({writeScan("a.tif", 96, 64, {{20, 20}})});
    auto doc = s->current();
    const auto& c = GetParam();
    c.start(*this, *s, doc);
    // The snapshot comes after start, since start itself may mark, repair or push an undo entry,
    // and before pump, so that what is compared below is the failing task's own effect.
    const auto cleaned = doc->cleanedImage;
    const bool repaired = doc->hasRepair.get();
    const auto epoch = doc->repairEpoch;
    const auto undo = doc->undoStack.size();
    // Waits for both: the status could show while a heal is still recorded as running, and idle is
    // also true before any work begins.
    ASSERT_TRUE(pump([&] { return idle(doc) && s->statusMessage.get() == c.status; })) << s->statusMessage.get();
    EXPECT_EQ(doc->cleanedImage, cleaned);
    EXPECT_EQ(doc->hasRepair.get(), repaired);
    EXPECT_EQ(doc->repairEpoch, epoch);
    EXPECT_EQ(doc->undoStack.size(), undo);
    EXPECT_FALSE(s->repairingDocID.get());
    EXPECT_TRUE(log.contains("taskfailed: ")) << log.text();
    drain();
}

// A hand-made repair of the whole picture, the speck marked under it.
void giveRepair(AppState&, const DocRef& doc) {
    // Index 20 * 96 + 20 = 1940 is the pixel at x 20, y 20. The 96 is the width the test gives
    // writeScan; another width would misplace this patch and the marks below.
    doc->cleanedImage = RepairPatch::composite(ScanImage::makeCGImage(*doc->scan->rgba, doc->scan->width,
                                                                      doc->scan->height, doc->scan->colorSpace),
                                               RepairPixelPatch{{{20 * 96 + 20, 128, 128, 128}}, {}})
                            ->image;
    doc->hasRepair = true;
    doc->userMask = std::vector<std::uint8_t>(96 * 64, 0);
    for (int y = 19; y <= 21; ++y)
        for (int x = 19; x <= 21; ++x) (*doc->userMask)[static_cast<std::size_t>(y * 96 + x)] = 1;
    doc->hasEdits = true;
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, TaskFailures,
    ::testing::Values(
        Failing{"Repair",
                [](TaskFailureTest& t, AppState& s, const DocRef&) {
                    s.runDetection();
                    // The repair works on what detection found, so the search must have ended
                    // first.
                    ASSERT_TRUE(t.waitFor([&] { return !s.detecting.get() && s.statusMessage->find("found") != std::string::npos; }));
                    s.applyInpaint();
                },
                "Repair failed: a.tif\u2014not enough memory. Nothing was changed."},
        Failing{"LiveHeal",
                [](TaskFailureTest&, AppState& s, const DocRef& doc) {
                    doc->userMask = std::vector<std::uint8_t>(96 * 64, 0);
                    LiveHealFacet::Changes changed;
                    for (int y = 18; y <= 22; ++y)
                        for (int x = 18; x <= 22; ++x) {
                            const std::int64_t i = y * 96 + x;
                            // Pairs the pixel's index with 0, its mask value before the stroke.
                            // The loops give 5 x 5 = 25 pixels, from 18 * 96 + 18 = 1746 to 22 *
                            // 96 + 22 = 2134.
                            changed.push_back({i, 0});
                            (*doc->userMask)[static_cast<std::size_t>(i)] = 1;
                        }
                    doc->maskVersion += 1;
                    doc->hasEdits = true;
                    ImageDoc::Undo::Stroke entry;
                    entry.value = 1;
                    entry.full = changed;
                    // Pushed before the test's snapshot, so the expected undo count includes this
                    // stroke: the failed heal may neither drop it nor add another.
                    doc->undoStack.push_back(entry);
                    s.maybeLiveHeal(doc, changed, 1);
                },
                "Live heal failed\u2014\u2318R re-runs."},
        Failing{"ReHeal",
                [](TaskFailureTest&, AppState& s, const DocRef& doc) {
                    // Starts from a finished repair, so this case shows that a failed second heal
                    // leaves the earlier image and its hasRepair flag standing.
                    giveRepair(s, doc);
                    s.rerollResolve({Stamp{{20, 20}, 4}});
                },
                "Re-heal failed\u2014\u2318R re-runs."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace derodedo::testing
