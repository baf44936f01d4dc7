// The update check against a loopback share with a test signing key: every
// answer of the share and what the check makes of it.

#include "models/ModelUpdater.h"

#include "UpdateShare.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;
using Kind = ModelUpdater::CheckResult::Kind;

namespace {

// UpdateShare brings the loopback server, the signing key, updaters that point at them, and the
// list of notices passed on; Test runs each case with a fresh set.
class ModelCheckTest : public ::testing::Test, public UpdateShare {
protected:
    // Makes a version the current one. The check only compares version names, so the file's
    // content does not matter here. The staging folder must live until install() returns, since
    // the file lies in it.
    void installVersion(const std::string& version) {
        ModelStore::Staging staging;
        writeFile(staging.path() / "m.pt", "model");
        ModelStore::install(staging.path() / "m.pt", version);
    }
};

// Has the length of a SHA-256 in hex. The check downloads no archive, so it need not match one.
const std::string sha(64, 'a');

// One history entry as JSON. Without withSize the key is left out altogether, which the check
// reports as size 0.
std::string entry(const std::string& version, const std::string& file = "model.zip", bool withSize = true) {
    std::string e = R"({"version":")" + version + R"(","model_file":")" + file + R"(","sha256":")" + sha + R"(")";
    return e + (withSize ? R"(,"size":1234})" : "}");
}

}  // namespace

TEST_F(ModelCheckTest, TheShareAnswersAndWhatTheCheckMakesOfThem) {
    // The signature is optional so that a row can tell "sign this manifest properly" from an
    // explicit text, including an empty one.
    struct Case {
        const char* name;
        std::string manifest;
        int manifestStatus = 200;
        std::optional<std::string> signature;  // none: a valid one
        int signatureStatus = 200;
        Kind kind;
        std::string text;
        ModelUpdater::Available offer = {};
    };
    const std::string good = R"({"current":"20250301-0900","history":[)" + entry("20250301-0900") + "]}";
    // Lists v2 twice, with different files: the first match must win, so b.zip is offered and
    // c.zip is not.
    const std::string twoEntries = R"({"current":"v2","history":[)" + entry("v1") + "," + entry("v2", "b.zip", false) +
                                   "," + entry("v2", "c.zip") + "]}";
    // The rows follow the order of the check: the manifest's status, the signature's status, the
    // signature itself, then the JSON and the current entry. Rows with broken JSON are signed
    // properly, or they would end at the signature and never reach the decoder. Version and file
    // name later become parts of paths and URLs, so "..", "../v1" and "x/m.zip" are refused like
    // an entry that is not there.
    const std::vector<Case> table = {
        {"offer", good, 200, {}, 200, Kind::available, "", {"20250301-0900", "model.zip", sha, 1234}},
        {"first equal entry, no size", twoEntries, 200, {}, 200, Kind::available, "", {"v2", "b.zip", sha, 0}},
        {"extra keys", R"({"current":"v1","extra":{"x":1},"history":[)" + entry("v1") + "]}", 200, {}, 200,
         Kind::available, "", {"v1", "model.zip", sha, 1234}},
        {"signature with a line break", good, 200, key.sign(good) + "\r\n", 200, Kind::available, "",
         {"20250301-0900", "model.zip", sha, 1234}},
        {"nothing published", "", 404, {}, 200, Kind::noModelYet, ""},
        {"refused", "", 401, {}, 200, Kind::failed, ModelUpdater::refusedCredentialsText},
        {"server error", "oops", 503, {}, 200, Kind::failed, "server returned 503"},
        {"no signature", good, 200, "", 404, Kind::failed, "missing signature (404)"},
        {"signature refused", good, 200, "", 403, Kind::failed, "missing signature (403)"},
        {"another manifest's signature", good, 200, key.sign(good + " "), 200, Kind::failed,
         ModelUpdater::signatureInvalidText},
        {"another key", good, 200, TestKey(9).sign(good), 200, Kind::failed, ModelUpdater::signatureInvalidText},
        {"signature not base64", good, 200, "not base64!", 200, Kind::failed, ModelUpdater::signatureInvalidText},
        {"not json", "{", 200, {}, 200, Kind::failed,
         "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"no history", R"({"current":"v1"})", 200, {}, 200, Kind::failed,
         "The data couldn\u2019t be read because it is missing."},
        {"size not a number", R"({"current":"v1","history":[{"version":"v1","size":"9"}]})", 200, {}, 200,
         Kind::failed, "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
        {"no current", R"({"history":[)" + entry("v1") + "]}", 200, {}, 200, Kind::failed,
         ModelUpdater::missingCurrentText},
        {"current not listed", R"({"current":"v9","history":[)" + entry("v1") + "]}", 200, {}, 200, Kind::failed,
         ModelUpdater::missingCurrentText},
        {"no sha256", R"({"current":"v1","history":[{"version":"v1","model_file":"m.zip"}]})", 200, {}, 200,
         Kind::failed, ModelUpdater::missingCurrentText},
        {"no model_file", R"({"current":"v1","history":[{"version":"v1","sha256":"ab"}]})", 200, {}, 200,
         Kind::failed, ModelUpdater::missingCurrentText},
        {"version climbs out", R"({"current":"../v1","history":[)" + entry("../v1") + "]}", 200, {}, 200,
         Kind::failed, ModelUpdater::missingCurrentText},
        {"version is dot-dot", R"({"current":"..","history":[)" + entry("..") + "]}", 200, {}, 200, Kind::failed,
         ModelUpdater::missingCurrentText},
        {"model file in a folder", R"({"current":"v1","history":[)" + entry("v1", "x/m.zip") + "]}", 200, {}, 200,
         Kind::failed, ModelUpdater::missingCurrentText},
    };
    for (const Case& c : table) {
        // Takes away the previous row's routes and recorded requests; the count at the end of the
        // loop relies on it.
        server.clear();
        server.route({.path = "/model/manifest.json", .status = c.manifestStatus, .body = c.manifest});
        // Signs the exact bytes served, so any manifest text gets a valid signature unless the row
        // brings its own.
        server.route({.path = "/model/manifest.json.sig",
                      .status = c.signatureStatus,
                      .body = c.signature ? *c.signature : key.sign(c.manifest)});
        const auto result = updater().check();
        // The text goes into the message because it tells which step ended the check when the kind
        // is wrong.
        EXPECT_EQ(result.kind, c.kind) << c.name << ": " << result.text;
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.offer, c.offer) << c.name;
        // The signature is asked for only when there is a manifest.
        EXPECT_EQ(server.requests().size(), c.manifestStatus == 200 ? 2u : 1u) << c.name;
    }
}

// The notice is independent of the model: it must be passed on even when there is nothing to
// install.
TEST_F(ModelCheckTest, TheInstalledVersionIsUpToDateAndItsNoticeIsStillOffered) {
    installVersion("20250301-0900");
    publishManifest(R"({"current":"20250301-0900","notice":{"id":"n1","text":"Hello"},"history":[)" +
                    entry("20250301-0900") + "]}");
    // Compares the whole result, so the installed version has to be named in it.
    EXPECT_EQ(updater().check(), ModelUpdater::CheckResult::upToDate("20250301-0900"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].id, "n1");
    EXPECT_EQ(offered[0].text, "Hello");

    // Only equality counts: an older current version is still offered.
    installVersion("20250401-0900");
    EXPECT_EQ(updater().check().kind, Kind::available);
}

TEST_F(ModelCheckTest, NoticesThatDoNotDecodeOrSitInAnUnsignedManifestAreIgnored) {
    // The id is a number, so the notice does not decode. The model offer beside it must not suffer
    // from that.
    publishManifest(R"({"current":"v1","notice":{"id":7,"text":"x"},"history":[)" + entry("v1") + "]}");
    EXPECT_EQ(updater().check().kind, Kind::available);
    // The notice itself is well formed here; only the signature, made over other bytes, keeps it
    // from being passed on. So notices may be offered only after the signature has been verified.
    publishManifest(R"({"current":"v1","notice":{"id":"n","text":"x"},"history":[)" + entry("v1") + "]}", UpdateShare::defaultToken,
                    key.sign("something else"));
    EXPECT_EQ(updater().check().text, ModelUpdater::signatureInvalidText);
    // A manifest that does not decode offers nothing either.
    publishManifest(R"({"current":"v1","notice":{"id":"n","text":"x"}})");
    // Signed properly but without a history, so the manifest as a whole does not decode.
    EXPECT_EQ(updater().check().kind, Kind::failed);
    // Covers all three manifests, since nothing empties the list in between.
    EXPECT_TRUE(offered.empty());
}

// Without a token the updater is switched off, which is a state of its own and not a failure.
TEST_F(ModelCheckTest, AnEmptyTokenIsDormantAndAsksNothing) {
    EXPECT_EQ(updater("").check(), ModelUpdater::CheckResult::dormant());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelCheckTest, WithoutAKeyOrAnAddressUpdatesAreNotConfigured) {
    // Starts from a configuration that works, so each row fails for its one change alone.
    const ShareConfig working = configFor(server, key);
    auto with = [&](auto change) {
        ShareConfig c = working;
        change(c);
        return c;
    };
    struct Case {
        const char* name;
        ShareConfig config;
        std::string host;
        std::string token;
    };
    // The shortened key is valid base64: 40 characters give 30 bytes and "AA==" adds one. It is
    // refused for its length, not its encoding. The host matters only for share tokens, as
    // "MERIDOCK" goes to the endpoint, so the rows with a bad host use "tok". A token with a
    // question mark would turn part of the path into a query.
    const std::vector<Case> table = {
        {"no key", with([](ShareConfig& c) { c.publicKeyB64.clear(); }), server.host(), "MERIDOCK"},
        {"not a key", with([](ShareConfig& c) { c.publicKeyB64 = c.publicKeyB64.substr(0, 40) + "AA=="; }),  // 31 bytes
         server.host(), "MERIDOCK"},
        {"no model endpoint", with([](ShareConfig& c) { c.modelEndpoint.clear(); }), server.host(), "MERIDOCK"},
        {"not https", with([&](ShareConfig& c) { c.modelEndpoint = "http://" + server.host() + "/model"; }),
         server.host(), "MERIDOCK"},
        {"no host for a share token", working, "", "tok"},
        {"a host with a blank", working, "exa mple.com", "tok"},
        {"a token with a query", working, server.host(), "tok?x=1"},
        {"the shipped build", ShareConfig::build(), server.host(), "MERIDOCK"},
    };
    for (const Case& t : table) {
        // Puts the row's configuration in force for as long as this object lives, which is one
        // turn of the loop.
        ShareConfig::Replace replaced(t.config);
        // Built by hand because the host changes from row to row.
        ModelUpdater u(t.host, t.token, "pw");
        // Gives the client the test server's certificate authority, so a request sent by mistake
        // could get through and be recorded.
        u.http = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        EXPECT_EQ(u.check(), ModelUpdater::CheckResult::failed(ModelUpdater::notConfiguredText)) << t.name;
    }
    // The refusal comes before any traffic, for every row.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(ShareConfig::build().updatesConfigured());
    EXPECT_TRUE(working.updatesConfigured());
}

TEST_F(ModelCheckTest, RequestsCarryTheShareHeadersToTheRightPlace) {
    // The same manifest is published at both places, so only the token decides which one is asked.
    publishManifest(R"({"current":"v1","history":[)" + entry("v1") + "]}");
    publishManifest(R"({"current":"v1","history":[)" + entry("v1") + "]}", "Tok-1");
    ASSERT_EQ(updater("MERIDOCK", "secret").check().kind, Kind::available);
    ASSERT_EQ(updater("Tok-1", "").check().kind, Kind::available);

    const auto recorded = server.requests();
    // Two checks with two requests each, the manifest before its signature. The comparison below
    // relies on this order.
    ASSERT_EQ(recorded.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/model/manifest.json", "Basic " + crypto::base64Encode(std::string_view("MERIDOCK:secret"))},
        {"/model/manifest.json.sig", "Basic " + crypto::base64Encode(std::string_view("MERIDOCK:secret"))},
        {"/public.php/dav/files/Tok-1/manifest.json", "Basic " + crypto::base64Encode(std::string_view("Tok-1:"))},
        {"/public.php/dav/files/Tok-1/manifest.json.sig", "Basic " + crypto::base64Encode(std::string_view("Tok-1:"))},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = recorded[i];
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, expected[i].first);
        // The names are sorted because their order on the wire does not matter. The list must
        // match exactly, so a header added by the HTTP library would fail the test.
        std::vector<std::string> names;
        for (const auto& [k, v] : r.headers) names.push_back(k);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Authorization", "Host", "X-Requested-With"}));
        EXPECT_EQ(r.header("Authorization"), expected[i].second);
        EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    }
}

TEST_F(ModelCheckTest, TransportFailuresAndCancelsEndTheCheckWithTheirText) {
    // A share nobody answers for.
    ShareConfig c = configFor(server, key);
    // Nothing is expected to listen on port 1, so the connection is refused at once and no
    // time-out has to pass.
    c.modelEndpoint = "https://127.0.0.1:1/model";
    {
        ShareConfig::Replace replaced(c);
        const auto result = updater().check();
        EXPECT_EQ(result.kind, Kind::failed);
        // The wording comes from the transport, so only a part of it is checked, without the first
        // letter to allow for "Connect" and "connect".
        EXPECT_NE(result.text.find("onnect"), std::string::npos) << result.text;
    }
    StopToken stop;
    // Stopped before the check begins, so the result does not depend on timing.
    stop.requestStop();
    EXPECT_EQ(updater().check(stop), ModelUpdater::CheckResult::failed("canceled"));
}
