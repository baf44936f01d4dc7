#include "StoreTestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "storage/RepairCache.h"
#include "storage/SessionStore.h"

#include <sys/wait.h>
#include <unistd.h>

using derodedo::testing::scratchRemove;

namespace derodedo {
namespace {

namespace SS = SessionStore;
namespace fs = std::filesystem;

constexpr double kDay = 86400.0;

class Housekeeping : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        UserDefaults::standard().remove(SS::recordKeepKey);
    }
    void TearDown() override { UserDefaults::standard().remove(SS::recordKeepKey); }

    fs::path file(const std::string& key, const std::string& suffix) const { return store / (key + "." + suffix); }
    void touch(const std::string& key, const std::string& suffix, const std::string& content = "x") {
        writeFile(file(key, suffix), content);
    }
    bool has(const std::string& key, const std::string& suffix) const { return fs::exists(file(key, suffix)); }
    void map(const std::string& key, std::int64_t size, double ageDays) {
        sparseFile(file(key, "prob"), size);
        setModified(file(key, "prob"), StoreDate::now().unixSeconds() - ageDays * kDay);
    }
    void remember(std::initializer_list<std::string> paths) {
        SS::Session s;
        for (const auto& p : paths) {
            SS::DocRecord r;
            r.path = p;
            s.docs.push_back(r);
        }
        writeFile(store / "session.json", *SS::encodeSession(s));
    }
    const std::string a = SS::key("/r/a.tif"), b = SS::key("/r/b.tif"), c = SS::key("/r/c.tif");
};

// One process at a time owns the store: a claim while another holds it
// (made here as another process makes it, through a lock file of its own
// opening) gets nothing, and the store is free again once the owner goes.
// Taking it clears what killed writes left: hidden temporaries and repair
// patches being written or staged, however fresh, and nothing else.
TEST_F(Housekeeping, OneOwnerAtATimeAndItClearsWhatKilledWritesLeft) {
    const std::vector<std::string> left = {".session.json.tmp-0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B",
                                           "e04f9c952e9b894a.repair.writing-0F3A5C2E",
                                           "e04f9c952e9b894a.repair.staged-9B1D4E7F"};
    const std::vector<std::string> kept = {"session.json", "e04f9c952e9b894a.repair", "e04f9c952e9b894a.repair.prev",
                                           "e04f9c952e9b894a.repair.staged-notours", "notes.tmp-x"};
    for (const auto& n : left) writeFile(storeFile(n), "x");
    for (const auto& n : kept) writeFile(storeFile(n), "x");
    {
        auto owner = SS::claimOwnership();
        ASSERT_TRUE(owner);
        for (const auto& n : left) EXPECT_FALSE(fs::exists(storeFile(n))) << n;
        for (const auto& n : kept) EXPECT_TRUE(fs::exists(storeFile(n))) << n;
        // A temporary of a write of the owner's own, made after it took the
        // store, is not another's to clear.
        writeFile(storeFile(left[0]), "x");
        EXPECT_FALSE(SS::claimOwnership());
        EXPECT_TRUE(fs::exists(storeFile(left[0])));
    }
    EXPECT_TRUE(SS::claimOwnership());
}

// Where the store could not be locked (a network disk), another window may
// be writing there: taking it clears only the temporaries whose writer is
// gone, not fresh ones that cannot be judged, nor the patches being written
// or staged, whose names say no writer.
TEST_F(Housekeeping, AnUnlockedStoreKeepsWhatAnotherWindowMayBeWriting) {
    const pid_t ended = ::fork();
    if (ended == 0) {
        writeFile(atomicfile::temporaryBeside(storeFile("edits.json")), "x");
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    const std::vector<std::string> kept = {".session.json.tmp-0F3A5C2E-9B1D-4E7F-8A6B-1C2D3E4F5A6B",
                                           atomicfile::temporaryName("session.json", "0123abcd.1.1"),
                                           "e04f9c952e9b894a.repair.writing-0F3A5C2E",
                                           "e04f9c952e9b894a.repair.staged-9B1D4E7F"};
    for (const auto& n : kept) writeFile(storeFile(n), "x");
    auto left = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store)) names.push_back(e.path().filename().string());
        return names;
    };
    ASSERT_EQ(left().size(), kept.size() + 1);
    EXPECT_EQ(SS::removeLeftoverTemporaries(/*locked=*/false), 1u);
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(storeFile(n))) << n;
    EXPECT_EQ(left().size(), kept.size());
    EXPECT_EQ(SS::removeLeftoverTemporaries(/*locked=*/true), kept.size());
    EXPECT_TRUE(left().empty());
}

// A cached repair is deleted only as the store's own file: never through a
// "batch-repairs" that is a link to a folder of the user's, a link in it, or
// a path that climbs through a link and back (a record's "cleanedPath" may
// have been edited to any of these).
TEST_F(Housekeeping, ACachedRepairIsNeverDeletedThroughALink) {
    const fs::path user = tmp.path() / "user";
    fs::create_directories(user / "sub");
    for (const char* name : {"victim.tif", "x.tif", "linked.tif"}) writeFile(user / name, "the user's");
    ::chmod((user / "victim.tif").c_str(), 0444);
    const double old = StoreDate::now().unixSeconds() - 90 * kDay;
    setModified(user / "victim.tif", old);
    auto allThere = [&] {
        for (const char* name : {"victim.tif", "x.tif", "linked.tif"})
            if (!fs::exists(user / name)) return false;
        return true;
    };

    fs::create_directory_symlink(user, RepairCache::directory());
    EXPECT_FALSE(RepairCache::isCached(RepairCache::directory() / "victim.tif"));
    EXPECT_FALSE(RepairCache::removeFile(RepairCache::directory() / "victim.tif"));
    EXPECT_TRUE(RepairCache::entries().empty());
    RepairCache::pruneAged();
    RepairCache::clear({});
    RepairCache::remove("victim");
    EXPECT_TRUE(allThere());

    fs::rename(RepairCache::directory(), tmp.path() / "cache-link");  // out of the store; a link is never deleted
    fs::create_directories(RepairCache::directory());
    fs::create_directory_symlink(user / "sub", RepairCache::directory() / "sub");
    fs::create_symlink(user / "linked.tif", RepairCache::directory() / "k.tif");
    writeFile(RepairCache::url(a), "ours");
    EXPECT_TRUE(RepairCache::isCached(RepairCache::directory() / "sub" / ".." / "x.tif"));
    EXPECT_FALSE(RepairCache::removeFile(RepairCache::directory() / "sub" / ".." / "x.tif"));
    EXPECT_FALSE(RepairCache::removeFile(RepairCache::directory() / "k.tif"));
    EXPECT_EQ(RepairCache::entries().size(), 1u);
    EXPECT_EQ(RepairCache::clear({}), 1);
    EXPECT_FALSE(fs::exists(RepairCache::url(a)));
    EXPECT_TRUE(allThere());
    EXPECT_TRUE(fs::is_symlink(RepairCache::directory() / "k.tif"));
}

TEST_F(Housekeeping, RekeyMovesFilesAndLetsTheNewKeyWin) {
    for (const char* s : {"prob", "mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "repair", "seen", "vetoed"})
        touch(a, s, std::string("old ") + s);
    touch(b, "prob", "new prob");
    SS::rekeyPayloads(a, b);
    EXPECT_EQ(readFile(file(b, "prob")), "new prob");
    EXPECT_FALSE(has(a, "prob"));
    for (const char* s : {"mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "repair", "seen"}) {
        EXPECT_EQ(readFile(file(b, s)), std::string("old ") + s);
        EXPECT_FALSE(has(a, s));
    }
    EXPECT_TRUE(has(a, "vetoed"));
    EXPECT_FALSE(has(b, "vetoed"));
    SS::rekeyPayloads(b, b);
    EXPECT_TRUE(has(b, "mask"));
}

TEST_F(Housekeeping, RekeyThatCannotMoveKeepsTheHandMarks) {
    touch(a, "mask", "hand marks");
    // The new name is taken by a folder: the move fails and nothing is lost.
    fs::create_directories(file(b, "mask") / "inside");
    SS::rekeyPayloads(a, b);
    EXPECT_EQ(readFile(file(a, "mask")), "hand marks");
}

TEST_F(Housekeeping, DeletionsAndStaleParts) {
    for (const char* s : {"prob", "mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "seen", "vetoed", "repair", "repair.prev", "mask.prev"})
        touch(a, s);
    SS::deletePayloads(a);
    for (const char* s : {"prob", "mask", "ledger", "leveled", "bridged", "absorbed", "quiet", "seen", "vetoed"})
        EXPECT_FALSE(has(a, s)) << s;
    EXPECT_TRUE(has(a, "repair"));
    EXPECT_TRUE(has(a, "mask.prev"));
    fs::create_directories(RepairCache::directory());
    writeFile(RepairCache::url(a), "tiff");
    SS::deletePayloads(a, true);
    EXPECT_FALSE(has(a, "repair"));
    EXPECT_FALSE(has(a, "repair.prev"));
    EXPECT_FALSE(fs::exists(RepairCache::url(a)));

    for (const char* s : {"prob", "quiet", "repair", "bridged", "absorbed", "mask", "ledger", "leveled", "seen"}) touch(b, s, s);
    SS::discardStale(b, false, true, false, true, true);
    EXPECT_FALSE(has(b, "prob"));
    EXPECT_FALSE(has(b, "quiet"));
    EXPECT_TRUE(has(b, "repair"));
    EXPECT_EQ(readFile(file(b, "mask.prev")), "mask");
    EXPECT_FALSE(has(b, "mask"));
    SS::discardStale(b, true, false, true, false, false);
    EXPECT_FALSE(has(b, "repair"));
    EXPECT_FALSE(has(b, "bridged"));
    EXPECT_EQ(readFile(file(b, "ledger.prev")), "ledger");
    EXPECT_FALSE(has(b, "leveled"));
    EXPECT_EQ(readFile(file(b, "seen.prev")), "seen");

    for (const char* s : {"prob", "quiet", "bridged", "absorbed", "repair", "mask"}) touch(c, s);
    SS::deleteDetectionPayloads(c);
    for (const char* s : {"prob", "quiet", "bridged", "absorbed", "repair"}) EXPECT_FALSE(has(c, s));
    EXPECT_TRUE(has(c, "mask"));
}

TEST_F(Housekeeping, AgeRuleSparesHandEditsAndUnknownDates) {
    map(a, 10, 61);
    touch(a, "quiet");
    map(b, 10, 61);
    touch(b, "ledger");
    map(c, 10, 59);
    const StoreDate now = StoreDate::now();
    auto gone = SS::pruneAgedProbs(now);
    EXPECT_EQ(gone, std::vector<std::string>{a});
    EXPECT_FALSE(has(a, "prob"));
    EXPECT_FALSE(has(a, "quiet"));
    EXPECT_TRUE(has(b, "prob"));
    EXPECT_TRUE(has(c, "prob"));
    // Exactly at the cutoff is not older than it.
    const std::string d = SS::key("/r/d.tif");
    writeFile(file(d, "prob"), "x");
    setModified(file(d, "prob"), 1'600'000'000.0);
    EXPECT_TRUE(SS::pruneAgedProbs(StoreDate::fromUnixSeconds(1'600'000'000.0 + 60 * kDay)).empty());
    EXPECT_EQ(SS::pruneAgedProbs(StoreDate::fromUnixSeconds(1'600'000'001.0 + 60 * kDay)), std::vector<std::string>{d});
    // A map whose date cannot be read (here a dangling link) is not old.
    fs::create_symlink(tmp.path() / "gone", store / "dangling.prob");
    EXPECT_EQ(SS::pruneAgedProbs(StoreDate::fromUnixSeconds(4e9)), std::vector<std::string>{c});
    EXPECT_TRUE(fs::is_symlink(store / "dangling.prob"));
    // Another folder, with its own test for hand edits.
    fs::path other = tmp.path() / "other";
    fs::create_directories(other);
    writeFile(other / "k.prob", "x");
    setModified(other / "k.prob", now.unixSeconds() - 100 * kDay);
    EXPECT_TRUE(SS::pruneAgedProbs(now, other, [](const std::string&) { return true; }).empty());
    EXPECT_EQ(SS::pruneAgedProbs(now, other, [](const std::string&) { return false; }),
              std::vector<std::string>{"k"});
}

TEST_F(Housekeeping, BudgetSetting) {
    EXPECT_EQ(SS::recordKeepGB(), 12);
    UserDefaults::standard().set(SS::recordKeepKey, 7);
    EXPECT_EQ(SS::recordKeepGB(), 12);
    UserDefaults::standard().set(SS::recordKeepKey, 50);
    EXPECT_EQ(SS::recordKeepGB(), 50);
}

TEST_F(Housekeeping, BudgetDeletesTheOldestRememberedMaps) {
    UserDefaults::standard().set(SS::recordKeepKey, 4);  // 2,000,000,000 bytes of maps
    remember({"/r/a.tif", "/r/b.tif", "/r/c.tif"});
    writeFile(store / "edits.json", "{}");
    map(a, 1'500'000'000, 30);
    map(b, 800'000'000, 20);
    map(c, 400'000'000, 10);
    const std::string pinned = SS::key("/open.tif"), stray = SS::key("/nowhere.tif");
    map(pinned, 3'000'000'000, 40);
    map(stray, 10, 1);
    SS::prunePayloads({pinned});
    EXPECT_FALSE(has(a, "prob"));
    EXPECT_TRUE(has(b, "prob"));
    EXPECT_TRUE(has(c, "prob"));
    EXPECT_TRUE(has(pinned, "prob"));  // open: never deleted, whatever its size
    EXPECT_FALSE(has(stray, "prob"));  // referenced nowhere: deleted at once
}

TEST_F(Housekeeping, BudgetIndexKeysAndHandEdits) {
    writeFile(store / "edits.json",
              "{\"" + a + "\":{\"auto\":true},\"" + b + "\":{\"auto\":\"yes\"},\"" + c + "\":3}");
    auto keys = SS::indexedKeys();
    EXPECT_EQ(keys.automatic, std::set<std::string>{a});
    EXPECT_EQ(keys.edited, (std::set<std::string>{b, c}));
    EXPECT_EQ(SS::editedKeys(), (std::set<std::string>{b, c}));
    EXPECT_TRUE(SS::indexedKeys(std::vector<std::uint8_t>{'[', ']'}).edited.empty());
    EXPECT_TRUE(SS::indexedKeys(std::nullopt).automatic.empty());

    UserDefaults::standard().set(SS::recordKeepKey, 4);
    map(a, 2'500'000'000, 30);  // automatic: a candidate
    map(b, 2'500'000'000, 40);  // edited: stays
    SS::prunePayloads({});
    EXPECT_FALSE(has(a, "prob"));
    EXPECT_TRUE(has(b, "prob"));
}

TEST_F(Housekeeping, UnreadableFactsNeverCauseDeletion) {
    UserDefaults::standard().set(SS::recordKeepKey, 50);
    map(a, 100, 5);
    touch(b, "mask");
    map(b, 100, 5);
    // No index: which images it covered is unknown, so nothing goes at once.
    SS::prunePayloads({});
    EXPECT_TRUE(has(a, "prob"));
    EXPECT_TRUE(has(b, "prob"));
    // A damaged index or a damaged session likewise.
    writeFile(store / "edits.json", "{\"broken");
    SS::prunePayloads({});
    EXPECT_TRUE(has(a, "prob"));
    writeFile(store / "edits.json", "{}");
    writeFile(store / "session.json", "{\"docs\":");
    SS::prunePayloads({});
    EXPECT_TRUE(has(a, "prob"));
    // Over budget with unknown facts: hand-edited images keep their maps.
    UserDefaults::standard().set(SS::recordKeepKey, 4);
    map(a, 2'500'000'000, 5);
    map(b, 2'500'000'000, 6);
    SS::prunePayloads({});
    EXPECT_FALSE(has(a, "prob"));
    EXPECT_TRUE(has(b, "prob"));
    // Once everything reads, an unreferenced map goes.
    scratchRemove(store / "session.json");
    map(c, 10, 1);
    SS::prunePayloads({});
    EXPECT_FALSE(has(c, "prob"));
}

TEST_F(Housekeeping, RememberedPathsAndDiskBytes) {
    remember({"/r/a.tif"});
    writeFile(SS::historyDirectory() / "1.json", *SS::encodeSession([] {
        SS::Session s;
        SS::DocRecord r;
        r.path = "/r/h.tif";
        s.docs.push_back(r);
        return s;
    }()));
    EXPECT_EQ(SS::allRememberedPaths(), (std::set<std::string>{"/r/a.tif", "/r/h.tif"}));
    map(a, 1000, 1);
    map(b, 234, 1);
    EXPECT_EQ(SS::probDiskBytes(), 1234);
    EXPECT_TRUE(SS::hasHandEdits(a) == false);
    touch(a, "ledger");
    EXPECT_TRUE(SS::hasHandEdits(a));
}

TEST_F(Housekeeping, RepairCacheListsClearsAndAges) {
    EXPECT_TRUE(RepairCache::entries().empty());
    EXPECT_EQ(RepairCache::diskBytes(), 0);
    EXPECT_FALSE(fs::exists(RepairCache::directory()));
    touch(a, "repair", "12345");
    touch(a, "repair.prev");
    EXPECT_EQ(RepairCache::entries().size(), 1u);
    fs::create_directories(RepairCache::directory());
    writeFile(RepairCache::url(a), "tif");
    writeFile(RepairCache::directory() / (b + ".TIF"), "no");
    writeFile(RepairCache::url(c), "old");
    auto e = RepairCache::entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e.back().url, file(a, "repair"));  // the batch folder comes first
    EXPECT_EQ(RepairCache::diskBytes(), 11);

    EXPECT_TRUE(RepairCache::isCached(RepairCache::directory() / "missing.tif"));
    EXPECT_TRUE(RepairCache::isCached(store / "." / "batch-repairs" / "x.tif"));
    EXPECT_FALSE(RepairCache::isCached(RepairCache::directory() / "sub" / "x.tif"));
    EXPECT_FALSE(RepairCache::isCached(store / "x.tif"));
    EXPECT_FALSE(RepairCache::isCached(std::nullopt));

    const double now = StoreDate::now().unixSeconds();
    setModified(RepairCache::url(c), now - 61 * kDay);
    setModified(RepairCache::url(a), now - 61 * kDay);
    touch(a, "mask");
    setModified(file(a, "repair"), now - 60 * kDay);
    fs::create_symlink(tmp.path() / "gone", store / "dangling.repair");
    auto gone = RepairCache::pruneAged(StoreDate::fromUnixSeconds(now));
    EXPECT_EQ(gone, std::vector<std::string>{c});
    EXPECT_TRUE(fs::is_symlink(store / "dangling.repair"));  // no readable date: not old
    fs::rename(store / "dangling.repair", tmp.path() / "dangling");  // out of the store; a link is never deleted
    EXPECT_TRUE(fs::exists(RepairCache::url(a)));

    EXPECT_EQ(RepairCache::clear({a}), 0);
    EXPECT_EQ(RepairCache::entries().size(), 2u);
    EXPECT_EQ(RepairCache::clear({}), 2);
    EXPECT_TRUE(RepairCache::entries().empty());
}

}  // namespace
}  // namespace derodedo
