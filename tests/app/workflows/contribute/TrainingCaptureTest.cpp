// The training capture of a Repair: a corrected image becomes a sample with
// its signal line while contributing, a developer pair while corpus capture
// is on, and otherwise raises the one-time question.

#include "DarkDetector.h"

#include "contribute/CorrectionStore.h"
#include "platform/Paths.h"

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// A test prepares a document with correctedScan, runs repair and then waits for its own effect,
// because the capture can finish later than the inpainting that repair waits for.
class TrainingCaptureTest : public DarkDetectorTest {
protected:
    // A detected scan whose user added `added` pixels of dust by hand.
    DocRef correctedScan(std::size_t added) {
        openAndSelect({writeScan("roll.tif", 200, 150, {{20, 20}})});
        s->runDetection();
        EXPECT_TRUE(pump([&] { return !s->detecting.get() && s->current()->hasDetection.get(); }));
        auto doc = s->current();
        // The mask has one byte per pixel of the 200 by 150 scan and replaces whatever was there,
        // so only the pixels set below count as corrections.
        doc->userMask = std::vector<std::uint8_t>(200 * 150, 0);
        // Starts at the first pixel of row 140: 20 pixels stay in that row, 600 fill rows 140 to
        // 142. Ten rows are left, so `added` may be 2,000 at most.
        for (std::size_t i = 0; i < added; ++i) (*doc->userMask)[200 * 140 + i] = 1;
        doc->hasEdits = true;
        doc->editsCommitted = false;
        return doc;
    }
    void repair() {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        s->applyInpaint();
        ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    }
    // A file that does not exist reads as an empty string, which the test without contributing
    // relies on.
    static std::string signals() {
        std::ifstream in(paths::appSupport() / "signals.jsonl");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

}  // namespace

TEST_F(TrainingCaptureTest, ContributingTurnsTheCorrectionIntoASampleAndASignal) {
    s->contributeTrainingData = true;
    // 20 pixels are too few for the one-time question, yet they make a sample: that threshold does
    // not apply to the capture.
    auto doc = correctedScan(20);
    // Taken after detection, so the difference is the repair's own request.
    const auto uploads = s->correctionUploadRequests;
    repair();
    ASSERT_TRUE(pump([&] { return s->correctionCount.get() == 1; }));
    EXPECT_TRUE(CorrectionStore::isPending(doc->url));
    EXPECT_TRUE(doc->editsCommitted);
    EXPECT_EQ(s->correctionUploadRequests, uploads + 1);
    EXPECT_NE(signals().find("\"edited\":true"), std::string::npos) << signals();
    EXPECT_FALSE(s->showContributeAsk.get());
    drain();
}

TEST_F(TrainingCaptureTest, NotContributingAWorthwhileCorrectionAsksOnce) {
    auto doc = correctedScan(600);
    repair();
    // The checks below are mostly about things that must not happen, so pending work has to finish
    // first.
    drain();
    EXPECT_TRUE(s->showContributeAsk.get());
    EXPECT_EQ(s->contributeAskAdded.get(), 600);
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_FALSE(doc->editsCommitted);
    EXPECT_TRUE(signals().empty());
}

TEST_F(TrainingCaptureTest, ARepairWithCorpusCaptureWritesAPair) {
    const fs::path corpus = dir.path() / "dev" / "corpus";
    store->set("devDirectMode", true);
    store->set("devCorpusPath", corpus.string());
    AppEnvironment env = environment();
    env.alerts = alerts;
    env.makeDetector = darkDetector;
    // The state is rebuilt after both developer keys are in the store, and its new environment
    // needs the alerts and the detector again.
    s = AppState::make(*store, std::move(env));
    loop.settle();
    s->contributeTrainingData = true;  // the corpus wins over the queue
    auto doc = correctedScan(20);
    repair();
    // The correction count stays at 0 on this path, so the committed flag is what shows that the
    // pair was written.
    ASSERT_TRUE(pump([&] { return doc->editsCommitted; }));
    EXPECT_TRUE(fs::exists(corpus / "dirty" / "roll-dev.jpg"));
    EXPECT_TRUE(log.contains("corpus: roll-dev written; badge set adds it"));
    EXPECT_EQ(CorrectionStore::count(), 0);
    drain();
}
