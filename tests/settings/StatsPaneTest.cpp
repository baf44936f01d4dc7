// The Stats pane beside the real main window: the counters of a prepared
// usage.json, live while shown, the share switch from any writer, Send Now
// to the loopback drop, and the caption of a build without one.

#include "SettingsFixture.h"

#include "app/workflows/contribute/Usage.h"
#include "models/ShareConfig.h"
#include "platform/Paths.h"
#include "settings/Panes.h"
#include "settings/SettingsKit.h"
#include "settings/StatsPane.h"

#include "HttpsServer.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace derodedo::testing {
namespace {

using settings::StatsPane;

// Uses Usage's own day count, so that a first day written by a test as today() - 11 is on the same
// scale as the numbers Usage keeps.
std::int64_t today() {
    return Usage::dayNumber(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
}

TEST(StatsFiguresTest, DaysOfUseCountTheFirstDayAsOne) {
    struct Case {
        std::optional<std::int64_t> firstDay;
        std::int64_t want;
    };
    const std::int64_t day = 20000;
    // The result is day - firstDay + 1 and at least 1: a first day 11 days back gives 12, and one
    // 3 days ahead would give -2 and is raised to 1. A missing first day also counts as 1. The
    // pane's header counts differently and says "11 days ago" for that same distance.
    for (const Case& c : {Case{std::nullopt, 1}, Case{day, 1}, Case{day - 1, 2}, Case{day - 11, 12}, Case{day + 3, 1}}) {
        std::map<std::string, std::int64_t> counters{{"launches", 4}};
        if (c.firstDay) counters["meta.firstDay"] = *c.firstDay;
        EXPECT_EQ(StatsPane::daysOfUse(counters, day), c.want) << c.firstDay.value_or(-1);
    }
}

TEST(StatsFiguresTest, APrefixSumsOnlyTheNamesItBegins) {
    const std::map<std::string, std::int64_t> counters{{"tool.abandoned.heal", 2},  {"tool.abandoned.clone", 3},
                                                       {"tool.selected.heal", 40}, {"tool.abandoned", 100},
                                                       {"tool.abandonedX", 7},     {"undo.strokes", 1}};
    // The dot at the end of the prefix matters: 2 + 3 = 5 leaves out "tool.abandoned" itself and
    // "tool.abandonedX". Without the dot the sum would be 112.
    EXPECT_EQ(StatsPane::prefixSum(counters, "tool.abandoned."), 5);
    EXPECT_EQ(StatsPane::prefixSum(counters, "nothing."), 0);
}

class StatsPaneTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        // Usage keeps its counters for the whole process, so they are dropped here and again after
        // the base's teardown; otherwise one test would start with the numbers of another.
        Usage::forgetShared();
    }
    void TearDown() override {
        // A send still under way works with the base's state, so it is given time to end before
        // that state is taken down. The null check comes first because a test may have closed its
        // pane or never shown one.
        until([&] { return !pane || !static_cast<StatsPane*>(pane.get())->sending(); });
        SettingsWindowTest::TearDown();
        Usage::forgetShared();
    }
    // The counters as a launch finds them in usage.json.
    void prepare(const nlohmann::json& counters) {
        std::filesystem::create_directories(Usage::file().parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the counters in memory are forgotten. That order makes the next reader load these
        // numbers instead of the earlier ones.
        std::ofstream(Usage::file()) << counters.dump();
        Usage::forgetShared();
    }
    StatsPane* stats() { return static_cast<StatsPane*>(showPane(settings::makeStatsPane)); }
    // A missing label becomes a text that matches no expected figure, so the comparison fails with
    // a message instead of the test crashing.
    static std::string text(QLabel* l) { return l ? l->text().toStdString() : "(none)"; }
};

TEST_F(StatsPaneTest, TheFiguresOfAPreparedFileAndALiveBump) {
    prepare({{"meta.firstDay", today() - 11},
             {"detect.runs", 1234567},
             {"heal.live", 3},
             {"tool.abandoned.heal", 2},
             {"tool.abandoned.clone", 3},
             {"tool.selected.heal", 9},
             {"undo.strokes", 4},
             {"launches", 12}});
    StatsPane* p = stats();
    EXPECT_EQ(p->height(), 640);
    EXPECT_EQ(text(p->sinceHeader()), "Since first launch: 11 days ago");
    struct Row {
        const char* counter;
        const char* shown;
    };
    // "repair.full" and "redo.strokes" are not in the file and must show as 0. The abandoned row
    // is a sum, 2 + 3 = 5, and leaves out the 9 under "tool.selected.heal". Large numbers are
    // shown without separators.
    for (const Row& r : {Row{"detect.runs", "1234567"}, Row{"heal.live", "3"}, Row{"repair.full", "0"},
                         Row{"undo.strokes", "4"}, Row{"redo.strokes", "0"}, Row{StatsPane::abandonedPrefix, "5"}})
        EXPECT_EQ(text(p->count(r.counter)), r.shown) << r.counter;
    EXPECT_EQ(p->count("launches"), nullptr);  // kept and shared, not listed

    const QString place = p->usagePlace()->text();
    // The file's real place, the home folder written as "~".
    std::string file = Usage::file().string();
    // Searching from position 0 alone makes rfind a test for "starts with". The slash added to the
    // home path keeps a folder whose name merely begins like it from matching: with a home of
    // /home/ann, the path /home/anna/x stays as it is, while /home/ann/x becomes ~/x.
    if (const std::string home = paths::home().string() + "/"; file.rfind(home, 0) == 0)
        file = "~/" + file.substr(home.size());
    EXPECT_TRUE(place.contains(QString::fromStdString(file))) << place.toStdString();
    EXPECT_FALSE(place.contains("Application Support")) << place.toStdString();
    EXPECT_TRUE(place.startsWith("These numbers live on this computer (")) << place.toStdString();

    // Both bumps come after the pane is shown, and no new pane is made, so the changed figures
    // prove that it follows the counters. The second name was not in the file, yet it begins with
    // the abandoned prefix and takes the sum from 5 to 6.
    Usage::bump("heal.live");
    Usage::bump("tool.abandoned.crop");
    turn();
    EXPECT_EQ(text(p->count("heal.live")), "4");
    EXPECT_EQ(text(p->count(StatsPane::abandonedPrefix)), "6");
}

// Minutes after the first launch it was today, not a day ago.
TEST_F(StatsPaneTest, TheHeaderCountsWholeDaysSinceTheFirstLaunch) {
    const struct {
        std::int64_t back;
        const char* header;
    } cases[] = {{0, "Since first launch: today"}, {1, "Since first launch: 1 day ago"},
                 {2, "Since first launch: 2 days ago"}};
    for (const auto& c : cases) {
        prepare({{"meta.firstDay", today() - c.back}});
        EXPECT_EQ(text(stats()->sinceHeader()), c.header) << c.back;
    }
}

TEST_F(StatsPaneTest, TheShareSwitchFollowsEveryWriter) {
    StatsPane* p = stats();
    EXPECT_FALSE(p->shareSwitch()->isChecked());
    EXPECT_FALSE(p->sendButton()->isVisible());
    EXPECT_FALSE(p->lastShared()->isVisible());
    // This build has no drop: said once, in the Sharing section.
    EXPECT_TRUE(p->notConfigured()->isVisible());
    EXPECT_EQ(text(p->notConfigured()), "Uploads are not configured in this build.");

    click(p->shareSwitch());
    EXPECT_EQ(defaultsFile()["shareUsage"], true);
    EXPECT_TRUE(p->sendButton()->isVisible());
    EXPECT_EQ(p->sendButton()->text(), "Send Now");
    EXPECT_EQ(text(p->lastShared()), "Not shared yet\u2014goes out within a day, then weekly");

    const double at = 1.7e9;
    // Stands in for a share that has just finished. The value is in seconds and Qt wants
    // milliseconds: 1.7e9 becomes 1.7e12, too large for 32 bits, hence the cast to qint64. The
    // expected text goes through the pane's own date format, so it does not depend on the locale.
    store->set("usageLastShared", at);
    turn();
    EXPECT_EQ(p->lastShared()->text(),
              "Last shared " + settings::dateText(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000))));

    // Written to the store and not clicked, so the switch has to follow the setting, and the
    // button has to disappear with it.
    store->set("shareUsage", false);
    turn();
    EXPECT_FALSE(p->shareSwitch()->isChecked());
    EXPECT_FALSE(p->sendButton()->isVisible());
}

// With a drop in place, on the loopback share.
class StatsShareTest : public StatsPaneTest {
protected:
    HttpsServer server;
    // Held as a member so that the replaced configuration lasts through the test body; as a local
    // in SetUp it would be destroyed before the test began. Declared after the server, it is also
    // destroyed before it.
    std::unique_ptr<ShareConfig::Replace> config;

    void SetUp() override {
        StatsPaneTest::SetUp();
        ShareConfig c;
        c.dropEndpoint = server.url("/drop");
        config = std::make_unique<ShareConfig::Replace>(c);
        // The client is given the test server's certificate file, because the loopback server's
        // certificate is not one that the system would know.
        s->dropHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
    }
};

TEST_F(StatsShareTest, SendNowSaysSoUntilTheDropAnswers) {
    struct Case {
        int status;
        const char* line;
        bool shared;
    };
    // The refused send comes first, while nothing has been shared yet, so its line must stay
    // exactly as it was; the accepted one then has to change it.
    for (const Case& c : {Case{503, "Usage numbers could not be sent right now.", false},
                          Case{201, "Usage numbers sent. Thank you.", true}}) {
        // Drops the requests and the route of the round before, so that the count of PUTs starts
        // at zero and the 503 does not answer the second send.
        server.clear();
        server.route(Route{.method = "PUT", .path = "/drop/", .status = c.status, .body = "answer",
                           .trickle = std::pair<std::size_t, double>{2, 0.3}, .prefix = true});
        store->set("shareUsage", true);
        StatsPane* p = stats();
        const QString before = p->lastShared()->text();
        click(p->sendButton());
        EXPECT_EQ(p->sendButton()->text(), "Sending\u2026");
        EXPECT_FALSE(p->sendButton()->isEnabled());
        ASSERT_TRUE(until([&] { return !p->sending(); }));
        EXPECT_EQ(p->sendButton()->text(), "Send Now");
        EXPECT_TRUE(p->sendButton()->isEnabled());
        EXPECT_EQ(s->statusMessage.get(), c.line);
        if (c.shared)
            EXPECT_TRUE(p->lastShared()->text().startsWith("Last shared ")) << p->lastShared()->text().toStdString();
        else
            EXPECT_EQ(p->lastShared()->text(), before);
        std::size_t puts = 0;
        for (const auto& r : server.requests()) puts += r.method == "PUT" && r.path.starts_with("/drop/");
        // Exactly one upload in either case: a refused send is reported and not tried again behind
        // the user's back.
        EXPECT_EQ(puts, 1u);
    }
}

TEST_F(StatsShareTest, ClosingThePaneDoesNotStopTheShare) {
    server.route(Route{.method = "PUT", .path = "/drop/", .status = 201, .body = "answer",
                       .trickle = std::pair<std::size_t, double>{2, 0.3}, .prefix = true});
    store->set("shareUsage", true);
    click(stats()->sendButton());
    pane.reset();
    // With the pane gone, the state's message is what tells the end of the send. "Usage numbers"
    // begins both the success and the failure line, so the wait ends either way and the next check
    // decides which one it was.
    ASSERT_TRUE(until([&] { return s->statusMessage->starts_with("Usage numbers"); }));
    EXPECT_EQ(s->statusMessage.get(), "Usage numbers sent. Thank you.");
    EXPECT_TRUE(Usage::lastShared(*store).has_value());
}

TEST_F(StatsShareTest, Screenshots) {
    prepare({{"meta.firstDay", today() - 11}, {"detect.runs", 214}, {"repair.full", 180}, {"heal.live", 1342},
             {"heal.px", 1234567}, {"tone.levels", 31}, {"undo.strokes", 17}, {"undo.ofHeal", 6},
             {"tool.abandoned.heal", 2}});
    // With sharing on, the send button and the line about the last share are in the picture as
    // well.
    store->set("shareUsage", true);
    StatsPane* p = stats();
    shoot(p, "stats");
    // And the sections below the fold.
    p->scroller()->verticalScrollBar()->setValue(p->scroller()->verticalScrollBar()->maximum());
    shoot(p, "stats-end");
}

}  // namespace
}  // namespace derodedo::testing
