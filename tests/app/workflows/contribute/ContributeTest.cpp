// The state's contribution of corrections and its reports to the maker:
// consent, the upload's gate, outcomes and settle retry, clearing, the
// one-time question, and the launch services with every gate closed.

#include "StateFixture.h"

#include "LogCapture.h"
#include "contribute/BundleCrypto.h"
#include "contribute/ContributeTestKit.h"
#include "contribute/CorrectionStore.h"
#include "contribute/Telemetry.h"
#include "document/ImageDoc.h"
#include "models/ShareConfig.h"

#include "HttpsServer.h"
#include "TestSupport.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace derodedo::testing {
namespace {

using R = CorrectionsUploader::Result;

// Each test gets its own AppState over the fixture's store, with scripted answers instead of real
// dialogs. The helpers wait for background uploads and plant stored samples, so a test only sets
// gates, triggers a call and reads the status, the alerts shown and the log.
class ContributeTest : public StateTest {
protected:
    OwnDataHome home;
    // The state gets this same object through its environment, so answers queued later in a test
    // still reach it, and `shown` keeps growing over the whole test.
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::shared_ptr<AppState> s;
    LogCapture log;

    // Settling at the end runs what building the state has queued, so a test starts from an idle
    // loop.
    void SetUp() override {
        auto env = environment();
        env.alerts = alerts;
        s = AppState::make(*store, std::move(env));
        loop.settle();
    }
    // Uploads must end before the state is let go. Both happen here, while the members and the
    // base fixture still exist.
    void TearDown() override {
        waitForUploads();
        s.reset();
    }
    // Polls the two in-flight flags and settles the loop in between, because the work ends outside
    // this thread's control. The deadline ends the wait without failing the test, so the
    // assertions after the call have to notice an unfinished upload. The last settle delivers
    // callbacks queued as the flags dropped. Crash reports and signals are not covered by these
    // flags.
    void waitForUploads() {
        const auto until = std::chrono::steady_clock::now() + eventDeadline;
        while (s && (s->uploadingCorrections.get() || s->pingInFlight) && std::chrono::steady_clock::now() < until) {
            loop.settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        loop.settle();
    }
    // The number is the position in the alert's button list: for the consent dialog 0 is "Turn On"
    // and 1 is "Cancel".
    static AlertAnswer click(int button) {
        AlertAnswer a;
        a.button = button;
        return a;
    }
    // A stored sample of this installation, its files `age` old.
    void sample(const std::string& name, std::chrono::seconds age) {
        // A sample is a pair of files with one base name, and the JSON names this machine as its
        // writer.
        const fs::path dir = CorrectionStore::directory();
        std::ofstream(dir / (name + ".tif")) << "image";
        std::ofstream(dir / (name + ".json")) << R"({"writer":")" << s->machineID() << R"("})";
        // Both streams above are temporaries that close at the end of their statement, so no later
        // flush can overwrite the write time set here. An age of 300 s puts it five minutes back.
        for (const char* ext : {".tif", ".json"})
            fs::last_write_time(dir / (name + ext), fs::file_time_type::clock::now() - age);
    }
};

TEST_F(ContributeTest, ConsentIsAskedUntilGivenOnce) {
    // Cancelling leaves the switch off and is not remembered as an answer, which is why the second
    // attempt below asks again.
    alerts->script = {click(1)};
    s->setContribute(true);
    EXPECT_FALSE(s->contributeTrainingData.get());
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Contribute Corrections to Improve the Model");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Turn On", "Cancel"}));

    alerts->script = {click(0)};
    s->setContribute(true);
    EXPECT_TRUE(s->contributeTrainingData.get());
    s->setContribute(false);
    s->setContribute(true);
    EXPECT_TRUE(s->contributeTrainingData.get());
    EXPECT_EQ(alerts->shown.size(), 2u);  // off and on again: no dialog
}

TEST_F(ContributeTest, ManualUploadsSayWhyNothingStarts) {
    struct Case {
        bool contributing;
        std::string token;
        std::string status;
    };
    // Each row opens one gate more than the row before, so the three texts also fix the order of
    // the checks: consent first, then the token, then the build's configuration.
    const std::vector<Case> cases = {
        {false, "lanterby", "Turn on \u201CContribute Corrections\u201D in Settings (Ctrl+,) to send training data."},
        {true, "", "No correction upload source set\u2014Settings (Ctrl+,)."},
        // This build ships no drop endpoint and no key.
        {true, "lanterby", "Uploads are not configured in this build."},
    };
    for (const auto& c : cases) {
        // Assigning the property directly skips the consent dialog that setContribute would show.
        s->contributeTrainingData = c.contributing;
        s->correctionUploadToken = c.token;
        // The marker shows that the automatic call leaves the status line alone; only the manual
        // call may replace it.
        s->statusMessage = "before";
        s->uploadCorrections(false);
        EXPECT_EQ(s->statusMessage.get(), "before");
        s->uploadCorrections(true);
        EXPECT_EQ(s->statusMessage.get(), c.status);
        EXPECT_FALSE(s->uploadingCorrections.get());
    }
}

TEST_F(ContributeTest, OutcomeTexts) {
    struct Case {
        CorrectionsUploader::Outcome outcome;
        bool manual;
        std::optional<std::string> text;
    };
    // The numbers in an outcome are files, then bundles: 5 and 2 read "5 correction files in 2
    // bundles", while a single bundle goes unmentioned after a full upload. Results that moved
    // files have a text even for an automatic upload. Failed, dormant and nothingNew speak only
    // when the user asked, and give nullopt otherwise.
    const std::vector<Case> cases = {
        {{R::uploaded, 1, 1}, false, "Uploaded 1 correction file"},
        {{R::uploaded, 5, 1}, false, "Uploaded 5 correction files for training."},
        {{R::uploaded, 5, 2}, true, "Uploaded 5 correction files in 2 bundles for training."},
        {{R::partial, 3, 1, "upload rejected (HTTP 403)"}, false,
         "Uploaded 3 files (1 bundle), then hit: upload rejected (HTTP 403). The rest stays queued and retries."},
        {{R::partial, 1, 1, "x"}, true, "Uploaded 1 file (1 bundle), then hit: x. The rest stays queued and retries."},
        {{R::failed, 0, 0, "x"}, true, "Upload failed: x"},
        {{R::failed, 0, 0, "x"}, false, std::nullopt},
        {{R::dormant}, true, "Correction upload is off."},
        {{R::dormant}, false, std::nullopt},
        {{R::nothingNew}, true, "No new corrections to upload."},
        {{R::nothingNew}, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppState::uploadStatus(c.outcome, c.manual), c.text);
}

TEST_F(ContributeTest, ClearingAsksWithTheCount) {
    // With an empty store there is nothing to confirm, so the status line answers and no dialog
    // comes up.
    s->clearCorrections();
    EXPECT_EQ(s->statusMessage.get(), "No training corrections to clear.");
    EXPECT_TRUE(alerts->shown.empty());

    sample("k_one", std::chrono::seconds(0));
    alerts->script = {click(1)};
    s->clearCorrections();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Clear 1 training correction?");
    // Cancelling keeps the sample. The count is of samples, not files: the .tif and its .json make
    // one.
    EXPECT_EQ(CorrectionStore::count(), 1);

    sample("k_two", std::chrono::seconds(0));
    alerts->script = {click(0)};
    s->clearCorrections();
    // Index 1 is the second dialog, since the cancelled one is still in the list. One sample was
    // kept and one added, hence the plural with 2.
    EXPECT_EQ(alerts->shown[1].message, "Clear 2 training corrections?");
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_EQ(s->correctionCount.get(), 0);
    EXPECT_EQ(s->statusMessage.get(), "Cleared training corrections.");
}

TEST_F(ContributeTest, TheQuestionComesOnceForAWorthwhileCorrection) {
    // Builds a document whose mask starts with `added` pixels of value 1, followed by `erased`
    // pixels of value 2, the rest 0. The two counts together must fit into w * h, because fill_n
    // does not check the end.
    auto doc = [](int w, int h, std::int64_t added, std::int64_t erased, bool edits = true) {
        auto d = ImageDoc::make("/scans/a.tif");
        d->hasEdits = edits;
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
        std::fill_n(mask.begin(), added, 1);
        std::fill_n(mask.begin() + added, erased, 2);
        d->userMask = std::move(mask);
        return d;
    };
    using Worth = std::optional<std::pair<std::int64_t, std::int64_t>>;
    // The lower bound is on the sum of both kinds: 300 + 199 = 499 is too little, 300 + 200 = 500
    // is enough.
    EXPECT_EQ(AppState::correctionWorthOffering(*doc(1000, 1000, 300, 199)), Worth());
    EXPECT_EQ(AppState::correctionWorthOffering(*doc(1000, 1000, 300, 200)), Worth({300, 200}));
    // On a small image of 10,000 pixels 500 added ones, 5 percent, still pass, while the next row
    // with 501 added and 3,000 erased is refused although it is far above the lower bound.
    EXPECT_EQ(AppState::correctionWorthOffering(*doc(100, 100, 500, 0)), Worth({500, 0}));
    EXPECT_EQ(AppState::correctionWorthOffering(*doc(100, 100, 501, 3000)), Worth());
    EXPECT_EQ(AppState::correctionWorthOffering(*doc(1000, 1000, 0, 10000)), Worth({0, 10000}));
    // Without hasEdits the mask does not count, even with 600 marked pixels.
    EXPECT_EQ(AppState::correctionWorthOffering(*doc(1000, 1000, 300, 300, false)), Worth());

    const auto big = doc(1000, 1000, 0, 10000);
    // The welcome screen holds the question back without using it up: the same document raises it
    // as soon as the screen is gone.
    s->showWelcome = true;
    s->maybeAskToContribute(*big);
    EXPECT_FALSE(s->showContributeAsk.get());
    s->showWelcome = false;
    s->maybeAskToContribute(*big);
    ASSERT_TRUE(s->showContributeAsk.get());
    EXPECT_EQ(s->contributeAskErased.get(), 10000);

    s->answerContributeAsk(false);
    EXPECT_FALSE(s->showContributeAsk.get());
    EXPECT_FALSE(s->contributeTrainingData.get());
    s->maybeAskToContribute(*big);
    EXPECT_FALSE(s->showContributeAsk.get());  // answered is final

    // Answering yes works without the sheet being up. It turns contributing on and leaves its
    // thanks in the status line.
    s->answerContributeAsk(true);
    EXPECT_TRUE(s->contributeTrainingData.get());
    EXPECT_EQ(s->statusMessage.get(),
              "Thanks\u2014corrections from here on will help train the model. Settings \u25B8 Contribute to change it.");
}

// The tour's last step asks the same question as the sheet: while the tour
// shows, the sheet stays away (it would cover the card), and leaving that
// step forward or by skipping counts as the answer.
TEST_F(ContributeTest, TheTourAsksInsteadOfTheSheetAndOnlyOnce) {
    auto big = ImageDoc::make("/scans/a.tif");
    big->hasEdits = true;
    // 10,000 erased pixels in a million are worth the question, as the test above shows, so a
    // sheet that stays away here is due to the tour or to an earlier answer.
    std::vector<std::uint8_t> mask(1000 * 1000, 0);
    std::fill_n(mask.begin(), 10000, 2);
    big->userMask = std::move(mask);

    // A tour on any step but the question's own holds the sheet back too; this one is still at
    // `apply`.
    s->tourStep = TourStep::apply;
    s->maybeAskToContribute(*big);
    EXPECT_FALSE(s->showContributeAsk.get());

    using T = TourStep;
    // `leave` is the way out of the step, and `asked` says whether it must count as the answer.
    // Going back, or skipping before the question was reached, must not.
    const struct {
        const char* what;
        T from;
        std::function<void(AppState&)> leave;
        bool asked;
    } cases[] = {
        {"Start Retouching", T::contribute, [](AppState& a) { a.advanceTour(); }, true},
        {"skipped on the question", T::contribute, [](AppState& a) { a.skipTour(); }, true},
        {"back from the question", T::contribute, [](AppState& a) { a.backTour(); }, false},
        {"skipped before the question", T::hotFolder, [](AppState& a) { a.skipTour(); }, false},
    };
    for (const auto& c : cases) {
        // The flag lives in the store and would carry over from the row before, so each row starts
        // without it.
        store->remove("contributeAsked");
        s->tourStep = c.from;
        c.leave(*s);
        EXPECT_EQ(store->boolean("contributeAsked"), c.asked) << c.what;
        // Clears whatever step is still set, as after going back; otherwise the running tour would
        // keep the sheet away and hide whether the question is still open.
        s->tourStep = std::nullopt;
        s->maybeAskToContribute(*big);
        // The sheet comes up exactly when the tour did not already settle the question.
        EXPECT_EQ(s->showContributeAsk.get(), !c.asked) << c.what;
        s->showContributeAsk = false;
    }
}

TEST_F(ContributeTest, SignalsAreRecordedOnlyWhileContributing) {
    // While contributing is off the call must not even create the file.
    s->recordSignal(0.5f, false, 0);
    EXPECT_FALSE(fs::exists(Signals::file()));
    s->contributeTrainingData = true;
    s->recordSignal(0.5f, false, 0);
    s->recordSignal(0.5f, true, 0);
    std::ifstream in(Signals::file());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // One line is written per signal, so two newlines stand for the two calls made after the
    // switch went on; the first call left no trace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(LegacySettingsTest, CopiedOnceWithoutOverwriting) {
    TempDir dir;
    UserDefaults store(dir / "defaults.json");
    // A value already in the new store wins: 40 stays although the old file says 70, while the
    // keys it lacks are copied.
    store.set("sensitivity", std::int64_t{40});
    std::ofstream(dir / "legacy.json") << R"({"sensitivity": 70, "contributeTrainingData": true, "hotSuffix": "_c"})";
    AppState::migrateLegacyDefaults(store, dir / "legacy.json");
    EXPECT_EQ(store.integer("sensitivity"), 40);
    EXPECT_TRUE(store.boolean("contributeTrainingData"));
    EXPECT_EQ(store.text("hotSuffix"), "_c");
    // The second run finds a key the store does not have. It must still be ignored, because the
    // copy has been marked as done.
    std::ofstream(dir / "legacy.json") << R"({"later": 1})";
    AppState::migrateLegacyDefaults(store, dir / "legacy.json");
    EXPECT_FALSE(store.has("later"));

    UserDefaults fresh(dir / "fresh.json");
    // A missing old file counts as done as well, so the marker is set without anything having been
    // copied.
    AppState::migrateLegacyDefaults(fresh, dir / "absent.json");
    EXPECT_TRUE(fresh.boolean("migratedFromQuarvoDomain"));
}

// With a share and a key in place.
class ContributeShareTest : public ContributeTest {
protected:
    TestKeyPair key;
    HttpsServer server;
    // Holds the test's share configuration in place for as long as it lives. It is declared after
    // the server and so goes first, after TearDown has waited for the uploads.
    std::unique_ptr<ShareConfig::Replace> config;
    // Distinctive enough that finding it in the log can only mean that the token was written
    // there.
    static constexpr const char* token = "Tq9-very-distinctive";

    void SetUp() override {
        // The base comes first because it creates the state that the lines below change.
        ContributeTest::SetUp();
        ShareConfig c;
        c.bundlePublicKeyB64 = key.publicB64;
        config = std::make_unique<ShareConfig::Replace>(c);
        store->set("modelUpdateHost", server.host());
        // The client is given the test server's CA file, so its certificate can be verified.
        s->dropHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        s->correctionUploadToken = token;
        s->contributeTrainingData = true;
        // As a prefix route it answers 201 to a PUT of any file name below the token's folder.
        server.route(Route{.method = "PUT", .path = std::string("/public.php/dav/files/") + token + "/",
                           .status = 201, .prefix = true});
    }
    std::size_t puts() {
        std::size_t n = 0;
        // The comparison adds 1 for a PUT and 0 for other requests, so fetches do not disturb the
        // count.
        for (const auto& r : server.requests()) n += r.method == "PUT";
        return n;
    }
};

TEST_F(ContributeShareTest, AnUnsettledStoreIsRetriedOnceAfterTheSettleTime) {
    // Five minutes old is still too fresh for an automatic upload, which schedules a retry instead
    // of sending.
    sample("k_fresh", std::chrono::seconds(300));
    s->uploadCorrections(false);
    waitForUploads();
    EXPECT_TRUE(s->correctionRetryScheduled);
    // A second automatic call while the retry is pending must not schedule another; the count of
    // one below would show it.
    s->uploadCorrections(false);
    waitForUploads();
    // At 629 the retry has not run, and one more brings it to 630, where it does.
    loop.advance(629);
    EXPECT_FALSE(log.contains("correction upload: settle retry"));
    loop.advance(1);
    EXPECT_EQ(log.count("correction upload: settle retry"), 1u) << log.text();
    waitForUploads();
    // The retry sends nothing either: advancing the loop moved the timer, not the write times of
    // the files.
    EXPECT_EQ(puts(), 0u);

    // The user's own upload does not wait; one that sends retries the ping.
    s->uploadCorrections(true);
    waitForUploads();
    // Two files for one sample, its image and its JSON. What has been sent leaves the store, as
    // the next line checks.
    EXPECT_EQ(s->statusMessage.get(), "Uploaded 2 correction files for training.");
    EXPECT_EQ(CorrectionStore::count(), 0);
    EXPECT_TRUE(log.contains("launch ping: retrying after a correction upload")) << log.text();
    EXPECT_FALSE(log.contains(token));
}

// Crash reports leave only once the user turned them on: a fresh start with
// every other gate open and three crash notes waiting sends none of them;
// turned on, the next launch sends them after one context note.
TEST_F(ContributeShareTest, AFreshStartSendsNoCrashReportUntilTheUserTurnsThemOn) {
    fs::create_directories(CrashReports::folder());
    for (int i = 0; i < 3; ++i) std::ofstream(CrashReports::folder() / ("Derodedo-" + std::to_string(i) + ".crash")) << "x";
    s->uploadCrashReports();
    s->sendCrashReports = true;
    s->uploadCrashReports();
    // The store has no such array before the first report is recorded, so a missing one reads as
    // empty.
    const auto sent = [&] { return store->stringArray("uploadedCrashReports").value_or(std::vector<std::string>{}); };
    const auto until = std::chrono::steady_clock::now() + eventDeadline;
    // waitForUploads does not watch crash reports, so the wait is for the stored list to reach
    // three names.
    while (sent().size() < 3 && std::chrono::steady_clock::now() < until) {
        loop.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(sent().size(), 3u);
    std::size_t notes = 0;
    for (const auto& r : server.requests())
        notes += r.method == "PUT" && r.path.find("derodedo-crashinfo-") != std::string::npos;
    // One context note for the batch, not one per report. It also shows that the call made while
    // the switch was untouched sent none.
    EXPECT_EQ(notes, 1u);
}

TEST_F(ContributeShareTest, WithAnyGateClosedALaunchSendsNothing) {
    // An hour is well past the settle time, so the sample's age cannot be what holds it back.
    sample("k_old", std::chrono::hours(1));
    fs::create_directories(CrashReports::folder());
    for (int i = 0; i < 3; ++i) std::ofstream(CrashReports::folder() / ("Derodedo-" + std::to_string(i) + ".crash")) << "x";
    Signals::record(0.5f, false, 0);
    auto launch = [&] {
        // The ping is tried once per launch; without this reset the later rounds would be stopped
        // by that flag and not by the gate under test.
        s->pingAttemptedThisLaunch = false;
        s->uploadCorrections(false);
        s->sendLaunchPing(false);
        s->uploadCrashReports();
        s->uploadSignals();
        // Every closed gate is decided here, before any task starts.
        waitForUploads();
    };
    // First round: token and share are in place, but the user's switches are off.
    s->contributeTrainingData = false;
    s->sendCrashReports = false;
    store->set("launchPingSchema", std::int64_t{4});
    launch();
    // Second round: the switches are on and the token is empty.
    s->correctionUploadToken = "";
    s->contributeTrainingData = true;
    s->sendCrashReports = true;
    store->set("launchPingSchema", std::int64_t{0});
    launch();
    {
        // Third round: switches and token are set, and an empty configuration stands in for the
        // fixture's within this block.
        ShareConfig::Replace unconfigured{ShareConfig{}};
        s->correctionUploadToken = token;
        launch();
    }
    // Counted over all three rounds, since the server's requests are not cleared in between. The
    // unsent sample must also still be in the store.
    EXPECT_EQ(puts(), 0u);
    EXPECT_TRUE(fs::exists(CorrectionStore::directory() / "k_old.tif"));
    EXPECT_TRUE(log.contains("launch ping: skipped, uploads not configured"));
    EXPECT_FALSE(log.contains(token));
}

}  // namespace
}  // namespace derodedo::testing
