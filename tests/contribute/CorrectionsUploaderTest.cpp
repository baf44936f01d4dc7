/*
 * Runs the uploader against a local HTTPS server and checks what it sends, what it deletes and
 * what it reports. The fixture writes samples with chosen writers and ages into a private folder,
 * scripts the server's answers and fixes the clock at kNow, so ages and bundle names can be
 * foretold. Received bodies are opened with the test's private key and unzipped, which lets the
 * tests compare the delivered files with what was on disk. One libzip function is replaced for the
 * whole test program, so that packing can be made to fail on demand.
 */
#include "contribute/CorrectionsUploader.h"

#include "contribute/BundleCrypto.h"
#include "contribute/CorrectionStore.h"
#include "models/ShareConfig.h"
#include "platform/AtomicFile.h"
#include "platform/crypto/Crypto.h"

#include "ContributeTestKit.h"
#include "HttpsServer.h"
#include "LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <map>

namespace fs = std::filesystem;

// libzip's file sources, refused while a test asks: the uploader's own call
// binds to this one, which hands on to the library's otherwise.
static std::atomic<bool> refuseFileSources{false};
extern "C" zip_source_t* zip_source_filep(zip_t* archive, FILE* file, zip_uint64_t start, zip_int64_t length) {
    // Returning null before the real call leaves the FILE with the caller, as libzip does on
    // failure, so the uploader itself has to close it.
    if (refuseFileSources) return nullptr;
    using Real = zip_source_t* (*)(zip_t*, FILE*, zip_uint64_t, zip_int64_t);
    // RTLD_NEXT finds the next definition after this one, the library's; an ordinary lookup by
    // name could return this function and recurse without end. The lookup is done once.
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "zip_source_filep"));
    return real(archive, file, start, length);
}

namespace derodedo {
namespace {

using testing::HttpsServer;
using testing::Route;

using Clock = std::chrono::system_clock;
// The fixed time appears in bundle names as 1800000000, and sample ages are counted back from it.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'800'000'000));

// The entries of a zip archive in memory.
std::map<std::string, std::string> unzip(const std::vector<std::uint8_t>& bytes) {
    std::map<std::string, std::string> out;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, so `bytes` must stay alive until the archive is
    // closed.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* zip = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    // An archive that cannot be opened gives an empty map, so the tests' size checks and at()
    // lookups fail.
    if (!zip) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        // Sized to the uncompressed length, which one zip_fread call then fills.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out[st.name] = data;
    }
    zip_close(zip);
    return out;
}

// Holds the private data folder, recipient keys, server, replaced configuration and log capture
// that the uploader tests share.
class CorrectionsUploaderTest : public ::testing::Test {
protected:
    testing::OwnDataHome home;
    testing::TestKeyPair key;
    HttpsServer server;
    ShareConfig::Replace config{[] {
        ShareConfig c;
        c.bundlePublicKeyB64 = "unused: the uploader is given the test key";
        return c;
    }()};
    // Needs `home` to be constructed first, as the folder depends on the environment variable it
    // sets.
    fs::path dir = CorrectionStore::directory();
    testing::LogCapture log;

    // Builds an uploader for the share token "tok" and the machine id "mine1234". Its HTTP client
    // gets the test server's CA file for TLS, the recipient key is the fixture's, and the clock
    // stands still at kNow.
    CorrectionsUploader uploader(const std::string& contact = {}) {
        CorrectionsUploader u(server.host(), "tok", "mine1234", contact);
        u.http = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        u.recipientKey = key.publicB64;
        u.now = [] { return kNow; };
        return u;
    }
    // A sample of `bytes` bytes of image written by `writer`, its files
    // last changed `age` before now.
    void sample(const std::string& name, std::size_t bytes, std::optional<std::string> writer,
                std::chrono::seconds age = std::chrono::seconds(3600)) {
        std::ofstream(dir / (name + ".tif"), std::ios::binary) << std::string(bytes, 'x');
        std::ofstream(dir / (name + "_mask.png"), std::ios::binary) << "mask of " << name;
        nlohmann::json record = {{"sourcePath", name + ".tif"}};
        // Without a writer the key is left out altogether, which is how a sample of unknown origin
        // is made.
        if (writer) record["writer"] = *writer;
        std::ofstream(dir / (name + ".json"), std::ios::binary) << record.dump();
        // Must come after the writes, since writing sets the modification time to the real clock.
        // All three files get the same age.
        for (const char* suffix : {".tif", "_mask.png", ".json"})
            fs::last_write_time(dir / (name + suffix), std::chrono::file_clock::from_sys(kNow - age));
    }
    void answerPuts(std::vector<int> statuses) {
        // Matches by prefix because each bundle has its own file name; the statuses are given out
        // one per PUT, in order.
        server.route(Route{.method = "PUT", .path = "/public.php/dav/files/tok/", .statuses = std::move(statuses),
                           .prefix = true});
    }
    std::vector<testing::RecordedRequest> puts() {
        std::vector<testing::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.method == "PUT") out.push_back(r);
        return out;
    }
    // Undoes the uploader's work: unseals the body and unpacks the zip. If the body does not open,
    // the test is marked failed and an empty map comes back.
    std::map<std::string, std::string> opened(const testing::RecordedRequest& r) {
        std::vector<std::uint8_t> sealed(r.body.begin(), r.body.end());
        auto plain = BundleCrypto::open(sealed, key.privateKey);
        EXPECT_TRUE(plain);
        return plain ? unzip(*plain) : std::map<std::string, std::string>{};
    }
};

TEST_F(CorrectionsUploaderTest, DeliversOwnSettledSamplesSealedAndSetsAsideForeignOnes) {
    sample("aaa_one", 100, "mine1234");
    fs::create_directories(dir / "sweeps");
    std::ofstream(dir / "sweeps" / "aaa_onesweeps.json") << "[]";
    sample("bbb_other", 10, "someone9");
    sample("ccc_none", 10, std::nullopt);
    std::ofstream(dir / "signals.jsonl") << "{}\n";
    server.route(Route{.path = "/cdn-cgi/trace", .body = "fl=1\nip=203.0.113.7\nloc=NL\n"});
    answerPuts({201});

    const auto outcome = uploader("me@example.org").run();
    // Four files in one bundle: the image, mask, record and sweeps of aaa_one. The foreign samples
    // are not counted.
    EXPECT_EQ(outcome, (CorrectionsUploader::Outcome{CorrectionsUploader::Result::uploaded, 4, 1}));
    auto sent = puts();
    ASSERT_EQ(sent.size(), 1u);
    // The name is built from the machine id, the time in seconds and the bundle's number within
    // the run, starting at 0.
    EXPECT_EQ(sent[0].path, "/public.php/dav/files/tok/derodedo-corrections-mine1234-1800000000-0.zip.enc");
    // The share token is the user name of Basic authentication, with an empty password after the
    // colon.
    EXPECT_EQ(sent[0].header("Authorization"), "Basic " + crypto::base64Encode(std::string_view("tok:")));
    EXPECT_EQ(sent[0].header("X-Requested-With"), "XMLHttpRequest");

    auto files = opened(sent[0]);
    // The four delivered files and the manifest, which Outcome does not count.
    ASSERT_EQ(files.size(), 5u);
    auto manifest = nlohmann::json::parse(files.at("manifest.json"));
    EXPECT_EQ(manifest["kind"], "derodedo-corrections");
    EXPECT_EQ(manifest["schema"], 2);
    EXPECT_EQ(manifest["machine"], "mine1234");
    EXPECT_EQ(manifest["contact"], "me@example.org");
    EXPECT_EQ(manifest["address"], "203.0.113.7 (NL)");
    // The manifest maps each file name to the SHA-256 of its plain content; sweeps are listed
    // without their subfolder.
    EXPECT_EQ(manifest["files"]["aaa_one.tif"], crypto::sha256Hex(std::string(100, 'x')));
    EXPECT_EQ(manifest["files"]["aaa_onesweeps.json"], crypto::sha256Hex(std::string_view("[]")));
    EXPECT_EQ(files.at("aaa_one_mask.png"), "mask of aaa_one");

    // Delivered files are gone, foreign ones set aside, the rest untouched.
    EXPECT_FALSE(fs::exists(dir / "aaa_one.tif"));
    EXPECT_FALSE(fs::exists(dir / "sweeps" / "aaa_onesweeps.json"));
    EXPECT_TRUE(fs::exists(dir / "foreign" / "bbb_other.tif"));
    EXPECT_TRUE(fs::exists(dir / "foreign" / "ccc_none.json"));
    EXPECT_TRUE(fs::exists(dir / "signals.jsonl"));
    EXPECT_TRUE(log.contains("upload: refused bbb_other (writer someone9, not mine1234); moved to foreign/"));
    EXPECT_TRUE(log.contains("upload: refused ccc_none (writer none, not mine1234); moved to foreign/"));
    // Nothing ever names the share token in the log.
    EXPECT_FALSE(log.contains("tok:")) << log.text();
}

TEST_F(CorrectionsUploaderTest, OnlySettledSamplesGoUnlessForced) {
    sample("aaa_fresh", 10, "mine1234");
    // Just the mask is recent, five minutes old, yet the whole sample has to wait: its youngest
    // file decides.
    fs::last_write_time(dir / "aaa_fresh_mask.png", std::chrono::file_clock::from_sys(kNow - std::chrono::minutes(5)));
    sample("bbb_cutoff", 10, "mine1234", CorrectionsUploader::settleInterval);
    answerPuts({201});

    auto outcome = uploader().run(false);
    EXPECT_EQ(outcome.result, CorrectionsUploader::Result::uploaded);
    EXPECT_EQ(outcome.files, 3);  // the sample dated exactly at the cutoff
    EXPECT_TRUE(fs::exists(dir / "aaa_fresh.tif"));
    // bbb_cutoff is gone by now and aaa_fresh has not settled, so there is nothing to send.
    // Forcing the next run drops the waiting time, and the three files go.
    EXPECT_EQ(uploader().run(false).result, CorrectionsUploader::Result::nothingNew);
    EXPECT_EQ(uploader().run(true).files, 3);
    EXPECT_FALSE(fs::exists(dir / "aaa_fresh.tif"));
}

TEST_F(CorrectionsUploaderTest, BundlesAreBoundedAndAFailureStopsTheRun) {
    // Sizes in bundle units: 40 + 30 fit in 75, 10 more would not.
    sample("aaa", 40'000, "mine1234");
    sample("bbb", 30'000, "mine1234");
    sample("ccc", 10'000, "mine1234");
    answerPuts({201, 403});
    auto u = uploader();
    // Each sample also has 55 bytes of mask and record, so aaa and bbb come to 70,110 and fit into
    // 75,060. With ccc it would be 80,165, so ccc starts a second bundle.
    u.limit = 75'000 + 2 * 30;  // the masks and records are small
    const auto outcome = u.run();
    // The first bundle's six files stay counted when the second is refused, which makes the result
    // partial and keeps the reason.
    EXPECT_EQ(outcome, (CorrectionsUploader::Outcome{CorrectionsUploader::Result::partial, 6, 1,
                                                     "upload rejected (HTTP 403)"}));
    auto sent = puts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].path.ends_with("-0.zip.enc"));
    EXPECT_TRUE(sent[1].path.ends_with("-1.zip.enc"));
    // Two samples of three files each, plus the manifest.
    EXPECT_EQ(opened(sent[0]).size(), 7u);
    EXPECT_FALSE(fs::exists(dir / "bbb.tif"));
    // Files are deleted once their own bundle is accepted, so the refused ccc stays for a later
    // run.
    EXPECT_TRUE(fs::exists(dir / "ccc.tif"));

    // A lone sample over the limit still goes, by itself; a first failure is `failed`.
    server.clear();
    answerPuts({500});
    const auto failed = u.run();
    EXPECT_EQ(failed, (CorrectionsUploader::Outcome{CorrectionsUploader::Result::failed, 0, 0,
                                                    "upload rejected (HTTP 500)"}));
    // ccc's 10,000-byte image is far over a limit of 10; a sample is not split or skipped for its
    // size.
    u.limit = 10;
    answerPuts({201});
    EXPECT_EQ(u.run(), (CorrectionsUploader::Outcome{CorrectionsUploader::Result::uploaded, 3, 1}));
}

TEST_F(CorrectionsUploaderTest, ASampleSavedAgainWhileItTravelsStays) {
    sample("aaa", 10, "mine1234");
    // The slowed answer keeps the upload unfinished long enough for the test to change a file
    // after the body has arrived.
    server.route(Route{.method = "PUT", .path = "/public.php/dav/files/tok/", .status = 201, .body = "ok",
                       .trickle = std::pair<std::size_t, double>{1, 0.5}, .prefix = true});
    std::optional<CorrectionsUploader::Outcome> outcome;
    // The run needs its own thread, because this one has to wait for the PUT and then write.
    std::thread run([&] { outcome = uploader().run(true); });
    while (puts().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A save replaces the image while the answer is on its way.
    {
        // Taken around the write, so it cannot overlap work on the folder done under the same
        // lock. For the save to land in mid-transfer, the uploader must not hold the lock while it
        // waits for the server.
        std::lock_guard lock(CorrectionStore::folderLock());
        ASSERT_TRUE(atomicfile::write(dir / "aaa.tif", std::string("new image")));
    }
    run.join();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, CorrectionsUploader::Result::uploaded);
    // The unchanged mask is removed after delivery, but the new image has not been sent and must
    // survive, even though the result is `uploaded`.
    EXPECT_FALSE(fs::exists(dir / "aaa_mask.png"));
    std::ifstream in(dir / "aaa.tif");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new image");
    // What went is what was hashed.
    auto files = opened(puts()[0]);
    EXPECT_EQ(files.at("aaa.tif"), std::string(10, 'x'));
}

// The files of this process open below `folder`.
std::vector<std::string> openBelow(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        // Errors skip the entry, since a descriptor may be closed between listing and reading its
        // link.
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        // The added slash keeps a sibling such as /tmp/ab from matching the folder /tmp/a.
        if (!ec && target.string().rfind(folder.string() + "/", 0) == 0) out.push_back(target.string());
    }
    return out;
}

TEST_F(CorrectionsUploaderTest, AFailedZipClosesEveryFileItOpened) {
    sample("aaa", 10, "mine1234");
    sample("bbb", 10, "mine1234");
    answerPuts({201});
    refuseFileSources = true;
    const auto outcome = uploader().run(true);
    // Reset at once, since the flag holds for the whole process and would make packing fail in
    // later tests too.
    refuseFileSources = false;
    EXPECT_EQ(outcome, (CorrectionsUploader::Outcome{CorrectionsUploader::Result::failed, 0, 0,
                                                     "The bundle could not be packed."}));
    // The links in /proc hold resolved paths, so the folder is resolved too; a symlink in its path
    // would otherwise hide open files and let the check pass.
    EXPECT_EQ(openBelow(fs::weakly_canonical(dir)), std::vector<std::string>{});
    EXPECT_TRUE(puts().empty());
    EXPECT_TRUE(fs::exists(dir / "aaa.tif"));
}

TEST_F(CorrectionsUploaderTest, WithoutATargetNothingIsRead) {
    sample("aaa", 10, "mine1234");
    auto u = uploader();
    u.token = "";
    // Forcing lifts the settling time but not the need for a target, and the sample stays where it
    // is.
    EXPECT_EQ(u.run(true).result, CorrectionsUploader::Result::dormant);
    u.token = ShareConfig::current().defaultUploadToken;  // no drop endpoint in this build
    EXPECT_EQ(u.run(true).result, CorrectionsUploader::Result::dormant);
    EXPECT_TRUE(fs::exists(dir / "aaa.tif"));
    EXPECT_TRUE(puts().empty());
}

TEST(CorrectionsUploaderParts, TraceAndGroupKeys) {
    EXPECT_EQ(CorrectionsUploader::parseTrace("fl=1\nip=203.0.113.7\nloc=NL\n"), "203.0.113.7 (NL)");
    EXPECT_EQ(CorrectionsUploader::parseTrace("fl=1\nip=203.0.113.7\n"), "203.0.113.7");
    // The country alone is no address: without an ip line there is no result, while a missing loc
    // just drops the brackets.
    EXPECT_EQ(CorrectionsUploader::parseTrace("fl=1\nloc=NL\n"), std::nullopt);
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"k_a.tif", "k_a"}, {"k_a_mask.png", "k_a"}, {"k_a_seen.png", "k_a"}, {"k_a.json", "k_a"},
        // A source whose own name ends like a mask keeps its group.
        {"k_x_mask.tif", "k_x_mask"}, {"k_x_mask.json", "k_x_mask"}, {"k_x_mask_mask.png", "k_x_mask"}};
    // One suffix is taken off, and _mask goes only together with .png: k_x_mask.tif gives
    // k_x_mask, and so does k_x_mask_mask.png. Stripping further would split the sample or merge
    // it with one named k_x.
    for (const auto& [file, key] : keys) EXPECT_EQ(CorrectionsUploader::groupKey(file), key) << file;
}

}  // namespace
}  // namespace derodedo
