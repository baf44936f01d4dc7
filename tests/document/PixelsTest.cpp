/*
 * Checks how an ImageDoc gets, keeps and gives up its scan, its repaired picture and its saved
 * map. The tests write small TIFF files into a temporary folder, point a document at them, and ask
 * for the repair through ensureCleaned, which answers at once, or ensureCleanedAsync, which
 * answers through a callback while a TestLoop runs. A repair can come from a picture in memory, a
 * file set with setCleanedURL, or a patch in SessionStore that is laid over the scan. Store
 * entries are keyed by the scan's path, so a test that saves one also removes it.
 */
#include "document/ImageDoc.h"

#include "DocTestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "storage/RepairPatch.h"
#include "storage/SessionStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using derodedo::testing::scratchRemove;

using namespace derodedo;
using derodedo::testing::makePicture;
using derodedo::testing::TempDir;
using derodedo::testing::TestLoop;
using derodedo::testing::writePicture;

namespace {

// These are the reasons a refused repair leaves in repairLostReason. The tests compare the whole
// sentence, so a change of wording in the document has to be made here too.
constexpr const char* kProfileText =
    "its saved repair was written in a different color profile or bit depth, so it could not be reused";
constexpr const char* kSizeText = "its saved repair was a different size than the image, so it could not be reused";

// The pattern differs by column, row and channel, so shifted or swapped pixels would show. It
// wraps at 60000: (63, 47, 2) sums to 86262 and gives 26262.
std::uint16_t gradient(std::size_t x, std::size_t y, int c) {
    return static_cast<std::uint16_t>((x * 977 + y * 313 + static_cast<std::size_t>(c) * 5000) % 60000);
}

// Keeps the high byte of the 16-bit pattern. The largest value, 59999, becomes 234, so the result
// fits an 8-bit component.
std::uint16_t gradient8(std::size_t x, std::size_t y, int c) { return gradient(x, y, c) >> 8; }

// A scan file of the given size and depth in the folder.
std::filesystem::path writeScan(const TempDir& dir, const std::string& name, std::size_t w, std::size_t h, int bits) {
    const auto path = dir / name;
    // A failed write is reported with EXPECT because ASSERT returns without a value and cannot be
    // used in a function that returns a path.
    EXPECT_TRUE(writePicture(*makePicture(w, h, bits, bits == 16 ? gradient : gradient8), path, gfx::FileType::tiff));
    return path;
}

}  // namespace

TEST(PixelsTest, EnsureScanLoadsOnceAndLeavesTheDocumentAsItWasOnFailure) {
    TempDir dir;
    auto missing = ImageDoc::make(dir / "gone.tif");
    // The file was never written, so the load throws. The checks after it make sure that no
    // half-set state stays behind: no scan, no size, no fingerprint.
    EXPECT_THROW(missing->ensureScan(), DustError);
    EXPECT_FALSE(missing->scan);
    EXPECT_EQ(missing->width, 0);
    EXPECT_FALSE(missing->loadedFingerprint);

    auto d = ImageDoc::make(writeScan(dir, "a.tif", 64, 48, 16));
    const ScanImage& s = d->ensureScan();
    EXPECT_EQ(s.width, 64u);
    EXPECT_EQ(d->width, 64);
    EXPECT_EQ(d->height, 48);
    ASSERT_TRUE(d->loadedFingerprint);
    EXPECT_TRUE(d->loadedFingerprint->size);
    // Equal addresses mean that the second call hands back the scan already held and does not load
    // another.
    EXPECT_EQ(&d->ensureScan(), &s);

    // The scan's buffers, its 16-bit twin, and its picture unless it shares them.
    std::int64_t expected = static_cast<std::int64_t>(s.rgba->size() + 2 * s.rgba16->size());
    // A picture that shares the scan's buffers adds no memory of its own, and counting it would
    // count the same bytes twice. The total is worked out before evictPixels because s refers to
    // the scan that the eviction drops.
    if (!s.displaySharesPixels) expected += static_cast<std::int64_t>(s.cgImage->bytesPerRow() * s.cgImage->height());
    EXPECT_EQ(d->pixelBytes(), expected);
    d->evictPixels();
    EXPECT_EQ(d->pixelBytes(), 0);
    EXPECT_FALSE(d->scan);
}

// The scan has 16 bits per component and the repair file 8, at the same 64 × 48 size, so only the
// encoding can be the reason for refusal.
TEST(PixelsTest, ARepairInAnotherEncodingIsRefused) {
    TempDir dir;
    const auto scanPath = writeScan(dir, "deep.tif", 64, 48, 16);
    const auto repairPath = writeScan(dir, "repair8.tif", 64, 48, 8);

    // With touch-ups of a ledger-only repair: a rebuild is asked for.
    auto withLedger = ImageDoc::make(scanPath);
    withLedger->ensureScan();
    withLedger->hasRepair = true;
    // The key is a pixel index and the three values are its colour. This one entry decides the
    // outcome: with it the document keeps hasRepair and sets pendingLedgerRebuild, without it the
    // repair is given up.
    withLedger->liveTouch8[5] = {1, 2, 3};
    withLedger->setCleanedURL(repairPath);
    EXPECT_TRUE(withLedger->cleanedStamp());
    EXPECT_FALSE(withLedger->ensureCleaned());
    EXPECT_TRUE(withLedger->pendingLedgerRebuild);
    EXPECT_TRUE(withLedger->hasRepair.get());
    // The refused file is forgotten together with its stamp, so a later request does not find it
    // again.
    EXPECT_FALSE(withLedger->cleanedURL());
    EXPECT_FALSE(withLedger->cleanedStamp());
    EXPECT_TRUE(withLedger->cleanedEncodingChecked);

    // Without touch-ups the repair is lost, and the user is told why.
    auto without = ImageDoc::make(scanPath);
    without->ensureScan();
    without->hasRepair = true;
    without->setCleanedURL(repairPath);
    EXPECT_FALSE(without->ensureCleaned());
    EXPECT_FALSE(without->hasRepair.get());
    EXPECT_FALSE(without->pendingLedgerRebuild);
    EXPECT_EQ(without->repairLostReason, kProfileText);

    // A picture in memory is checked once a scan is there to compare with.
    auto inMemory = ImageDoc::make(scanPath);
    // The size is set by hand because ensureScan, which fills it in, has not run yet. It matches
    // the repair, so the size check cannot be what refuses the picture later.
    inMemory->width = 64;
    inMemory->height = 48;
    inMemory->hasRepair = true;
    inMemory->cleanedImage = ImageDoc::decodeCleaned(repairPath);
    EXPECT_TRUE(inMemory->ensureCleaned());  // no scan: accepted for now
    inMemory->ensureScan();
    // The same picture that was accepted two lines earlier is now refused, since the loaded 16-bit
    // scan shows that its depth is wrong. It is also dropped from memory.
    EXPECT_FALSE(inMemory->ensureCleaned());
    EXPECT_FALSE(inMemory->cleanedImage);
}

TEST(PixelsTest, ARepairOfAnotherSizeIsRefusedWithoutAScanAndAnySizeFitsAnUnknownDocument) {
    TempDir dir;
    const auto small = writeScan(dir, "small.tif", 32, 32, 8);
    // Neither frame.tif nor other.tif is ever written, so these answers must come from the
    // recorded size alone, without a scan.
    auto d = ImageDoc::make(dir / "frame.tif");
    d->width = 64;
    d->height = 48;
    d->hasRepair = true;
    d->setCleanedURL(small);
    EXPECT_FALSE(d->ensureCleaned());
    EXPECT_EQ(d->repairLostReason, kSizeText);
    EXPECT_FALSE(d->hasRepair.get());
    // The size is compared first: a repair refused for its size never reaches the encoding check,
    // so the flag stays unset, unlike in the test above.
    EXPECT_FALSE(d->cleanedEncodingChecked);

    auto unknown = ImageDoc::make(dir / "other.tif");
    // The width and height of this document are still 0, which means unknown, so there is nothing
    // for the 32 × 32 picture to conflict with.
    unknown->setCleanedURL(small);
    auto picture = unknown->ensureCleaned();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 32u);
    EXPECT_EQ(picture->alphaInfo(), gfx::AlphaInfo::premultipliedLast);
    EXPECT_EQ(unknown->cleanedImage, picture);

    // The document's own file exists here, but it has no repair in memory, in a file or in the
    // store. The answer is none, and the scan is not read to find that out.
    auto none = ImageDoc::make(small);
    EXPECT_FALSE(none->ensureCleaned());
    EXPECT_FALSE(none->scan);  // nothing was loaded
}

// A repaired picture may leave memory only if it can be read back. The documents below differ in
// what stands behind the picture: nothing, an unchanged file, a changed file, and a stored patch.
TEST(PixelsTest, EvictionKeepsTheOnlyCopyOfARepair) {
    TempDir dir;
    const auto scanPath = writeScan(dir, "scan.tif", 64, 48, 8);
    const auto repairPath = writeScan(dir, "scan-repaired.tif", 64, 48, 8);
    const auto picture = makePicture(64, 48, 8, gradient8);

    auto onlyCopy = ImageDoc::make(scanPath);
    onlyCopy->cleanedImage = picture;
    onlyCopy->evictPixels();
    EXPECT_TRUE(onlyCopy->cleanedImage);

    auto saved = ImageDoc::make(scanPath);
    saved->setCleanedURL(repairPath);
    saved->cleanedImage = picture;
    saved->evictPixels();
    EXPECT_FALSE(saved->cleanedImage);

    // The file changed after it was stamped: it is not this repair any more.
    auto changed = ImageDoc::make(scanPath);
    changed->setCleanedURL(repairPath);
    changed->cleanedImage = picture;
    // The temporary stream closes at the end of this statement, so the added bytes are on disk
    // before evictPixels compares the file with its stamp.
    std::ofstream(repairPath, std::ios::app) << "more";
    changed->evictPixels();
    EXPECT_TRUE(changed->cleanedImage);

    // A patch in the store counts only while it is there and fits.
    auto patched = ImageDoc::make(scanPath);
    patched->width = 64;
    patched->height = 48;
    // The flag only claims that a patch exists. Nothing has been saved under the key yet, so the
    // first eviction has to keep the picture.
    patched->repairOnDisk = true;
    patched->cleanedImage = picture;
    patched->evictPixels();
    EXPECT_TRUE(patched->cleanedImage);
    const std::string key = SessionStore::key(scanPath);
    RepairPixelPatch patch;
    // An entry is a pixel index followed by three colour values: pixel 3 becomes 9, 9, 9.
    patch.p8.push_back({3, 9, 9, 9});
    // The patch is saved with the document's own size, 64 × 48, which lets the second eviction
    // drop the picture.
    ASSERT_TRUE(SessionStore::saveRepairPatch(patch, false, key, 64, 48));
    patched->evictPixels();
    EXPECT_FALSE(patched->cleanedImage);
    SessionStore::deleteRepairPatch(key);

    EXPECT_EQ(saved->thumbnailBytes(), 0);
    saved->thumbnail = picture;
    // An 8-bit picture takes four bytes a pixel, so this is 12288 bytes.
    EXPECT_EQ(saved->thumbnailBytes(), 64 * 48 * 4);

    // Once the repair changes, the file holds an older one. Its link and stamp go, so it can no
    // longer justify an eviction.
    saved->markRepairChanged();
    EXPECT_FALSE(saved->cleanedURL());
    EXPECT_FALSE(saved->cleanedStamp());
}

TEST(PixelsTest, EvictionTakesASavedMapWithThePixels) {
    TempDir dir;
    auto d = ImageDoc::make(writeScan(dir, "scan.tif", 64, 48, 8));
    d->ensureScan();
    auto map = std::make_shared<const std::vector<float>>(64 * 48, 0.1f);
    d->setProbMap(map);
    const std::string key = SessionStore::key(d->url);
    ASSERT_TRUE(SessionStore::saveProb(*map, 64, 48, key));
    // Marking comes after the save has succeeded and names the generation that was saved. An
    // unmarked map would have no known copy to be read back from.
    d->markProbSaved(d->probGeneration(map));
    d->evictPixels();
    EXPECT_FALSE(d->probInMemory());
    // The document still has a map, though not in memory: the next request can read it from the
    // store.
    EXPECT_TRUE(d->hasProbMap());
    SessionStore::deleteProb(key);
}

TEST(PixelsTest, StoredPatchesComposeSynchronouslyAndAsynchronously) {
    TempDir dir;
    const auto scanPath = writeScan(dir, "scan.tif", 64, 48, 8);
    const std::string key = SessionStore::key(scanPath);
    RepairPixelPatch patch;
    patch.p8.push_back({0, 1, 2, 3});
    ASSERT_TRUE(SessionStore::saveRepairPatch(patch, false, key, 64, 48));

    auto sync = ImageDoc::make(scanPath);
    sync->repairOnDisk = true;
    // The patch colours pixel 0 and this touch-up pixel 1. With four bytes a pixel they land at
    // bytes 0 to 2 and 4 to 6 of the result, and byte 3, the alpha, is left out of the comparison.
    sync->liveTouch8[1] = {7, 8, 9};
    auto picture = sync->ensureCleaned();
    ASSERT_TRUE(picture);
    EXPECT_TRUE(sync->scan);  // loaded to compose
    const std::uint8_t* p = picture->bytes();
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[4], p[5], p[6]}), (std::vector<int>{1, 2, 3, 7, 8, 9}));

    TestLoop loop;
    auto async = ImageDoc::make(scanPath);
    async->repairOnDisk = true;
    bool done = false;
    gfx::ImageRef got;
    // The callback writes to locals by reference, so the test has to run the loop until it has
    // been called.
    async->ensureCleanedAsync([&](gfx::ImageRef r) {
        got = r;
        done = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    ASSERT_TRUE(got);
    // The callback receives the very picture that the document keeps, not a second copy.
    EXPECT_EQ(async->cleanedImage, got);
    EXPECT_FALSE(async->scan);  // the worker's scan is not kept
    SessionStore::deleteRepairPatch(key);
}

// A read of the stored repair that finishes after the repair changed (a
// heal laid over a picture read meanwhile, a revert) leaves the newer state
// alone and answers with it: the read one is no longer the image's repair.
TEST(PixelsTest, AnAsyncReadNeverReplacesARepairThatChangedMeanwhile) {
    TempDir dir;
    const auto scanPath = writeScan(dir, "scan.tif", 64, 48, 8);
    const std::string key = SessionStore::key(scanPath);
    RepairPixelPatch patch;
    patch.p8.push_back({0, 1, 2, 3});
    ASSERT_TRUE(SessionStore::saveRepairPatch(patch, false, key, 64, 48));
    const auto repairedFile = writeScan(dir, "repaired.tif", 64, 48, 8);
    TestLoop loop;
    // The four cases cross the source of the read, a stored patch or a repaired file, with what
    // happens meanwhile: a newer picture is put in place, or the repair is taken back and none
    // remains.
    struct Case {
        const char* name;
        bool fromFile;
        bool reverted;
    };
    for (const Case c : {Case{"patch, healed", false, false}, Case{"patch, reverted", false, true},
                         Case{"file, healed", true, false}, Case{"file, reverted", true, true}}) {
        SCOPED_TRACE(c.name);
        auto d = ImageDoc::make(scanPath);
        if (c.fromFile)
            d->setCleanedURL(repairedFile);
        else
            d->repairOnDisk = true;
        bool done = false;
        // Starts as a real picture, because in the reverted cases the right answer is none. An
        // empty start value could not be told from a callback that never set it.
        gfx::ImageRef got = makePicture(1, 1, 8, gradient8);
        d->ensureCleanedAsync([&](gfx::ImageRef r) {
            got = r;
            done = true;
        });
        // Before the read lands on the main thread.
        gfx::ImageRef newer;
        if (!c.reverted) {
            newer = makePicture(64, 48, 8, gradient8);
            d->cleanedImage = newer;
        }
        d->markRepairChanged();
        // The read started above belongs to the earlier epoch. Both changes are made before the
        // loop runs, so its result arrives when the document has already moved on.
        ++d->repairEpoch;
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
        // In the reverted cases newer is null: the stored patch or file is still readable, but its
        // picture must not come back.
        EXPECT_EQ(d->cleanedImage, newer);
        EXPECT_EQ(got, newer);
    }
    SessionStore::deleteRepairPatch(key);
}

// The patch was saved for 30 × 20 pixels and the scan has 40 × 30. The document's own size is not
// set, so the mismatch shows only against the scan.
TEST(PixelsTest, AsyncSetsAsideAPatchOfAnotherSize) {
    TempDir dir;
    const auto scanPath = writeScan(dir, "scan.tif", 40, 30, 8);
    const std::string key = SessionStore::key(scanPath);
    RepairPixelPatch patch;
    patch.p8.push_back({0, 1, 2, 3});
    ASSERT_TRUE(SessionStore::saveRepairPatch(patch, false, key, 30, 20));

    TestLoop loop;
    auto d = ImageDoc::make(scanPath);
    d->repairOnDisk = true;
    bool done = false;
    gfx::ImageRef got = makePicture(1, 1, 8, gradient8);
    d->ensureCleanedAsync([&](gfx::ImageRef r) {
        got = r;
        done = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    EXPECT_FALSE(got);
    EXPECT_FALSE(d->repairOnDisk);
    const auto patchFile = SessionStore::repairURL(key);
    EXPECT_FALSE(std::filesystem::exists(patchFile));
    auto aside = patchFile;
    // The suffix records the size the patch was made for. += on a path appends plain text without
    // a separator, so the file stays next to the original.
    aside += ".stale-30x20";
    EXPECT_TRUE(std::filesystem::exists(aside));
    scratchRemove(aside);

    // The synchronous path leaves such a patch where it is.
    ASSERT_TRUE(SessionStore::saveRepairPatch(patch, false, key, 30, 20));
    auto s = ImageDoc::make(scanPath);
    s->repairOnDisk = true;
    // The answer is none here as well, but the flag and the file both survive, so the test has to
    // delete the patch itself.
    EXPECT_FALSE(s->ensureCleaned());
    EXPECT_TRUE(s->repairOnDisk);
    EXPECT_TRUE(std::filesystem::exists(patchFile));
    SessionStore::deleteRepairPatch(key);
}

TEST(PixelsTest, MaterializeKeepsTheDepthClass) {
    // A drop to 8 bits would lose the low byte of each value: 977 would become 3, which stands for
    // 768 at best.
    const auto deep = ImageDoc::materialize(*makePicture(8, 4, 16, gradient));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->bitsPerComponent(), 16u);
    const auto shallow = ImageDoc::materialize(*makePicture(8, 4, 8, gradient8));
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->bitsPerComponent(), 8u);
    EXPECT_EQ(shallow->bytes()[0], gradient8(0, 0, 0));
}

// A stored repair overwritten with noise is read once: the image stops
// claiming it (shown as not repaired, its touch-ups kept), the file goes
// aside, and no later request reads it again.
TEST(PixelsTest, ADamagedStoredRepairIsReadOnceAndGivenUp) {
    TempDir dir;
    const auto scanPath = writeScan(dir, "scan.tif", 40, 30, 8);
    const std::string key = SessionStore::key(scanPath);
    const auto patchFile = SessionStore::repairURL(key);
    auto damaged = patchFile;
    damaged += ".damaged";
    TestLoop loop;
    for (const bool async : {true, false}) {
        SCOPED_TRACE(async ? "async" : "sync");
        {
            // The inner block closes the stream, so all 4096 bytes are on disk before a document
            // reads them. The noise is written again for the second run because the first one
            // moved the file aside.
            std::ofstream noise(patchFile, std::ios::binary);
            // The bytes follow a fixed rule, 13 then 252 and so on, so both runs read the same
            // damage.
            for (int i = 0; i < 4096; ++i) noise.put(static_cast<char>((i * 7919 + 13) & 0xFF));
        }
        derodedo::testing::LogCapture log;
        auto d = ImageDoc::make(scanPath);
        d->repairOnDisk = true;
        d->hasRepair = true;
        d->liveTouch8[1] = {7, 8, 9};
        // Only the first request may read the file. It clears repairOnDisk, which leaves the other
        // two nothing to try, so the message is logged once.
        for (int ask = 0; ask < 3; ++ask) {
            if (async) {
                bool done = false;
                d->ensureCleanedAsync([&](gfx::ImageRef r) {
                    EXPECT_FALSE(r);
                    done = true;
                });
                ASSERT_TRUE(loop.runUntil([&] { return done; }));
            } else {
                EXPECT_FALSE(d->ensureCleaned());
            }
        }
        EXPECT_EQ(log.count("no patch to compose from"), 1u) << log.text();
        EXPECT_FALSE(d->repairOnDisk);
        // Unlike a repair in another encoding, a damaged one is given up even though there are
        // touch-ups.
        EXPECT_FALSE(d->hasRepair.get());
        EXPECT_EQ(d->repairLostReason, std::optional<std::string>("its saved repair is damaged, so it could not be used"));
        EXPECT_EQ(d->liveTouch8.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(patchFile));
        EXPECT_TRUE(std::filesystem::exists(damaged));
        // Removed within the loop, so that the second run finds a damaged file only if it set one
        // aside itself.
        scratchRemove(damaged);
    }
}
