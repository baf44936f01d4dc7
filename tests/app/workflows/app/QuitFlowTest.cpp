// The quit flow: what it waits for, what it asks and in what words, the one
// reply it gives when it answered later, and the mends: "Quit Anyway" stops
// the running work and waits for it, a second request while an answer is
// pending is ignored, and a quit nobody can be asked about asks nothing.

#include "SessionFixture.h"

using namespace derodedo;
using namespace derodedo::testing;
using Reply = WriteBackFacet::QuitReply;

namespace {

// Asks a launched state to quit and checks the reply, the alerts and the number of ends. Alerts
// are answered from a script of button indexes, and waits run on a clock that the tests move with
// loop.advance(), so a limit of twenty seconds takes no real time.
class QuitFlowTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        launch();
    }
    // An open image whose repair is neither exported nor in the store.
    DocRef unexported(const std::string& name) {
        s->add({writeScan(name)});
        DocRef d = docNamed(name);
        // Only the flag is set; no repair has run, so there is none in the store or exported.
        d->hasRepair = true;
        return d;
    }
    // Needs at least one alert shown; back() on an empty list is undefined.
    const Alert& lastAlert() const { return alerts->shown.back(); }
    // The end comes once the writes of the quit have landed.
    bool finishes() { return terminates() && terminated == 1; }
};

}  // namespace

TEST_F(QuitFlowTest, NothingOpenQuitsAtOnceWithTheManifestWritten) {
    EXPECT_EQ(s->requestQuit(), Reply::now);
    EXPECT_TRUE(std::filesystem::exists(store_ / "session.json"));
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(terminated, 1);
}

TEST_F(QuitFlowTest, HealsThatNeverEndAreWaitedForTwentySecondsThenQuittingGoesOn) {
    // Nothing removes this id, so the heal counts as running until the time limit ends the wait.
    s->liveHealing.modify([](auto& ids) { ids.insert("stuck"); });
    EXPECT_EQ(s->requestQuit(), Reply::later);
    loop.advance(19.9);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(s->statusMessage.get(), "Quitting\u2026 finishing the last heal");
    // The first step brings the clock from 19.9 to 20 seconds. Pumping goes on because the flush
    // after the wait needs further turns before the end comes.
    ASSERT_TRUE(pump([&] {
        loop.advance(0.1);
        return terminated == 1;
    }));
    EXPECT_TRUE(log.contains("quit: heals in flight, repairs in memory only\u2014finishing before replying"));
    EXPECT_TRUE(log.contains("quit: waited 20000 ms for heals (1 still running, 0 queued)"));
    EXPECT_TRUE(log.contains("quit: post-flush re-run replied 1"));
}

TEST_F(QuitFlowTest, TheSessionBrowserClosesAndTheQuestionComesAgainLater) {
    ui.presentSessionPicker = [] { return std::make_shared<int>(1); };
    // The state from SetUp was launched before the picker hook was set, so a new one is launched
    // with it.
    s.reset();
    launch();
    s->showSessionPicker = true;
    EXPECT_EQ(s->requestQuit(), Reply::later);
    EXPECT_FALSE(s->showSessionPicker.get());
    // The browser closes at once, but the question is asked again only after a delay: not yet at
    // 0.3 seconds, done by 0.4.
    loop.advance(0.3);
    EXPECT_EQ(terminated, 0);
    loop.advance(0.1);
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(log.contains("quit: post-dismiss re-run replied 1"));
}

// Which work is running decides every word, raw save before repair before batch.
TEST_F(QuitFlowTest, RunningWorkIsNamedByItsKind) {
    struct Case {
        bool rawSave, repair, batch, autoClean;
        std::string message, first, word;
    };
    // The first row sets two flags to show which wins. A batch and an auto clean are named with
    // the same words.
    const std::vector<Case> cases = {
        {true, true, false, false, "Derodedo is still saving a raw copy.", "Keep Saving", "raw save"},
        {false, true, false, false, "Derodedo is still repairing an image.", "Keep Repairing", "repair"},
        {false, false, true, false, "A batch is still running.", "Keep Running", "batch"},
        {false, false, false, true, "A batch is still running.", "Keep Running", "batch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " " + c.word);
        // All four flags are written in each round, so nothing carries over from the row before.
        s->rawSaveRunning = c.rawSave;
        s->inpainting = c.repair;
        s->repairingDocID = std::string("gone");  // no longer open: "an image"
        s->batchRunning = c.batch;
        s->autoCleaning = c.autoClean;
        // The number is an index into the alert's buttons: 0 is the one that keeps the work going,
        // 1 is Quit Anyway.
        alerts->script.push_back(answer(0));
        EXPECT_EQ(s->requestQuit(), Reply::cancel);
        ASSERT_FALSE(alerts->shown.empty());
        EXPECT_EQ(lastAlert().message, c.message);
        EXPECT_EQ(lastAlert().buttons, (std::vector<std::string>{c.first, "Quit Anyway"}));
        EXPECT_TRUE(log.contains("quit: canceled\u2014" + c.word + " still running"));
        // A canceled quit must leave no reply pending, or the next row's request would be ignored.
        EXPECT_FALSE(s->quitPending());
    }
    EXPECT_EQ(terminated, 0);
}

TEST_F(QuitFlowTest, TheRunningRepairIsNamedWhenItsImageIsOpen) {
    auto d = unexported("roll 4.tif");
    // Takes back the repair flag that unexported() set, so the running repair is the only work at
    // stake.
    d->hasRepair = false;
    s->inpainting = true;
    s->repairingDocID = d->id;
    alerts->script.push_back(answer(0));
    s->requestQuit();
    EXPECT_EQ(lastAlert().message, "Derodedo is still repairing roll 4.tif.");
    EXPECT_EQ(lastAlert().informativeText,
              "Quitting now cancels the repair. The image keeps the repair it had before.");
}

TEST_F(QuitFlowTest, QuitAnywayStopsTheBatchWaitsForItThenAsksAboutUnexportedWork) {
    unexported("a.tif");
    // No batch really runs. The ticket shows whether the quit canceled the task, and the flag
    // stands for workers that have not stopped yet.
    auto ticket = s->batchTask.start();
    s->batchRunning = true;
    alerts->script.push_back(answer(1));  // Quit Anyway
    // The button order differs between the two alerts: Quit Anyway is second when work is running
    // but first in the question about unfinished work.
    alerts->script.push_back(answer(0));  // Quit Anyway
    EXPECT_EQ(s->requestQuit(), Reply::now);
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].message, "Quit with unfinished work?");
    EXPECT_TRUE(ticket.cancelled());
    EXPECT_TRUE(log.contains("quit: user quit during a running batch"));
    // The batch's workers are waited for before the end.
    loop.advance(1.0);
    // The reply was already "now", yet the end is held back while batchRunning is set.
    EXPECT_EQ(terminated, 0);
    s->batchRunning = false;
    EXPECT_TRUE(finishes());
}

TEST_F(QuitFlowTest, UnfinishedWorkLinesAndButtons) {
    auto a = unexported("a.tif");
    alerts->script.push_back(answer(1));  // Cancel
    EXPECT_EQ(s->requestQuit(), Reply::cancel);
    EXPECT_EQ(lastAlert().informativeText,
              "\u2022 1 applied repair not exported\u2014quitting discards the repaired image (your original file is "
              "untouched).");
    EXPECT_EQ(lastAlert().buttons, (std::vector<std::string>{"Quit Anyway", "Cancel"}));

    // Two unexported, one already committed for training, contributing on.
    auto b = unexported("b.tif");
    b->hasEdits = true;
    // Committed edits add no line about training to the list, only the closing paragraph that they
    // were already submitted.
    b->editsCommitted = true;
    s->contributeTrainingData = true;
    alerts->script.push_back(answer(1));
    s->requestQuit();
    EXPECT_EQ(lastAlert().informativeText,
              "\u2022 2 applied repairs not exported\u2014quitting discards the repaired images (your original files "
              "are untouched).\n\nYour corrections were already submitted for training\u2014this only affects saving "
              "the repaired image.");

    // Brushed, uncommitted images; the sample's edits never count.
    b->editsCommitted = false;
    a->hasEdits = true;
    a->editsCommitted = false;
    // Both images now have uncommitted edits, but a is the sample, so the text counts 1 corrected
    // image, not 2.
    a->isSample = true;
    // The commit button comes first here, which moves Cancel from index 1 to index 2.
    alerts->script.push_back(answer(2));
    s->requestQuit();
    EXPECT_EQ(lastAlert().buttons,
              (std::vector<std::string>{"Commit for Training & Quit", "Quit Anyway", "Cancel"}));
    EXPECT_NE(lastAlert().informativeText.find("\u2022 1 corrected image not yet sent for training."),
              std::string::npos);

    // Contributing off: no training line, no commit button.
    s->contributeTrainingData = false;
    alerts->script.push_back(answer(1));
    s->requestQuit();
    EXPECT_EQ(lastAlert().buttons, (std::vector<std::string>{"Quit Anyway", "Cancel"}));
    // Image b still has uncommitted edits; the setting alone removes every mention of training.
    EXPECT_EQ(lastAlert().informativeText.find("training"), std::string::npos);
    EXPECT_EQ(terminated, 0);
}

TEST_F(QuitFlowTest, CommitForTrainingQuitsWhenTheCommitCompletes) {
    auto a = unexported("a.tif");  // 64 × 48, not loaded: the commit loads it
    a->hasEdits = true;
    a->editsCommitted = false;
    // One byte for each pixel, 64 × 48 = 3,072 in all. The byte set next, index 100, is column 36
    // of row 1, since 100 = 64 + 36.
    a->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*a->userMask)[100] = 1;
    s->contributeTrainingData = true;
    alerts->script.push_back(answer(0));
    s->requestQuit();
    // The commit has begun but not ended when requestQuit() returns; the quit completes only after
    // it.
    EXPECT_TRUE(s->committingCorrections.get());
    EXPECT_TRUE(finishes());
    EXPECT_TRUE(a->lastCommitSaved);
    EXPECT_TRUE(CorrectionStore::isPending(a->url));
    EXPECT_TRUE(log.contains("commit: 1 of 1 selected have uncommitted edits"));
}

TEST_F(QuitFlowTest, ARequestWhileAnAnswerIsPendingIsIgnored) {
    s->liveHealing.modify([](auto& ids) { ids.insert("h"); });
    EXPECT_EQ(s->requestQuit(), Reply::later);
    // The second request gets the same reply but must not start a second wait, which would end the
    // program twice.
    EXPECT_EQ(s->requestQuit(), Reply::later);
    EXPECT_TRUE(log.contains("quit: a request came while a reply is pending\u2014ignored"));
    s->liveHealing.modify([](auto& ids) { ids.clear(); });
    ASSERT_TRUE(pump([&] {
        loop.advance(0.1);
        return terminated > 0;
    }));
    // Gives any second reply time to arrive before the count is checked again.
    loop.advance(1.0);
    EXPECT_EQ(terminated, 1);
    // A stray reply after the end changes nothing.
    s->replyToTerminate(true);
    EXPECT_EQ(terminated, 1);
}

TEST_F(QuitFlowTest, WithNobodyToAskNothingIsAskedAndWorkIsStopped) {
    unexported("a.tif");
    // The open browser, the running clean and the unexported repair would each delay the quit or
    // raise a question if someone could be asked.
    s->showSessionPicker = true;
    s->autoCleaning = true;
    s->autoCleanTask.start();
    // Passing false means nobody can answer: the browser is closed without the later re-run, and
    // the reply comes at once.
    EXPECT_EQ(s->requestQuit(false), Reply::now);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_FALSE(s->showSessionPicker.get());
    EXPECT_TRUE(log.contains("quit: no one to ask\u2014stopping the running batch"));
    // Even unasked, the quit waits for the stopped work, so the flag has to fall before the end
    // can come.
    s->autoCleaning = false;
    EXPECT_TRUE(finishes());
}
