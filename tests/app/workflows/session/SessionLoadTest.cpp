// Loading a stored session: the verdicts of the probe (found, renamed,
// changed, missing), the work each record brings back, the repair table and
// its reasons, merging with open images, the status texts, and a changed
// file whose pixels decide.

#include "SessionFixture.h"

#include "storage/RepairCache.h"
#include "storage/RepairPatch.h"

#include <fstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Each test writes scans, describes them in records, changes the disk or the record, and loads.
// The gap between record and disk at that moment is what is under test, so a record has to be
// taken before its file is renamed, touched or rewritten.
class SessionLoadTest : public SessionTest {
protected:
    // Fingerprints the file as it is on disk now, so a probe finds it unchanged until a test
    // alters one side. Detection, edits, crop and repair are left for the test to set.
    SessionStore::DocRecord recordOf(const fs::path& file) {
        SessionStore::DocRecord r;
        r.path = file.string();
        r.threshold = 0.4;
        auto fp = SessionStore::fingerprint(file);
        r.fileSize = fp.size;
        r.fileModified = fp.modified;
        r.fileID = SessionStore::fileID(file);
        return r;
    }
    // Probes and loads in one call, so the records' verdicts can be checked at once. Checks that
    // need decoded pixels still have to pump the loop first.
    void loadSession(const SessionStore::Session& session, bool mergeOpen = false) {
        s->load(session, "Opened session", mergeOpen, AppState::probeSession(session));
    }
};

}  // namespace

TEST_F(SessionLoadTest, SizeAndDateDecideWhetherAFileChanged) {
    auto file = writeScan("v.tif");
    // The shifts are seconds and bytes taken off the record. A gap of exactly 2.0 seconds is
    // tolerated and 2.1 is not, and a single byte of size is enough. Without a recorded size, even
    // 30 seconds does not count as a change.
    struct Case {
        double dateShift;
        int sizeShift;
        bool hasSize;
        bool changed;
    } cases[] = {{2.0, 0, true, false}, {2.1, 0, true, true}, {0, 1, true, true}, {30, 1, false, false}};
    for (const auto& c : cases) {
        auto rec = recordOf(file);
        // The record is made older instead of the file newer, so the same scan serves each case.
        rec.fileModified = rec.fileModified->addingSeconds(-c.dateShift);
        *rec.fileSize -= c.sizeShift;
        // Cleared only after the subtraction above, which dereferences the optional and needs a
        // value there.
        if (!c.hasSize) rec.fileSize.reset();
        SessionStore::Session session;
        session.docs = {rec};
        auto probes = AppState::probeSession(session);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_TRUE(probes[0].exists);
        EXPECT_EQ(probes[0].changed, c.changed) << c.dateShift << " " << c.sizeShift;
    }
}

TEST_F(SessionLoadTest, ARenamedFileIsFollowedWithinItsFolderOnly) {
    auto file = writeScan("old.tif");
    // Taken while the file still has its old name; the file ID in it is what can tie the record to
    // the new name.
    auto rec = recordOf(file);
    // No such file is ever written, so the followed record should come back without a repaired
    // file.
    rec.cleanedPath = (dir / "gone-repair.tif").string();
    // The key has to be computed before the rename, since the stored mask is expected to change
    // keys with the path.
    const std::string oldKey = SessionStore::key(file);
    ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), oldKey));
    const fs::path renamed = file.parent_path() / "new.tif";
    fs::rename(file, renamed);
    SessionStore::Session session;
    session.docs = {rec};
    auto probes = AppState::probeSession(session);
    ASSERT_TRUE(probes[0].exists);
    EXPECT_EQ(probes[0].rec.path, renamed.string());
    EXPECT_FALSE(probes[0].rec.cleanedPath);
    // Only the probe has run by now, no load. Probing therefore has an effect on disk: it carries
    // the stored mask from the old path's key to the new one.
    EXPECT_TRUE(SessionStore::hasMaskFile(SessionStore::key(renamed)));
    EXPECT_FALSE(SessionStore::hasMaskFile(oldKey));
    EXPECT_TRUE(log.contains("session load: RENAMED " + file.string() + " -> new.tif"));

    // Moved to another folder, or a raw file renamed: missing.
    auto other = writeScan("moved.tif");
    auto movedRec = recordOf(other);
    fs::create_directories(dir / "elsewhere");
    fs::rename(other, dir / "elsewhere" / "moved.tif");
    auto dng = dir / "scans" / "raw.dng";
    { std::ofstream(dng) << "raw bytes"; }
    // The stream's scope has closed, so the nine bytes are written out before size and date are
    // read.
    auto rawRec = recordOf(dng);
    // Stays in its folder, unlike the moved scan, so here it is the kind of file that keeps it
    // from being followed.
    fs::rename(dng, dir / "scans" / "raw2.dng");
    session.docs = {movedRec, rawRec};
    probes = AppState::probeSession(session);
    EXPECT_FALSE(probes[0].exists);
    EXPECT_FALSE(probes[1].exists);
}

TEST_F(SessionLoadTest, EachFoundRecordBringsBackWhatStillFits) {
    // The three records differ on purpose: a holds values that cannot be used, b holds good ones,
    // and c holds nothing beyond the file itself.
    launch();
    auto a = writeScan("a.tif"), b = writeScan("b.tif"), c = writeScan("c.tif");
    auto ra = recordOf(a);
    // Below the lowest sensitivity allowed, so it is raised to the floor and not refused.
    ra.threshold = 0.01;
    // Three numbers make no rectangle, so the crop is dropped. The 2.0 straighten beside it ends
    // as 0 too, while b, with four numbers, keeps its 1.5.
    ra.crop = std::vector<double>{0.1, 0.1, 0.5};
    ra.straighten = 2.0;
    ra.hasEdits = true;  // but nothing on disk
    ra.hasDetection = true;  // no map: not detected, nothing said
    auto rb = recordOf(b);
    rb.crop = std::vector<double>{0.1, 0.2, 0.3, 0.4};
    rb.straighten = 1.5;
    rb.rotation = 90;
    auto rc = recordOf(c);
    SessionStore::Session session;
    session.docs = {ra, rb, rc};
    // Names the second record, so the selection checked below cannot come from simply opening the
    // first.
    session.currentPath = b.string();
    loadSession(session);
    ASSERT_EQ(s->docs->size(), 3u);
    auto da = docNamed("a.tif"), db = docNamed("b.tif");
    EXPECT_DOUBLE_EQ(da->threshold, SensitivityFacet::floor());
    EXPECT_FALSE(da->cropRect.get());
    EXPECT_EQ(da->straighten.get(), 0.0);
    EXPECT_FALSE(da->hasEdits);
    EXPECT_FALSE(da->hasDetection.get());
    ASSERT_TRUE(db->cropRect.get());
    EXPECT_EQ(db->straighten.get(), 1.5);
    EXPECT_EQ(db->rotation.get(), 90);
    EXPECT_EQ(s->currentID.get(), db->id);
    // Only a claimed edits, so one image is counted. Its absent detection map adds nothing to the
    // message.
    EXPECT_EQ(s->statusMessage.get(), "Opened session: 3 images \u00B7 brush edits for 1 image are no longer on disk");
}

TEST_F(SessionLoadTest, TheRepairComesFromThePatchTheFileOrItsReason) {
    launch();
    auto withPatch = writeScan("patch.tif"), exported = writeScan("exp.tif"), deleted = writeScan("del.tif"),
         noMap = writeScan("nomap.tif"), quiet = writeScan("quiet.tif");
    // Three scans get a patch, but only the first also gets a detection map below. That leaves two
    // repairs without a map, which differ only in what their records say about detection.
    for (const auto& f : {withPatch, noMap, quiet}) {
        RepairPixelPatch p;
        p.p8.push_back({0, 1, 2, 3});
        ASSERT_TRUE(SessionStore::saveRepairPatch(p, false, SessionStore::key(f), 64, 48));
    }
    ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(64 * 48, 0.1f), 64, 48, SessionStore::key(withPatch)));
    auto exportFile = writeScan("exp-out.tif");
    auto rp = recordOf(withPatch);  // says not detected; the map is there
    // With no threshold recorded, the log line for the adopted detection has to end in "unknown".
    rp.repairThreshold = std::nullopt;
    auto re = recordOf(exported);
    // Cleaned and exported path are the same, which marks the repair as an export. The file
    // exists, yet it must not be taken as the repair.
    re.cleanedPath = exportFile.string();
    re.exportedPath = exportFile.string();
    auto rd = recordOf(deleted);
    rd.cleanedPath = (dir / "scans" / "gone.tif").string();
    auto rn = recordOf(noMap);  // a patch, no map, usedDetection absent
    auto rq = recordOf(quiet);
    // An explicit false says the repair needed no detection, so the absent map is not flagged. The
    // record before it leaves the field unset, and there the absence is flagged.
    rq.usedDetection = false;
    SessionStore::Session session;
    session.docs = {rp, re, rd, rn, rq};
    loadSession(session);
    auto dp = docNamed("patch.tif"), de = docNamed("exp.tif"), dd = docNamed("del.tif"), dn = docNamed("nomap.tif"),
         dq = docNamed("quiet.tif");
    EXPECT_TRUE(dp->repairOnDisk);
    EXPECT_TRUE(dp->hasDetection.get());
    EXPECT_FALSE(dp->repairFromLedgerOnly);
    EXPECT_TRUE(log.contains("session load: patch.tif\u2014the session says not detected, but its repair and its "
                             "detection are both on disk; detection adopted (repair run at unknown)"));
    EXPECT_FALSE(de->hasRepair.get());
    ASSERT_TRUE(de->repairLostReason);
    EXPECT_EQ(*de->repairLostReason,
              "its repair was an export (exp-out.tif) that may have been edited since, so Derodedo rebuilds the repair "
              "instead; the export itself is untouched");
    // An export is not lost, so no URL is kept for it. The deleted repair below gets both a reason
    // and a URL.
    EXPECT_FALSE(de->lostRepairURL);
    ASSERT_TRUE(dd->repairLostReason);
    EXPECT_EQ(*dd->repairLostReason, "its saved repair file is missing\u2014moved, renamed or deleted");
    ASSERT_TRUE(dd->lostRepairURL);
    EXPECT_TRUE(dn->repairLacksDetection);
    EXPECT_FALSE(dq->repairLacksDetection);
}

// With the repair in a patch, a record's cached repair file goes, but only
// as the store's own: a "batch-repairs" that is a link to a folder of the
// user's, and a record edited to name a file there, delete nothing.
TEST_F(SessionLoadTest, APatchedRecordNeverDeletesThroughALinkedCacheFolder) {
    launch();
    const auto scan = writeScan("patch.tif");
    RepairPixelPatch p;
    p.p8.push_back({0, 1, 2, 3});
    ASSERT_TRUE(SessionStore::saveRepairPatch(p, false, SessionStore::key(scan), 64, 48));
    const fs::path user = dir / "user";
    fs::create_directories(user);
    std::ofstream(user / "victim.tif") << "the user's";
    // On POSIX, deleting a file depends on write permission for its folder, not for the file, so
    // read-only alone would not save it. Its survival shows that the load left it alone.
    fs::permissions(user / "victim.tif", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Creating the link throws if something is already at that path, so this must come before
    // anything makes the cache folder.
    fs::create_directory_symlink(user, RepairCache::directory());
    auto r = recordOf(scan);
    // The path lies inside the cache folder by its text, but resolves through the link into the
    // user's folder.
    r.cleanedPath = (RepairCache::directory() / "victim.tif").string();
    SessionStore::Session session;
    session.docs = {r};
    loadSession(session);
    EXPECT_TRUE(docNamed("patch.tif")->repairOnDisk);
    EXPECT_TRUE(fs::exists(user / "victim.tif"));
}

// A missing image from a folder nothing open belongs to is still the
// session's: it is told, offered to Locate, and stays.
TEST_F(SessionLoadTest, MergingKeepsOpenImagesAfterTheSessionsAndEveryMissingRecord) {
    launch();
    auto finder = writeScan("finder.tif", 64, 48, {{20, 20}}, 128, dir / "other");
    auto shared = writeScan("shared.tif");
    auto own = writeScan("own.tif");
    // One open image is in the session and one is not, so the merge has to both join a duplicate
    // and keep an extra.
    s->add({finder, shared});
    auto rs = recordOf(shared), ro = recordOf(own);
    SessionStore::DocRecord orphan;
    orphan.path = (dir / "nowhere" / "lost.tif").string();
    SessionStore::DocRecord near;
    near.path = (dir / "scans" / "lost.tif").string();
    SessionStore::Session session;
    // The session's order, own then shared, leads the merged list. The shared image appears once,
    // and finder, which has no record, follows.
    session.docs = {ro, rs, orphan, near};
    loadSession(session, true);
    ASSERT_EQ(s->docs->size(), 3u);
    EXPECT_EQ(s->docs->at(0)->name(), "own.tif");
    EXPECT_EQ(s->docs->at(1)->name(), "shared.tif");
    EXPECT_EQ(s->docs->at(2)->name(), "finder.tif");
    // The session names no current image, and the open one stays selected although it is now last.
    EXPECT_EQ(s->current()->name(), "finder.tif");
    // The count of 3 covers the open images too, not just the two the session found.
    EXPECT_EQ(s->statusMessage.get(),
              "Opened session: 3 images \u00B7 2 missing (moved or drive not mounted)\u2014kept, not deleted");
    ASSERT_EQ(s->missingRecords.size(), 2u);
    EXPECT_EQ(s->missingRecords[0].path, orphan.path);
    EXPECT_EQ(s->missingRecords[1].path, near.path);
    EXPECT_TRUE(s->showMissingSheet.get());
}

TEST_F(SessionLoadTest, MissingFilesAreKeptCountedAndNamedInDeveloperMode) {
    // Developer mode adds file names to the message; the merge test above, without it, ends at
    // "not deleted".
    store->set("devDirectMode", true);
    store->set("devCorpusPath", (dir / "corpus").string());
    launch();
    ASSERT_TRUE(s->devMode());
    auto here = writeScan("here.tif");
    SessionStore::Session session;
    session.docs = {recordOf(here)};
    // Eight missing files exceed the names shown: m0 to m5 are listed and the other two become "+2
    // more".
    for (int i = 0; i < 8; ++i) {
        SessionStore::DocRecord r;
        r.path = (dir / "scans" / ("m" + std::to_string(i) + ".tif")).string();
        session.docs.push_back(r);
    }
    // Index 0 is the scan that exists, so index 3 is m2.tif.
    session.currentPath = session.docs[3].path;  // missing: the first image opens
    loadSession(session);
    EXPECT_EQ(s->current()->name(), "here.tif");
    EXPECT_EQ(s->missingCount.get(), 8);
    EXPECT_TRUE(s->showMissingSheet.get());
    EXPECT_EQ(s->statusMessage.get(),
              "Opened session: 1 image \u00B7 8 missing (moved or drive not mounted)\u2014kept, not deleted: m0.tif, "
              "m1.tif, m2.tif, m3.tif, m4.tif, m5.tif, +2 more");

    // Everything missing: nothing selected, no sheet raised again.
    s->showMissingSheet = false;
    // Removes the one record whose file exists, leaving the eight missing ones.
    session.docs.erase(session.docs.begin());
    loadSession(session);
    EXPECT_FALSE(s->currentID.get());
    EXPECT_FALSE(s->showMissingSheet.get());
    EXPECT_EQ(s->statusMessage.get(),
              "8 images couldn't be found\u2014moved, or on a drive that isn't mounted. Kept in the session; reconnect "
              "and relaunch.");
    session.docs.clear();
    loadSession(session);
    EXPECT_EQ(s->statusMessage.get(), "Session was empty.");
}

TEST_F(SessionLoadTest, AChangedFileKeepsItsWorkAndGetsItBackWhenThePixelsAreTheSame) {
    launch();
    auto same = writeScan("meta.tif"), other = writeScan("pixels.tif");
    for (const auto& f : {same, other}) {
        const std::string key = SessionStore::key(f);
        ASSERT_TRUE(SessionStore::saveProb(std::vector<float>(64 * 48, 0.8f), 64, 48, key));
        ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), key));
        RepairPixelPatch p;
        p.p8.push_back({5, 9, 9, 9});
        ASSERT_TRUE(SessionStore::saveRepairPatch(p, false, key, 64, 48));
        // Stores the digest of the pixels as they are now. It has to be recorded before the files
        // are altered below, since it is what later tells new metadata from new pixels.
        EditsIndex::record(f, key, 64, 48, std::nullopt, RepairPatch::pixelDigest(ScanImage::load(f)), false);
    }
    auto rs = recordOf(same), ro = recordOf(other);
    rs.hasDetection = ro.hasDetection = true;
    rs.hasEdits = ro.hasEdits = true;
    rs.rotation = 180;
    rs.crop = std::vector<double>{0.2, 0.2, 0.4, 0.4};
    touchBy(same, 30);                                // new metadata only
    // The dimensions stay 64 by 48, so the old mask and patch would still fit by size; only the
    // pixels can rule them out.
    writeScan("pixels.tif", 64, 48, {{50, 40}}, 90);  // new pixels
    SessionStore::Session session;
    session.docs = {rs, ro};
    loadSession(session);
    // Nothing is decoded yet, so both files count as changed and the message can only promise the
    // work conditionally.
    EXPECT_EQ(s->statusMessage.get(),
              "Opened session: 2 images \u00B7 2 files changed on disk\u2014their work comes back if their pixels are "
              "the same");
    for (const auto& f : {same, other}) {
        const std::string key = SessionStore::key(f);
        EXPECT_TRUE(SessionStore::hasRepairPatch(key)) << f;  // nothing deleted for a change of date
        EXPECT_TRUE(SessionStore::hasProb(key)) << f;
    }
    auto ds = docNamed("meta.tif"), dother = docNamed("pixels.tif");
    // The work returns only once the decoded pixels can be compared, so the wait has to come
    // before these checks.
    ASSERT_TRUE(pump([&] { return ds->scan && !s->loadingImage.get(); }));
    EXPECT_TRUE(ds->hasDetection.get());
    EXPECT_TRUE(ds->hasEdits);
    EXPECT_TRUE(ds->repairOnDisk);
    EXPECT_EQ(ds->rotation.get(), 180);
    EXPECT_TRUE(ds->cropRect.get());

    // The second image is checked after being selected, which brings its decode. Its digest
    // differs, so the record is stale and the work stays off the document.
    selectAndWait(dother);
    EXPECT_TRUE(dother->staleRecord);
    EXPECT_FALSE(dother->hasDetection.get());
    EXPECT_FALSE(dother->repairOnDisk);
    // Only new work sets the old work aside.
    EXPECT_TRUE(SessionStore::hasRepairPatch(SessionStore::key(other)));
    dother->hasEdits = true;
    dother->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*dother->userMask)[1] = 1;
    // Saving a mask with one marked pixel is the new work. The drain lets the write finish before
    // the disk is checked.
    s->persistMask(dother);
    drain();
    EXPECT_FALSE(SessionStore::hasRepairPatch(SessionStore::key(other)));
    EXPECT_TRUE(log.contains("edits: pixels.tif\u2014new work on changed pixels; the earlier work for this path was set aside"));
}

TEST_F(SessionLoadTest, ARepairAndPixelsAlreadyDecodedMoveOverAndTheRepairIsFlushed) {
    launch();
    auto file = writeScan("carry.tif");
    openAndSelect({file});
    auto before = s->current();
    // A copy with one byte changed, giving a repair that is held only in memory and is not on
    // disk.
    auto rgba = *before->scan->rgba;
    rgba[0] = 3;
    before->cleanedImage = ScanImage::makeCGImage(rgba, 64, 48, before->scan->colorSpace);
    before->hasRepair = true;
    // Matching versions make this a repair of the present mask, the kind the load may carry over.
    before->repairVersion = before->maskVersion;
    SessionStore::Session session;
    session.docs = {recordOf(file)};
    loadSession(session);
    auto after = s->current();
    // The load builds a new document, so pixels and repair have to be handed across explicitly.
    ASSERT_NE(after, before);
    EXPECT_TRUE(after->scan);
    EXPECT_EQ(after->cleanedImage, before->cleanedImage);
    EXPECT_TRUE(log.contains("session load: reused decoded pixels for carry.tif"));
    EXPECT_TRUE(log.contains("session load: reused the current repair for carry.tif"));
    EXPECT_TRUE(s->repairFlushPending.contains(after->id));
    // The flush waits on the loop's clock. Advancing it lets the flush start, and pumping then
    // waits for the write to be reported.
    loop.advance(4.1);
    ASSERT_TRUE(pump([&] { return after->repairOnDisk; }));
    EXPECT_TRUE(SessionStore::hasRepairPatch(SessionStore::key(file)));
}

// The size a record gives its repaired file holds only when it is a size:
// a session saved while the image was never decoded wrote none (older ones
// wrote zero), and the repair stays the image's.
TEST_F(SessionLoadTest, ARepairedFileIsLostOnlyToARealOtherSize) {
    launch();
    auto file = writeScan("z.tif");
    const auto repaired = writeScan("z-repaired.tif");
    struct Case {
        std::optional<std::int64_t> w, h;
        bool kept;
    };
    // Against a 64 by 48 scan, only 65 by 48 is a real other size. A zero or absent dimension is
    // no size, so 64 by 0 also keeps the repair.
    for (const Case c : {Case{0, 0, true}, Case{std::nullopt, std::nullopt, true}, Case{64, 48, true},
                         Case{65, 48, false}, Case{64, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.w.value_or(-1)) + "x" + std::to_string(c.h.value_or(-1)));
        // Each round starts with nothing open, so a repair kept in the previous round cannot be
        // carried into this one.
        s->docs = {};
        openAndSelect({file});  // decoded: its pixels move over and its size is known
        auto r = recordOf(file);
        r.cleanedPath = repaired.string();
        r.cleanedW = c.w;
        r.cleanedH = c.h;
        SessionStore::Session session;
        session.docs = {r};
        loadSession(session);
        auto doc = docNamed("z.tif");
        ASSERT_TRUE(doc);
        // Guards the case itself: with a width of 0 there would be no known size to compare the
        // record with.
        ASSERT_GE(doc->width, 1);
        EXPECT_EQ(doc->hasRepair.get(), c.kept);
        EXPECT_EQ(doc->cleanedURL().has_value(), c.kept);
    }

    // Saved before it is decoded again, the record names no size at all.
    auto r = recordOf(file);
    r.cleanedPath = repaired.string();
    SessionStore::Session session;
    session.docs = {r};
    // Closing the image leaves no decoded pixels to reuse, so the width is still 0 after the load.
    s->docs = {};
    loadSession(session);
    ASSERT_EQ(s->docs->front()->width, 0);
    ASSERT_TRUE(s->docs->front()->cleanedURL());
    // Saved before the loop runs a decode. The repaired file's path must be written, while its
    // unknown size is left out and not stored as zero.
    s->saveSessionManifestNow();
    auto saved = SessionStore::load();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->docs.size(), 1u);
    EXPECT_EQ(saved->docs[0].cleanedPath, repaired.string());
    EXPECT_FALSE(saved->docs[0].cleanedW);
    EXPECT_FALSE(saved->docs[0].cleanedH);
}
