// The models folder on a scratch store: the record, the candidates, install,
// load failures, pruning, and the primitives of the update path.

#include "models/ModelStore.h"

#include "platform/DustError.h"

#include "UpdateShare.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so no test sees another's store. The order of the
// members matters: both folders must exist before the environment variables are pointed at them,
// and destruction runs the other way round.
class ModelStoreTest : public ::testing::Test {
protected:
    TempDir data, resources;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.path().string()};
    ScopedEnv resourcesHome{"DERODEDO_RESOURCES", resources.path().string()};

    fs::path bundled() const { return resources.path() / "models" / "DustDetector.pt"; }
    void shipBundled() { writeFile(bundled(), testModel()); }

    // Installs `bytes` as the model of `version` the way a download does.
    void installBytes(const std::string& version, const std::string& bytes) {
        // The staged file lives in this object's folder, so the object has to outlive the install
        // call below.
        ModelStore::Staging staging;
        writeFile(staging.path() / "DustDetector.pt", bytes);
        ModelStore::install(staging.path() / "DustDetector.pt", version);
    }

    static std::vector<std::string> versionFolders() {
        std::vector<std::string> names;
        // Every entry is taken, plain files too, so a stray file left in the folder would fail the
        // comparisons. Directory iteration has no set order, hence the sort.
        for (const auto& e : fs::directory_iterator(ModelStore::root() / "versions"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(ModelStoreTest, AFreshStoreOffersOnlyTheBundledModel) {
    // The bundled path is offered only once a file is there; with nothing shipped and nothing
    // installed the list is empty.
    EXPECT_TRUE(ModelStore::candidateModelURLs().empty());
    shipBundled();
    EXPECT_EQ(ModelStore::candidateModelURLs(), std::vector<fs::path>{bundled()});
    // The bundled model is not an installed version: this call yields nothing, while
    // installedModelVersion() still has the word "bundled" to give.
    EXPECT_FALSE(ModelStore::installedVersion());
    EXPECT_EQ(ModelStore::installedModelVersion(), "bundled");
    EXPECT_EQ(ModelStore::root(), data.path() / "Derodedo" / "models");
    struct stat st{};
    ASSERT_EQ(::stat(ModelStore::root().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. What remains must be read, write and search
    // for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ModelStoreTest, InstallMakesTheVersionCurrentAndFirst) {
    shipBundled();
    installBytes("20250101-1200", "one");
    installBytes("20250201-1200", "two");
    const auto record = ModelStore::loadInstalled();
    ASSERT_TRUE(record);
    // The history runs newest first and the current version heads it. The candidates below follow
    // the same order, with the bundled model last as the fallback.
    EXPECT_EQ(*record, (ModelStore::Installed{"20250201-1200", {"20250201-1200", "20250101-1200"}}));
    EXPECT_EQ(ModelStore::installedModelVersion(), "20250201-1200");
    EXPECT_EQ(ModelStore::candidateModelURLs(),
              (std::vector<fs::path>{ModelStore::modelURL("20250201-1200"), ModelStore::modelURL("20250101-1200"),
                                     bundled()}));
    // The text is compared byte for byte, so a change of key order or spacing in the written
    // record fails here even if it would still parse.
    EXPECT_EQ(readFile(ModelStore::root() / "installed.json"),
              R"({"current":"20250201-1200","history":["20250201-1200","20250101-1200"]})");

    // Again: to the front, once, with the new file.
    installBytes("20250101-1200", "one again");
    // Before this install the history read 0201, 0101; the repeated version moves to the front
    // instead of being added a second time, which would have used up one of the kept places.
    EXPECT_EQ(ModelStore::loadInstalled()->history, (std::vector<std::string>{"20250101-1200", "20250201-1200"}));
    EXPECT_EQ(readFile(ModelStore::modelURL("20250101-1200")), "one again");
    EXPECT_TRUE(stagingLeft().empty());
}

TEST_F(ModelStoreTest, AFourthVersionPrunesTheOldestAndAnythingStray) {
    // Three versions fill the history as v3, v2, v1. The fourth install puts v4 in front, v1 drops
    // off the end, and its folder goes with it.
    for (const char* v : {"v1", "v2", "v3"}) installBytes(v, v);
    // Neither a loose file nor a nested folder is named by the history. The install of v4 prunes
    // by itself, so no separate call is made.
    writeFile(ModelStore::root() / "versions" / "stray.txt", "x");
    fs::create_directories(ModelStore::root() / "versions" / "leftover" / "deep");
    installBytes("v4", "v4");
    EXPECT_EQ(ModelStore::loadInstalled()->history, (std::vector<std::string>{"v4", "v3", "v2"}));
    EXPECT_EQ(versionFolders(), (std::vector<std::string>{"v2", "v3", "v4"}));
}

// A "versions" that is a link to a folder of the user's is no folder of
// ours: the prune takes nothing there, old versions' names included.
TEST_F(ModelStoreTest, ThePruneNeverReachesThroughALinkedVersionsFolder) {
    for (const char* v : {"v1", "v2", "v3"}) installBytes(v, v);
    TempDir user;
    // v0 has the shape of a version folder but is in no history, so a prune that followed the link
    // would take it for an old version and delete it.
    writeFile(user.path() / "v0" / "DustDetector.pt", "the user's");
    writeFile(user.path() / "taxes-2024.pdf", "the user's");
    // The real folder is moved aside to free its name for the link; the record still lists v1 to
    // v3.
    fs::rename(ModelStore::root() / "versions", ModelStore::root() / "moved");
    fs::create_directory_symlink(user.path(), ModelStore::root() / "versions");
    ModelStore::prune();
    EXPECT_EQ(readFile(user.path() / "v0" / "DustDetector.pt"), "the user's");
    EXPECT_EQ(readFile(user.path() / "taxes-2024.pdf"), "the user's");
}

TEST_F(ModelStoreTest, AMissingFolderIsSkippedButStaysInTheHistory) {
    for (const char* v : {"v1", "v2", "v3"}) installBytes(v, v);
    scratchRemoveAll(ModelStore::root() / "versions" / "v2");
    // Candidates are filtered by what is on disk, the record is not: v2 is passed over here yet
    // keeps its place in the history.
    EXPECT_EQ(ModelStore::candidateModelURLs(),
              (std::vector<fs::path>{ModelStore::modelURL("v3"), ModelStore::modelURL("v1")}));
    EXPECT_EQ(ModelStore::loadInstalled()->history, (std::vector<std::string>{"v3", "v2", "v1"}));
    installBytes("v4", "v4");  // v2 is one of the newest three still; v1 falls out
    EXPECT_EQ(ModelStore::loadInstalled()->history, (std::vector<std::string>{"v4", "v3", "v2"}));
}

TEST_F(ModelStoreTest, ALoadFailureDropsTheVersionButLeavesItsFilesUntilThePrune) {
    shipBundled();
    installBytes("v1", "a");
    installBytes("v2", "b");
    // The failure is reported by path, as the loader knows it. The version is found from that
    // path, and v1, next in the history, becomes current.
    ModelStore::noteLoadFailure(ModelStore::modelURL("v2"));
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{"v1", {"v1"}}));
    EXPECT_TRUE(fs::exists(ModelStore::modelURL("v2")));

    // The bundled model is no version: nothing changes.
    ModelStore::noteLoadFailure(bundled());
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{"v1", {"v1"}}));

    ModelStore::noteLoadFailure(ModelStore::modelURL("v1"));
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{std::nullopt, {}}));
    // With no version left the "current" key is omitted, not written as null, and the history
    // stays as an empty array.
    EXPECT_EQ(readFile(ModelStore::root() / "installed.json"), R"({"history":[]})");

    installBytes("v3", "c");
    // Both failed versions still had their folders until now; neither is in the history any more,
    // so the prune of this install removes them.
    EXPECT_EQ(versionFolders(), (std::vector<std::string>{"v3"}));
}

TEST_F(ModelStoreTest, AnUnusableRecordCountsAsNoneAndIsNeverFollowedOutOfTheFolder) {
    installBytes("v1", "a");
    // Something a hand-edited record must never reach.
    writeFile(data.path() / "precious" / "keep.txt", "mine");
    // The cases go from text that does not parse, through wrong types and a missing history, to
    // names that climb out of the folder. In the last one a single bad name spoils the whole
    // record: v1 beside it is not salvaged.
    for (const char* text : {"not json", "[]", R"({"current":"v1"})", R"({"history":"v1"})",
                             R"({"current":3,"history":["v1"]})", R"({"history":["v1",7]})",
                             R"({"history":["../../precious"]})", R"({"current":"..","history":[]})",
                             R"({"history":["v1","a/b"]})"}) {
        writeFile(ModelStore::root() / "installed.json", text);
        EXPECT_FALSE(ModelStore::loadInstalled()) << text;
        EXPECT_EQ(ModelStore::candidateModelURLs(), std::vector<fs::path>{}) << text;
        // Without a usable record there is no telling which versions are wanted, so neither call
        // may delete: v1's folder has to survive every round.
        ModelStore::noteLoadFailure(ModelStore::modelURL("v1"));
        ModelStore::prune();
        EXPECT_TRUE(fs::exists(ModelStore::modelURL("v1"))) << text;
    }
    EXPECT_EQ(readFile(data.path() / "precious" / "keep.txt"), "mine");

    // An install starts the record afresh; its prune keeps only the new one.
    installBytes("v2", "b");
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{"v2", {"v2"}}));
    EXPECT_EQ(versionFolders(), (std::vector<std::string>{"v2"}));
}

TEST_F(ModelStoreTest, AFailedInstallLeavesTheStoreAsItWas) {
    installBytes("v1", "a");
    // The hash is taken before the staging folder opens and compared after its scope has closed,
    // because staging lies inside the store's root and would itself change the hash.
    const std::string before = treeHash(ModelStore::root());
    {
        ModelStore::Staging staging;
        writeFile(staging.path() / "DustDetector.pt", "new");
        // A version becomes a folder name, so anything that is not a plain name is refused before
        // the store is touched. The missing file further down has a good name and fails
        // differently, with a filesystem error.
        for (const char* bad : {"", ".", "..", "../v9", "a/b", "v 1", "v\n1"})
            EXPECT_THROW(ModelStore::install(staging.path() / "DustDetector.pt", bad), std::invalid_argument) << bad;
        // The staged file never arrived.
        EXPECT_THROW(ModelStore::install(staging.path() / "missing.pt", "v2"), fs::filesystem_error);
    }
    EXPECT_EQ(treeHash(ModelStore::root()), before);
    EXPECT_EQ(*ModelStore::loadInstalled(), (ModelStore::Installed{"v1", {"v1"}}));
}

TEST_F(ModelStoreTest, PlainNames) {
    // Three dots pass, since only "." and ".." have a meaning as path parts.
    for (const char* ok : {"20250101-1200", "v1.2_beta-3", "DustDetector.zip", "a", "..."})
        EXPECT_TRUE(ModelStore::isPlainName(ok)) << ok;
    // The bytes c3 a9 are one accented letter in UTF-8; letters outside ASCII are refused like
    // separators, blanks and the colon.
    for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "sp ace", "tab\t", "\xc3\xa9", "a:b", "~"})
        EXPECT_FALSE(ModelStore::isPlainName(bad)) << bad;
}

TEST_F(ModelStoreTest, StagingIsPrivateAndLeavesNothingButWhatALiveDownloadHolds) {
    // This stands for the folder of a run that died before it could clean up. Opening a Staging is
    // what sweeps it away.
    fs::create_directories(ModelStore::root() / "derodedo-update-killed");
    writeFile(ModelStore::root() / "derodedo-update-killed" / "model.zip", "half");
    ModelStore::Staging live;
    struct stat st{};
    ASSERT_EQ(::stat(live.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(live.path().parent_path(), ModelStore::root());
    EXPECT_EQ(stagingLeft(), std::vector<fs::path>{live.path()});  // the killed run's went
    {
        ModelStore::Staging second;  // does not take the live one
        EXPECT_EQ(stagingLeft().size(), 2u);
        writeFile(second.path() / "x", "y");
    }
    // Closing the second one removed its folder although a file was still in it, and left the
    // first alone.
    EXPECT_EQ(stagingLeft(), std::vector<fs::path>{live.path()});
}

TEST_F(ModelStoreTest, TheManifestSignatureIsExactAboutBytesAndText) {
    TestKey key;
    const std::string manifest = R"({"current":"v1","history":[]})";
    const std::vector<std::uint8_t> bytes(manifest.begin(), manifest.end());
    const std::string sig = key.sign(manifest);
    EXPECT_TRUE(ModelStore::verifyManifest(bytes, sig, key.publicKeyB64()));
    // The signature text is not trimmed: one line end or blank round it is enough to refuse it, so
    // whoever writes the file must add none.
    EXPECT_FALSE(ModelStore::verifyManifest(bytes, sig + "\n", key.publicKeyB64()));
    EXPECT_FALSE(ModelStore::verifyManifest(bytes, " " + sig, key.publicKeyB64()));
    auto bent = bytes;
    // Flipping the lowest bit of byte 5 turns the first r of "current" into an s. The text is
    // still valid JSON, so only the signature can tell.
    bent[5] ^= 1;
    EXPECT_FALSE(ModelStore::verifyManifest(bent, sig, key.publicKeyB64()));
    EXPECT_FALSE(ModelStore::verifyManifest(bytes, sig, TestKey(2).publicKeyB64()));
    EXPECT_FALSE(ModelStore::verifyManifest(bytes, sig, ""));
    // 40 base64 characters decode to 30 bytes, two short of an Ed25519 public key.
    EXPECT_FALSE(ModelStore::verifyManifest(bytes, sig, key.publicKeyB64().substr(0, 40)));
    {
        ShareConfig c;
        c.publicKeyB64 = key.publicKeyB64();
        // The call without a key takes it from the share configuration, which is replaced only
        // until this scope ends.
        ShareConfig::Replace replaced(c);
        EXPECT_TRUE(ModelStore::verifyManifest(bytes, sig));
    }
    EXPECT_FALSE(ModelStore::verifyManifest(bytes, sig));  // this build ships no key

    const std::string hex = ModelStore::sha256Hex(bytes);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ModelStoreTest, UnzipTakesOnlyTheTopLevelModel) {
    const fs::path zip = data.path() / "m.zip", out = data.path() / "out.pt";
    writeFile(zip, makeZip({{"README", "x"}, {"DustDetector.pt", "model bytes"}}));
    ASSERT_TRUE(ModelStore::unzipModel(zip, out));
    EXPECT_EQ(readFile(out), "model bytes");
    scratchRemove(out);

    // These archives are readable but lack the exact entry: one has it in a subfolder, one in
    // other letter case, one as a folder. That is answered with false; an exception is kept for
    // archives that cannot be read.
    for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"sub/DustDetector.pt", "m"}}, {{"dustdetector.pt", "m"}}, {{"DustDetector.pt/", ""}}}) {
        writeFile(zip, makeZip(entries));
        EXPECT_FALSE(ModelStore::unzipModel(zip, out));
        EXPECT_FALSE(fs::exists(out));
    }

    std::string broken = makeZip({{"DustDetector.pt", std::string(5000, 'm')}});
    std::string corrupt = broken;
    // A zip entry's local header takes 30 bytes and this name 15, so without extra fields the data
    // starts at 45.
    corrupt[50] ^= 0x55;  // inside the entry's compressed data
    for (const std::string& bad : {std::string("not a zip at all"), broken.substr(0, broken.size() / 2), corrupt}) {
        writeFile(zip, bad);
        try {
            ModelStore::unzipModel(zip, out);
            ADD_FAILURE() << "an unreadable archive was unpacked";
        } catch (const DustError& e) {
            EXPECT_EQ(e.kind(), DustError::Kind::model);
        }
        // A failure partway must not leave a partial file that could pass for a model.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ModelStoreTest, TheTrialLoadTellsAModelFromAnythingElse) {
    writeFile(data.path() / "good.pt", testModel());
    // The first four bytes are a zip entry's signature, so a check of the file's start alone would
    // be fooled; the trial has to load it.
    writeFile(data.path() / "garbage.pt", "PK\x03\x04 not a model");
    EXPECT_TRUE(ModelStore::modelLoads(data.path() / "good.pt"));
    EXPECT_FALSE(ModelStore::modelLoads(data.path() / "garbage.pt"));
    EXPECT_FALSE(ModelStore::modelLoads(data.path() / "missing.pt"));
}

TEST_F(ModelStoreTest, AKeyAndSignatureMadeTheReadmesWayVerify) {
    // The commands of the deployment notes (docs/developer/deployment.md,
    // "Model updates"), with openssl as found.
    const std::string dir = data.path().string(), openssl = DERODEDO_OPENSSL;
    writeFile(data / "manifest.json", R"({"current":"20250301-0900","history":[]})");
    // The last 32 bytes of the DER form are the bare Ed25519 key. The signature is encoded with
    // -w0 because a line end in it would fail the check.
    const std::string script = "cd '" + dir + "' && " + openssl + " genpkey -algorithm ed25519 -out update-key.pem && " +
                               openssl + " pkey -in update-key.pem -pubout -outform DER | tail -c 32 | base64 > pub && " +
                               openssl + " pkeyutl -sign -inkey update-key.pem -rawin -in manifest.json | base64 -w0 > manifest.json.sig";
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::string pub = readFile(data / "pub");
    // base64 ends the key's text with a line end, which is cut here. 32 bytes then make 44
    // characters, and the 64 of the signature make 88.
    pub.erase(pub.find_last_not_of("\n") + 1);
    const std::string manifest = readFile(data / "manifest.json"), sig = readFile(data / "manifest.json.sig");
    EXPECT_EQ(pub.size(), 44u);
    EXPECT_EQ(sig.size(), 88u);
    EXPECT_TRUE(ModelStore::verifyManifest(std::vector<std::uint8_t>(manifest.begin(), manifest.end()), sig, pub));
}
