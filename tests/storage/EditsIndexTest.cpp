/*
 * Exercises the index of per-image edit records: its JSON form, its rebuilding from saved
 * sessions, and the rules by which records are kept, turned automatic, moved to another path or
 * dropped. The fixture makes small scan files and places store files beside the index by hand, so
 * a test can set up a state directly and then read back both the index and the disk. Records
 * marked automatic give way to housekeeping, while hand work must outlive it. Several tests change
 * edits.json behind the index's back to see when its cached copy is read again.
 */
#include "StoreTestSupport.h"
#include "platform/UserDefaults.h"
#include "storage/EditsIndex.h"
#include "storage/SessionStore.h"

#include <thread>

using derodedo::testing::scratchRemove;

namespace derodedo {
namespace {

namespace SS = SessionStore;
namespace EI = EditsIndex;
namespace fs = std::filesystem;

// Tests work on real files, because the index takes size and modification date from the scan and
// looks for store files by key.
class EditsIndexTest : public testing::StoreTest {
protected:
    // The base set-up comes first, since the scans go under tmp. Removing the stored preference
    // makes autoKeepBytes give its default in AutomaticRecords.
    void SetUp() override {
        StoreTest::SetUp();
        UserDefaults::standard().remove(SS::recordKeepKey);
        fs::create_directories(tmp.path() / "scans");
    }
    // The default content is six bytes long, which is where the fileSize of 6 in several tests
    // comes from.
    fs::path scan(const std::string& name, const std::string& content = "pixels") {
        fs::path p = tmp.path() / "scans" / name;
        writeFile(p, content);
        return p;
    }
    fs::path index() const { return store / "edits.json"; }
    fs::path file(const std::string& key, const std::string& s) const { return store / (key + "." + s); }
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    std::vector<fs::path> corruptCopies() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(store))
            if (e.path().filename().string().rfind("edits.corrupt-", 0) == 0) out.push_back(e.path());
        return out;
    }
    // Writes session.json directly instead of through SS::save, leaving the rest of the store as
    // the test arranged it.
    void leaveSession(std::initializer_list<std::string> paths) {
        SS::Session s;
        for (const auto& p : paths) {
            SS::DocRecord r;
            r.path = p;
            s.docs.push_back(r);
        }
        writeFile(store / "session.json", *SS::encodeSession(s));
    }
};

// Pins the exact text: slashes are escaped, unset optional fields are left out, and zero sizes and
// dates are still written. The auto_ field appears as "auto".
TEST(EditsIndexFormat, RecordRoundTripsByteExact) {
    EI::Record r;
    r.key = "00112233445566aa";
    r.path = "/scans/a b.tif";
    r.fileSize = 42;
    r.fileModified = StoreDate{726000000.000123};
    r.width = 6000;
    r.height = 4000;
    r.savedAt = StoreDate{10};
    r.census = true;
    r.threshold = 0.35;
    r.auto_ = true;
    r.pixelHash = "cbf29ce484222325-1x1";
    r.repairStamp = StoreDate{726000001.5};
    EI::Record minimal;
    minimal.key = "ffffffffffffffff";
    minimal.path = "/x";
    EI::Index idx{{r.key, r}, {minimal.key, minimal}};
    auto text = EI::encode(idx);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"00112233445566aa":{"key":"00112233445566aa","path":"\/scans\/a b.tif","fileSize":42,)"
              R"("fileModified":726000000.000123,"width":6000,"height":4000,"savedAt":10,"census":true,)"
              R"("threshold":0.35,"auto":true,"pixelHash":"cbf29ce484222325-1x1","repairStamp":726000001.5},)"
              R"("ffffffffffffffff":{"key":"ffffffffffffffff","path":"\/x","width":0,"height":0,"savedAt":0}})");
    auto back = EI::decode(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, idx);
    EXPECT_EQ(EI::encode(*back), text);

    // One bad record does not spoil the others: "a" survives with its null census read as unset,
    // while "b" has no width and "c" is a number, which makes two dropped.
    std::size_t dropped = 0;
    auto partial = EI::decode(R"({"a":{"key":"a","path":"p","width":1,"height":1,"savedAt":1,"census":null},)"
                              R"("b":{"key":"b","path":"p","height":1,"savedAt":1},"c":5})",
                              &dropped);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->size(), 1u);
    EXPECT_FALSE(partial->at("a").census);
    EXPECT_EQ(dropped, 2u);
    // Text that is not a JSON object, or breaks off, gives no index at all, which differs from an
    // empty one.
    EXPECT_FALSE(EI::decode("[]"));
    EXPECT_FALSE(EI::decode("{\"a\":"));
}

// Reading must not create the file; the migration does, even with no session to take images from.
TEST_F(EditsIndexTest, MissingIndexReadsEmptyAndMigrationWritesIt) {
    EXPECT_TRUE(EI::all().empty());
    EXPECT_FALSE(fs::exists(index()));
    EI::migrateFromSessions();
    EXPECT_EQ(readFile(index()), "{}");
}

// Of the three images in the session, the one with a mask gets a record. A prob or repair file
// alone is no sign of hand work.
TEST_F(EditsIndexTest, RebuildTakesImagesWithHandFilesOnly) {
    fs::path a = scan("a.tif"), b = scan("b.tif"), c = scan("c.tif");
    leaveSession({a.string(), b.string(), c.string()});
    writeFile(file(SS::key(a), "mask"), "m");
    writeFile(file(SS::key(b), "prob"), "p");
    writeFile(file(SS::key(c), "repair"), "r");
    EI::migrateFromSessions();
    auto all = EI::all();
    ASSERT_EQ(all.size(), 1u);
    const auto& r = all.at(SS::key(a));
    EXPECT_EQ(r.path, a.string());
    // The rebuild finds the path and file size but not the pixel size or census, which stay at
    // zero and unset.
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.fileSize, 6);
    EXPECT_FALSE(r.census);
}

// The record for b lacks its sizes and date, but its ledger lets it be rebuilt from the session.
// Image a has no hand file, so its record can survive only by being decoded.
TEST_F(EditsIndexTest, DamagedIndexIsSetAsideAndWhatDecodesIsKept) {
    fs::path a = scan("a.tif"), b = scan("b.tif");
    leaveSession({a.string(), b.string()});
    writeFile(file(SS::key(b), "ledger"), "l");
    const std::string ka = SS::key(a), kb = SS::key(b);
    const std::string damaged = "{\"" + ka + "\":{\"key\":\"" + ka + "\",\"path\":\"" + a.string() +
                                "\",\"width\":5,\"height\":6,\"savedAt\":1,\"census\":true},\"" + kb +
                                "\":{\"key\":\"" + kb + "\",\"path\":\"x\"}}";
    writeFile(index(), damaged);
    auto all = EI::all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(ka).census, true);  // the good record survives as it was
    EXPECT_EQ(all.at(kb).width, 0);      // the damaged one was rebuilt
    auto copies = corruptCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), damaged);
    // The file itself is repaired too, not just the answer in memory.
    EXPECT_EQ(EI::decode(readFile(index()))->size(), 2u);

    // Valid JSON of the wrong shape yields no records, so a is lost this time.
    writeFile(index(), "[1,2]");
    all = EI::all();
    EXPECT_EQ(all.size(), 1u);  // rebuilt from the sessions: only b has hand files
    EXPECT_TRUE(all.count(kb));
}

TEST_F(EditsIndexTest, RecordKeepsCensusThresholdAndStamp) {
    fs::path a = scan("a.tif");
    const std::string k = SS::key(a);
    EI::record(a, k, 10, 20, true, std::string("hash1"));
    auto r = EI::record(a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->census, true);
    EXPECT_EQ(r->fileSize, 6);
    EXPECT_EQ(r->pixelHash, "hash1");
    // A record alone does not count as having edits; a hand file must exist beside it.
    EXPECT_FALSE(EI::has(a));
    writeFile(file(k, "mask"), "m");
    EXPECT_TRUE(EI::has(a));

    EI::demoteToAuto(a);
    EXPECT_TRUE(EI::record(a)->isAutomatic());
    // The repair file has to be there before noteRepair, which ties the threshold to that file's
    // modification date.
    writeFile(file(k, "repair"), "patch");
    EI::noteRepair(a, 0.4);
    EI::record(a, k, 10, 20, std::nullopt, std::nullopt);
    r = EI::record(a);
    EXPECT_EQ(r->census, true);    // no census given: the stored one stays
    EXPECT_FALSE(r->auto_);        // hand work makes it a hand-edit record again
    EXPECT_EQ(r->threshold, 0.4);  // with its threshold and stamp
    EXPECT_EQ(r->pixelHash, "hash1");
    EXPECT_EQ(EI::repairThreshold(*r), 0.4);
    // An explicit false replaces the stored census, whereas std::nullopt above left it alone.
    EI::record(a, k, 10, 20, false, std::nullopt);
    EXPECT_EQ(EI::record(a)->census, false);
}

// The last argument of record asks to keep the known fingerprint. Sizes trace the source used:
// "first" is 5 bytes, "changed content" 15 and "x" 1.
TEST_F(EditsIndexTest, KeepFingerprintUsesStoredOrCachedReadings) {
    fs::path a = scan("a.tif", "first");
    const std::string k = SS::key(a);
    // Takes the reading of the 5-byte file that the first record call below falls back on, as no
    // record exists yet.
    SS::stamp(a.string());
    writeFile(a, "changed content");
    EI::record(a, k, 1, 1, std::nullopt, std::nullopt, true);
    EXPECT_EQ(EI::record(a)->fileSize, 5);  // the save's last reading, not the disk
    EI::record(a, k, 1, 1, std::nullopt, std::nullopt, true);
    EXPECT_EQ(EI::record(a)->fileSize, 5);  // the record's own
    // Without the flag the file is read afresh, giving 15.
    EI::record(a, k, 1, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(EI::record(a)->fileSize, 15);
    writeFile(a, "x");
    EI::restamp(a);
    EXPECT_EQ(EI::record(a)->fileSize, 1);
}

TEST_F(EditsIndexTest, RepairThresholdTrustsOnlyTheNotedFile) {
    fs::path a = scan("a.tif");
    const std::string k = SS::key(a);
    EI::noteRepair(a, 0.5);  // no record: nothing happens
    EXPECT_FALSE(fs::exists(index()));
    EI::record(a, k, 1, 1, std::nullopt, std::nullopt);
    writeFile(file(k, "repair"), "p");
    setModified(file(k, "repair"), 1'700'000'000.0);
    EI::noteRepair(a, 0.5);
    setModified(file(k, "repair"), 1'700'000'000.4);
    EXPECT_EQ(EI::repairThreshold(*EI::record(a)), 0.5);
    setModified(file(k, "repair"), 1'700'000'001.0);
    EXPECT_FALSE(EI::repairThreshold(*EI::record(a)));
    // Noting no threshold clears the stamp but leaves the old number in the record; without a
    // stamp it is no longer tied to a file.
    EI::noteRepair(a, std::nullopt);
    EXPECT_FALSE(EI::record(a)->repairStamp);
    EXPECT_EQ(EI::record(a)->threshold, 0.5);
    // New pixels make the old threshold meaningless, so it goes and the new hash takes its place.
    EI::resetForNewPixels(a, std::string("h2"));
    auto r = EI::record(a);
    EXPECT_FALSE(r->threshold);
    EXPECT_EQ(r->pixelHash, "h2");
}

TEST_F(EditsIndexTest, OverwriteAndListing) {
    fs::path a = scan("a.tif"), b = scan("b.tif");
    // Leaves an automatic record with size and threshold for an image that had none.
    EI::rememberBeforeOverwrite(a, 30, 20, 0.3, "digest");
    auto r = EI::record(a);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isAutomatic());
    EXPECT_EQ(r->threshold, 0.3);
    EXPECT_EQ(r->width, 30);
    EI::record(b, SS::key(b), 1, 1, std::nullopt, std::nullopt);
    EXPECT_TRUE(EI::allRecords().empty());  // no hand-edit files yet
    // Two bytes here and three in the next file make the 5 that diskBytes must report.
    writeFile(file(SS::key(a), "ledger"), "12");
    writeFile(file(SS::key(b), "mask"), "123");
    auto list = EI::allRecords();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, SS::key(b));  // newest first
    EXPECT_EQ(EI::diskBytes(), 5);
    // drop takes the record and leaves the files; forgetAll further down deletes a's ledger as
    // well.
    EI::drop(SS::key(b));
    EXPECT_EQ(EI::all().size(), 1u);
    EXPECT_TRUE(fs::exists(file(SS::key(b), "mask")));
    EI::forgetAll();
    EXPECT_TRUE(EI::all().empty());
    EXPECT_FALSE(fs::exists(file(SS::key(a), "ledger")));
}

// The index keeps a copy in memory, so both a deleted and a replaced file must be noticed on the
// next read.
TEST_F(EditsIndexTest, ChangesFromOutsideAreNoticed) {
    fs::path a = scan("a.tif");
    EI::record(a, SS::key(a), 1, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(EI::all().size(), 1u);
    scratchRemove(index());
    EXPECT_TRUE(EI::all().empty());
    EI::Record other;
    other.key = "k";
    other.path = "/p";
    writeFile(index(), *EI::encode({{"k", other}}));
    // A date far from that of the earlier write makes the change show even if both writes fall
    // within one tick of the file clock.
    setModified(index(), 1'000'000'000.0);
    EXPECT_EQ(EI::all().count("k"), 1u);
}

TEST_F(EditsIndexTest, APinnedRunSeesItsOwnWritesAndRereadsOnlyAfterwards) {
    fs::path a = scan("a.tif"), b = scan("b.tif");
    EI::record(a, SS::key(a), 1, 1, std::nullopt, std::nullopt);
    EI::Record other;
    other.key = "k";
    other.path = "/p";
    {
        // The pin lasts to the end of this block; until then the copy in memory is the truth.
        const EI::Pin pin;
        EXPECT_EQ(EI::all().size(), 1u);
        writeFile(index(), *EI::encode({{"k", other}}));
        setModified(index(), 1'000'000'000.0);
        EXPECT_EQ(EI::all().count("k"), 0u) << "a pinned run does not look at the file";
        // This save starts from the pinned copy, so the file ends up with a and b and without the
        // outside "k".
        EI::record(b, SS::key(b), 1, 1, std::nullopt, std::nullopt);
        EXPECT_TRUE(EI::record(b)) << "its own writes are seen";
    }
    // The write above replaced the outside change; a later outside change
    // is read again once the pin is gone.
    writeFile(index(), *EI::encode({{"k", other}}));
    // Differs from the date set under the pin, so the file cannot be taken for one already seen.
    setModified(index(), 1'100'000'000.0);
    EXPECT_EQ(EI::all().count("k"), 1u);
}

// A record that never reached the disk must not be answered from memory either, or it would vanish
// at the next launch.
TEST_F(EditsIndexTest, FailedWriteDoesNotLingerInTheCache) {
    fs::path a = scan("a.tif"), b = scan("b.tif");
    EI::record(a, SS::key(a), 1, 1, std::nullopt, std::nullopt);
    const std::string before = readFile(index());
    {
        // No index with a record fits in 16 bytes, so the write must fail. The limit ends with the
        // block, before the checks read and write as usual.
        testing::FileSizeLimit limit(16);
        EI::record(b, SS::key(b), 1, 1, std::nullopt, std::nullopt);
    }
    EXPECT_EQ(readFile(index()), before);
    EXPECT_FALSE(EI::record(b));
    EXPECT_TRUE(EI::record(a));
}

// The mark writes' queue records images while the main thread records
// others: no record is lost to an interleaved read-modify-write.
TEST_F(EditsIndexTest, RecordsFromTwoThreadsAreAllKept) {
    // Twelve on each thread make 24 records; the scans are all created before the second thread
    // starts.
    constexpr int kEach = 12;
    std::vector<fs::path> left, right;
    for (int i = 0; i < kEach; ++i) {
        left.push_back(scan("l" + std::to_string(i) + ".tif"));
        right.push_back(scan("r" + std::to_string(i) + ".tif"));
    }
    // Reading the whole index after each save mixes reads into the other thread's writes, so the
    // cached copy is put to the test as well.
    auto recordAll = [](const std::vector<fs::path>& files) {
        for (const auto& f : files) {
            EI::record(f, SS::key(f), 1, 1, std::nullopt, std::nullopt);
            (void)EI::all();
        }
    };
    std::thread other(recordAll, right);
    recordAll(left);
    other.join();
    // File and memory are checked separately: a record could be lost from one and still be present
    // in the other.
    const auto onFile = EI::decode(readFile(index()));
    ASSERT_TRUE(onFile);
    EXPECT_EQ(onFile->size(), 2u * kEach);
    EXPECT_EQ(EI::all(), *onFile);
}

// A scan is recognised at its new path by size and date, provided the old path is gone. The record
// and most store files then pass to the new key.
TEST_F(EditsIndexTest, AdoptCarriesWorkToAMovedScan) {
    fs::path a = scan("a.tif", "same bytes");
    const std::string oldKey = SS::key(a);
    EI::record(a, oldKey, 8, 9, true, std::string("h"));
    // Each file holds its own suffix as content, so the check after the move can tell it from the
    // stale mask.
    for (const char* s : {"mask", "ledger", "repair", "prob", "vetoed"}) writeFile(file(oldKey, s), s);
    fs::create_directories(tmp.path() / "moved");
    fs::path moved = tmp.path() / "moved" / "renamed.tif";
    EXPECT_FALSE(EI::adopt(a));  // its own record is already there
    fs::copy_file(a, moved);
    // With the copy's date made equal, the old file's presence is the one thing left to prevent
    // adoption.
    setModified(moved, SS::fingerprint(a).modified->unixSeconds());
    EXPECT_FALSE(EI::adopt(moved));  // the old file still exists
    scratchRemove(moved);
    fs::rename(a, moved);  // a move keeps size and date
    // A mask already lying under the new key must give way to the one that moves with the record.
    writeFile(file(SS::key(moved), "mask"), "stale");
    ASSERT_TRUE(EI::adopt(moved));
    const std::string newKey = SS::key(moved);
    EXPECT_FALSE(EI::record(a));
    auto r = EI::record(moved);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, newKey);
    EXPECT_EQ(r->width, 8);
    EXPECT_EQ(r->census, true);
    for (const char* s : {"mask", "ledger", "repair", "prob"}) EXPECT_EQ(readFile(file(newKey, s)), s);
    // The vetoed marks are not carried over and stay under the old key.
    EXPECT_TRUE(fs::exists(file(oldKey, "vetoed")));
    EXPECT_FALSE(fs::exists(file(newKey, "vetoed")));

    fs::path c = scan("c.tif", "other size");
    EI::record(c, SS::key(c), 1, 1, std::nullopt, std::nullopt);
    fs::path cMoved = tmp.path() / "moved" / "c2.tif";
    // One byte longer than the recorded scan (11 against 10), so it is not the same file, even
    // though the old one is gone.
    writeFile(cMoved, "other size!");
    scratchRemove(c);
    EXPECT_FALSE(EI::adopt(cMoved));
}

// Automatic results may be recorded where there is no hand work: b is barred by its mask without a
// record, c by its record without a file.
TEST_F(EditsIndexTest, AutomaticRecords) {
    fs::path a = scan("a.tif"), b = scan("b.tif"), c = scan("c.tif");
    writeFile(file(SS::key(b), "mask"), "m");
    EXPECT_TRUE(EI::mayRecordAuto(a));
    EXPECT_FALSE(EI::mayRecordAuto(b));
    EI::record(c, SS::key(c), 1, 1, std::nullopt, std::nullopt);
    EXPECT_FALSE(EI::mayRecordAuto(c));
    // Asking anyway changes nothing: the hand record of c stays a hand record.
    EI::recordAuto(c, 5, 5, 0.5);
    EXPECT_FALSE(EI::record(c)->isAutomatic());

    EI::record(a, SS::key(a), 1, 1, true, std::string("h"));
    EI::demoteToAuto(a);
    EXPECT_TRUE(EI::mayRecordAuto(a));
    // Present before recordAuto, so that the threshold is stamped with this file and
    // repairThreshold accepts it below.
    writeFile(file(SS::key(a), "repair"), "r");
    EI::recordAuto(a, 7, 8, 0.25);
    auto r = EI::record(a);
    EXPECT_TRUE(r->isAutomatic());
    // Census and hash from the former hand record must not linger in the automatic one.
    EXPECT_FALSE(r->census);
    EXPECT_FALSE(r->pixelHash);
    EXPECT_EQ(r->threshold, 0.25);
    EXPECT_EQ(EI::repairThreshold(*r), 0.25);
    EXPECT_EQ(EI::autoKeepBytes(), 6'000'000'000);
}

// Three automatic files of 3,000,000,000 bytes make 9,000,000,000. Dropping A, the oldest, brings
// them to the budget of 6,000,000,000; the 50,000,000,000 of the hand record do not count.
TEST_F(EditsIndexTest, CapDropsTheOldestAutomaticRecords) {
    std::vector<fs::path> frames;
    for (const char* n : {"A.tif", "B.tif", "C.tif"}) {
        frames.push_back(scan(n));
        EI::recordAuto(frames.back(), 1, 1, 0.5);
        sparseFile(file(SS::key(frames.back()), "prob"), 3'000'000'000);
    }
    fs::path hand = scan("hand.tif");
    EI::record(hand, SS::key(hand), 1, 1, std::nullopt, std::nullopt);
    sparseFile(file(SS::key(hand), "prob"), 50'000'000'000);
    EI::capAuto(6'000'000'000);
    EXPECT_FALSE(EI::record(frames[0]));
    EXPECT_FALSE(fs::exists(file(SS::key(frames[0]), "prob")));
    EXPECT_TRUE(EI::record(frames[1]));
    EXPECT_TRUE(EI::record(frames[2]));
    EXPECT_TRUE(EI::record(hand));

    const std::string before = readFile(index());
    EI::capAuto(6'000'000'000);  // exactly at the budget: nothing happens
    EXPECT_EQ(readFile(index()), before);
    // One byte below what B and C use, so B goes as the older and C remains.
    EI::capAuto(5'999'999'999);
    EXPECT_FALSE(EI::record(frames[1]));
    EXPECT_TRUE(EI::record(frames[2]));
}

// With no prob file the automatic record is dropped along with its repair file, but a mask is
// never deleted, whatever the record says.
TEST_F(EditsIndexTest, AutomaticHousekeepingNeverTakesHandMarks) {
    fs::path a = scan("a.tif");
    const std::string k = SS::key(a);
    EI::recordAuto(a, 1, 1, 0.5);
    writeFile(file(k, "repair"), "r");
    writeFile(file(k, "mask"), "hand");  // a record left automatic over hand marks
    EI::dropOrphanedAuto();
    EXPECT_FALSE(EI::record(a));
    EXPECT_FALSE(fs::exists(file(k, "repair")));
    EXPECT_EQ(readFile(file(k, "mask")), "hand");
}

TEST_F(EditsIndexTest, OrphanedAutomaticRecordsGoAtLaunch) {
    fs::path a = scan("a.tif"), b = scan("b.tif");
    EI::recordAuto(a, 1, 1, 0.5);
    EI::recordAuto(b, 1, 1, 0.5);
    writeFile(file(SS::key(a), "prob"), "p");
    writeFile(file(SS::key(b), "prob"), "p");
    const std::string before = readFile(index());
    EI::dropOrphanedAuto();
    EXPECT_EQ(readFile(index()), before);  // nothing orphaned, nothing written
    // Losing the prob file is what orphans b; the repair file written next does not save the
    // record and goes with it.
    scratchRemove(file(SS::key(b), "prob"));
    writeFile(file(SS::key(b), "repair"), "r");
    EI::dropOrphanedAuto();
    EXPECT_TRUE(EI::record(a));
    EXPECT_FALSE(EI::record(b));
    EXPECT_FALSE(fs::exists(file(SS::key(b), "repair")));
}

}  // namespace
}  // namespace derodedo
