// Selecting and stepping: stale loads, the threshold an image opens with,
// clicks and steps, the filter and the scope of bulk commands, the
// neighbours warmed ahead and the hand-off line-up.

#include "SessionFixture.h"

#include "rawdng/DNGRepair.h"
#include "storage/FileOps.h"

#include <fstream>
#include <iterator>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class SelectionTest : public SessionTest {
protected:
    std::vector<DocRef> openFiles(const std::vector<std::string>& names) {
        std::vector<fs::path> files;
        for (const auto& n : names) files.push_back(writeScan(n));
        // Into the list as they are, none selected.
        s->docs.modify([&](auto& docs) {
            for (const auto& f : files) docs.push_back(ImageDoc::make(f));
        });
        return s->docs.get();
    }
    std::vector<std::string> namesOf(const std::vector<DocRef>& docs) {
        std::vector<std::string> out;
        for (const auto& d : docs) out.push_back(d->name());
        return out;
    }
    // Files that only need to be raw by name: the line-up's own preparation
    // is replaced, so nothing decodes them.
    std::vector<fs::path> rawNamed(const std::vector<std::string>& stems) {
        std::vector<fs::path> out;
        for (const auto& stem : stems) {
            out.push_back(dir / "scans" / (stem + ".dng"));
            fs::create_directories(out.back().parent_path());
            std::ofstream(out.back()) << "raw";
        }
        return out;
    }
    // Lines up from the current image on a large machine, until the
    // preparations it started have ended.
    void lineUpOnALargeMachine(const std::vector<std::string>& prepared, std::size_t expected) {
        s->physicalMemory = [] { return std::int64_t{16} << 30; };
        s->lineUpNextHandoff();
        ASSERT_TRUE(pump([&] {
            loop.advance(0.3);
            return prepared.size() == expected && !DocumentsFacet::lineupInFlight();
        }));
    }
    void TearDown() override {
        SessionTest::TearDown();
        DNGRepair::hostRenderLookup.reset();
    }
};

}  // namespace

TEST_F(SelectionTest, ALoadThatOutlivesItsSelectionIsNeverAdopted) {
    launch();
    auto docs = openFiles({"a.tif", "b.tif"});
    s->select(docs[0]->id);
    s->select(docs[1]->id);  // before a.tif's load comes back
    ASSERT_TRUE(pump([&] { return docs[1]->scan && !s->loadingImage.get(); }));
    drain();
    EXPECT_FALSE(docs[0]->scan);
    EXPECT_EQ(s->current(), docs[1]);

    // A failing load of an image no longer current marks it, and leaves the
    // status line to the image on screen.
    auto broken = dir / "scans" / "broken.tif";
    { std::ofstream(broken) << "not an image"; }
    s->add({broken});
    auto bad = s->docs->back();
    s->select(bad->id);
    s->select(docs[1]->id);
    const std::string shown = s->statusMessage.get();
    ASSERT_TRUE(pump([&] { return bad->loadFailed.get(); }));
    drain();
    EXPECT_EQ(s->statusMessage.get(), shown);
    EXPECT_TRUE(log.contains("load: FAILED broken.tif at " + broken.string()));

    // Failing while current: the error is the status line.
    s->select(bad->id);
    ASSERT_TRUE(pump([&] { return !s->loadingImage.get(); }));
    EXPECT_NE(s->statusMessage.get(), "Loading broken.tif\u2026");
}

// A load that lands after something else spoke (a run stopped meanwhile)
// leaves that line: the image's own line would hide it unread.
TEST_F(SelectionTest, ALoadThatLandsAfterAnotherLineLeavesIt) {
    launch();
    auto docs = openFiles({"a.tif", "b.tif"});
    s->select(docs[0]->id);
    ASSERT_TRUE(pump([&] { return docs[0]->scan && !s->loadingImage.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "a.tif \u00B7 64\u00D748");
    s->select(docs[1]->id);
    s->statusMessage = "Auto-Rotate stopped.";
    ASSERT_TRUE(pump([&] { return docs[1]->scan && !s->loadingImage.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Auto-Rotate stopped.");
}

// A file found unreadable is said once, and the bulk buttons count only what
// their runs will work on.
TEST_F(SelectionTest, AnUnreadableFileIsSaidOnceAndLeftOutOfTheCounts) {
    launch();
    auto broken = dir / "scans" / "broken.tif";
    fs::create_directories(broken.parent_path());
    { std::ofstream(broken) << "not an image"; }
    auto docs = openFiles({"a.tif", "b.tif", "c.tif"});
    s->docs.modify([&](auto& list) { list.push_back(ImageDoc::make(broken)); });
    auto bad = s->docs->back();
    std::vector<std::string> lines;
    Subscription heard = s->statusMessage.sink([&](const std::string& m) {
        if (m.find("broken.tif") != std::string::npos) lines.push_back(m);
    });
    s->thumbAppeared(bad, "test", 0);
    ASSERT_TRUE(pump([&] { return bad->loadFailed.get(); }));
    drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "broken.tif could not be read. The file is damaged: its picture can't be read. Detect, Repair "
                        "and Export leave it out.");
    bad->loadFailed = true;  // told again: said once only
    EXPECT_EQ(lines.size(), 1u);

    s->selectedIDs = {docs[0]->id, docs[1]->id, bad->id};
    EXPECT_EQ(s->bulkScopeCount(), 3);
    EXPECT_EQ(s->bulkWorkCount(), 2);
    s->filmstripFilter = "b";
    EXPECT_EQ(s->bulkWorkCount(), 1);
}

// A file still being written (a copy under way) is not called damaged: it is
// said to be arriving, and opens by itself once it holds still.
TEST_F(SelectionTest, AFileStillBeingWrittenOpensOnceItHoldsStill) {
    launch();
    const fs::path source = writeScan("source.tif", 160, 120);
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path grow = dir / "scans" / "grow.tif";
    { std::ofstream(grow, std::ios::binary) << bytes.substr(0, 64); }
    // The copy goes on for about a second and a half, a piece at a time.
    std::thread copier([&] {
        const std::size_t piece = bytes.size() / 15 + 1;
        for (std::size_t at = 64; at < bytes.size(); at += piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::ofstream(grow, std::ios::binary | std::ios::app) << bytes.substr(at, piece);
        }
    });
    s->docs.modify([&](auto& list) { list.push_back(ImageDoc::make(grow)); });
    auto doc = s->docs->back();
    std::vector<std::string> lines;
    Subscription heard = s->statusMessage.sink([&](const std::string& m) { lines.push_back(m); });
    s->select(doc->id, false);
    // Its cell asks for a thumbnail too, and asks again on its own: the one
    // that lands first must not stop the other.
    doc->makeThumbnail();
    ASSERT_TRUE(pump([&] { return doc->loadFailed.get() && !s->loadingImage.get() && !doc->thumbInFlight; }));
    EXPECT_EQ(doc->loadTrouble, ImageDoc::LoadTrouble::arriving);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("grow.tif: it is still being written\u2014it opens once it holds still."),
              std::string::npos)
        << lines.back();
    copier.join();
    ASSERT_TRUE(pump([&] {
        loop.advance(0.25);
        return doc->scan.has_value();
    }));
    EXPECT_FALSE(doc->loadFailed.get());
    EXPECT_EQ(doc->scan->width, 160u);
    EXPECT_TRUE(pump([&] {
        loop.advance(0.25);
        return doc->thumbnail.get() != nullptr;
    }));
}

TEST_F(SelectionTest, AnImageWithoutDetectionOpensAtTheDefaultOrTheStickyThreshold) {
    launch();
    auto docs = openFiles({"t1.tif", "t2.tif"});
    s->defaultSensitivity = 0.3;
    s->select(docs[0]->id);
    EXPECT_DOUBLE_EQ(docs[0]->threshold, 0.3);
    EXPECT_DOUBLE_EQ(s->threshold.get(), 0.3);
    EXPECT_TRUE(s->manifestSaveTask.pending());
    s->threshold = 0.7;
    s->stickySensitivity = true;
    s->select(docs[1]->id);
    EXPECT_DOUBLE_EQ(docs[1]->threshold, 0.7);
    docs[0]->hasDetection = true;
    docs[0]->threshold = 0.2;
    s->select(docs[0]->id);
    EXPECT_DOUBLE_EQ(s->threshold.get(), 0.2);
}

TEST_F(SelectionTest, StepsWrapSingleStepsAndClampRowSteps) {
    launch();
    auto docs = openFiles({"s0.tif", "s1.tif", "s2.tif", "s3.tif", "s4.tif"});
    s->step(1);  // no current image: the first
    EXPECT_EQ(s->current(), docs[0]);
    s->step(-1);
    EXPECT_EQ(s->current(), docs[4]);
    s->step(1);
    EXPECT_EQ(s->current(), docs[0]);
    s->step(3);
    EXPECT_EQ(s->current(), docs[3]);
    s->step(3);
    EXPECT_EQ(s->current(), docs[4]);
    s->step(3);  // already last: nothing
    EXPECT_EQ(s->current(), docs[4]);
    s->stepExtendingSelection(-2);
    EXPECT_EQ(s->selectedIDs->size(), 3u);
    EXPECT_EQ(s->current(), docs[2]);
    // Fewer than two selected (and no auto-rotate result): a plain step.
    s->select(docs[0]->id);
    s->stepSelected(1);
    EXPECT_EQ(s->current(), docs[1]);
}

TEST_F(SelectionTest, CommandAndShiftClicksShapeTheSelection) {
    launch();
    auto docs = openFiles({"c0.tif", "c1.tif", "c2.tif", "c3.tif"});
    s->click(docs[1]->id, {});
    s->click(docs[1]->id, KeyModifiers{.command = true});  // the only one: stays
    EXPECT_EQ(s->selectedIDs->size(), 1u);
    s->click(docs[3]->id, KeyModifiers{.command = true});
    EXPECT_EQ(s->selectedIDs->size(), 2u);
    EXPECT_EQ(s->current(), docs[1]);
    s->click(docs[1]->id, KeyModifiers{.command = true});  // the current one goes; another becomes current
    EXPECT_EQ(s->selectedIDs.get(), (std::set<std::string>{docs[3]->id}));
    EXPECT_EQ(s->current(), docs[3]);

    s->click(docs[0]->id, {});
    s->click(docs[2]->id, KeyModifiers{.shift = true});
    EXPECT_EQ(s->selectedIDs->size(), 3u);
    s->click(docs[1]->id, KeyModifiers{.shift = true});  // same anchor: the range is replaced
    EXPECT_EQ(s->selectedIDs.get(), (std::set<std::string>{docs[0]->id, docs[1]->id}));
    EXPECT_EQ(s->selectionAnchor, docs[0]->id);
}

TEST_F(SelectionTest, TheFilterIgnoresCaseAndAccentsAndScopesBulkCommands) {
    launch();
    auto docs = openFiles({"Été_01.tif", "ete_02.tif", "winter_03.tif", "Ete_04.tif", "x_05.tif"});
    s->filmstripFilter = "  ÉTE ";
    EXPECT_EQ(namesOf(s->visibleDocs()), (std::vector<std::string>{"Été_01.tif", "ete_02.tif", "Ete_04.tif"}));
    EXPECT_TRUE(s->isFiltering());
    // One selected: the whole view.
    s->selectedIDs = {docs[0]->id};
    EXPECT_EQ(s->bulkScopeCount(), 3);
    EXPECT_EQ(s->batchTargets().size(), 3u);
    // Four selected, two shown.
    s->selectedIDs = {docs[0]->id, docs[1]->id, docs[2]->id, docs[4]->id};
    EXPECT_EQ(s->selectionInView().size(), 2u);
    EXPECT_EQ(s->bulkScopeCount(), 2);
    EXPECT_EQ(namesOf(s->batchTargets()), (std::vector<std::string>{"Été_01.tif", "ete_02.tif"}));

    s->filmstripFilter = "   ";
    EXPECT_FALSE(s->isFiltering());
    EXPECT_EQ(s->bulkScopeCount(), 4);
    s->selectedIDs = {docs[2]->id};
    EXPECT_FALSE(s->bulkScopeCount());
    EXPECT_EQ(s->batchTargets().size(), 5u);
    s->reRepairFilterOn = true;  // nothing marked for re-repair: not a filter
    EXPECT_FALSE(s->isFiltering());
    EXPECT_EQ(s->visibleDocs().size(), 5u);

    log.clear();
    s->filmstripFilter = "   ";
    s->clearStripFilters();
    EXPECT_TRUE(log.contains("filter: cleared on session change (was \"   \", re-repair chip on)"));
    log.clear();
    s->clearStripFilters();
    EXPECT_FALSE(log.contains("filter:"));
}

TEST_F(SelectionTest, NeighboursAreNextThenPreviousWithoutWrapping) {
    launch();
    auto docs = openFiles({"n0.tif", "n1.tif", "n2.tif"});
    EXPECT_TRUE(s->lookaheadIDs().empty());
    s->currentID = docs[1]->id;
    EXPECT_EQ(s->lookaheadIDs(), (std::vector<std::string>{docs[2]->id, docs[0]->id}));
    s->currentID = docs[0]->id;
    EXPECT_EQ(s->lookaheadIDs(), (std::vector<std::string>{docs[1]->id}));
    s->currentID = docs[2]->id;
    EXPECT_EQ(s->lookaheadIDs(), (std::vector<std::string>{docs[1]->id}));
    // Every assignment restarts the warm-up, the same value too.
    const auto g = s->prefetchTask.generation();
    s->currentID = docs[2]->id;
    s->currentID = std::nullopt;
    EXPECT_EQ(s->prefetchTask.generation(), g + 2);
}

TEST_F(SelectionTest, TheLineUpPreparesHandedOverRawFilesInRingOrderOnLargeMachines) {
    launch();
    s->add(rawNamed({"A", "B", "C", "D", "E"}));
    waitForLoads();  // the opening selects the first
    std::vector<std::string> prepared;
    DNGRepair::hostRenderLookup.set([](const fs::path& p) { return std::optional<fs::path>(p); });
    s->prepareLineup = [&](const fs::path& p) {
        prepared.push_back(p.stem().string());
        if (p.stem() == "E") throw std::runtime_error("refused");
    };
    s->physicalMemory = [] { return std::int64_t{8} << 30; };
    s->currentID = s->docs->at(2)->id;
    s->lineUpNextHandoff();
    loop.advance(5);
    EXPECT_TRUE(prepared.empty());

    lineUpOnALargeMachine(prepared, 4);
    EXPECT_EQ(prepared, (std::vector<std::string>{"D", "E", "A", "B"}));
    EXPECT_TRUE(log.contains("handoff: lined up E.dng ahead in"));
    EXPECT_TRUE(log.contains("(left for its own first open)"));
    // After another selection only the one not tried yet (the image that
    // was current) is lined up; a failed one is never tried again.
    s->currentID = s->docs->at(0)->id;
    lineUpOnALargeMachine(prepared, 5);
    EXPECT_EQ(prepared.back(), "C");
    s->lineUpNextHandoff();
    loop.advance(5);
    drain();
    EXPECT_EQ(prepared.size(), 5u);
}

TEST_F(SelectionTest, TheLineUpLeavesFilesTheSessionAlreadyCovers) {
    launch();
    const fs::path picture = writeScan("now.tif");
    // The one to line up last in the ring: every other is passed over first.
    auto raws = rawNamed({"ledger", "leveled", "viewed", "view", "elsewhere", "clean"});
    s->add({picture});
    waitForLoads();  // the picture is current
    s->add(raws);
    auto sidecar = [](const fs::path& url, const char* suffix) {
        return SessionStore::payloadURL(SessionStore::key(url), suffix);
    };
    // Saved work of either kind.
    storefs::writeAtomically(sidecar(raws[0], "ledger"), "x");
    storefs::writeAtomically(sidecar(raws[1], "leveled"), "x");
    // A render view the loader left, and a raw view of its own.
    DNGRepair::RenderView view;
    view.render = "viewed-host.png";
    view.map.cx = {128, 128, 0, 0, 0, 0, 0, 0, 0, 0};
    view.map.cy = {96, 0, 96, 0, 0, 0, 0, 0, 0, 0};
    view.map.renderW = 256;
    view.map.renderH = 192;
    DNGRepair::RenderView::write(view, raws[2]);
    ASSERT_TRUE(DNGRepair::RenderView::read(raws[2]));
    storefs::writeAtomically(DNGRepair::viewFile(raws[3]), "{}");
    // The host handed a render over for all but the last.
    DNGRepair::hostRenderLookup.set([](const fs::path& p) {
        return p.stem() == "elsewhere" ? std::nullopt : std::optional<fs::path>(p);
    });
    std::vector<std::string> prepared;
    s->prepareLineup = [&](const fs::path& p) { prepared.push_back(p.stem().string()); };
    lineUpOnALargeMachine(prepared, 1);
    EXPECT_EQ(prepared, (std::vector<std::string>{"clean"}));
}

TEST_F(SelectionTest, TheStripRatioIsTheUpperMedianOfTheHeaders) {
    launch();
    s->add({writeScan("w1.tif", 150, 100), writeScan("w2.tif", 150, 100), writeScan("w3.tif", 100, 150)});
    const auto tick = s->filmstripAspectTick.get();
    s->sampleFilmstripAspect();
    ASSERT_TRUE(pump([&] { return s->filmstripAspectTick.get() > tick; }));
    EXPECT_DOUBLE_EQ(s->filmstripAspect.get(), 1.5);
    EXPECT_TRUE(log.contains("filmstripAspect: 3 headers, median 1.500, distinct 2"));
    EXPECT_NEAR(*s->docs->at(2)->headerAspect.get(), 100.0 / 150.0, 1e-9);

    s->add({writeScan("pano.tif", 1000, 200)});
    const auto t2 = s->filmstripAspectTick.get();
    s->sampleFilmstripAspect();
    ASSERT_TRUE(pump([&] { return s->filmstripAspectTick.get() > t2; }));
    EXPECT_DOUBLE_EQ(*s->docs->back()->headerAspect.get(), 2.5);
}
