// The HTTPS layer against a loopback server with its own certificate
// authority: what goes out, what comes back, and how exchanges end.

#include "platform/net/Http.h"

#include "HttpsServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

using namespace derodedo;
using derodedo::testing::HttpsServer;
using derodedo::testing::Route;

namespace {

class HttpTest : public ::testing::Test {
protected:
    HttpsServer server;
    net::Http http{net::Http::Options{HttpsServer::caFile()}};

    net::Request get(const std::string& path, int idle = 10) {
        net::Request r;
        r.url = server.url(path);
        r.idleTimeoutSeconds = idle;
        return r;
    }
};

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::set<std::string> headerNames(const derodedo::testing::RecordedRequest& r) {
    std::set<std::string> names;
    for (const auto& [k, v] : r.headers) names.insert(k);
    return names;
}

}  // namespace

TEST_F(HttpTest, GetSendsExactlyItsHeadersAndKeepsTheBody) {
    server.route({.path = "/a", .body = "hello"});
    auto request = get("/a");
    request.headers = {{"Authorization", "Basic dDpw"}, {"X-Requested-With", "XMLHttpRequest"}};
    const auto response = http.fetch(request, 1024);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(response.body), "hello");

    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "GET");
    EXPECT_EQ(recorded[0].path, "/a");
    EXPECT_EQ(headerNames(recorded[0]), (std::set<std::string>{"Host", "Accept", "Authorization", "X-Requested-With"}));
    EXPECT_EQ(recorded[0].header("authorization"), "Basic dDpw");
}

TEST_F(HttpTest, AnswersComeBackWithTheirStatusAndRedirectsAreNotFollowed) {
    server.route({.path = "/moved", .status = 302, .headers = {{"Location", server.url("/elsewhere")}}});
    server.route({.path = "/elsewhere", .body = "not here"});
    EXPECT_EQ(http.fetch(get("/moved"), 1024).status, 302);
    EXPECT_EQ(http.fetch(get("/nothing"), 1024).status, 404);
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].path, "/nothing");
}

TEST_F(HttpTest, PutSendsItsBodyFromMemoryOrFileWithoutExpect) {
    // Past 1 MB curl would otherwise ask "Expect: 100-continue".
    const std::string big(1'500'000, 'x');
    derodedo::testing::TempDir dir;
    std::ofstream(dir / "body.bin", std::ios::binary) << big;
    server.route({.method = "PUT", .path = "/drop/a", .status = 201});
    server.route({.method = "PUT", .path = "/drop/b", .status = 201});

    net::Request fromMemory = get("/drop/a");
    fromMemory.method = "PUT";
    fromMemory.body.assign(big.begin(), big.end());
    EXPECT_EQ(http.fetch(fromMemory, 1024).status, 201);
    net::Request fromFile = get("/drop/b");
    fromFile.method = "PUT";
    fromFile.bodyFile = dir / "body.bin";
    EXPECT_EQ(http.fetch(fromFile, 1024).status, 201);

    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    for (const auto& r : recorded) {
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.bodyLength, big.size());
        EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
        EXPECT_FALSE(r.header("Expect"));
        EXPECT_FALSE(r.header("Transfer-Encoding"));
    }
}

TEST_F(HttpTest, AServerTheSystemDoesNotTrustIsRefusedAndTheAddressIsNotQuoted) {
    server.route({.path = "/public.php/dav/files/SECRETTOKEN/manifest.json", .body = "{}"});
    net::Http untrusting;
    try {
        untrusting.fetch(get("/public.php/dav/files/SECRETTOKEN/manifest.json"), 1024);
        FAIL() << "an unknown authority was trusted";
    } catch (const net::HttpError& e) {
        EXPECT_FALSE(e.canceled());
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("SECRETTOKEN"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, StreamTellsStatusAndLengthThenTheBodyInOrder) {
    std::string body(300'000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    server.route({.path = "/with", .body = body});
    server.route({.path = "/without", .body = body, .contentLength = false});
    for (const auto& [path, length] :
         {std::pair{"/with", static_cast<std::int64_t>(body.size())}, std::pair{"/without", std::int64_t{-1}}}) {
        std::vector<std::pair<long, std::int64_t>> heads;
        std::string got;
        net::Receiver r;
        r.onResponse = [&](long s, std::int64_t n) {
            heads.emplace_back(s, n);
            return true;
        };
        r.onData = [&](std::span<const std::uint8_t> b) {
            got.append(b.begin(), b.end());
            return true;
        };
        const auto done = http.stream(get(path), r);
        EXPECT_EQ(done.status, 200);
        EXPECT_FALSE(done.stopped);
        EXPECT_EQ(heads, (std::vector<std::pair<long, std::int64_t>>{{200, length}})) << path;
        EXPECT_TRUE(got == body) << path;
    }
}

TEST_F(HttpTest, AReceiverStopsAnAnswerItDoesNotWant) {
    server.route({.path = "/gone", .status = 404, .body = std::string(50'000, 'n')});
    bool sawData = false;
    net::Receiver r;
    r.onResponse = [](long s, std::int64_t) { return s == 200; };
    r.onData = [&](std::span<const std::uint8_t>) { return sawData = true; };
    const auto done = http.stream(get("/gone"), r);
    EXPECT_TRUE(done.stopped);
    EXPECT_EQ(done.status, 404);
    EXPECT_FALSE(sawData);
}

TEST_F(HttpTest, AStalledTransferEndsByCancelOrByTheIdleTimeOut) {
    server.route({.path = "/stall", .body = std::string(10'000, 's'), .stallAfter = 1000});
    std::atomic<bool> stop = false;
    std::size_t got = 0;
    net::Receiver r;
    r.onData = [&](std::span<const std::uint8_t> b) {
        got += b.size();
        stop = got >= 1000;  // everything before the stall is in: cancel while it stalls
        return true;
    };
    r.shouldContinue = [&] { return !stop.load(); };
    try {
        http.stream(get("/stall"), r);
        FAIL() << "a stalled transfer finished";
    } catch (const net::HttpError& e) {
        EXPECT_TRUE(e.canceled());
        EXPECT_STREQ(e.what(), "canceled");
    }

    try {
        http.fetch(get("/stall", 1), 1 << 20);
        FAIL() << "a stalled transfer outlived its idle time-out";
    } catch (const net::HttpError& e) {
        EXPECT_FALSE(e.canceled());
        EXPECT_NE(std::string(e.what()).find("too slow"), std::string::npos) << e.what();
    }
}

TEST_F(HttpTest, ATrickleThatKeepsFlowingOutlastsAShortIdleTimeOut) {
    // About three seconds of a body that never goes a second without a byte.
    server.route({.path = "/trickle", .body = std::string(12, 't'), .trickle = std::pair{std::size_t{1}, 0.25}});
    const auto response = http.fetch(get("/trickle", 1), 1024);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(response.body), std::string(12, 't'));
}

TEST_F(HttpTest, FailuresCarryCurlsMessage) {
    server.route({.path = "/cut", .body = std::string(100'000, 'c'), .dropAfter = 40'000});
    server.route({.path = "/big", .body = std::string(5000, 'b')});
    auto message = [&](const net::Request& r, std::size_t cap) -> std::string {
        try {
            http.fetch(r, cap);
        } catch (const net::HttpError& e) {
            EXPECT_FALSE(e.canceled());
            return e.what();
        }
        return "(no failure)";
    };
    EXPECT_NE(message(get("/cut"), 1 << 20).find("transfer closed"), std::string::npos);
    EXPECT_NE(message(get("/big"), 4999).find("larger than 4999 bytes"), std::string::npos);

    // A port nobody listens on.
    net::Request nowhere;
    nowhere.url = "https://127.0.0.1:1/x";
    nowhere.idleTimeoutSeconds = 5;
    const std::string refused = message(nowhere, 1024);
    EXPECT_NE(refused.find("onnect"), std::string::npos) << refused;
}

TEST_F(HttpTest, AnExchangeCancelledBeforeItStartsSendsNothing) {
    net::Receiver r;
    r.shouldContinue = [] { return false; };
    EXPECT_THROW(http.stream(get("/a"), r), net::HttpError);
    EXPECT_TRUE(server.requests().empty());
}
