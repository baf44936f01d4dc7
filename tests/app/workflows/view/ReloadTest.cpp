// Reload from disk: what it keeps and drops of a repair for a changed,
// unchanged, unreadable file and for a repair held only in memory; and the
// notice when the application comes back to the front, or while its file is shown.

#include "SessionFixture.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class ReloadTest : public SessionTest {
protected:
    DocRef openOne() {
        file = writeScan("re.tif", 40, 30, {{10, 10}}, 128);
        openAndSelect({file});
        return s->current();
    }
    // A repaired picture that differs from the scan, written to the store.
    void giveStoredRepair(const DocRef& doc) {
        std::vector<std::uint8_t> px(*doc->scan->rgba);
        for (int i = 0; i < 9; ++i) px[(10 * 40 + 8 + i) * 4] = 200;
        doc->cleanedImage = gfx::Image::copying(40, 30, 160, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size());
        doc->hasRepair = true;
        s->flushRepairToDisk(doc);
        ASSERT_TRUE(pump([&] { return doc->repairOnDisk; }));
        ASSERT_TRUE(SessionStore::hasRepairPatch(key()));
    }
    std::string key() const { return SessionStore::key(file); }
    fs::path file;
};

}  // namespace

TEST_F(ReloadTest, AnUnchangedFileKeepsItsStoredRepairAndAChangedOneLosesIt) {
    launch();
    auto doc = openOne();
    giveStoredRepair(doc);

    s->detecting = true;
    s->reloadFromDisk();
    EXPECT_EQ(s->statusMessage.get(), "Finish or cancel the running operation first");
    EXPECT_TRUE(doc->scan);
    s->detecting = false;

    s->reloadFromDisk();
    EXPECT_EQ(s->statusMessage.get(), "Reloaded re.tif from disk.");
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_TRUE(log.contains("reload: re.tif from disk (changed=false)"));
    ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    EXPECT_TRUE(SessionStore::hasRepairPatch(key()));

    // Rewritten by another program: new pixels, the patch goes, a re-heal waits.
    doc->repairFromLedgerOnly = false;
    writeScan("re.tif", 40, 30, {{30, 20}}, 90);
    touchBy(file, 5);
    s->reloadFromDisk();
    EXPECT_EQ(s->statusMessage.get(),
              "Reloaded re.tif\u2014the file had changed on disk; marks and repairs were made on the old pixels.");
    EXPECT_FALSE(doc->hasRepair.get());
    EXPECT_FALSE(doc->repairOnDisk);
    EXPECT_TRUE(doc->pendingReheal);
    EXPECT_FALSE(SessionStore::hasRepairPatch(key()));
    ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    EXPECT_EQ((*doc->scan->rgba)[0], 90);
    drain();
}

TEST_F(ReloadTest, AnUnreadableFileIsNotChangedAndAnInMemoryRepairIsDropped) {
    launch();
    auto doc = openOne();
    giveStoredRepair(doc);

    // The drive is gone: the stored repair stays; the load reports the failure.
    const fs::path away = file.string() + ".away";
    fs::rename(file, away);
    s->reloadFromDisk();
    EXPECT_TRUE(log.contains("reload: re.tif from disk (changed=false)"));
    EXPECT_TRUE(doc->hasRepair.get());
    EXPECT_TRUE(doc->repairOnDisk);
    ASSERT_TRUE(pump([&] { return doc->loadFailed.get(); }));
    EXPECT_TRUE(SessionStore::hasRepairPatch(key()));
    fs::rename(away, file);
    selectAndWait(doc);

    // A repair only in memory is dropped even when the file is the same; with
    // touch-ups only, the ledger is rebuilt when there are any.
    struct Case {
        bool ledgerOnly, touched, ledger, reheal;
    };
    for (auto c : {Case{true, true, true, false}, Case{true, false, false, false}, Case{false, false, false, true}}) {
        doc->repairOnDisk = false;
        doc->pendingLedgerRebuild = doc->pendingReheal = false;
        doc->cleanedImage = doc->scan->cgImage;
        doc->hasRepair = true;
        doc->repairFromLedgerOnly = c.ledgerOnly;
        doc->liveTouch8.clear();
        if (c.touched) doc->liveTouch8[5] = {1, 2, 3};
        s->reloadFromDisk();
        EXPECT_FALSE(doc->hasRepair.get());
        EXPECT_EQ(doc->pendingLedgerRebuild, c.ledger);
        EXPECT_EQ(doc->pendingReheal, c.reheal);
        ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    }
    drain();
}

TEST_F(ReloadTest, ComingBackToTheFrontTellsOfAChangedFileEachTime) {
    launch();
    auto doc = openOne();
    s->applicationDidBecomeActive();
    loop.settle();
    EXPECT_EQ(log.count("filewatch:"), 0u);

    touchBy(file, 3);  // the date alone
    const std::string notice = "re.tif changed on disk since it was loaded\u2014File \u25B8 Reload from Disk to see it "
                               "(marks and repairs were made on the old pixels).";
    for (int i = 0; i < 2; ++i) {
        s->statusMessage = "";
        s->applicationDidBecomeActive();
        loop.settle();
        EXPECT_EQ(s->statusMessage.get(), notice);
    }
    EXPECT_EQ(log.count("filewatch: re.tif changed on disk since it was loaded"), 2u);

    // Deleted: the picture from memory gives way to the missing-file page,
    // in the words of a load that finds no file.
    scratchRemove(file);
    s->statusMessage = "";
    s->applicationDidBecomeActive();
    loop.settle();
    EXPECT_EQ(s->statusMessage.get(), "Couldn't open re.tif: the file is missing.");
    EXPECT_FALSE(doc->scan);
    EXPECT_TRUE(doc->loadFailed.get());
    EXPECT_EQ(doc->loadTrouble, ImageDoc::LoadTrouble::missing);
    drain();
}

// The file of the image on screen moved away while the application stays in
// front: told within a few seconds, as the image is looked at, not only
// when it is selected again; a heal at work on it holds the notice off.
TEST_F(ReloadTest, AFileMovedAwayWhileShownIsToldWhileShown) {
    launch();
    auto doc = openOne();
    ASSERT_TRUE(doc->scan);
    const fs::path away = dir.path() / "away.tif";
    fs::rename(file, away);
    s->liveHealing.modify([&](auto& ids) { ids.insert(doc->id); });
    for (int i = 0; i < 3; ++i) {
        loop.advance(2.5);
        drain();
    }
    EXPECT_TRUE(doc->scan) << "a heal is working on its pixels";
    s->liveHealing.modify([&](auto& ids) { ids.erase(doc->id); });
    s->statusMessage = "";
    ASSERT_TRUE(pump([&] {
        loop.advance(0.5);
        return doc->loadFailed.get();
    }));
    EXPECT_EQ(s->statusMessage.get(), "Couldn't open re.tif: the file is missing.");
    EXPECT_FALSE(doc->scan);
    EXPECT_EQ(doc->loadTrouble, ImageDoc::LoadTrouble::missing);
    fs::rename(away, file);
    drain();
}

// An image held in memory whose file was moved away while the application
// ran: selected again, it is shown missing, not from memory (left as it is
// while a run works); once the file is back it opens again.
TEST_F(ReloadTest, AFileMovedAwayIsToldWhenItsImageIsSelectedAgain) {
    launch();
    const fs::path other = writeScan("other.tif", 40, 30, {{5, 5}}, 100);
    auto doc = openOne();
    s->add({other});
    auto second = s->docs->back();
    selectAndWait(second);
    ASSERT_TRUE(doc->scan) << "still in memory";
    const fs::path away = dir.path() / "away.tif";
    fs::rename(file, away);

    s->batchRunning = true;
    s->select(doc->id);
    loop.settle();
    EXPECT_TRUE(doc->scan) << "a run may be working on it";
    EXPECT_FALSE(doc->loadFailed.get());
    s->batchRunning = false;

    s->select(second->id);
    s->statusMessage = "";
    s->select(doc->id);
    loop.settle();
    EXPECT_EQ(s->statusMessage.get(), "Couldn't open re.tif: the file is missing.");
    EXPECT_FALSE(doc->scan);
    EXPECT_TRUE(doc->loadFailed.get());
    EXPECT_EQ(doc->loadTrouble, ImageDoc::LoadTrouble::missing);
    EXPECT_FALSE(s->loadingImage.get());
    EXPECT_TRUE(log.contains("filewatch: re.tif is gone from " + dir.path().string()));

    fs::rename(away, file);
    s->select(second->id);
    s->select(doc->id);
    ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    EXPECT_FALSE(doc->loadFailed.get());
    drain();
}
