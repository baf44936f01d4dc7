/*
 * Exercises the on-disk life of a repair patch through SessionStore: saving, loading, staging,
 * placing, discarding and deleting, plus the messages for a file that can't be used. The tests
 * share one key, and with it one ".repair" path in the fixture's store directory, so state left by
 * one step is what the next step sees. Several tests end by counting leftover ".writing-" and
 * ".staged-" files, because a finished or failed operation must leave none behind.
 */
#include "StoreTestSupport.h"
#include "storage/SessionStore.h"

using derodedo::testing::scratchRemove;

namespace derodedo {
namespace {

namespace SS = SessionStore;
using Bytes = std::vector<std::uint8_t>;

class RepairFiles : public testing::StoreTest {
protected:
    const std::string key = SS::key("/scans/frame02.tif");
    // Where the store puts the older patch when it decides to keep it: the same key with
    // ".repair.prev" in place of ".repair".
    std::filesystem::path prev() const { return store / (key + ".repair.prev"); }

    // A depth-8 patch whose encoding is exactly `bytes` long (9 + 7n).
    static RepairPixelPatch patchOfSize(std::size_t bytes) {
        // The size is rounded down to a whole record: 16 gives one record, 90'008 gives 12'857,
        // while 10'009 gives 1'428 records and so 10'005 bytes. Sizes below 9 must not be passed,
        // since the unsigned subtraction would wrap.
        RepairPixelPatch p;
        for (std::size_t i = 0; i < (bytes - 9) / 7; ++i) p.p8.push_back({static_cast<std::int64_t>(i), 1, 2, 3});
        return p;
    }
    // Counts by name fragment, so the ".repair" file and its ".repair.prev" are not included and
    // may exist when zero is expected.
    std::size_t companions() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(store)) {
            const std::string name = e.path().filename().string();
            if (name.find(".writing-") != std::string::npos || name.find(".staged-") != std::string::npos) ++n;
        }
        return n;
    }
};

TEST_F(RepairFiles, SaveLoadAndDelete) {
    RepairPixelPatch p;
    // Entries are pixel index, then red, green and blue; 65535 and 0 take the 16-bit samples to
    // both ends of their range.
    p.p16 = {{0, 1, 2, 3}, {5, 65535, 0, 7}};
    ASSERT_TRUE(SS::saveRepairPatch(p, true, key, 3, 2));
    EXPECT_TRUE(SS::hasRepairPatch(key));
    EXPECT_EQ(SS::repairURL(key), store / (key + ".repair"));
    auto back = SS::loadRepairPatch(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->patch, p);
    EXPECT_EQ(back->width, 3);
    EXPECT_TRUE(SS::repairPatchModified(key));
    EXPECT_EQ(companions(), 0u);
    SS::deleteRepairPatch(key);
    EXPECT_FALSE(SS::hasRepairPatch(key));
    EXPECT_FALSE(SS::loadRepairPatch(key));
    EXPECT_FALSE(SS::repairPatchModified(key));
}

TEST_F(RepairFiles, KeepsTheLargerPatchWhenTheNewOneShrinksSharply) {
    // 90'008 is under half of 200'000, so the old file is kept; 100'004 is just over half and it
    // is not. An old file of 65'536 bytes is not kept even when the new one has only 16.
    struct Case {
        std::int64_t oldSize, newSize;
        bool kept;
    } cases[] = {{200'000, 90'008, true}, {200'000, 100'004, false}, {65'536, 16, false}};
    for (const auto& c : cases) {
        // Clears the ".repair.prev" kept by the preceding case as well, which would otherwise make
        // the next existence check true.
        SS::deleteRepairPatch(key);
        testing::StoreTest::sparseFile(SS::repairURL(key), c.oldSize);
        ASSERT_TRUE(SS::saveRepairPatch(patchOfSize(static_cast<std::size_t>(c.newSize)), false, key, 1000, 1000));
        EXPECT_EQ(std::filesystem::exists(prev()), c.kept) << c.oldSize << " " << c.newSize;
        if (c.kept) {
            EXPECT_EQ(std::filesystem::file_size(prev()), static_cast<std::uintmax_t>(c.oldSize));
        }
        EXPECT_EQ(std::filesystem::file_size(SS::repairURL(key)), static_cast<std::uintmax_t>(c.newSize));
    }
}

TEST_F(RepairFiles, StageThenPlaceOrDiscard) {
    RepairPixelPatch p;
    p.p8 = {{1, 9, 9, 9}};
    auto staged = SS::stageRepairPatch(p, false, key, 2, 2);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->parent_path(), store);
    EXPECT_NE(staged->filename().string().find(".repair.staged-"), std::string::npos);
    // Staging writes a complete file beside the patch, but nothing counts as saved until it is
    // placed.
    EXPECT_FALSE(SS::hasRepairPatch(key));
    ASSERT_TRUE(SS::placeRepairPatch(*staged, key));
    EXPECT_EQ(SS::loadRepairPatch(key)->patch, p);
    // Placing uses up the staged file, so its path can't be placed a second time.
    EXPECT_FALSE(std::filesystem::exists(*staged));

    // A patch with no entries is still a valid one to stage; discarding it must leave the patch
    // placed above untouched.
    auto second = SS::stageRepairPatch(RepairPixelPatch{}, false, key, 2, 2);
    ASSERT_TRUE(second);
    SS::discardStagedPatch(*second);
    EXPECT_FALSE(std::filesystem::exists(*second));
    EXPECT_EQ(SS::loadRepairPatch(key)->patch, p);

    // A staged file deleted meanwhile cannot be placed; the patch stays.
    auto third = SS::stageRepairPatch(RepairPixelPatch{}, false, key, 2, 2);
    scratchRemove(*third);
    EXPECT_FALSE(SS::placeRepairPatch(*third, key));
    EXPECT_EQ(SS::loadRepairPatch(key)->patch, p);
    EXPECT_EQ(companions(), 0u);
}

TEST_F(RepairFiles, FailedWriteLeavesThePreviousPatch) {
    RepairPixelPatch small;
    small.p8 = {{0, 1, 1, 1}};
    ASSERT_TRUE(SS::saveRepairPatch(small, false, key, 2, 2));
    {
        testing::FileSizeLimit limit(100);
        EXPECT_FALSE(SS::saveRepairPatch(patchOfSize(10'009), false, key, 1000, 1000));
        EXPECT_FALSE(SS::stageRepairPatch(patchOfSize(10'009), false, key, 1000, 1000));
    }
    EXPECT_EQ(SS::loadRepairPatch(key)->patch, small);
    EXPECT_EQ(companions(), 0u);
}

TEST_F(RepairFiles, ProblemTexts) {
    const std::string name = key + ".repair";
    EXPECT_EQ(SS::repairPatchProblem(key, 4, 4), "the saved repair is gone (" + name + ")");
    struct Case {
        Bytes head;
        // Number of zero bytes appended after the header, not a number of records.
        std::size_t records;
        std::int64_t w, h;
        std::optional<std::string> want;
    } cases[] = {
        {{1, 2, 3, 4, 5}, 0, 4, 4, "the saved repair is damaged (" + name + ")"},
        {{12, 4, 0, 0, 0, 4, 0, 0, 0}, 0, 4, 4, "the saved repair is damaged (" + name + ")"},
        {{8, 4, 0, 0, 0, 4, 0, 0, 0}, 14, 4, 4, std::nullopt},
        {{8, 4, 0, 0, 0, 4, 0, 0, 0}, 15, 4, 4, "the saved repair is truncated (" + name + ")"},
        {{16, 4, 0, 0, 0, 4, 0, 0, 0}, 20, 4, 4, std::nullopt},
        {{8, 0xA0, 0x0F, 0, 0, 0xB8, 0x0B, 0, 0}, 0, 3000, 4000,
         "the saved repair does not match this image (4000x3000, the image is 3000x4000)"},
        {{8, 0xA0, 0x0F, 0, 0, 0xB8, 0x0B, 0, 0}, 0, 0, 0, std::nullopt},
    };
    // The header is one depth byte, then width and height as little-endian 32-bit values: A0 0F is
    // 4000 and B8 0B is 3000. At depth 8 a record takes 7 bytes, so 14 bytes hold two records and
    // 15 leave a partial one. Asking with 0 by 0 skips the comparison with the image size.
    for (const auto& c : cases) {
        Bytes b = c.head;
        b.resize(b.size() + c.records, 0);
        writeBytes(SS::repairURL(key), b);
        EXPECT_EQ(SS::repairPatchProblem(key, c.w, c.h), c.want);
    }
}

// Shrinking from 200'000 to 16 bytes is what creates the ".repair.prev" here. A staged file
// belongs to whoever staged it and may still be placed, so deleting the key's patch must not take
// it along.
TEST_F(RepairFiles, DeleteTakesPrevButNotStagedFiles) {
    sparseFile(SS::repairURL(key), 200'000);
    ASSERT_TRUE(SS::saveRepairPatch(patchOfSize(16), false, key, 9, 9));
    ASSERT_TRUE(std::filesystem::exists(prev()));
    auto staged = SS::stageRepairPatch(patchOfSize(16), false, key, 9, 9);
    SS::deleteRepairPatch(key);
    EXPECT_FALSE(std::filesystem::exists(prev()));
    EXPECT_FALSE(SS::hasRepairPatch(key));
    EXPECT_TRUE(std::filesystem::exists(*staged));
}

}  // namespace
}  // namespace derodedo
