// The lists' rules over a bare engine: rows, ids and notes per tab, the
// selected row, views a row can show, the removal of rows, the files of a
// tab, the menu items, what opening a row does, boxes turned upright, and
// the thumbnail cache's eviction.

#include "HotFolderRig.h"

#include "ui/hotfolder/window/HotLists.h"
#include "ui/hotfolder/window/RowThumbs.h"
#include "ui/hotfolder/window/WatchFolders.h"

#include <fstream>

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::ui::hotwindow;
namespace fs = std::filesystem;
using Outcome = HotFolderEngine::Outcome;

namespace {

// The tests for rows, notes and actions fill the lists of a fresh HotFolderEngine by hand and
// check what free functions such as rows, remove and tabFiles derive from them. Paths under /scans
// are only names there, and where a rule depends on a file being present the test passes its own
// predicate. The thumbnail cache and the watched-folder rules are tested further down without an
// engine. Of these, only the folder listing test builds real folders, in a temporary directory.
class HotListsTest : public ::testing::Test {
protected:
    // Declared before the engine, so it is built first and destroyed last: the engine never
    // outlives the loop.
    mainloop::ManualLoop loop;
    std::shared_ptr<HotFolderEngine> hot =
        std::make_shared<HotFolderEngine>([] { return HotFolderEngine::Engines{derodedo::testing::standInDetector(), nullptr}; });
    fs::path in = "/scans/In", out = "/scans/Out";
    // Cuts the time to whole seconds, 103.0 giving "t103", which keeps the expected notes free of
    // clock and locale.
    WhenText when = [](double t) { return "t" + std::to_string(static_cast<long long>(t)); };

    // The time follows from the id, so frame 3 is noted as t103. Original and output share one
    // file name and differ only in folder; with output false the record has no saved file.
    HotFolderEngine::FrameRecord frame(int id, Outcome o, bool output = true) {
        HotFolderEngine::FrameRecord r;
        r.id = id;
        r.name = "F" + std::to_string(id) + ".tif";
        r.outcome = o;
        r.at = 100 + id;
        r.original = in / r.name;
        if (output) r.output = out / r.name;
        return r;
    }
    // Runs what is still queued on the loop while the engine is alive, since the members are
    // destroyed only after TearDown.
    void TearDown() override { loop.settle(); }
};

TEST_F(HotListsTest, RecentRowsPutHeldFilesFirstWithNotesPerOutcome) {
    auto lossless = frame(3, Outcome::repaired);
    lossless.losslessDNG = true;
    lossless.skipped = 2;
    // The frames are stored in the order 3, 2, 1 and the rows below keep that order; nothing sorts
    // them by id or time.
    hot->recentFrames = std::vector{lossless, frame(2, Outcome::canceled, false), frame(1, Outcome::deferred, false)};
    hot->heldNow = std::vector<fs::path>{in / "H1.tif", in / "H2.tif"};
    const auto r = rows(*hot, ListTab::recent, when);
    struct Want {
        // A held row's id is "h" and its path, a frame's is "r" and its number, so the two kinds
        // cannot collide within the tab.
        std::string id, note;
        Tint tint;
        bool held;
    } want[] = {
        {"h/scans/In/H1.tif", "Held for its roll, up to a minute", Tint::grey, true},
        {"h/scans/In/H2.tif", "Held for its roll, up to a minute", Tint::grey, true},
        {"r3", "Repaired \u00b7 saved as lossless DNG \u00b7 2 skipped \u00b7 t103", Tint::green, false},
        {"r2", "Stopped \u00b7 t102", Tint::grey, false},
        {"r1", "Open in Derodedo, left for you \u00b7 t101", Tint::grey, false},
    };
    // Must stop the test on a mismatch: the loop runs to r.size() and would read past the end of
    // want if there were more rows.
    ASSERT_EQ(r.size(), std::size(want));
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].id, want[i].id);
        EXPECT_EQ(r[i].note, want[i].note);
        EXPECT_EQ(r[i].tint, want[i].tint);
        EXPECT_EQ(r[i].held, want[i].held);
    }
    // Index 2 is the first frame after the two held rows. Only a frame has an engine id to carry;
    // a held file has no record yet.
    EXPECT_EQ(r[2].recentID, 3);
    EXPECT_FALSE(r[0].recentID);
}

TEST_F(HotListsTest, ListedRowsTakeWhatTheEngineKnowsOfTheFile) {
    // F5 in Out is also the output of the record below, which is how its row finds the record. F6
    // has no record, and F8 stands in both the failed and the flagged list.
    const fs::path look = out / "F5.tif", noCount = out / "F6.tif", failed = in / "F7.tif", review = in / "F8.tif";
    auto rec = frame(5, Outcome::repaired);
    rec.opensWithMarks = true;
    rec.marksJPEG = std::vector<std::uint8_t>{1, 2, 3};
    hot->recentFrames = std::vector{rec};
    hot->lookFiles = std::vector<fs::path>{look, noCount};
    // F5 has an explicit count of 0 while F6 has no entry at all, and the two give different
    // notes.
    hot->skippedPerFile = std::map<fs::path, int>{{look, 0}};
    hot->failedFiles = std::vector<fs::path>{failed, review};
    hot->flaggedFiles = std::vector<fs::path>{review};
    hot->failReason = std::map<fs::path, std::string>{{review, "unreadable"}};
    // F6 and F8 have no time here, so their notes must leave out the time and its separator.
    hot->listedAt = std::map<fs::path, double>{{look, 7}, {failed, 8}};

    const auto skipped = rows(*hot, ListTab::skipped, when);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].note, "0 skipped \u00b7 t7");  // a count of 0 still shows
    // The skipped list holds only output paths; the original comes from the record whose output is
    // that same path.
    EXPECT_EQ(skipped[0].original, in / "F5.tif");
    EXPECT_TRUE(skipped[0].opensWithMarks);
    EXPECT_TRUE(skipped[0].marks);
    EXPECT_EQ(skipped[1].note, "");  // neither count nor time
    EXPECT_FALSE(skipped[1].original);
    EXPECT_FALSE(skipped[1].opensWithMarks);

    const auto f = rows(*hot, ListTab::failed, when);
    // Rows follow the order of failedFiles, so f[0] is F7 and f[1] is F8.
    EXPECT_EQ(f[0].note, "t8");  // no reason: the time alone
    EXPECT_EQ(f[1].note, "unreadable");
    EXPECT_TRUE(f[0].failed);
    const auto v = rows(*hot, ListTab::review, when);
    ASSERT_EQ(v.size(), 1u);
    // The failure reason is stored under this same path, yet the review tab does not show it.
    EXPECT_EQ(v[0].note, "");
    // A review row opens with marks without any frame record, whereas a skipped row needs one that
    // says so.
    EXPECT_TRUE(v[0].opensWithMarks);
    // The same file in two lists: two ids.
    EXPECT_NE(v[0].id, f[1].id);
    // Opening with marks is not the same as having a marks picture: this row has no picture bytes
    // and no output, so the original is its only view.
    EXPECT_FALSE(available(Viewing::marks, v[0]));
    EXPECT_FALSE(available(Viewing::repaired, v[0]));
    EXPECT_TRUE(available(Viewing::original, v[0]));
}

TEST_F(HotListsTest, TitlesReasonsAndEmptyNotes) {
    // The recent tab carries no count, while the other titles show theirs even at 0.
    EXPECT_EQ(tabTitle(*hot, ListTab::recent), "Recent");
    EXPECT_EQ(tabTitle(*hot, ListTab::review), "To review 0");
    EXPECT_EQ(tabTitle(*hot, ListTab::skipped), "Skipped repairs 0");
    EXPECT_EQ(tabTitle(*hot, ListTab::failed), "Failed 0");
    EXPECT_EQ(emptyNote(ListTab::skipped), "The second look has skipped no repairs.");
    hot->lookFiles = std::vector<fs::path>{out / "a.tif", out / "b.tif"};
    hot->skippedPerFile = std::map<fs::path, int>{{out / "a.tif", 2}};  // b counts 1
    // The repairs are summed over the files, 2 for a.tif and 1 for b.tif, while the images are the
    // 2 entries of lookFiles.
    EXPECT_EQ(tabReason(*hot, ListTab::skipped),
              "3 repairs skipped on 2 images. Each image was repaired and saved; those large marks were left alone "
              "because they looked like part of the picture.");
}

TEST_F(HotListsTest, SelectedRowIsTheFirstInListOrder) {
    const std::vector<Row> r = {{.id = "r3"}, {.id = "r2"}, {.id = "r1"}};
    EXPECT_FALSE(selectedRow(r, {}));
    // Both ids are selected; r2 wins because it comes before r1 in the rows, whatever the order in
    // the selection.
    EXPECT_EQ(selectedRow(r, {"r1", "r2"})->id, "r2");
    EXPECT_FALSE(selectedRow(r, {"gone"}));
    // An unselected row in between is left out and the rest keep list order, so r3 still leads.
    EXPECT_EQ(rowsFor(r, {"r1", "r3"}).size(), 2u);
    EXPECT_EQ(rowsFor(r, {"r1", "r3"}).front().id, "r3");
}

TEST_F(HotListsTest, ViewingMovesOnlyWhenTheRowLacksIt) {
    Row marksOnly{.id = "a"};
    marksOnly.marks = std::vector<std::uint8_t>{1};
    Row repairedOnly{.id = "b"};
    repairedOnly.output = out / "b.tif";
    Row originalOnly{.id = "c"};
    originalOnly.original = in / "c.tif";
    const Row nothing{.id = "d"};
    // Each entry is the row, the view now shown and the view expected. Without a row the view
    // stays as it is, and a view the row has also stays. A row with nothing to show ends on marks.
    const std::tuple<std::optional<Row>, Viewing, Viewing> cases[] = {
        {std::nullopt, Viewing::original, Viewing::original},
        {marksOnly, Viewing::repaired, Viewing::marks},
        {repairedOnly, Viewing::marks, Viewing::repaired},
        {originalOnly, Viewing::repaired, Viewing::original},
        {originalOnly, Viewing::original, Viewing::original},
        {nothing, Viewing::original, Viewing::marks},
    };
    for (const auto& [row, now, want] : cases) EXPECT_EQ(viewingFor(row, now), want);
    // The raw names are matched with their exact case.
    EXPECT_EQ(viewingFromRaw("repaired"), Viewing::repaired);
    EXPECT_FALSE(viewingFromRaw("Repaired"));
}

TEST_F(HotListsTest, RemoveTellsTheEngineByTabAndLeavesHeldFiles) {
    hot->recentFrames = std::vector{frame(2, Outcome::repaired), frame(1, Outcome::failed)};
    hot->heldNow = std::vector<fs::path>{in / "H.tif"};
    hot->failedFiles = std::vector<fs::path>{in / "x.tif", in / "y.tif"};
    // The held row is passed in along with the two frames, and must survive because removal from
    // this tab concerns frame records only.
    remove(*hot, ListTab::recent, rows(*hot, ListTab::recent));
    EXPECT_TRUE(hot->recentFrames->empty());
    EXPECT_EQ(hot->heldNow->size(), 1u);
    // Row 1 is y.tif, so x.tif must be the one left.
    remove(*hot, ListTab::failed, {rows(*hot, ListTab::failed)[1]});
    EXPECT_EQ(hot->failedFiles.get(), std::vector<fs::path>{in / "x.tif"});
    // An empty choice removes nothing; it does not mean the whole list.
    remove(*hot, ListTab::failed, {});
    EXPECT_EQ(hot->failedFiles->size(), 1u);
}

TEST_F(HotListsTest, TabFilesAndClearing) {
    hot->heldNow = std::vector<fs::path>{in / "H.tif"};
    hot->recentFrames = std::vector{frame(3, Outcome::repaired), frame(2, Outcome::failed, false)};
    auto noFiles = frame(1, Outcome::canceled, false);
    // With neither original nor output this frame still makes a row but can add no file to the
    // tab.
    noFiles.original.reset();
    // Takes a copy, extends it and assigns the whole list back, so the engine's value is replaced
    // in one step.
    auto all = hot->recentFrames.get();
    all.push_back(noFiles);
    hot->recentFrames = all;
    // Held files lead, then each frame gives its output, or its original when nothing was saved.
    // Four rows thus yield three paths: F3 from Out, F2 from In, and none for frame 1.
    EXPECT_EQ(tabFiles(*hot, ListTab::recent), (std::vector<fs::path>{in / "H.tif", out / "F3.tif", in / "F2.tif"}));
    EXPECT_TRUE(canClear(*hot, ListTab::recent));
    clearList(*hot, ListTab::recent);
    EXPECT_TRUE(hot->recentFrames->empty());
    EXPECT_FALSE(canClear(*hot, ListTab::recent));  // held files are not cleared
    EXPECT_FALSE(tabFiles(*hot, ListTab::recent).empty());
}

TEST_F(HotListsTest, OpeningAndReviewingNeedTheFiles) {
    // Stands in for the disk. F1 exists only as the repaired file and F2 only as the scan,
    // although the row for F1 names an original too.
    const std::set<fs::path> there = {out / "F1.tif", in / "F2.tif"};
    const Exists exists = [&](const fs::path& p) { return there.count(p) > 0; };
    Row repaired{.id = "r1", .original = in / "F1.tif", .output = out / "F1.tif", .opensWithMarks = true};
    const auto plan = openPlan(repaired, exists);
    EXPECT_EQ(plan.file, out / "F1.tif");
    EXPECT_EQ(plan.note, "Opened the repaired file, not the original.");  // the original is gone: no hint
    Row review{.id = "v", .original = in / "F2.tif", .opensWithMarks = true};
    EXPECT_EQ(openPlan(review, exists).note,
              "There is no repaired file: this image was set aside for review. Opened the scan with its marks.");
    EXPECT_TRUE(canReviewMarks(review, exists));
    // This row also opens with marks, but its original is missing, and marks can be reviewed only
    // on the original.
    EXPECT_FALSE(canReviewMarks(repaired, exists));
    const std::vector<Row> sel = {repaired, review};
    EXPECT_EQ(reviewable(sel, {"r1", "v"}, exists), std::vector<fs::path>{in / "F2.tif"});
    EXPECT_EQ(reviewedNote(2), "Opened 2 originals with their marks.");

    Row bare{.id = "x"};
    const auto items = menuItems({bare}, exists);
    QStringList titles;
    for (const auto& i : items) titles << i.title;
    // No file to show: no Quick Look and no file-manager items.
    EXPECT_EQ(titles, (QStringList{"Open in Derodedo", "Review Marks", "", "Remove from List"}));
    // Review Marks keeps its place in the menu and is greyed out, unlike the file items, which are
    // left out.
    EXPECT_FALSE(items[1].enabled);
}

TEST_F(HotListsTest, BoxesTurnUprightWithTheirPicture) {
    using B = std::vector<double>;
    // The values are left, top, width and height as fractions of the picture.
    const B box = {0.1, 0.2, 0.05, 0.1};
    // For 3 both edges flip: 1 - 0.1 - 0.05 = 0.85 and 1 - 0.2 - 0.1 = 0.7. For 6 the new left is
    // 1 - 0.2 - 0.1 = 0.7 and the new top is the old left, 0.1; for 8 the left is the old top,
    // 0.2, and the top is 1 - 0.1 - 0.05 = 0.85. Both swap width and height. For 2 the box stays
    // as it is.
    const std::pair<int, B> cases[] = {
        {1, box}, {2, box}, {3, {0.85, 0.7, 0.05, 0.1}}, {6, {0.7, 0.1, 0.1, 0.05}}, {8, {0.2, 0.85, 0.1, 0.05}},
    };
    for (const auto& [o, want] : cases) {
        const auto got = upright(box, o);
        ASSERT_EQ(got.size(), 4u);
        // Compared with a tolerance, since differences such as 1 - 0.1 - 0.05 are not exact in
        // binary.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << o;
    }
    // A list without four values comes back unchanged, even for an orientation that would turn it.
    EXPECT_EQ(upright({0.1, 0.2}, 6), (B{0.1, 0.2}));
}

TEST_F(HotListsTest, HeldLineAndEmptyDescription) {
    EXPECT_FALSE(heldLine(*hot));
    hot->heldNow = std::vector<fs::path>{in / "A.tif", in / "B.tif"};
    EXPECT_FALSE(heldLine(*hot));  // only while watching
    hot->isRunning = true;
    EXPECT_EQ(*heldLine(*hot), "Holding 2 images for the rest of their rolls, up to a minute.");
    hot->heldNow = std::vector<fs::path>{in / "A.tif"};
    // A single held file is named; two or more are only counted.
    EXPECT_EQ(*heldLine(*hot), "Holding A.tif for the rest of its roll, up to a minute.");
    hot->isRunning = false;
    // Without an In folder a general phrase fills the quotes; otherwise the last part of the path
    // does.
    EXPECT_TRUE(emptyDescription(std::nullopt).startsWith("Drop files into \u201cthe In folder\u201d"));
    EXPECT_TRUE(emptyDescription(in).startsWith("Drop files into \u201cIn\u201d"));
}

TEST(HotThumbCache, LeastRecentlyUsedGoesFirstWithinTheCap) {
    QImage img(16, 16, QImage::Format_ARGB32);  // 1 KiB each
    // The cap is built from the measured cost, so exactly three such images fit.
    const std::size_t one = ThumbCache::cost(img);
    ThumbCache cache(3 * one);
    cache.insert("a", img);
    cache.insert("b", img);
    cache.insert("c", img);
    // A lookup counts as use: the order from oldest to newest becomes b, c, a, and so b is the one
    // d pushes out.
    EXPECT_TRUE(cache.find("a"));  // a is now the most recent
    cache.insert("d", img);
    EXPECT_FALSE(cache.find("b"));
    EXPECT_TRUE(cache.find("a") && cache.find("c") && cache.find("d"));
    EXPECT_EQ(cache.bytes(), 3 * one);
    cache.insert("a", img);  // replacing counts once
    EXPECT_EQ(cache.bytes(), 3 * one);
    // 64 x 64 x 4 bytes is 16 KiB against a cap of 3 KiB. It is turned away without evicting the
    // three images already there.
    QImage big(64, 64, QImage::Format_ARGB32);
    cache.insert("big", big);  // larger than the whole cache: not kept
    EXPECT_FALSE(cache.find("big"));
    EXPECT_EQ(cache.count(), 3u);
}

TEST(HotThumbCache, KeyCarriesTheModificationTime) {
    // A file that cannot be found gets the time 0.0 instead of an error. With the time in the key,
    // a rewritten file no longer matches its old thumbnail.
    EXPECT_EQ(RowThumbs::key("/nowhere/x.tif"), "/nowhere/x.tif|0.0");
}

}  // namespace

namespace {

using derodedo::ui::hotwindow::Watched;

// In holds A with B, C and D; B holds X and Y.
std::vector<std::string> tree(const std::string& path) {
    // The empty path is the In folder itself; unknown paths and leaves have no children.
    if (path.empty()) return {"A"};
    if (path == "A") return {"B", "C", "D"};
    if (path == "A/B") return {"X", "Y"};
    return {};
}

TEST(HotWatchFolders, CheckingAndUncheckingFollowTheWorkedExample) {
    using L = std::vector<std::string>;
    // Starts without a value, which means everything is watched; an empty list is a different
    // state.
    Watched w;
    // Taking C out of "everything" opens up A: its own files, written "A/.", and the siblings B
    // and D remain checked.
    w = toggleChecked(w, "A/C", tree);
    EXPECT_EQ(*w, (L{"A/.", "A/B", "A/D"}));
    EXPECT_EQ(folderHint(w, "A"), "its own files, some inside");
    EXPECT_EQ(folderHint(w, "A/C"), "");
    EXPECT_EQ(sheetSummary(w), "3 folders checked");
    // All parts of A are now listed, but they are not folded back into a plain "A".
    w = toggleChecked(w, "A/C", tree);
    EXPECT_EQ(*w, (L{"A/.", "A/B", "A/C", "A/D"}));
    // Checking A itself replaces every entry below it.
    w = toggleChecked(w, "A", tree);
    EXPECT_EQ(*w, (L{"A"}));
    EXPECT_EQ(sheetSummary(w), "1 folder checked");
    // Several levels below the checked ancestor.
    EXPECT_EQ(toggleChecked(w, "A/B/X", tree), (L{"A/.", "A/B/.", "A/B/Y", "A/C", "A/D"}));
    // The call before did not store its result, so w is still {A}. Unchecking that last entry
    // leaves an empty list, not the valueless state that watches everything.
    w = toggleChecked(w, "A", tree);
    EXPECT_TRUE(w->empty());
    EXPECT_EQ(sheetSummary(w), "Only files directly in In");
    EXPECT_EQ(folderHint(w, "A"), "");
}

TEST(HotWatchFolders, HintsSummaryAndLogLine) {
    using L = std::vector<std::string>;
    const std::tuple<Watched, std::string, std::string> hints[] = {
        {std::nullopt, "A", ""},
        {L{"A/."}, "A", "its own files"},
        {L{"A/B/."}, "A", "some inside"},  // only a deeper folder's own files
        {L{"A/Gone"}, "A", "some inside"},  // a folder no longer on disk still counts
        {L{"A"}, "A/B", ""},
    };
    for (const auto& [w, path, want] : hints) EXPECT_EQ(folderHint(w, path), want) << path;
    EXPECT_EQ(sheetSummary(std::nullopt), "Watching everything");
    // "R/." and "R" name the same folder and count once.
    EXPECT_EQ(sheetSummary(L{"R/.", "R"}), "1 folder checked");
    EXPECT_EQ(doneLogLine(std::nullopt), "hotfolder: watching everything");
    EXPECT_EQ(doneLogLine(L{"A/.", "B"}), "hotfolder: watching 2 folder(s): A/., B");
    // Plain code-point order: capitals first, A/. before A/B.
    EXPECT_EQ(toggleChecked(L{"b", "A/B"}, "A/.", tree).front(), "A/.");
    // Z is not in the tree at all and is still added, in its sorted place.
    EXPECT_EQ(toggleChecked(L{"b"}, "Z", tree), (L{"Z", "b"}));
}

TEST(HotWatchFolders, ListingSkipsHiddenLinksAndTheEnginesFolders) {
    derodedo::testing::TempDir dir;
    const auto in = dir.path() / "In";
    // Only three of these should be listed: "_mine" shows that a leading underscore alone does not
    // hide a folder, and "Listed" is hidden by the .hidden file written below.
    for (const char* d : {"Roll 10", "roll 2", "_mine", "_completed", "_needs_review", "_qc", ".secret", "Listed"})
        fs::create_directories(in / d);
    fs::create_directory_symlink(in / "Roll 10", in / "Link");
    std::ofstream(in / "file.tif") << "x";
    std::ofstream(in / ".hidden") << "Listed\n";
    // Numbers compare by value and case is ignored, so "roll 2" comes before "Roll 10".
    EXPECT_EQ(listFolders(in), (std::vector<std::string>{"_mine", "roll 2", "Roll 10"}));
    EXPECT_TRUE(listFolders(in / "missing").empty());
}

}  // namespace
