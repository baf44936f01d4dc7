// The weekly usage share against a loopback drop: the switch and the week,
// the answers and their log lines, the payload's members and order, and the
// state's entry with its status lines.

#include "SessionFixture.h"

#include "HttpsServer.h"
#include "app/state/LegalDocs.h"
#include "app/workflows/contribute/Usage.h"
#include "contribute/ContributeTestKit.h"
#include "models/ShareConfig.h"
#include "platform/crypto/Crypto.h"

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace derodedo::testing {
namespace {

constexpr const char* token = "Us7-share-token";

// Seconds since the epoch, the same scale as the stored time of the last share.
double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A loopback port nothing listens on.
int closedPort() {
    // The zeroed address asks for port 0, so bind lets the system choose a free one and
    // getsockname reads it back. The socket never listens and is closed again, so a connection to
    // the port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Every test talks to its own loopback server through `share`, which blocks until the outcome is
// known. The share configuration is empty: usage numbers go out as plain JSON and need no public
// key.
class UsageShareTest : public SessionTest {
protected:
    HttpsServer server;
    std::unique_ptr<ShareConfig::Replace> config = std::make_unique<ShareConfig::Replace>(ShareConfig{});
    std::shared_ptr<const net::Http> http = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
    const std::string prefix = std::string("/public.php/dav/files/") + token + "/";

    void SetUp() override {
        SessionTest::SetUp();
        // The counters are shared by the whole process, so they are dropped before and after each
        // test; otherwise counts from one would show up in the payload of the next.
        Usage::forgetShared();
        server.route(Route{.method = "PUT", .path = prefix, .status = 201, .prefix = true});
    }
    void TearDown() override {
        Usage::forgetShared();
        SessionTest::TearDown();
    }

    // One share; its outcome once `done` has run.
    std::optional<bool> share(bool force, const std::string& host = "") {
        // Stays empty until the callback runs, which tells "no answer yet" from a refusal. An
        // empty `host` means the test server.
        std::optional<bool> outcome;
        Usage::maybeShare("ab12cd34", "bundled", host.empty() ? server.host() : host, token, force,
                          [&](bool ok) { outcome = ok; }, Usage::Via{store.get(), http});
        EXPECT_TRUE(pump([&] { return outcome.has_value(); }));
        return outcome;
    }
    // Returns requests of every method, so a size of 1 also rules out anything sent besides the
    // PUT.
    std::vector<RecordedRequest> puts() { return server.requests(); }
};

TEST_F(UsageShareTest, NothingGoesWhileSharingIsOffNotEvenOnRequest) {
    // A manual request does not override the switch: both values of `force` are refused.
    for (bool force : {false, true}) EXPECT_EQ(share(force), false);
    store->set(Usage::shareKey, true);
    std::optional<bool> outcome;
    Usage::maybeShare("ab12cd34", "bundled", server.host(), "", true, [&](bool ok) { outcome = ok; },
                      Usage::Via{store.get(), http});
    // Checked without pumping the loop, so the callback must have run before maybeShare returned.
    EXPECT_EQ(outcome, false);  // an empty token: decided at once
    EXPECT_TRUE(puts().empty());
    // A share that never starts leaves no log line; only attempts are logged.
    EXPECT_FALSE(log.contains("usageshare:"));
}

TEST_F(UsageShareTest, TheFirstShareSendsAndThenWaitsAWeekUnlessAsked) {
    store->set(Usage::shareKey, true);
    // Three kinds of counter: a plain bump, a tally whose name and value are joined to
    // "frame.mp.lt12", and a "meta." entry that must stay out of the payload.
    Usage::bump("tool.selected.Add");
    Usage::tally("frame.mp", "lt12");
    Usage::bump("meta.note");

    const double before = wallNow();
    EXPECT_EQ(share(false), true);
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    const auto& put = sent[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.path.rfind(prefix + "derodedo-stats-ab12cd34-", 0), 0u) << put.path;
    EXPECT_EQ(put.path.substr(put.path.size() - 5), ".json");
    // Basic authentication with the token as user name and an empty password, hence the colon at
    // the end.
    EXPECT_EQ(put.header("Authorization"), "Basic " + crypto::base64Encode(std::string_view(std::string(token) + ":")));
    EXPECT_EQ(put.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_FALSE(put.header("Content-Type").has_value());
    // Compact, keys sorted at every level, no bookkeeping counters.
    const auto body = nlohmann::json::parse(put.body);
    // nlohmann::json keeps object keys sorted and dumps without spaces, so equality with its own
    // dump proves both the order and the compact form.
    EXPECT_EQ(put.body, body.dump());
    EXPECT_EQ(put.body.rfind(R"({"app":")", 0), 0u) << put.body;
    EXPECT_NE(put.body.find(R"(,"schema":1,"sent":)"), std::string::npos);
    EXPECT_EQ(body.size(), 9u);
    EXPECT_EQ(body["counters"], (nlohmann::json{{"frame.mp.lt12", 1}, {"tool.selected.Add", 1}}));
    EXPECT_EQ(body["machine"], "ab12cd34");
    EXPECT_EQ(body["model"], "bundled");
    // The first day counts as 1, not 0.
    EXPECT_EQ(body["days_since_first"], 1);
    EXPECT_TRUE(log.contains("usageshare: sent " + std::to_string(put.body.size()) + " bytes")) << log.text();
    const auto last = Usage::lastShared(*store);
    ASSERT_TRUE(last);
    // The second of slack allows for rounding in the stored time.
    EXPECT_GE(*last, before - 1);

    struct Case {
        const char* what;
        double lastShared;  // seconds from now
    };
    // The first case is 601,200 s back, one hour short of the 604,800 s of a week. A time in the
    // future counts as not due either, so a clock that was set back does not trigger a share.
    for (const auto& c : {Case{"6 d 23 h ago", -(6 * 86400.0 + 23 * 3600)}, Case{"2 days ahead", 2 * 86400.0}}) {
        SCOPED_TRACE(c.what);
        store->set(Usage::lastSharedKey, wallNow() + c.lastShared);
        server.clear();
        // The route is set again after the clear, so the forced share below gets its 201.
        server.route(Route{.method = "PUT", .path = prefix, .status = 201, .prefix = true});
        EXPECT_EQ(share(false), false);
        EXPECT_TRUE(puts().empty());
        EXPECT_EQ(share(true), true);
        EXPECT_EQ(puts().size(), 1u);
    }
}

TEST_F(UsageShareTest, AnswersAndTheirLogLines) {
    store->set(Usage::shareKey, true);
    // Takes the place of the 201 that SetUp registered for the same path.
    server.route(Route{.method = "PUT", .path = prefix, .status = 401, .prefix = true});
    EXPECT_EQ(share(true), false);
    // A failed share stores no time, so it does not start the week's wait.
    EXPECT_FALSE(Usage::lastShared(*store));
    ASSERT_EQ(puts().size(), 1u);
    const std::string failed = "usageshare: failed " + std::to_string(puts()[0].body.size()) + " bytes";
    EXPECT_TRUE(log.contains(failed)) << log.text();
    // An HTTP refusal is logged with the size alone; the reason in brackets is for a connection
    // that failed, as below.
    EXPECT_FALSE(log.contains(failed + " ("));

    log.clear();
    // Nothing listens on that port, so the request fails before there is any HTTP status.
    EXPECT_EQ(share(true, "127.0.0.1:" + std::to_string(closedPort())), false);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_EQ(lines[0].rfind("usageshare: failed ", 0), 0u);
    EXPECT_NE(lines[0].find(" bytes ("), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].back(), ')');
    EXPECT_FALSE(Usage::lastShared(*store));
}

TEST_F(UsageShareTest, PayloadDaysMemoryAndSystem) {
    // A fixed day number in place of the clock, so the day counts below are exact.
    const std::int64_t day = 20400;
    struct Case {
        std::optional<std::int64_t> firstDay;
        std::int64_t memoryBytes;
        std::int64_t days;
        std::int64_t gb;
    };
    // Days are today minus the first day plus one: 20400 - 20399 + 1 = 2. A missing first day
    // gives 1, and one three days ahead would give -2 and is raised to 1. Memory is whole units of
    // 2^30 bytes rounded down: 17,179,869,184 is 16, one byte less is 15.
    const std::vector<Case> cases = {
        {day, 17'179'869'184, 1, 16},
        {day - 1, 17'179'869'183, 2, 15},
        {std::nullopt, 1, 1, 0},
        {day + 3, 0, 1, 0},  // a first day ahead of the clock
    };
    for (const auto& c : cases) {
        Usage::forgetShared();
        auto& counters = Usage::shared().counters;
        counters.modify([&](Usage::Counters& m) {
            // Erased first, so that the row without a first day really has none.
            m.erase("meta.firstDay");
            if (c.firstDay) m["meta.firstDay"] = *c.firstDay;
        });
        // The time is 500 s into the day, so dividing by 86,400 gives the day back. The empty app
        // version has to come out as "?".
        const auto p = Usage::sharePayload("m", "v", Usage::Facts{"", "12.0", c.memoryBytes, day * 86400 + 500});
        EXPECT_EQ(p["days_since_first"], c.days);
        EXPECT_EQ(p["memory_gb"], c.gb);
        EXPECT_EQ(p["app"], "?");
        EXPECT_EQ(p["sent"], day * 86400 + 500);
        EXPECT_EQ(p["schema"], 1);
    }

    struct Os {
        const char* release;
        const char* kernel;
        const char* version;
    };
    // The version keeps two parts, whatever the quoting: "12" becomes 12.0 and '15.3.1' becomes
    // 15.3. Without a VERSION_ID the kernel release supplies them, 6.1 here.
    for (const auto& o : {Os{"NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "6.1.0-13-amd64", "12.0"},
                          Os{"VERSION_ID=22.04\n", "6.5.0", "22.04"},
                          Os{"VERSION_ID='15.3.1'\n", "6.5.0", "15.3"},
                          Os{"NAME=Arch\n", "6.1.0-13-amd64", "6.1"}})
        EXPECT_EQ(Usage::osVersionFrom(o.release, o.kernel), o.version) << o.release;
}

TEST_F(UsageShareTest, TheStateSharesAfterTheTermsAndSaysWhatHappenedWhenAsked) {
    store->set("modelUpdateHost", server.host());
    launch();
    s->dropHttp = http;
    s->correctionUploadToken = token;
    auto shareNow = [&](bool force) {
        std::optional<bool> outcome;
        s->shareUsageNow(force, [&](bool ok) { outcome = ok; });
        EXPECT_TRUE(pump([&] { return outcome.has_value(); }));
        return outcome;
    };

    // The marker tells a silent refusal from one that reports; it is set again before each check
    // that needs it.
    s->statusMessage = "before";
    EXPECT_EQ(shareNow(true), false);  // sharing is off
    EXPECT_EQ(s->statusMessage.get(), "Usage numbers could not be sent right now.");

    store->set(Usage::shareKey, true);
    s->statusMessage = "before";
    ASSERT_TRUE(LegalDocs::needsAcceptance(*store));
    // Until the terms are accepted the automatic share is refused without a word, while the user's
    // own request just below goes through.
    EXPECT_EQ(shareNow(false), false);
    EXPECT_TRUE(puts().empty());
    EXPECT_EQ(s->statusMessage.get(), "before");

    EXPECT_EQ(shareNow(true), true);
    EXPECT_EQ(s->statusMessage.get(), "Usage numbers sent. Thank you.");
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0].path.rfind(prefix + "derodedo-stats-" + s->machineID() + "-", 0), 0u);

    // Accepted terms, a week later: the launch's own share goes, silently.
    LegalDocs::accept(*store);
    // The forced share has just stored its time, so it is moved back eight days to make the
    // automatic one due.
    store->set(Usage::lastSharedKey, wallNow() - 8 * 86400.0);
    s->statusMessage = "before";
    EXPECT_EQ(shareNow(false), true);
    // Two in total: the forced share from before and this one.
    EXPECT_EQ(puts().size(), 2u);
    EXPECT_EQ(s->statusMessage.get(), "before");
}

}  // namespace
}  // namespace derodedo::testing
