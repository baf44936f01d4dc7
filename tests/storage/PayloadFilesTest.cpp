/*
 * Checks the payload files that SessionStore keeps for each image, one per kind, named by the
 * image's key and a suffix. The tests save through the store, read back through its loaders or as
 * raw bytes, and plant damaged files that the loaders must refuse or cut down. Masks and ledgers
 * move their old copy to a .prev file. Failed writes are forced with a file size limit and must
 * leave the earlier files as they were.
 */
#include "StoreTestSupport.h"
#include "storage/SessionStore.h"

namespace derodedo {
namespace {

namespace SS = SessionStore;
using Bytes = std::vector<std::uint8_t>;

class PayloadFiles : public testing::StoreTest {
protected:
    const std::string key = SS::key("/scans/roll/frame01.tif");
    std::filesystem::path file(const std::string& suffix) const { return store / (key + "." + suffix); }
    std::vector<std::filesystem::path> strayTemporaries() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(store))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
        return out;
    }
};

TEST_F(PayloadFiles, KeyIsTheHashOfThePath) {
    // Both modules must hash a path alike, or files saved under one key would not be found under
    // the other.
    EXPECT_EQ(SS::key("/scans/roll/frame01.tif"), EditsPayload::key("/scans/roll/frame01.tif"));
    EXPECT_EQ(SS::payloadURL(key, "mask"), store / (key + ".mask"));
}

TEST_F(PayloadFiles, IndexSetLayoutAndSizeRules) {
    ASSERT_TRUE(SS::saveQuiet({5, 6}, key, 4, 3));
    // Little-endian 32-bit words: width 4, height 3, then the indices 5 and 6. The length 16 is
    // spelled out because a plain literal would end at the first zero byte.
    EXPECT_EQ(readFile(file("quiet")), std::string("\x04\0\0\0\x03\0\0\0\x05\0\0\0\x06\0\0\0", 16));
    EXPECT_EQ(SS::loadQuiet(key, 4, 3), (SS::IndexSet{5, 6}));
    EXPECT_TRUE(SS::loadQuiet(key, 5, 3).empty());
    // Asking for 0 by 0 skips the size check and takes what the file holds.
    EXPECT_EQ(SS::loadQuiet(key, 0, 0), (SS::IndexSet{5, 6}));

    // The first header says 0 by 9, yet a 2 by 2 request accepts it: with a zero side, 7 and
    // 0xFFFFFFFE stay although 2 * 2 = 4, and only 0xFFFFFFFF is dropped. The next two have a
    // matching header, so indices run from 0 to 3. Past the 8 header bytes an incomplete word is
    // ignored, and a file shorter than the header gives an empty set.
    struct Case {
        Bytes data;
        SS::IndexSet want;
    } cases[] = {
        {{0, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}, {7, 0xFFFFFFFEll}},
        {{2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}, {3}},  // 4 is out, 3 twice is once
        {{2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9}, {1}},                      // 13 bytes: one index
        {{2, 0, 0, 0, 2, 0, 0}, {}},                                          // 7 bytes
    };
    for (const auto& c : cases) {
        writeBytes(file("leveled"), c.data);
        EXPECT_EQ(SS::loadLeveled(key, 2, 2), c.want);
    }
    // An empty set is stored as no file at all, and the save still counts as a success.
    EXPECT_TRUE(SS::saveQuiet({}, key, 4, 3));
    EXPECT_FALSE(std::filesystem::exists(file("quiet")));
    EXPECT_TRUE(SS::loadQuiet(key, 4, 3).empty());
}

TEST_F(PayloadFiles, IndexSetsRoundTripByteExactAndRefuseWideValues) {
    SS::IndexSet big;
    // 400 * 300 = 120000, so the modulus keeps every index inside the picture: 99995 * 3 = 299985
    // becomes 59985.
    for (std::int64_t i = 0; i < 100000; i += 7) big.insert(i * 3 % 120000);
    ASSERT_TRUE(SS::saveClaims(big, {1}, key, 400, 300));
    const std::string first = readFile(file("bridged"));
    auto [bridged, absorbed] = SS::loadClaims(key, 400, 300);
    EXPECT_EQ(bridged, big);
    EXPECT_EQ(absorbed, (SS::IndexSet{1}));
    ASSERT_TRUE(SS::saveClaims(bridged, absorbed, key, 400, 300));
    EXPECT_EQ(readFile(file("bridged")), first);

    // A value or width that does not fit an unsigned 32-bit word refuses the whole save, so
    // nothing is cut down silently.
    EXPECT_FALSE(SS::saveLeveled({std::int64_t(1) << 32}, key, 4, 3));
    EXPECT_FALSE(SS::saveLeveled({-1}, key, 4, 3));
    EXPECT_FALSE(SS::saveLeveled({1}, key, std::int64_t(1) << 32, 3));
    EXPECT_FALSE(std::filesystem::exists(file("leveled")));
}

TEST_F(PayloadFiles, SafeWriteKeepsThePreviousCopy) {
    const Bytes a(100, 1), b(200, 2);
    ASSERT_TRUE(SS::saveMask(a, key));
    EXPECT_FALSE(std::filesystem::exists(file("mask.prev")));
    ASSERT_TRUE(SS::saveMask(b, key));
    EXPECT_EQ(SS::loadMask(key, 200), b);
    EXPECT_EQ(SS::rleRead(file("mask.prev"), 100), a);
    EXPECT_FALSE(SS::loadMask(key, 199));
    EXPECT_TRUE(strayTemporaries().empty());
    EXPECT_TRUE(SS::hasMaskFile(key));

    // Deleting moves the mask to mask.prev, where b now replaces a.
    SS::deleteMaskPayload(key);
    EXPECT_FALSE(SS::hasMaskFile(key));
    EXPECT_EQ(SS::rleRead(file("mask.prev"), 200), b);
}

TEST_F(PayloadFiles, FailedSafeWriteLeavesTargetAndPrevUntouched) {
    ASSERT_TRUE(SS::saveMask(Bytes(10, 1), key));
    ASSERT_TRUE(SS::saveMask(Bytes(10, 2), key));
    const std::string target = readFile(file("mask")), prev = readFile(file("mask.prev"));
    std::vector<std::uint8_t> noisy(4000);
    // Neighbouring bytes always differ, so run-length coding finds no runs to shrink and the file
    // outgrows the 64-byte limit.
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(i);
    {
        testing::FileSizeLimit limit(64);
        EXPECT_FALSE(SS::saveMask(noisy, key));
    }
    EXPECT_EQ(readFile(file("mask")), target);
    EXPECT_EQ(readFile(file("mask.prev")), prev);
    EXPECT_TRUE(strayTemporaries().empty());
}

TEST_F(PayloadFiles, SafeWriteIntoAMissingFolderFails) {
    EXPECT_FALSE(SS::safeWrite(Bytes{1}, store / "nowhere" / "x.mask", "x.mask"));
}

TEST_F(PayloadFiles, ProbRoundTripAndQuietMarks) {
    std::vector<float> map(12);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>(i) / 16.0f;
    // The marks go in before the map, because saving a map is what must drop them.
    ASSERT_TRUE(SS::saveQuiet({1, 2}, key, 4, 3));
    ASSERT_TRUE(SS::saveProb(map, 4, 3, key));
    EXPECT_TRUE(SS::hasProb(key));
    EXPECT_EQ(SS::loadProb(key, 4, 3), map);
    // 3 by 4 also makes 12 values, so the shape is checked and not just the count.
    EXPECT_FALSE(SS::loadProb(key, 3, 4));
    EXPECT_TRUE(SS::loadQuiet(key, 4, 3).empty());  // a new map drops the old quiet marks
    EXPECT_FALSE(std::filesystem::exists(file("prob.prev")));
    SS::deleteProb(key);
    EXPECT_FALSE(SS::loadProb(key, 4, 3));
}

TEST_F(PayloadFiles, FailedProbWriteKeepsMapAndQuietMarks) {
    std::vector<float> small(4, 0.5f), large(100000, 0.25f);
    ASSERT_TRUE(SS::saveProb(small, 2, 2, key));
    ASSERT_TRUE(SS::saveQuiet({3}, key, 2, 2));
    {
        testing::FileSizeLimit limit(1024);
        EXPECT_FALSE(SS::saveProb(large, 1000, 100, key));
    }
    EXPECT_EQ(SS::loadProb(key, 2, 2), small);
    // The old marks survive, so saveProb may drop them only once the new map has been written.
    EXPECT_EQ(SS::loadQuiet(key, 2, 2), (SS::IndexSet{3}));
}

TEST_F(PayloadFiles, LedgerSavesMovesAsideAndLoads) {
    RepairPixelPatch ledger;
    ledger.p16 = {{4, 1, 2, 3}};
    ledger.p8 = {{5, 9, 9, 9}};  // only the list of the ledger's depth is stored
    ASSERT_TRUE(SS::saveLedger(ledger, key, 3, 3));
    auto back = SS::loadLedger(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->patch.p16, ledger.p16);
    EXPECT_TRUE(back->patch.p8.empty());
    EXPECT_EQ(back->width, 3);

    // Saving an empty ledger succeeds by moving the earlier file to ledger.prev and writing no new
    // one.
    ASSERT_TRUE(SS::saveLedger(RepairPixelPatch{}, key, 3, 3));
    EXPECT_FALSE(SS::loadLedger(key));
    EXPECT_TRUE(std::filesystem::exists(file("ledger.prev")));

    // One leading byte, then width 3 and height 3 as 32-bit words, with no entries after them.
    writeBytes(file("ledger"), {8, 3, 0, 0, 0, 3, 0, 0, 0});  // valid but empty
    EXPECT_FALSE(SS::loadLedger(key));
    writeBytes(file("ledger"), {7, 3, 0});
    EXPECT_FALSE(SS::loadLedger(key));
}

TEST_F(PayloadFiles, SeenGridRoundTrip) {
    Bytes seen(64, 0);
    seen[10] = seen[11] = 1;
    ASSERT_TRUE(SS::saveSeen(seen, key));
    EXPECT_EQ(SS::loadSeen(key, 64), seen);
    // The grid loads only at its exact length; one cell more than was saved is refused.
    EXPECT_FALSE(SS::loadSeen(key, 65));
}

}  // namespace
}  // namespace derodedo
