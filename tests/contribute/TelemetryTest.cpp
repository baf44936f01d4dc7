/*
 * Sends signals, crash notes and launch pings to a loopback HTTPS server and opens what arrives
 * with a test key, so names, sealed contents and local bookkeeping are checked together. The
 * fixture puts the key's public half into ShareConfig, and each upload gets its host, token and
 * client through a Drop::Context. Scripted statuses then decide what must be remembered: a refused
 * upload stays due, an accepted one is not repeated. Log lines are part of what is checked, and
 * the token must not show up in them.
 */
#include "contribute/Telemetry.h"

#include "contribute/BundleCrypto.h"
#include "models/ShareConfig.h"
#include "platform/UserDefaults.h"

#include "ContributeTestKit.h"
#include "HttpsServer.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace derodedo {
namespace {

using testing::HttpsServer;
using testing::Route;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A share on the loopback server whose drops are opened with a test key.
class TelemetryTest : public ::testing::Test {
protected:
    // Declared first, so it is in place before the other members are built and is taken down after
    // them.
    testing::OwnDataHome home;
    testing::TestKeyPair key;
    HttpsServer server;
    std::unique_ptr<ShareConfig::Replace> config;
    testing::LogCapture log;
    // An unusual text, so a search of the log cannot match it by chance.
    static constexpr const char* token = "Zq7-token-distinctive";

    void SetUp() override {
        ShareConfig c;
        // No drop endpoint is set, so uploads go to the server's WebDAV folder for the token.
        c.bundlePublicKeyB64 = key.publicB64;
        config = std::make_unique<ShareConfig::Replace>(c);
    }
    Drop::Context context() {
        Drop::Context c{server.host(), token, "abcd1234"};
        // The client is given the test server's CA file so that it accepts the loopback
        // certificate.
        c.http = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        return c;
    }
    void answerPuts(std::vector<int> statuses) {
        // The statuses answer successive PUTs in order. The route matches by prefix because the
        // file name after the token differs from upload to upload.
        server.route(Route{.method = "PUT", .path = std::string("/public.php/dav/files/") + token + "/",
                           .statuses = std::move(statuses), .prefix = true});
    }
    std::vector<testing::RecordedRequest> puts() {
        // Returns copies, and leaves out other requests such as the address lookup of the launch
        // ping.
        std::vector<testing::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.method == "PUT") out.push_back(r);
        return out;
    }
    std::string opened(const testing::RecordedRequest& r) {
        auto plain = BundleCrypto::open(std::vector<std::uint8_t>(r.body.begin(), r.body.end()), key.privateKey);
        // EXPECT is used because ASSERT does not compile in a function that returns a value. The
        // empty string on failure keeps the caller from reading a missing result.
        EXPECT_TRUE(plain) << r.path;
        return plain ? std::string(plain->begin(), plain->end()) : "";
    }
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is returned.
    std::string leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

TEST(SignalLineTest, LinesAreWrittenAsText) {
    struct Case {
        float threshold;
        bool edited;
        double uncertain;
        std::string line;
    };
    // Sensitivity is the threshold turned round, as a whole percentage: 0.45 gives 55, and 0.125
    // gives 87.5, rounded to 88. The uncertain share has four fixed decimals, so text is compared;
    // parsing would hide the trailing zeros.
    for (const auto& c : std::vector<Case>{
             {0.45f, false, 0.0123, R"({"t":7,"sensitivity":55,"edited":false,"uncertain":0.0123})"},
             {0.125f, true, 0, R"({"t":7,"sensitivity":88,"edited":true,"uncertain":0.0000})"},
             {0.5f, false, 1.0 / 3, R"({"t":7,"sensitivity":50,"edited":false,"uncertain":0.3333})"},
             {0.0f, false, 1, R"({"t":7,"sensitivity":100,"edited":false,"uncertain":1.0000})"}})
        EXPECT_EQ(Signals::line(c.threshold, c.edited, c.uncertain, 7), c.line + "\n");
}

TEST_F(TelemetryTest, SignalsGoSealedAndOnlyTheSentLinesLeave) {
    EXPECT_EQ(Signals::upload(context()), std::nullopt);  // no file yet
    Signals::record(0.5f, false, 0);
    Signals::record(0.4f, true, 0.25);
    const std::string recorded = contents(Signals::file());
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 2);

    answerPuts({500});
    EXPECT_EQ(Signals::upload(context()), 500);
    // A refused upload leaves the file byte for byte as it was, so the same lines go again next
    // time.
    EXPECT_EQ(contents(Signals::file()), recorded);
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(opened(puts()[0]), recorded);
    EXPECT_TRUE(leaf(puts()[0].path).starts_with("derodedo-signals-abcd1234-"));
    EXPECT_TRUE(puts()[0].path.ends_with(".jsonl.enc"));

    // A line recorded while the answer is on its way stays for the next time.
    server.clear();
    server.route(Route{.method = "PUT", .path = std::string("/public.php/dav/files/") + token + "/", .status = 201,
                       .body = "ok", .trickle = std::pair<std::size_t, double>{1, 0.5}, .prefix = true});
    std::optional<long> status;
    // The thread writes status, so it may be read only after join. Recording waits until the
    // server has the PUT: a line added sooner could go out with the upload and would not test what
    // is kept. The slow body holds the answer back meanwhile.
    std::thread sender([&] { status = Signals::upload(context()); });
    while (puts().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Signals::record(0.3f, false, 0.5);
    sender.join();
    EXPECT_EQ(status, 201);
    const std::string left = contents(Signals::file());
    // The two sent lines are gone and the late one remains: threshold 0.3 is sensitivity 70.
    // Emptying the whole file after the upload would have lost it.
    EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1);
    EXPECT_NE(left.find("\"sensitivity\":70"), std::string::npos);

    // Nothing names the token in the log.
    EXPECT_FALSE(log.contains(token)) << log.text();
}

TEST_F(TelemetryTest, CrashNotesGoAfterTheirContextGreatestTenFirstSentOnce) {
    testing::TempDir reports;
    std::vector<std::string> names;
    for (int i = 0; i < 13; ++i) names.push_back("Derodedo-17000000" + std::to_string(10 + i) + "-42.crash");
    names[12] = "Derodedo-1700000099 copy.crash";  // spaces travel as underscores
    for (const auto& n : names) std::ofstream(reports / n) << "note " << n;
    // Prefix and extension are matched by case. These three names would sort after the real ones,
    // so accepting one would show up in kept.back().
    for (const char* other : {"derodedo-1.crash", "Derodedo-2.CRASH", "Other-3.crash"})
        std::ofstream(reports / other) << "x";

    auto kept = CrashReports::candidates(reports.path(), {});
    ASSERT_EQ(kept.size(), 10u);
    // Of 13 names the ten greatest are kept and listed in ascending order, so 0 to 2 drop out.
    EXPECT_EQ(kept.front(), names[3]);
    EXPECT_EQ(kept.back(), names[12]);
    // What went once is never offered again.
    kept = CrashReports::candidates(reports.path(), {names[12]});
    // The name already sent is removed before the limit of ten is applied, which lets names[2]
    // move up.
    EXPECT_EQ(kept, std::vector<std::string>(names.begin() + 2, names.begin() + 12));

    // The first status answers the context file and the other three the notes in the order given.
    // So names[3] gets the 500, and names[12] must still be sent after it.
    answerPuts({200, 201, 500, 200});
    std::vector<std::string> sent;
    CrashReports::send(context(), "{\"app\":\"x\"}", reports.path(), {names[2], names[3], names[12]},
                       [&](const std::string& n) { sent.push_back(n); });
    auto put = puts();
    ASSERT_EQ(put.size(), 4u);
    EXPECT_TRUE(leaf(put[0].path).starts_with("derodedo-crashinfo-abcd1234-"));
    EXPECT_EQ(opened(put[0]), "{\"app\":\"x\"}");
    EXPECT_EQ(leaf(put[1].path), "derodedo-crash-abcd1234-" + names[2] + ".enc");
    EXPECT_EQ(leaf(put[3].path), "derodedo-crash-abcd1234-Derodedo-1700000099_copy.crash.enc");
    EXPECT_EQ(opened(put[3]), "note " + names[12]);
    // The one answered 500 is offered again; the others are remembered as named.
    EXPECT_EQ(sent, (std::vector<std::string>{names[2], names[12]}));
}

TEST_F(TelemetryTest, CrashContextCarriesARedactedLogTail) {
    testing::TempDir dir;
    {
        std::ofstream out(dir / "derodedo.log");
        // Each line is followed by a blank one, to show that blank lines do not use up the tail.
        // The inner block closes the file, so the text is on disk before it is read.
        for (int i = 0; i < 500; ++i) out << "line " << i << " opened /home/u/scan " << i << ".tif\n\n";
    }
    CrashReports::ContextFacts facts{.email = "me@example.org", .app = "1.0", .os = "Linux", .machine = "abcd1234",
                                     .hw = "0123456789abcdef"};
    auto j = nlohmann::json::parse(CrashReports::context(facts, dir / "derodedo.log"));
    const std::string tail = j["log_tail_redacted"];
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 119);
    EXPECT_TRUE(tail.starts_with("line 380 opened <path> <file>"));
    EXPECT_EQ(j["frame"], "none");
    EXPECT_EQ(j["tool"], "none");
    // These bytes are not valid UTF-8, which the JSON library refuses to write out by default. The
    // tail must become empty so that the rest of the context still goes.
    std::ofstream(dir / "bad.log") << "\xff\xfe broken";
    EXPECT_EQ(nlohmann::json::parse(CrashReports::context(facts, dir / "bad.log"))["log_tail_redacted"], "");
    EXPECT_EQ(nlohmann::json::parse(CrashReports::context(facts, dir / "missing.log"))["log_tail_redacted"], "");
}

TEST_F(TelemetryTest, LaunchPingGateAndItsLogLines) {
    testing::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    LaunchPing::Facts facts{token, server.host(), "abcd1234", " me@example.org\n", "bundled", "0123456789abcdef"};
    LaunchPing::Flags flags;
    server.route(Route{.path = "/cdn-cgi/trace", .body = "ip=203.0.113.7\n"});
    answerPuts({403, 200});

    defaults.set("launchPingSent", true);  // an older accepted ping counts as schema 1
    auto ping = LaunchPing::prepare(flags, defaults, false, facts);
    ASSERT_TRUE(ping);
    EXPECT_EQ(defaults.integer("launchPingSchema"), 1);
    // A successful prepare marks the ping as in flight, so a second call is held back before
    // anything is sent.
    EXPECT_FALSE(LaunchPing::prepare(flags, defaults, false, facts));
    EXPECT_TRUE(log.contains("launch ping: skipped, one in flight"));
    // Replaces the client with the one that accepts the test server's certificate.
    ping->context.http = context().http;
    LaunchPing::send(*ping, defaults);
    // send is not given the flags, so the caller has to clear this afterwards; otherwise the next
    // prepare would report a ping in flight.
    flags.inFlight = false;
    EXPECT_TRUE(log.contains("launch ping HTTP 403")) << log.text();
    // After the 403 no new schema is stored, but the launch counts as tried. Just the retry below,
    // with true as the third argument, gets past that.
    EXPECT_FALSE(LaunchPing::prepare(flags, defaults, false, facts));
    EXPECT_TRUE(log.contains("launch ping: skipped, already tried this launch"));

    // A correction upload tries again, and the accepted ping stores its schema.
    auto retry = LaunchPing::prepare(flags, defaults, true, facts);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(log.contains("launch ping: retrying after a correction upload"));
    retry->context.http = context().http;
    LaunchPing::send(*retry, defaults);
    flags.inFlight = false;
    EXPECT_TRUE(log.contains("launch ping sent (schema 4, HTTP 200)"));
    EXPECT_EQ(defaults.integer("launchPingSchema"), 4);

    auto put = puts();
    ASSERT_EQ(put.size(), 2u);
    // The second PUT is the accepted one. Its contact has lost the surrounding blanks, and its
    // address comes from the trace route.
    auto payload = nlohmann::json::parse(opened(put[1]));
    for (const char* k : {"app", "hw", "locale", "machine", "memory_gb", "model", "os"})
        EXPECT_TRUE(payload.contains(k)) << k;
    EXPECT_EQ(payload["contact"], "me@example.org");
    EXPECT_EQ(payload["address"], "203.0.113.7");
    EXPECT_EQ(payload["machine"], "abcd1234");
    EXPECT_TRUE(leaf(put[1].path).starts_with("derodedo-ping-abcd1234-"));

    log.clear();
    EXPECT_FALSE(LaunchPing::prepare(flags, defaults, true, facts));
    EXPECT_TRUE(log.lines().empty());  // a retry after an accepted ping says nothing
    // The launch was also tried already, but the stored schema is reported first.
    EXPECT_FALSE(LaunchPing::prepare(flags, defaults, false, facts));
    EXPECT_TRUE(log.contains("launch ping: skipped, schema 4 already sent"));
    EXPECT_FALSE(log.contains(token));
}

TEST_F(TelemetryTest, LaunchPingWithoutTokenOrTargetSendsNothing) {
    testing::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    struct Case {
        std::string token, host;
        bool withKey;
        std::string line;
    };
    // The order of the checks shows here: an empty token is reported before the configuration is
    // looked at, and the host comes last. The second case has a key but no drop endpoint for its
    // token, the third has no key.
    const std::vector<Case> cases = {
        {"", server.host(), true, "launch ping: skipped, no upload token"},
        {"lanterby", server.host(), true, "launch ping: skipped, uploads not configured"},
        {token, server.host(), false, "launch ping: skipped, uploads not configured"},
        {token, "", true, "launch ping: skipped, no drop URL for host "},
    };
    for (const auto& c : cases) {
        ShareConfig cfg;
        if (c.withKey) cfg.bundlePublicKeyB64 = key.publicB64;
        // Covers the fixture's config for one round and ends with the loop body, so the cases do
        // not affect each other.
        ShareConfig::Replace replace(cfg);
        LaunchPing::Flags flags;
        log.clear();
        EXPECT_FALSE(LaunchPing::prepare(flags, defaults, false, {c.token, c.host, "abcd1234", "", "bundled", "h"}));
        EXPECT_TRUE(log.contains(c.line)) << c.line << "\n" << log.text();
        // A skipped ping must not stay marked as in flight, or it would block later attempts.
        EXPECT_FALSE(flags.inFlight);
    }
    EXPECT_TRUE(puts().empty());
}

}  // namespace
}  // namespace derodedo
