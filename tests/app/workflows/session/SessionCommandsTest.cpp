// The session commands, the subtitle and the browser's presentation, the
// report of unreachable files, relocation and forgetting of missing files,
// and the stored-data figures with their clearing.

#include "SessionFixture.h"

#include "storage/RepairCache.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Runs the session commands through the app state and checks the lists, the files in the store and
// the exact texts a user would read. Alerts are answered from a script, so an answer has to be
// pushed before the command that asks, in the order the questions come; what was asked is then
// read from the list of shown alerts. Opening and loading finish later, and tests pump until they
// have. Missing images are mostly set up by hand, from records taken while the file was still
// there.
class SessionCommandsTest : public SessionTest {
protected:
    // Size, modification time and file number are read from the disk at this moment, so call it
    // before the file is moved or deleted; relocation needs them to know the file again.
    SessionStore::DocRecord recordOf(const fs::path& file) {
        SessionStore::DocRecord r;
        r.path = file.string();
        r.threshold = 0.5;
        auto fp = SessionStore::fingerprint(file);
        r.fileSize = fp.size;
        r.fileModified = fp.modified;
        r.fileID = SessionStore::fileID(file);
        return r;
    }
    SessionStore::HistoryEntry entry(const std::string& title) {
        SessionStore::HistoryEntry e;
        e.id = title + ".json";
        e.title = title;
        return e;
    }
};

}  // namespace

TEST_F(SessionCommandsTest, ANewSessionAsksAboutUnexportedRepairsAndArchivesWhatWasOpen) {
    launch();
    auto a = writeScan("unexported.tif");
    openAndSelect({a});
    int panels = 0;
    // Counts the panels and never calls back, so no image is chosen. The single panel checked
    // below shows that the declined start opened none.
    s->ui().openPanel = [&](const UIHooks::OpenRequest&, auto) { ++panels; };
    auto doc = s->current();
    doc->hasRepair = true;
    doc->repairEpoch = 3;
    ASSERT_TRUE(doc->hasUnexportedRepair());
    // Answer 1 declines and answer 0, used in later tests, confirms; the image must therefore
    // still be open afterwards.
    alerts->script.push_back(answer(1));
    s->startNewSession();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message,
              "\u201Cunexported.tif\u201D has a repair that hasn't been exported. Start a new session anyway?");
    EXPECT_EQ(s->docs->size(), 1u);

    doc->hasRepair = false;
    s->startNewSession();
    EXPECT_TRUE(s->docs->empty());
    EXPECT_EQ(s->statusMessage.get(), "New session\u2014open scans (\u2318O)");
    EXPECT_EQ(panels, 1);
    // The closed image has become one history entry; the next start, with nothing open, must not
    // add a second.
    EXPECT_EQ(s->recentSessions->size(), 1u);

    // Nothing open and nothing missing: no history entry, no manifest.
    s->startNewSession();
    EXPECT_EQ(s->recentSessions->size(), 1u);

    // Only missing records: archived, then cleared.
    SessionStore::DocRecord gone;
    gone.path = (dir / "scans" / "gone.tif").string();
    s->missingRecords = {gone};
    // Records, paths and count describe the same missing images and are set together here; the new
    // session has to clear all three.
    s->missingPaths = {gone.path};
    s->missingCount = 1;
    s->startNewSession();
    EXPECT_EQ(s->recentSessions->size(), 2u);
    EXPECT_TRUE(s->missingRecords.empty());
    EXPECT_TRUE(s->missingPaths->empty());
    EXPECT_EQ(s->missingCount.get(), 0);

    // A running detection refuses the command before anything is touched.
    s->detecting = true;
    s->startNewSession();
    EXPECT_EQ(s->statusMessage.get(), "Finish or cancel the running operation first");
}

TEST_F(SessionCommandsTest, SaveAsNamesTheSessionAndAsksBeforeReplacing) {
    launch();
    s->saveSessionAs();
    EXPECT_EQ(s->statusMessage.get(), "Nothing open to save.");
    auto a = writeScan("s1.tif");
    s->add({a});
    AlertAnswer blank;
    // A name of nothing but spaces counts as no name: the alert was shown, yet no session is
    // saved. The field had suggested "scans", the folder of the open image.
    blank.text = "   ";
    alerts->script.push_back(blank);
    s->saveSessionAs();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].textField->text, "scans");
    EXPECT_TRUE(s->savedSessions->empty());

    AlertAnswer named;
    // The spaces around the name are trimmed, so the session is stored and shown as "Roll 12".
    named.text = " Roll 12 ";
    alerts->script.push_back(named);
    s->saveSessionAs();
    EXPECT_EQ(s->statusMessage.get(), "Saved session \u201CRoll 12\u201D.");
    ASSERT_EQ(s->savedSessions->size(), 1u);
    EXPECT_EQ(s->sessionSubtitle(), "Session \u201CRoll 12\u201D \u00B7 1 image");

    alerts->script.push_back(named);
    // Saving under a taken name asks twice, first for the name and then whether to replace, so two
    // answers are queued; this one declines.
    alerts->script.push_back(answer(1));
    s->saveSessionAs();
    EXPECT_EQ(alerts->shown.back().message, "Replace the saved session \u201CRoll 12\u201D?");
}

// The question counts what the save records, as the session's card will:
// the tour's sample is not saved, a missing image still is.
TEST_F(SessionCommandsTest, SaveAsCountsTheImagesTheSessionKeeps) {
    launch();
    auto a = writeScan("k1.tif"), b = writeScan("k2.tif"), sample = writeScan("sample.tif");
    s->add({a, b, sample});
    ASSERT_TRUE(pump([&] { return s->docs->size() == 3u; }));
    for (const auto& d : s->docs.get())
        if (d->url == sample) d->isSample = true;
    SessionStore::DocRecord gone;
    gone.path = (dir / "scans" / "gone.tif").string();
    s->missingRecords = {gone};

    AlertAnswer named;
    named.text = "Kept";
    alerts->script.push_back(named);
    s->saveSessionAs();
    ASSERT_EQ(alerts->shown.size(), 1u);
    // rfind from position 0 tests for a prefix. The 3 is k1, k2 and the missing record; counting
    // the sample would give 4, and leaving out the missing image 2.
    EXPECT_EQ(alerts->shown[0].informativeText.rfind("3 images, with their", 0), 0u)
        << alerts->shown[0].informativeText;
    s->refreshSessionLists();
    ASSERT_EQ(s->savedSessions->size(), 1u);
    EXPECT_EQ(s->savedSessions->front().count, 3);

    // The sample alone is nothing to save.
    s->missingRecords.clear();
    for (const auto& d : s->docs.get()) d->isSample = d->url == sample;
    // Keeps only the sample open. With the missing records cleared too, the save has nothing to
    // record.
    s->docs.modify([&](auto& docs) { std::erase_if(docs, [&](const DocRef& d) { return !d->isSample; }); });
    s->saveSessionAs();
    EXPECT_EQ(s->statusMessage.get(), "Nothing open to save.");
    // Still the one alert from before: the command gives up before it asks for a name.
    EXPECT_EQ(alerts->shown.size(), 1u);
}

TEST_F(SessionCommandsTest, OpeningANamedSessionNamesTheWindowAndARecentOneDoesNot) {
    launch();
    auto a = writeScan("o1.tif");
    s->add({a});
    AlertAnswer named;
    named.text = "Named";
    alerts->script.push_back(named);
    s->saveSessionAs();
    // Closes the image and archives it, so the same work now stands once among the saved sessions
    // and once among the recent ones.
    s->startNewSession();
    s->refreshSessionLists();
    ASSERT_EQ(s->savedSessions->size(), 1u);
    ASSERT_EQ(s->recentSessions->size(), 1u);

    // Empty until the callback comes, which tells "not finished yet" from "finished and failed".
    // The callback writes to this local, so the pump must see it arrive before the test goes on.
    std::optional<bool> opened;
    s->openSession(s->savedSessions->front(), [&](bool ok) { opened = ok; });
    ASSERT_TRUE(pump([&] { return opened.has_value(); }));
    EXPECT_TRUE(*opened);
    EXPECT_EQ(s->sessionSubtitle(), "Session \u201CNamed\u201D \u00B7 1 image");

    opened.reset();
    s->openSession(s->recentSessions->front(), [&](bool ok) { opened = ok; });
    ASSERT_TRUE(pump([&] { return opened.has_value(); }));
    // A recent session carries no name, so the label of the named one must go and the subtitle
    // falls back to the folder.
    EXPECT_FALSE(s->sessionLabel.get());
    EXPECT_EQ(s->sessionSubtitle(), "scans \u00B7 1 image");
}

TEST_F(SessionCommandsTest, ForgettingAsksOnlyForNamedSessionsAndCountsInItsTexts) {
    launch();
    // Each turn opens one image and closes it with a new session, which leaves three history
    // entries.
    for (int i = 0; i < 3; ++i) {
        s->add({writeScan("h" + std::to_string(i) + ".tif")});
        s->startNewSession();
    }
    ASSERT_EQ(s->recentSessions->size(), 3u);
    // Forgetting a single recent session asks nothing. It takes the list from 3 to 2, the number
    // the next question has to name.
    s->forgetSession(s->recentSessions->front());
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->recentSessions->size(), 2u);

    alerts->script.push_back(answer(0));
    s->clearSessionHistory();
    EXPECT_EQ(alerts->shown.back().message, "Forget 2 past sessions?");
    EXPECT_EQ(s->statusMessage.get(), "Forgot 2 past sessions.");
    EXPECT_TRUE(s->recentSessions->empty());

    s->deleteSavedSession();  // none saved: nothing at all
    // The count stays at the one question about the history.
    EXPECT_EQ(alerts->shown.size(), 1u);
}

TEST_F(SessionCommandsTest, TheSubtitleFollowsTheNamedSessionAndItsChanges) {
    launch();
    EXPECT_EQ(s->sessionSubtitle(), "");
    auto a = writeScan("a.tif"), b = writeScan("b.tif");
    auto c = writeScan("c.tif", 64, 48, {{1, 1}}, 128, dir / "Other");
    s->add({a});
    EXPECT_EQ(s->sessionSubtitle(), "scans \u00B7 1 image");
    // Names the session as it stands with one image; adding the second is then a change from what
    // was named.
    s->markSession("Roll 12");
    s->add({b});
    EXPECT_EQ(s->sessionSubtitle(), "Session \u201CRoll 12\u201D \u00B7 changed \u00B7 2 images");
    // Emptying the list by itself keeps the name, with 0 images. Only the image added next, to an
    // empty list, drops the name and starts an unnamed session.
    s->docs = {};
    EXPECT_EQ(s->sessionSubtitle(), "Session \u201CRoll 12\u201D \u00B7 changed \u00B7 0 images");
    s->add({c});
    EXPECT_EQ(s->sessionSubtitle(), "Other \u00B7 1 image");
}

TEST_F(SessionCommandsTest, TheBrowserIsPresentedOnceAndOnlyWithAWindow) {
    int presented = 0, ended = 0;
    bool window = false;
    // Returns no token while there is no window, which tells the app that nothing was presented;
    // the flag must then fall back to false rather than claim an open sheet. The local is captured
    // by reference, so setting it later opens the way.
    ui.presentSessionPicker = [&]() -> UIToken {
        if (!window) return nullptr;
        ++presented;
        return std::make_shared<int>(1);
    };
    ui.endSheet = [&](const UIToken&) { ++ended; };
    launch();
    s->showSessionPicker = true;
    EXPECT_FALSE(s->showSessionPicker.get());
    window = true;
    s->showSessionPicker = true;
    s->showSessionPicker = true;
    // Setting the flag to true twice presents one sheet, and setting it to false twice below ends
    // it once.
    EXPECT_EQ(presented, 1);
    s->showSessionPicker = false;
    s->showSessionPicker = false;
    EXPECT_EQ(ended, 1);

    // At launch: only with recent sessions, history kept, nothing in the way.
    s->add({writeScan("x.tif")});
    // Puts one entry in the history, without which the browser would not come up at launch
    // whatever else is set.
    s->startNewSession();
    ASSERT_FALSE(s->recentSessions->empty());
    s->sessionHistoryCount = 0;
    s->maybeShowSessionPicker();
    EXPECT_FALSE(s->showSessionPicker.get());
    // History is kept again, but the welcome is now in the way; only once that is gone too does
    // the browser show.
    s->sessionHistoryCount = 12;
    s->showWelcome = true;
    s->maybeShowSessionPicker();
    EXPECT_FALSE(s->showSessionPicker.get());
    s->showWelcome = false;
    s->maybeShowSessionPicker();
    EXPECT_TRUE(s->showSessionPicker.get());
}

TEST_F(SessionCommandsTest, UnreachableFilesAreToldApartByTheirVolumes) {
    // Set before the state's threads start: setenv while another thread
    // reads the environment can pull it from under that thread.
    ::setenv("USER", "tester", 1);
    launch();
    const fs::path mounts = dir / "mountinfo";
    {
        std::ofstream out(mounts);
        // These lines follow the kernel's mountinfo format: the fifth field is the mount point,
        // and a space inside it is written as the octal escape \040.
        out << "36 25 0:32 / / rw - ext4 /dev/sda1 rw\n";
        out << "40 36 0:41 / /media/tester/Here rw - vfat /dev/sdb1 rw\n";
        out << "41 36 0:42 / /mnt/with\\040space rw - vfat /dev/sdc1 rw\n";
    }
    // The path is handed out by reference and outlives this state, so the end of the test puts the
    // real one back for those that follow.
    AppState::mountInfoPath() = mounts;
    // "Here" and "with space" are in the table, the second only once its escape is decoded, and
    // /home is no removable volume. That leaves Roll and Backup, in the set's sorted order.
    EXPECT_EQ(AppState::unmountedVolumes({"/media/tester/Roll/a.tif", "/media/tester/Here/b.tif", "/mnt/with space/c.tif",
                                          "/mnt/Backup/d.tif", "/home/tester/e.tif"}),
              (std::set<std::string>{"Backup", "Roll"}));

    auto probeOf = [](const std::string& path) {
        SessionFacet::DocProbe p;
        p.rec.path = path;
        return p;
    };
    alerts->script.push_back(answer(1));  // Copy Paths
    // The only image lies on a volume that is not mounted, so the alert informs rather than warns
    // and names the volume to connect.
    s->reportUnopenable(entry("Trip"), {probeOf("/media/tester/Roll/a.tif")});
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Can't open \u201CTrip\u201D");
    EXPECT_EQ(alerts->shown[0].style, Alert::Style::informational);
    EXPECT_EQ(alerts->shown[0].informativeText,
              "The volume \u201CRoll\u201D isn't mounted, so none of this session's 1 image can be reached. Connect it "
              "and open the session again\u2014nothing has been lost, and your brush edits are still here.");
    EXPECT_EQ(s->statusMessage.get(), "\u201CTrip\u201D: Roll not mounted.");
    EXPECT_EQ(clipboard, "/media/tester/Roll/a.tif");

    // No volume is missing here, so the files themselves are gone: the style turns to a warning
    // and the text to moved, renamed or deleted.
    s->reportUnopenable(entry("Home"), {probeOf("/home/tester/x.tif"), probeOf("/home/tester/y.tif")});
    EXPECT_EQ(alerts->shown.back().style, Alert::Style::warning);
    EXPECT_EQ(alerts->shown.back().informativeText,
              "2 images are no longer where this session remembers them. They may have been moved, renamed or deleted.");
    EXPECT_EQ(s->statusMessage.get(), "\u201CHome\u201D\u2014files not found.");

    const auto before = alerts->shown.size();
    // Without any probe there is nothing to explain, so only the status line changes and no alert
    // appears.
    s->reportUnopenable(entry("Empty"), {});
    EXPECT_EQ(alerts->shown.size(), before);
    EXPECT_EQ(s->statusMessage.get(), "\u201CEmpty\u201D has no images left in it.");
    AppState::mountInfoPath() = "/proc/self/mountinfo";
}

TEST_F(SessionCommandsTest, RelocationCopiesTheWorkAndLoadsWhatWasFound) {
    launch();
    auto a = writeScan("r1.tif"), b = writeScan("r2.tif"), c = writeScan("r3.tif");
    // Taken before the files move: the records hold the old paths and file numbers that the search
    // works from.
    std::vector<SessionStore::DocRecord> recs{recordOf(a), recordOf(b), recordOf(c)};
    for (const auto& f : {a, b}) ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), SessionStore::key(f)));
    const fs::path moved = dir / "moved";
    fs::create_directories(moved);
    fs::rename(a, moved / "r1.tif");
    fs::rename(b, moved / "renamed.tif");  // found by its file number
    scratchRemove(c);
    recs[0].hasEdits = recs[1].hasEdits = true;
    s->missingRecords = recs;
    // Nothing to be found there: the result is 0 and all three records stay missing, ready for the
    // next try.
    EXPECT_EQ(s->relocateMissing(dir / "empty"), 0);
    EXPECT_EQ(s->statusMessage.get(), "None of 3 missing files are in that folder\u2014matched by filename.");

    // r1 is matched by its name and r2, now called renamed.tif, by its file number; r3 was deleted
    // and stays as the one missing record.
    EXPECT_EQ(s->relocateMissing(moved), 2);
    EXPECT_EQ(s->docs->size(), 2u);
    ASSERT_EQ(s->missingRecords.size(), 1u);
    EXPECT_EQ(s->missingCount.get(), 1);
    EXPECT_EQ(s->current()->name(), "r1.tif");
    EXPECT_NE(s->statusMessage->find("Relocated 2 images"), std::string::npos) << s->statusMessage.get();
    // The work was copied: the old key keeps its own.
    EXPECT_TRUE(SessionStore::hasMaskFile(SessionStore::key(moved / "r1.tif")));
    EXPECT_TRUE(SessionStore::hasMaskFile(SessionStore::key(a)));
    EXPECT_TRUE(docNamed("r1.tif")->hasEdits);

    s->forgetMissing();
    EXPECT_EQ(s->statusMessage.get(), "Removed 1 missing images from this session.");
    EXPECT_TRUE(s->missingRecords.empty());
    EXPECT_FALSE(s->showMissingSheet.get());
}

// A file that moves while its image is open: its load finds it missing and
// Locate… is asked at once, starting where the file was; the image comes
// back in its own place in the filmstrip, with its work.
TEST_F(SessionCommandsTest, AFileMovedWhileOpenIsLocatedInItsPlaceWithItsWork) {
    launch();
    auto a = writeScan("m1.tif"), b = writeScan("m2.tif"), c = writeScan("m3.tif");
    openAndSelect({a, b, c});
    auto doc = s->docs->at(1);
    // The middle of three, so that an image put back at the front or the end would show.
    selectAndWait(doc);
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 0);
    (*doc->userMask)[7] = 1;
    // The mask has to be on disk before the file moves, as the work that comes back with the image
    // is checked in the store.
    s->persistMask(doc);
    drain();
    const fs::path moved = dir / "scans" / "elsewhere";
    fs::create_directories(moved);
    fs::rename(b, moved / "m2.tif");
    s->reloadFromDisk();
    ASSERT_TRUE(pump([&] { return doc->loadFailed.get() && !s->loadingImage.get(); }));
    EXPECT_EQ(doc->loadTrouble, ImageDoc::LoadTrouble::missing);

    std::optional<UIHooks::FolderRequest> asked;
    // Calls back twice: the first folder does not hold the file and must leave the image as it is,
    // still able to take the second, right one.
    s->ui().chooseFolder = [&](const UIHooks::FolderRequest& r, auto chosen) {
        asked = r;
        chosen(std::string("/nowhere"));
        chosen(moved.string());
    };
    s->locateMovedImage(doc->id);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->folder, (dir / "scans").string());
    ASSERT_TRUE(pump([&] { return !s->loadingImage.get() && s->docs->size() == 3u; }));
    EXPECT_EQ(s->docs->at(0)->url, a);
    EXPECT_EQ(s->docs->at(1)->url, moved / "m2.tif");
    EXPECT_EQ(s->docs->at(2)->url, c);
    EXPECT_EQ(s->current()->url, moved / "m2.tif");
    EXPECT_TRUE(s->current()->hasEdits);
    EXPECT_TRUE(SessionStore::hasMaskFile(SessionStore::key(moved / "m2.tif")));
    // Neither "gone" nor "gone/deeper" exists, so the walk upwards ends at the nearest folder that
    // does.
    EXPECT_EQ(SessionFacet::lastFolderOf(dir / "gone" / "deeper" / "x.tif"), dir.path());
}

TEST_F(SessionCommandsTest, ASameNamedOtherImageCannotCostTheWorkOfTheMissingOne) {
    launch();
    auto a = writeScan("same.tif");
    auto rec = recordOf(a);
    rec.hasEdits = true;
    // Computed while the original file is there and kept, since the last check asks for the mask
    // under this key after the file is deleted.
    const std::string oldKey = SessionStore::key(a);
    ASSERT_TRUE(SessionStore::saveMask(std::vector<std::uint8_t>(64 * 48, 1), oldKey));
    scratchRemove(a);
    writeScan("same.tif", 80, 60, {{5, 5}}, 200, dir / "other");  // another picture by that name
    s->missingRecords = {rec};
    // The name alone is enough for a match, although this picture is 80 by 60 and the missing one
    // was 64 by 48. That is why the old work must not be moved or overwritten.
    EXPECT_EQ(s->relocateMissing(dir / "other"), 1);
    auto doc = docNamed("same.tif");
    // The scan has to be loaded first; the new mask below is sized to it.
    ASSERT_TRUE(pump([&] { return doc->scan && !s->loadingImage.get(); }));
    // New work on it sets its own copy aside; the missing image's work stays.
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(80 * 60, 0);
    s->persistMask(doc);
    drain();
    EXPECT_TRUE(SessionStore::hasMaskFile(oldKey));
}

TEST_F(SessionCommandsTest, StoredDataIsCountedAndClearedWithItsTexts) {
    launch();
    s->clearCachedRepairs();
    EXPECT_EQ(s->statusMessage.get(), "No cached repairs to clear.");

    auto a = writeScan("sd.tif");
    openAndSelect({a});
    auto doc = s->current();
    const std::string key = SessionStore::key(a);
    RepairPixelPatch p;
    p.p8.push_back({0, 1, 2, 3});
    // Puts a one-pixel repair straight into the store. The flags set next make the document claim
    // it, as if the app had repaired the image and saved the result.
    ASSERT_TRUE(SessionStore::saveRepairPatch(p, false, key, 64, 48));
    doc->hasRepair = true;
    doc->repairOnDisk = true;
    doc->hasEdits = true;
    doc->userMask = std::vector<std::uint8_t>(64 * 48, 1);
    s->persistMask(doc);
    drain();
    EXPECT_EQ(s->savedEditCount(), 1);
    EXPECT_FALSE(s->savedEditSize().empty());

    // Declined first: the question names the one image, and the document keeps its repair.
    alerts->script.push_back(answer(1));
    s->forgetAllSavedEdits();
    EXPECT_EQ(alerts->shown.back().message, "Forget repairs on 1 image?");
    EXPECT_TRUE(doc->hasRepair.get());

    // Confirmed now: the stored mask and repair go, and the open document has to give up its mask,
    // its edits and its repair along with them.
    alerts->script.push_back(answer(0));
    s->forgetAllSavedEdits();
    EXPECT_EQ(s->statusMessage.get(), "Forgot repairs on 1 image.");
    EXPECT_FALSE(doc->userMask);
    EXPECT_FALSE(doc->hasEdits);
    // The document no longer claims the repair the store deleted.
    EXPECT_FALSE(SessionStore::hasRepairPatch(key));
    EXPECT_FALSE(doc->repairOnDisk);
    EXPECT_FALSE(doc->hasRepair.get());
    EXPECT_EQ(s->savedEditCount(), 0);
}
