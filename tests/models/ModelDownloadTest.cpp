// Download, proof and install of an offered model against a loopback share:
// progress, refusals with their texts, cancel, and what is left on disk.

#include "models/ModelUpdater.h"

#include "UpdateShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;
using Outcome = ModelUpdater::Outcome;
namespace fs = std::filesystem;

namespace {

// Stands in the archive's path, in the offer and in the expected outcomes, which therefore always
// agree.
constexpr const char* version = "20250301-0900";

// Bytes that do not compress, so the archive arrives in many blocks.
std::string noise(std::size_t n) {
    // A linear congruential generator with a fixed start, so each run gets the same bytes. The
    // unsigned arithmetic wraps at 32 bits by design.
    std::string out(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

class ModelDownloadTest : public ::testing::Test, public UpdateShare {
protected:
    // The model lies at the top level, where the installer looks for it. The 300,000 bytes of
    // noise give the transfer enough length to be cut, stalled or slowed.
    std::string archive = makeZip({{"DustDetector.pt", testModel()}, {"NOTES", noise(300'000)}});

    // Installs an older version first so "unchanged" has something to keep.
    void installOlder() {
        ModelStore::Staging staging;
        writeFile(staging.path() / "m.pt", testModel());
        ModelStore::install(staging.path() / "m.pt", "20240101-0000");
    }

    // What one download did: its outcome, every progress value in order, and how often the
    // installing callback came. installingAfterProgress turns false if progress is still reported
    // after that callback.
    struct Run {
        Outcome outcome;
        std::vector<double> progress;
        int installing = 0;
        bool installingAfterProgress = true;
    };
    // Wires both callbacks to the record. The downloader goes out of scope here, so no callback
    // can outlive the run it refers to.
    Run download(const ModelUpdater::Available& offer, ModelUpdater u) {
        Run run;
        ProgressDownloader downloader([&](double f) {
            run.progress.push_back(f);
            if (run.installing) run.installingAfterProgress = false;
        });
        run.outcome = u.downloadAndInstall(offer, downloader, [&] { ++run.installing; });
        return run;
    }
    Run download(const ModelUpdater::Available& offer) { return download(offer, updater()); }

    // The archive served under `route`'s way of serving; the manifest's hash
    // is always that of the real archive.
    Run serveAndDownload(const Route& how, std::int64_t size) {
        // Works on a copy: the path is always filled in, and an empty body means the real archive.
        // A row therefore names only what is unusual about it.
        Route r = how;
        r.path = "/model/" + std::string(version) + "/model.zip";
        if (r.body.empty()) r.body = archive;
        server.route(r);
        // Hash and size are passed separately from what is served. A changed body thus fails the
        // hash, and a test can give a wrong size.
        return download(offerFor(version, "model.zip", archive, size));
    }
};

}  // namespace

TEST_F(ModelDownloadTest, ASuccessfulInstallProvesLoadsAndLeavesNoWorkFolder) {
    installOlder();
    const auto run = serveAndDownload({}, static_cast<std::int64_t>(archive.size()));
    EXPECT_EQ(run.outcome, Outcome::installed(version));
    EXPECT_EQ(run.installing, 1);
    EXPECT_TRUE(run.installingAfterProgress);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    // The history runs from newest to oldest, and the version installed before stays in it.
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{version, {version, "20240101-0000"}}));
    EXPECT_EQ(readFile(ModelStore::modelURL(version)), testModel());
    EXPECT_TRUE(stagingLeft().empty());

    // The archive request went where the manifest said, with the share's headers.
    const auto recorded = server.requests();
    // One request only: the download works from the offer and does not fetch the manifest again.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, "/model/20250301-0900/model.zip");
    EXPECT_EQ(recorded[0].header("Authorization"), "Basic " + crypto::base64Encode(std::string_view("MERIDOCK:pw")));
    EXPECT_EQ(recorded[0].header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(recorded[0].headers.size(), 4u);
}

TEST_F(ModelDownloadTest, ProgressFollowsTheBestKnownSizeAndNeverPassesOne) {
    struct Case {
        const char* name;
        bool contentLength;
        std::int64_t manifestSize;
        bool expectProgress;
    };
    // Content length takes precedence over the manifest's size. With 100 given for an archive of
    // over 300,000 bytes, the fraction would pass 1 at once and has to be capped. With neither
    // size known, no progress is reported at all.
    for (const Case& c : {Case{"no size anywhere", false, 0, false}, Case{"manifest size too small", false, 100, true},
                          Case{"content length wins", true, 100, true}, Case{"only a content length", true, 0, true}}) {
        // Empties the store, so every row is a first install.
        scratchRemoveAll(ModelStore::root());
        const auto run = serveAndDownload({.contentLength = c.contentLength}, c.manifestSize);
        EXPECT_EQ(run.outcome, Outcome::installed(version)) << c.name;
        EXPECT_EQ(!run.progress.empty(), c.expectProgress) << c.name;
        for (double f : run.progress) EXPECT_LE(f, 1.0) << c.name;
        if (c.expectProgress) {
            EXPECT_EQ(run.progress.back(), 1.0) << c.name;
        }
        // Only with a content length is the fraction true from the start. Measured against 100
        // bytes, even the first report may be 1.
        if (c.contentLength && c.expectProgress) {
            EXPECT_LT(run.progress.front(), 1.0) << c.name;
        }
    }
}

TEST_F(ModelDownloadTest, RefusedArchivesLeaveTheModelsFolderAsItWas) {
    installOlder();
    const std::string before = treeHash(ModelStore::root());
    std::string tampered = archive;
    // Flips a single bit and leaves the length alone, so nothing but the hash can notice it.
    tampered[tampered.size() / 2] ^= 1;
    const std::string truncated = archive.substr(0, archive.size() - 100);
    struct Case {
        const char* name;
        Route how;
        std::string text;  // empty: some transport failure
    };
    // The last three rows differ in how the body ends. A dropped connection is a transport
    // failure, whose wording is left open. A short body that ends in order and gives no length
    // looks complete, so only the hash exposes it. The redirect is reported by its status and not
    // followed.
    const std::vector<Case> table = {
        {"not found", {.status = 404, .body = "no such file"}, "Couldn't open model download\u2014HTTP 404"},
        {"forbidden", {.status = 403, .body = "x"}, "Couldn't open model download\u2014HTTP 403"},
        {"redirected", {.status = 302, .body = "x", .headers = {{"Location", "https://elsewhere.example/"}}},
         "Couldn't open model download\u2014HTTP 302"},
        {"one byte changed", {.body = tampered}, ModelUpdater::hashMismatchText},
        {"cut short, with a length", {.dropAfter = archive.size() / 2}, ""},
        {"cut short, no length", {.contentLength = false, .dropAfter = archive.size() / 2}, ""},
        {"ends early, no length", {.body = truncated, .contentLength = false}, ModelUpdater::hashMismatchText},
    };
    for (const Case& c : table) {
        const auto run = serveAndDownload(c.how, static_cast<std::int64_t>(archive.size()));
        EXPECT_EQ(run.outcome.kind, Outcome::Kind::failed) << c.name;
        if (!c.text.empty())
            EXPECT_EQ(run.outcome.text, c.text) << c.name;
        else
            EXPECT_FALSE(run.outcome.text.empty()) << c.name;
        // The installing callback comes only after the hash has matched, so none of these rows may
        // reach it.
        EXPECT_EQ(run.installing, 0) << c.name;
        EXPECT_TRUE(stagingLeft().empty()) << c.name;
        // The hash over the whole folder also covers the record of installed versions, not just
        // the model files.
        EXPECT_EQ(treeHash(ModelStore::root()), before) << c.name;
    }
}

TEST_F(ModelDownloadTest, ArchivesWithoutALoadableTopLevelModelAreRejected) {
    installOlder();
    const std::string before = treeHash(ModelStore::root());
    struct Case {
        const char* name;
        std::string archive;
        std::string text;
    };
    // Each offer carries the hash of its own archive, so all three pass that proof and fail later,
    // on unpacking, finding or loading the model.
    const std::vector<Case> table = {
        {"one level down", makeZip({{"DustDetector/DustDetector.pt", testModel()}}), ModelUpdater::failedToLoadText},
        {"garbage model", makeZip({{"DustDetector.pt", "this is no TorchScript file"}}),
         ModelUpdater::failedToLoadText},
        {"not a zip", "plain bytes with the right hash", "Dust detector model missing from app bundle"},
    };
    for (const Case& c : table) {
        server.route({.path = "/model/" + std::string(version) + "/model.zip", .body = c.archive});
        const auto run = download(offerFor(version, "model.zip", c.archive, 0));
        EXPECT_EQ(run.outcome, Outcome::failed(c.text)) << c.name;
        // Unlike the refused downloads, these get as far as installing. The folder must be
        // unchanged all the same.
        EXPECT_EQ(run.installing, 1) << c.name;
        EXPECT_TRUE(stagingLeft().empty()) << c.name;
        EXPECT_EQ(treeHash(ModelStore::root()), before) << c.name;
    }
}

TEST_F(ModelDownloadTest, ACancelDuringAStallEndsInCanceledWithNothingLeft) {
    installOlder();
    const std::string before = treeHash(ModelStore::root());
    // The server stops sending after 500 bytes, so only the cancel can end the transfer early.
    server.route({.path = "/model/" + std::string(version) + "/model.zip", .body = archive, .stallAfter = 500});
    std::thread canceller;
    // Declared first and assigned afterwards, because the callback has to refer to the downloader
    // it belongs to.
    ProgressDownloader downloader;
    // Cancels from another thread once the bytes before the stall are in.
    downloader = ProgressDownloader([&](double) {
        // Progress may be reported more than once; the joinable() test starts just one thread.
        // Assigning to a thread that is still joinable would end the process.
        if (!canceller.joinable()) canceller = std::thread([&] { downloader.cancel(); });
    });
    const auto outcome =
        updater().downloadAndInstall(offerFor(version, "model.zip", archive, archive.size()), downloader);
    // Needs at least one progress report, as joining a thread that was never started throws. The
    // offer carries the real size, so progress can be worked out.
    canceller.join();
    EXPECT_EQ(outcome, Outcome::failed("canceled"));
    EXPECT_TRUE(stagingLeft().empty());
    EXPECT_EQ(treeHash(ModelStore::root()), before);
}

TEST_F(ModelDownloadTest, ACancelBeforeTheStartAsksForNothing) {
    server.route({.path = "/model/" + std::string(version) + "/model.zip", .body = archive});
    ProgressDownloader downloader;
    // A cancel stays in force: starting the download does not reset it, so a downloader serves for
    // one run only.
    downloader.cancel();
    EXPECT_EQ(updater().downloadAndInstall(offerFor(version, "model.zip", archive, 0), downloader),
              Outcome::failed("canceled"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(ModelStore::loadInstalled());
}

TEST_F(ModelDownloadTest, ATrickleOutlastsAShortIdleTimeOut) {
    // Some 2.5 s in all, never a second without data.
    const std::size_t chunk = archive.size() / 6 + 1;
    // The division rounds down and 1 is added, so the archive goes out in at most six blocks:
    // 600,000 bytes would give blocks of 100,001.
    ModelUpdater u = updater();
    // The limit applies to each gap without data, not to the whole transfer. Pauses of 0.4 s stay
    // below it, while their sum is well above.
    u.idleTimeoutSeconds = 1;
    server.route({.path = "/model/" + std::string(version) + "/model.zip",
                  .body = archive,
                  .trickle = std::pair{chunk, 0.4}});
    ProgressDownloader downloader;
    EXPECT_EQ(u.downloadAndInstall(offerFor(version, "model.zip", archive, 0), downloader),
              Outcome::installed(version));
}

TEST_F(ModelDownloadTest, AnOfferThatCannotBeAddressedOrPlacedIsRefusedUnasked) {
    ProgressDownloader downloader;
    // The offer is checked again here, with the same text as in the check, since version and file
    // name go into paths. The same downloader can be used throughout because nothing is ever
    // started.
    EXPECT_EQ(updater().downloadAndInstall({"../x", "model.zip", "ab", 0}, downloader),
              Outcome::failed(ModelUpdater::missingCurrentText));
    EXPECT_EQ(updater().downloadAndInstall({"v1", "a/b.zip", "ab", 0}, downloader),
              Outcome::failed(ModelUpdater::missingCurrentText));
    // Without an endpoint no URL can be built for an otherwise acceptable offer, which has a text
    // of its own.
    ShareConfig c = configFor(server, key);
    c.modelEndpoint.clear();
    ShareConfig::Replace replaced(c);
    EXPECT_EQ(updater().downloadAndInstall({"v1", "m.zip", "ab", 0}, downloader),
              Outcome::failed(ModelUpdater::badSourceText));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloadTest, RunInstallsWhatTheCheckOffersAndNothingElse) {
    publishModel(version, archive);
    ProgressDownloader first;
    EXPECT_EQ(updater().run(first), Outcome::installed(version));
    // Clears the requests of the first run, so the loop at the end sees only the second. The
    // routes go as well and are published again.
    server.clear();
    publishModel(version, archive);
    ProgressDownloader second;
    // No outcome means that nothing was attempted, as opposed to a failure. The search for
    // "manifest.json" also matches the signature's path, so just an archive request would fail it.
    EXPECT_EQ(updater().run(second), std::nullopt);  // up to date
    for (const auto& r : server.requests()) EXPECT_NE(r.path.find("manifest.json"), std::string::npos) << r.path;
}

TEST_F(ModelDownloadTest, TheWorkFolderOfAKilledRunGoesWithTheNextInstall) {
    // Has the form of a work folder's name and lies directly under the models folder, as one does
    // after a run that never got to tidy up.
    const fs::path killed = ModelStore::root() / "derodedo-update-Xk3b9a";
    writeFile(killed / "model.zip", archive.substr(0, 100));
    publishModel(version, archive);
    ProgressDownloader downloader;
    // The leftover must neither hinder this install nor survive it.
    EXPECT_EQ(updater().run(downloader), Outcome::installed(version));
    EXPECT_FALSE(fs::exists(killed));
}
