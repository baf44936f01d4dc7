// The state's model updates against the loopback share with a signed test
// manifest, in virtual time: what the sheet's phase shows for each answer,
// the download's progress and what ends it, installs while a detection
// runs, the answers of older runs, and the manifest's notices.

#include "StateFixture.h"

#include "DarkDetector.h"
#include "LogCapture.h"
#include "UpdateShare.h"

#include "models/FeedNotice.h"
#include "platform/Dispatch.h"
#include "TestSupport.h"

#include <chrono>
#include <thread>

namespace derodedo {
// Phases as failures print them.
void PrintTo(const UpdatePhase& p, std::ostream* os) {
    // Indexed by the number behind the kind, so the names must stand in the order the enum
    // declares its values. A kind added there needs its name here too, or the lookup reads past
    // the end of the array.
    static const char* names[] = {"available", "downloading", "upToDate", "installed",
                                  "failed",    "checking",    "installing", "noModelYet"};
    *os << names[static_cast<int>(p.kind)];
    // Each detail prints only when it is set or belongs to the kind: half a download reads
    // "downloading(0.5)", a finished install "installed(20250401-0000)".
    if (p.kind == UpdatePhase::Kind::downloading) *os << "(" << p.fraction << ")";
    if (!p.text.empty()) *os << "(" << p.text << ")";
    if (p.kind == UpdatePhase::Kind::available) *os << "(" << p.offer.version << ")";
}
}  // namespace derodedo

namespace derodedo::testing {
namespace {

using Kind = UpdatePhase::Kind;

// Bytes that do not compress, so an archive arrives in many blocks.
std::string noise(std::size_t n) {
    // For n = 0 this is an empty string, which `archive` packs as an empty entry by default.
    std::string out(n, '\0');
    std::uint32_t x = 2024;
    for (char& c : out) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same bytes on every
        // run. The first step turns 2024 into 87935527, whose top byte is 5.
        x = x * 1664525u + 1013904223u;
        // The top byte, because the low bits are poor noise: with both constants odd, the lowest
        // bit merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

UpdatePhase failed(const std::string& text) { return {.kind = Kind::failed, .text = text}; }

// Two clocks meet here: the pool works on real threads in real time, while the main loop moves
// only when a test settles or advances it. Tests use the gap between them to hold an answer in the
// loop's queue while something else happens.
class ModelUpdatesTest : public StateTest, public UpdateShare {
protected:
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    LogCapture log;
    std::shared_ptr<AppState> s;
    // Every phase the sheet was shown, in order.
    std::vector<UpdatePhase> phases;
    // Its callback writes to `phases` through `this`. Being declared last, it is also destroyed
    // first, before the state and the list it refers to.
    Subscription phaseWatch;

    void SetUp() override {
        AppEnvironment env = environment();
        env.alerts = alerts;
        s = AppState::make(*store, std::move(env));
        s->updateHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        // Whatever work making the state began ends before the watch starts, so it adds nothing to
        // `phases`.
        finish();
        phaseWatch = s->updatePhase.sink([this](const UpdatePhase& p) { phases.push_back(p); });
    }
    void TearDown() override {
        // Jobs still on the pool may yet report to the state, so they end first; then the watch
        // goes, then the state it watches. A test that has already reset both loses nothing, since
        // a second reset does nothing.
        finish();
        phaseWatch.reset();
        s.reset();
    }

    // Until the work on the pool has ended and reported to the main loop.
    void finish() {
        // A real deadline, since virtual time does not pass while the pool works. When it runs out
        // the helper simply returns, and the caller's own expectations report what is missing.
        const auto until = std::chrono::steady_clock::now() + eventDeadline;
        // Settling the loop can put new jobs on the pool, so the round repeats until the pool is
        // still idle after a settle. The body runs at least once, which delivers answers already
        // queued when no job is left.
        do {
            while (dispatch::busyJobs() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            loop.settle();
        } while (dispatch::busyJobs() > 0 && std::chrono::steady_clock::now() < until);
    }
    // Until the running download has reported progress that the main loop
    // has not taken yet (the loop is not turned meanwhile).
    void awaitQueuedProgress(std::size_t queuedBefore) {
        const auto until = std::chrono::steady_clock::now() + eventDeadline;
        // Only the length of the queue is looked at. Turning the loop here would deliver the very
        // report the caller wants left waiting.
        while (loop.pending() == queuedBefore && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_GT(loop.pending(), queuedBefore) << "no progress reported";
    }

    static std::string archive(std::size_t padding = 0) {
        return makeZip({{"DustDetector.pt", testModel()}, {"PADDING", noise(padding)}});
    }
    // Publishes `version`; with `trickle` its archive arrives slowly.
    ModelOffer publish(const std::string& version, bool trickle = false) {
        // The padding is fifty times the 8'000 given to the trickle, which leaves room for many
        // progress reports before the archive is complete.
        const std::string zip = archive(trickle ? 400'000 : 0);
        Route how;
        if (trickle) how.trickle = std::make_pair(std::size_t{8'000}, 0.02);
        publishModel(version, zip, "model.zip", std::nullopt, how);
        // Worked out from the same bytes that were published, so the hash and size agree with the
        // share's and tests can compare the whole offer with what a check finds.
        const auto o = offerFor(version, "model.zip", zip, static_cast<std::int64_t>(zip.size()));
        return {o.version, o.file, o.sha256, o.size};
    }
    // The check the sheet runs, to its answer.
    void checkNow() {
        // The call itself sets the checking phase; the answer only lands once `finish` turns the
        // loop.
        s->beginUpdateCheckUI();
        finish();
    }
    // Counts since the last `server.clear()`, so a test clears first and then reads the figure.
    std::size_t requests() { return server.requests().size(); }
};

TEST_F(ModelUpdatesTest, EachAnswerOfTheShareBecomesThePhaseAndTheLaunchCheckLeavesNoTrace) {
    const std::string zip = archive();
    struct Case {
        const char* name;
        std::string token;
        std::function<void()> serve;
        UpdatePhase expected;
        bool asks;  // whether the share hears a request
    };
    const Case cases[] = {
        {"no token", "", [] {}, failed(UpdatesFacet::noSourceText), false},
        {"refused", defaultToken, [&] { server.route({.path = "/model/manifest.json", .status = 401}); },
         failed(ModelUpdater::refusedCredentialsText), true},
        {"nothing published", defaultToken, [&] { server.route({.path = "/model/manifest.json", .status = 404}); },
         {.kind = Kind::noModelYet}, true},
        {"up to date", defaultToken,
         [&] {
             // The share and the installed record name the same version, which is what makes the
             // answer "up to date" rather than an offer.
             publishModel("20250101-0000", zip);
             ModelStore::saveInstalled({.current = "20250101-0000", .history = {"20250101-0000"}});
         },
         {.kind = Kind::upToDate, .text = "20250101-0000"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        c.serve();
        s->modelUpdateToken = c.token;
        s->showUpdateSheet = false;
        s->statusMessage = "before";

        // At launch: nothing for the sheet, nothing on the status line.
        const UpdatePhase shown = s->updatePhase.get();
        // The phase left by the previous case is the yardstick: a silent check must not change it,
        // whatever it was.
        s->checkForModelUpdatesSilently();
        finish();
        EXPECT_EQ(s->updatePhase.get(), shown);
        EXPECT_FALSE(s->showUpdateSheet.get());
        EXPECT_EQ(s->statusMessage.get(), "before");
        // Read before the sheet's check below, which would add requests of its own.
        EXPECT_EQ(requests() > 0, c.asks);

        s->beginUpdateCheckUI();
        EXPECT_TRUE(s->showUpdateSheet.get());
        // Seen before the loop turns, so even the case without a token passes through checking.
        EXPECT_EQ(s->updatePhase.get().kind, Kind::checking);
        finish();
        EXPECT_EQ(s->updatePhase.get(), c.expected);
        EXPECT_EQ(s->statusMessage.get(), "before");
    }

    // A build without a share to ask.
    ShareConfig::Replace unconfigured{ShareConfig{}};
    // With a token at hand, only the empty configuration can be the cause of the failure expected
    // below.
    s->modelUpdateToken = defaultToken;
    server.clear();
    checkNow();
    EXPECT_EQ(s->updatePhase.get(), failed(ModelUpdater::notConfiguredText));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(ModelUpdatesTest, InstallsReleaseTheDetectorOnlyWhenNoDetectionOrRepairRuns) {
    struct Case {
        const char* name;
        bool silent;
        bool detecting, inpainting;
        const char* status;
    };
    const Case cases[] = {
        {"sheet, idle", false, false, false, "Installed detection model 20250301-0001."},
        {"sheet, detecting", false, true, false, "Installed detection model 20250301-0002."},
        {"launch, repairing", true, false, true, "Installed new detection model 20250301-0003."},
        {"launch, idle", true, false, false, "Installed new detection model 20250301-0004."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each version is newer than the one the case before installed; otherwise the share would
        // have nothing to offer.
        const std::string version = "20250301-000" + std::to_string(++n);
        const ModelOffer offer = publish(version);
        const auto detector = darkDetector();
        // The local pointer keeps the detector alive, so the comparison further down can tell
        // "still this one" from "let go".
        s->engine = detector;
        s->detecting = c.detecting;
        s->inpainting = c.inpainting;
        s->showUpdateSheet = false;
        const UpdatePhase before = s->updatePhase.get();
        if (c.silent) {
            s->checkForModelUpdatesSilently();
            finish();
            EXPECT_EQ(s->updatePhase.get(), before);
            EXPECT_FALSE(s->showUpdateSheet.get());
        } else {
            checkNow();
            ASSERT_EQ(s->updatePhase.get(), (UpdatePhase{.kind = Kind::available, .offer = offer}));
            s->startModelDownload(offer);
            EXPECT_EQ(s->updatePhase.get(), (UpdatePhase{.kind = Kind::downloading, .fraction = 0}));
            finish();
            EXPECT_EQ(s->updatePhase.get(), (UpdatePhase{.kind = Kind::installed, .text = version}));
        }
        EXPECT_EQ(s->statusMessage.get(), c.status);
        EXPECT_EQ(s->installedModelVersion(), version);
        // True on both sides means the busy state kept its detector; false on both means an idle
        // one released it. The install itself succeeds either way.
        EXPECT_EQ(s->engine == detector, c.detecting || c.inpainting);
        s->detecting = false;
        s->inpainting = false;
    }
    EXPECT_FALSE(log.contains("model update failed")) << log.text();
}

TEST_F(ModelUpdatesTest, TheBarFollowsTheDownloadThenInstallingThenTheOutcome) {
    const ModelOffer offer = publish("20250401-0000", true);
    checkNow();
    phases.clear();
    s->startModelDownload(offer);
    finish();
    // Guards `front()` and the walk below.
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases.front(), (UpdatePhase{.kind = Kind::downloading, .fraction = 0}));
    double last = 0;
    std::size_t i = 1;
    for (; i < phases.size() && phases[i].kind == Kind::downloading; ++i) {
        EXPECT_GE(phases[i].fraction, last);
        last = phases[i].fraction;
    }
    // `i` ends as the number of downloading phases. With 0, 0.5, 1, installing, installed it stops
    // at 3, and 3 + 2 is the full length of 5.
    EXPECT_GT(i, 2u) << "the bar moved more than once";
    EXPECT_DOUBLE_EQ(last, 1.0);
    ASSERT_EQ(phases.size(), i + 2);
    EXPECT_EQ(phases[i].kind, Kind::installing);
    EXPECT_EQ(phases[i + 1], (UpdatePhase{.kind = Kind::installed, .text = "20250401-0000"}));
}

// While a slow download still reports, something ends its phase; no report
// that comes after moves the bar again.
TEST_F(ModelUpdatesTest, ProgressThatComesAfterTheDownloadingPhaseEndedIsDropped) {
    struct Case {
        const char* name;
        std::function<void(const ModelOffer& slow)> end;
        std::function<bool(const UpdatePhase&)> ended;
    };
    // `ended` tells from which phase on the bar must stay away. After a cancel that is at once; a
    // newer download rightly shows its own bar first, so there it starts at installing.
    const Case cases[] = {
        {"cancel", [&](const ModelOffer&) { s->cancelModelUpdate(); },
         [](const UpdatePhase&) { return true; }},
        {"a newer check that fails",
         [&](const ModelOffer&) {
             server.route({.path = "/model/manifest.json", .status = 401});
             s->beginUpdateCheckUI();
         },
         [](const UpdatePhase& p) { return p.kind == Kind::failed; }},
        {"a newer download that installs",
         [&](const ModelOffer&) {
             const ModelOffer fast = publish("20250502-0000");
             s->startModelDownload(fast);
         },
         [](const UpdatePhase& p) { return p.kind == Kind::installing; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No installed version from an earlier case may decide what this check offers.
        ModelStore::saveInstalled({});
        const ModelOffer slow = publish("20250501-000" + std::to_string(++n), true);
        checkNow();
        s->startModelDownload(slow);
        // The argument is read before the wait begins, so it is the queue's length just after the
        // start. On return a report is queued but not delivered, and `end` runs ahead of it.
        awaitQueuedProgress(loop.pending());
        phases.clear();
        c.end(slow);
        const UpdatePhase atEnd = s->updatePhase.get();
        finish();
        // From the phase that ended the download on, the bar never shows.
        std::size_t from = 0;
        while (from < phases.size() && !c.ended(phases[from])) ++from;
        for (std::size_t i = from; i < phases.size(); ++i) EXPECT_NE(phases[i].kind, Kind::downloading) << ::testing::PrintToString(phases[i]);
        if (std::string(c.name) == "cancel") {
            EXPECT_EQ(atEnd.kind, Kind::downloading);  // cancel leaves the phase
            EXPECT_FALSE(s->showUpdateSheet.get());
            // The stopped download's own answer lands out of sight.
            EXPECT_EQ(phases, std::vector<UpdatePhase>{failed(ModelUpdater::canceledText)});
        }
    }
}

TEST_F(ModelUpdatesTest, AnOlderRunsLateFailureIsOnlyLoggedButItsLateInstallStillCounts) {
    // A cancelled download whose "canceled" arrives after a new check began.
    const ModelOffer first = publish("20250601-0000", true);
    checkNow();
    s->startModelDownload(first);
    awaitQueuedProgress(loop.pending());
    s->cancelModelUpdate();
    while (dispatch::busyJobs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Its answer waits on the main loop while the new check starts.
    phases.clear();
    // The pool is idle but the loop has not turned, so the cancelled run's answer is still queued
    // behind this newer check.
    s->beginUpdateCheckUI();
    finish();
    EXPECT_EQ(phases.front().kind, Kind::checking);
    EXPECT_EQ(s->updatePhase.get(), (UpdatePhase{.kind = Kind::available, .offer = first}));
    for (const auto& p : phases) EXPECT_NE(p, failed(ModelUpdater::canceledText));
    EXPECT_TRUE(log.contains("model update failed: canceled (an earlier update")) << log.text();
    EXPECT_TRUE(s->showUpdateSheet.get());

    // A download left running while a newer check answers: its install
    // still sets the phase, releases the detector and says so.
    s->startModelDownload(first);
    awaitQueuedProgress(loop.pending());
    s->engine = darkDetector();
    s->statusMessage = "before";
    s->beginUpdateCheckUI();
    finish();
    // The slow archive outlasts the check, so the install has the last word over the offer.
    EXPECT_EQ(s->updatePhase.get(), (UpdatePhase{.kind = Kind::installed, .text = "20250601-0000"}));
    EXPECT_EQ(s->engine, nullptr);
    EXPECT_EQ(s->statusMessage.get(), "Installed detection model 20250601-0000.");
}

TEST_F(ModelUpdatesTest, ANoticeWaitsForTheUserToBeFreeTriesEveryMinuteAndShowsOnce) {
    bool modal = false, sheet = false;
    s->ui().modalWindowUp = [&] { return modal; };
    s->ui().keyWindowHasSheet = [&] { return sheet; };
    struct Case {
        const char* name;
        std::function<void(bool)> hold;
    };
    const Case cases[] = {
        {"an alert", [&](bool on) { modal = on; }},
        {"the tour", [&](bool on) { s->tourStep = on ? std::optional<TourStep>(TourStep::detect) : std::nullopt; }},
        {"a batch", [&](bool on) { s->batchRunning = on; }},
        {"a sheet", [&](bool on) { sheet = on; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, as an id already shown would keep the notice from appearing.
        FeedNotice notice{.id = "held-" + std::to_string(++n), .text = "Scanner drivers changed."};
        alerts->shown.clear();
        c.hold(true);
        s->showFeedNotice(notice);
        // Tries fall at 0, 60 and 120 seconds. The hold ends at 90, which shows nothing by itself:
        // 29.9 more reaches 119.9, and the last 0.1 reaches the try at 120.
        loop.advance(90);  // one retry found the user still busy
        EXPECT_TRUE(alerts->shown.empty());
        c.hold(false);
        loop.advance(29.9);
        EXPECT_TRUE(alerts->shown.empty());
        loop.advance(0.1);
        ASSERT_EQ(alerts->shown.size(), 1u);
        EXPECT_EQ(alerts->shown[0].message, "A note from Derodedo");
        EXPECT_EQ(alerts->shown[0].informativeText, "Scanner drivers changed.");
        EXPECT_EQ(alerts->shown[0].buttons, std::vector<std::string>{"OK"});
        EXPECT_TRUE(log.contains("notice: showing " + notice.id));
        // Listed as shown: neither a pending retry nor a new offer shows it again.
        s->showFeedNotice(notice);
        loop.advance(180);
        EXPECT_EQ(alerts->shown.size(), 1u);
    }
    EXPECT_EQ(store->stringArray(FeedNotice::shownKey), (std::vector<std::string>{"held-1", "held-2", "held-3", "held-4"}));

    // A notice waiting when the state goes is dropped with it.
    s->batchRunning = true;
    s->showFeedNotice({.id = "orphan", .text = "Gone."});
    std::weak_ptr<AppState> weak = s;
    phaseWatch.reset();
    s.reset();
    // Expiry proves that the waiting retry does not keep the state alive.
    EXPECT_TRUE(weak.expired());
    loop.advance(120);
    EXPECT_EQ(alerts->shown.size(), 1u);
}

TEST_F(ModelUpdatesTest, TheManifestsNoticeReachesTheUserThroughTheSheetsCheck) {
    const std::string zip = archive();
    nlohmann::json manifest = nlohmann::json::parse(manifestFor("20250701-0000", "model.zip", zip, zip.size()));
    manifest["notice"] = {{"id", "manifest-notice-7f3"}, {"text", "Please update before June."}};
    // Only the manifest is published, not the archive, as a check needs no more to make its offer.
    publishManifest(manifest.dump());
    checkNow();
    EXPECT_EQ(s->updatePhase.get().kind, Kind::available);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText, "Please update before June.");
    // The same notice id comes with the second answer and is passed over.
    checkNow();
    EXPECT_EQ(alerts->shown.size(), 1u);
}

}  // namespace
}  // namespace derodedo::testing
