// The share's token, its password, the Authorization header and the share
// addresses never reach the debug log or a text the user sees.

#include "models/ModelUpdater.h"

#include "LogCapture.h"
#include "UpdateShare.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;

TEST(SecretsStayOut, NeitherTokenNorPasswordIsLoggedOrShown) {
    UpdateShare share;
    LogCapture log;
    const std::string token = "Tq7zVw3xQpLm", password = "pW9-uNiQue-sEcReT";
    const std::string credentials = crypto::base64Encode(std::string_view(token + ":" + password));
    const std::string archive = makeZip({{"DustDetector.pt", testModel()}});
    std::vector<std::string> shown;

    auto runOnce = [&](ModelUpdater u) {
        const auto result = u.check();
        shown.push_back(result.text);
        if (result.kind == ModelUpdater::CheckResult::Kind::available) {
            ProgressDownloader downloader;
            shown.push_back(u.downloadAndInstall(result.offer, downloader).text);
        }
    };
    // An install, a refused archive, a refused manifest, an untrusted
    // server and a server that is not there.
    share.publishModel("20250301-0900", archive, "model.zip", std::nullopt, {}, token);
    runOnce(share.updater(token, password));
    share.publishModel("20250302-0900", archive, "model.zip", std::nullopt, {.status = 404}, token);
    runOnce(share.updater(token, password));
    share.server.route({.path = UpdateShare::base(token) + "/manifest.json", .status = 401});
    runOnce(share.updater(token, password));
    ModelUpdater untrusting = share.updater(token, password);
    untrusting.http = net::Http::standard();
    runOnce(untrusting);
    ModelUpdater nowhere("127.0.0.1:1", token, password);
    runOnce(nowhere);

    ASSERT_TRUE(log.contains("model update: installed version 20250301-0900")) << log.text();
    for (const std::string& secret : {token, password, credentials, std::string("Authorization"),
                                      std::string("public.php"), std::string("Basic ")}) {
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.text();
        for (const std::string& text : shown) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}
