// The memory budgets with the machine's memory given by the test, the
// memory figures read from files of the test's own, the watchdog's report,
// the Alt-key watch, the accent, and the corpus cache.

#include "SessionFixture.h"

#include "platform/LargeMemory.h"
#include "platform/Memory.h"
#include "platform/RepairLog.h"
#include "TestSupport.h"

#include <random>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class ServicesTest : public SessionTest {
protected:
    // A document holding `bytes` of decoded pixels.
    DocRef decoded(const std::string& name, std::size_t bytes) {
        auto doc = ImageDoc::make(dir / name);
        ScanImage scan;
        scan.width = bytes / 4;
        scan.height = 1;
        scan.rgba = std::make_shared<std::vector<std::uint8_t>>(bytes, 0);
        scan.displaySharesPixels = true;
        doc->scan = scan;
        doc->width = static_cast<std::int64_t>(scan.width);
        doc->height = 1;
        return doc;
    }
};

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::int64_t MiB = std::int64_t{1} << 20;

}  // namespace

TEST_F(ServicesTest, BudgetsFollowTheMachinesMemory) {
    launch();
    struct Case {
        std::int64_t physical, scan, thumbs;
    } cases[] = {{2 * GiB, 768 * MiB, 64 * MiB},
                 {3 * GiB, 768 * MiB, 64 * MiB},
                 {16 * GiB, 4 * GiB, 128 * MiB},
                 {64 * GiB, 16 * GiB, 192 * MiB}};
    for (const auto& c : cases) {
        s->physicalMemory = [p = c.physical] { return p; };
        EXPECT_EQ(s->scanBudget(), c.scan) << c.physical;
        EXPECT_EQ(s->thumbBudget(), c.thumbs) << c.physical;
    }
    store->set("scanBudgetMB", std::int64_t{512});
    EXPECT_EQ(s->scanBudget(), 536870912);
}

TEST_F(ServicesTest, TheCurrentImageAndItsNeighboursAreKeptFirstThenTheMostRecentThatFit) {
    launch();
    store->set("scanBudgetMB", std::int64_t{1});
    auto prev = decoded("p.tif", 300'000), current = decoded("c.tif", 600'000), next = decoded("n.tif", 500'000),
         old = decoded("o.tif", 100'000);
    s->docs = {prev, current, next, old};
    s->accessOrder = {old->id, next->id, prev->id};
    s->currentID = current->id;
    s->evictBeyondLRU();
    EXPECT_TRUE(current->scan);
    EXPECT_FALSE(next->scan);  // 600 + 500 do not fit in 1 MiB
    EXPECT_TRUE(prev->scan);   // 600 + 300 do
    EXPECT_TRUE(old->scan);    // and 100 more still fit: first fit in order

    // A budget smaller than the current image keeps only that one.
    auto big = decoded("big.tif", 2'000'000), small = decoded("s.tif", 1'000);
    s->docs = {big, small};
    s->accessOrder = {small->id};
    s->currentID = big->id;
    s->evictBeyondLRU();
    EXPECT_TRUE(big->scan);
    EXPECT_FALSE(small->scan);
    // While detection runs nothing is dropped; critical pressure with no
    // current image drops everything.
    small->scan = big->scan;
    s->detecting = true;
    s->evictBeyondLRU();
    EXPECT_TRUE(small->scan);
    s->detecting = false;
    s->currentID = std::nullopt;
    // A batch run's kept blocks go back too, while the run goes on keeping.
    memory::BlockRecycling run(std::size_t{256} << 20);
    {
        auto* block = new std::uint8_t[std::size_t{40} << 20];
        asm volatile("" : : "r"(block) : "memory");  // not dropped with its delete
        delete[] block;
    }
    ASSERT_EQ(memory::recycleFigures().keptBlocks, 1u);
    s->shedMemory(true);
    EXPECT_EQ(memory::recycleFigures().keptBytes, 0u);
    for (const auto& d : s->docs.get()) EXPECT_FALSE(d->scan) << d->name();
    EXPECT_TRUE(log.contains("memory pressure CRITICAL: "));
}

TEST(MemoryFigures, AreReadFromMeminfoCgroupAndSmaps) {
    TempDir d;
    Memory::Sources from;
    from.meminfo = d / "meminfo";
    from.selfCgroup = d / "cgroup";
    from.cgroupRoot = d / "fs";
    from.smapsRollup = d / "smaps";
    std::ofstream(from.meminfo) << "MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    8192000 kB\n";
    std::ofstream(from.smapsRollup) << "Rss: 10 kB\nPss:              2048 kB\n";
    EXPECT_EQ(Memory::physical(from), 16384000LL * 1024);
    EXPECT_EQ(Memory::footprint(from), 2048LL * 1024);
    EXPECT_EQ(Memory::available(from), 8192000LL * 1024);
    // A container's limit lower than the machine's memory counts.
    fs::create_directories(from.cgroupRoot / "app.slice");
    std::ofstream(from.selfCgroup) << "0::/app.slice\n";
    std::ofstream(from.cgroupRoot / "app.slice" / "memory.max") << "4294967296\n";
    std::ofstream(from.cgroupRoot / "app.slice" / "memory.current") << "4000000000\n";
    EXPECT_EQ(Memory::physical(from), 4294967296LL);
    EXPECT_EQ(Memory::available(from), 294967296LL);
    std::ofstream(from.cgroupRoot / "app.slice" / "memory.max") << "max\n";
    EXPECT_EQ(Memory::physical(from), 16384000LL * 1024);

    EXPECT_EQ(Memory::mb(0), "0 MB");
    EXPECT_EQ(Memory::mb(1048576), "1 MB");
    EXPECT_EQ(Memory::mb(1572864), "2 MB");
    EXPECT_FALSE(Memory::PressureWatch::levelFor(11, 100));
    EXPECT_EQ(Memory::PressureWatch::levelFor(9, 100), Memory::Pressure::warning);
    EXPECT_EQ(Memory::PressureWatch::levelFor(4, 100), Memory::Pressure::critical);
}

TEST(MemoryFigures, ThePollReportsARiseInPressureOnce) {
    TempDir d;
    Memory::Sources from;
    from.meminfo = d / "meminfo";
    from.selfCgroup = d / "none";
    from.pressure = d / "no-psi";
    std::ofstream(from.meminfo) << "MemTotal: 1000 kB\nMemAvailable: 80 kB\n";
    std::mutex m;
    std::vector<Memory::Pressure> seen;
    Memory::PressureWatch watch(from, 0.05);
    watch.start([&](Memory::Pressure p) {
        std::lock_guard lock(m);
        seen.push_back(p);
    });
    EXPECT_FALSE(watch.usesTriggers());
    // The watch polls on its own thread, late on a busy machine.
    auto seenCount = [&] {
        std::lock_guard lock(m);
        return seen.size();
    };
    auto awaitSeen = [&](std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + eventDeadline;
        while (seenCount() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    awaitSeen(1);
    std::ofstream(from.meminfo) << "MemTotal: 1000 kB\nMemAvailable: 30 kB\n";
    awaitSeen(2);
    // A few more polls report nothing new.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watch.stop();
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<Memory::Pressure>{Memory::Pressure::warning, Memory::Pressure::critical}));
}

TEST_F(ServicesTest, TheWatchdogNamesWhatTheMainThreadWasBusyWith) {
    launch();
    s->add({writeScan("w1.tif"), writeScan("w2.tif"), writeScan("w3.tif")});
    waitForLoads();  // the opening selects the first
    s->tool = Tool::hand;
    EXPECT_EQ(s->watchdogReport(0.75), "MAIN-THREAD BLOCKED 750 ms during idle \u00B7 3 images \u00B7 tool hand");
    s->batchRunning = true;
    s->batchIsRotate = true;
    s->batchDone = 3;
    s->batchTotal = 10;
    s->detecting = true;
    EXPECT_EQ(s->watchdogReport(0.5), "MAIN-THREAD BLOCKED 500 ms during detect+rotate 3/10 \u00B7 3 images \u00B7 tool hand");
}

TEST_F(ServicesTest, PhasesReachTheRepairLogOnlyInDeveloperModeAndFrom50ms) {
    launch();
    const fs::path logFile = RepairLog::repairLogPath();
    std::error_code ec;
    scratchRemove(logFile);
    s->phaseLog("quiet", WatchFacet::Clock::now() - std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(logFile));
    store->set("devDirectMode", true);
    s->phaseLog("short", WatchFacet::Clock::now() - std::chrono::milliseconds(30));
    s->phaseLog("long", WatchFacet::Clock::now() - std::chrono::milliseconds(60));
    std::ifstream in(logFile);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("startup/short"), std::string::npos);
    EXPECT_NE(text.find("  startup/long  "), std::string::npos);
}

TEST_F(ServicesTest, AltShowsTheClipPreviewOnlyDuringAnArmedLevelsDrag) {
    launch();
    KeyEvent alt;
    alt.type = KeyEventType::flagsChanged;
    alt.modifiers.option = true;
    s->modifierWatchEvent(alt);
    EXPECT_TRUE(s->optionHeld.get());
    EXPECT_FALSE(s->clipPreview.get());
    s->clipArmed = true;
    s->levelsDragging = true;
    EXPECT_TRUE(s->clipPreview.get());
    alt.modifiers.option = false;
    s->modifierWatchEvent(alt);
    EXPECT_FALSE(s->clipPreview.get());
}

TEST_F(ServicesTest, TheThemeStoresItsAccentNumber) {
    std::vector<int> accents;
    ui.setAccent = [&](int a) { accents.push_back(a); };
    launch();
    s->chromeStyle = "studio";
    EXPECT_EQ(store->integer("AppleAccentColor"), 4);
    s->chromeStyle = "no such theme";
    EXPECT_EQ(store->integer("AppleAccentColor"), -1);
    EXPECT_EQ(accents.back(), -1);
}

TEST_F(ServicesTest, TheCorpusStemsComeFromTheCacheThenTheScan) {
    const fs::path corpus = dir / "data-root" / "corpusB";
    fs::create_directories(corpus / "dirty");
    for (const char* n : {"a-dev.png", "a-dev.json", "b-dng-dev.tif"}) std::ofstream(corpus / "dirty" / n) << "x";
    AppState::saveCorpusCache({"stale-dev"}, (dir / "data-root" / "corpusA").string());
    store->set("devDirectMode", true);
    store->set("devCorpusPath", corpus.string());
    launch();
    ASSERT_TRUE(pump([&] { return s->corpusStems->size() == 2; }));
    EXPECT_EQ(s->corpusStems.get(), (std::set<std::string>{"a-dev", "b-dng-dev"}));
    std::ifstream in(AppState::corpusCacheURL());
    std::string cached((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(cached.find("corpusB"), std::string::npos);
    EXPECT_EQ(cached.rfind("{\"base\":", 0), 0u);

    s->noteWrittenToCorpus(dir / "roll" / "x.dng");
    EXPECT_TRUE(log.contains("corpus: x-dng-dev written; badge set adds it (2 stems)"));
    s->noteWrittenToCorpus(dir / "roll" / "x.dng");
    EXPECT_TRUE(log.contains("already had"));

    EXPECT_EQ(s->censusDir(), dir / "data-root" / "census");
    EXPECT_EQ(AppState::censusStem(dir / "roll copy copy.tif"), "roll");
    auto doc = ImageDoc::make(dir / "frame copy.tif");
    EXPECT_FALSE(s->censusExportExists(*doc));
    fs::create_directories(*s->censusDir());
    std::ofstream(*s->censusDir() / "frame_gt.png") << "png";
    EXPECT_TRUE(s->censusExportExists(*doc));
}

TEST_F(ServicesTest, WithoutACorpusThereAreNoStems) {
    launch();
    EXPECT_FALSE(s->devMode());
    EXPECT_TRUE(s->corpusStems->empty());
    EXPECT_FALSE(s->censusDir());
}

// Thumbnails past their budget go oldest first, never one on screen; the
// images are looked up afresh once the list changes, so a closed image's
// place in the order drops nothing of the image that replaced it.
TEST_F(ServicesTest, ThumbnailsPastTheBudgetGoOldestFirstAndFollowTheList) {
    launch();
    s->physicalMemory = [] { return 2 * GiB; };  // 64 MiB of thumbnails
    const auto sixteen = ScanImage::makeCGImage(std::vector<std::uint8_t>(std::size_t{16} * MiB, 0), 2048, 2048);
    auto thumbed = [&](const std::string& name) {
        auto d = ImageDoc::make(dir / name);
        d->thumbnail = sixteen;
        return d;
    };
    auto a = thumbed("a.tif"), b = thumbed("b.tif"), c = thumbed("c.tif"), d = thumbed("d.tif");
    s->docs = {a, b, c, d};
    for (const auto& doc : {a, b, c, d}) s->thumbAppeared(doc, __FILE__, __LINE__);
    for (const auto& doc : {a, b, c}) s->thumbDisappeared(doc);
    EXPECT_TRUE(a->thumbnail.get() && d->thumbnail.get());  // 64 MiB: within

    auto e = thumbed("e.tif");
    s->docs = {a, b, c, d, e};
    s->thumbAppeared(e, __FILE__, __LINE__);
    EXPECT_FALSE(a->thumbnail.get());  // the oldest off screen
    EXPECT_TRUE(b->thumbnail.get() && c->thumbnail.get() && d->thumbnail.get() && e->thumbnail.get());

    // b leaves the list (still alive elsewhere) and two images come: b's place
    // in the order must not be taken for an open image, so c goes.
    auto f = thumbed("f.tif"), g = thumbed("g.tif");
    s->docs = {a, c, d, e, f, g};
    s->thumbAppeared(f, __FILE__, __LINE__);
    EXPECT_TRUE(b->thumbnail.get());
    EXPECT_FALSE(c->thumbnail.get());
    EXPECT_TRUE(d->thumbnail.get() && e->thumbnail.get() && f->thumbnail.get() && g->thumbnail.get());
}

// The thumbnail bytes held are kept as thumbnails come and go: after every
// change they are the sum over the open images, an image open twice counted
// twice, a closed one not at all.
TEST_F(ServicesTest, TheThumbnailBytesHeldFollowEveryChange) {
    launch();
    const auto small = ScanImage::makeCGImage(std::vector<std::uint8_t>(std::size_t{4} * 64 * 32, 0), 64, 32);
    const auto large = ScanImage::makeCGImage(std::vector<std::uint8_t>(std::size_t{4} * 320 * 200, 0), 320, 200);
    auto a = ImageDoc::make(dir / "a.tif"), b = ImageDoc::make(dir / "b.tif"), c = ImageDoc::make(dir / "c.tif");
    a->thumbnail = small;
    auto sum = [&] {
        std::int64_t total = 0;
        for (const auto& d : s->docs.get()) total += d->thumbnailBytes();
        return total;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"open two, one with a thumbnail", [&] { s->docs = {a, b}; }},
        {"set", [&] { b->thumbnail = large; }},
        {"replace", [&] { a->thumbnail = large; }},
        {"drop", [&] { b->thumbnail = nullptr; }},
        {"open a third", [&] { s->docs = {a, b, c}; }},
        {"set on the third", [&] { c->thumbnail = small; }},
        {"close the first", [&] { s->docs = {b, c}; }},
        {"change the closed one", [&] { a->thumbnail = small; }},
        {"open it again", [&] { s->docs = {a, b, c}; }},
        {"the same image twice", [&] { s->docs = {a, b, c, a}; }},
        {"replace on the twice-open one", [&] { a->thumbnail = large; }},
        {"once again", [&] { s->docs = {a, c}; }},
        {"close all", [&] { s->docs = {}; }},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(s->heldThumbnailBytes(), sum()) << step.what;
    }
    EXPECT_EQ(s->heldThumbnailBytes(), 0);
}

// Over a long random run of appearances, disappearances, thumbnails coming
// back, images closing and opening, the pruning drops exactly the
// thumbnails a walk of the whole order from its start would drop.
TEST_F(ServicesTest, PruningDropsWhatAWalkOfTheWholeOrderDrops) {
    launch();
    s->physicalMemory = [] { return 2 * GiB; };  // 64 MiB of thumbnails
    const std::vector<gfx::ImageRef> sizes = {
        ScanImage::makeCGImage(std::vector<std::uint8_t>(std::size_t{6} * MiB, 0), 1024, 1536),
        ScanImage::makeCGImage(std::vector<std::uint8_t>(std::size_t{9} * MiB, 0), 1536, 1536),
        ScanImage::makeCGImage(std::vector<std::uint8_t>(std::size_t{13} * MiB, 0), 1664, 2048),
    };
    std::mt19937 random(7);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::vector<DocRef> all;
    for (int i = 0; i < 24; ++i) {
        auto d = ImageDoc::make(dir / ("f" + std::to_string(i) + ".tif"));
        d->thumbInFlight = true;  // no decode of the missing files
        d->thumbnail = sizes[pick(sizes.size())];
        all.push_back(d);
    }
    std::vector<DocRef> open(all.begin(), all.begin() + 18);
    s->docs = open;

    // What a walk from the start drops when `doc` appears.
    auto expectedDrops = [&](const DocRef& doc) {
        auto visible = s->visibleThumbs;
        auto order = s->thumbOrder;
        visible.insert(doc->id);
        std::erase(order, doc->id);
        order.push_back(doc->id);
        std::map<std::string, DocRef> byID;
        std::int64_t total = 0;
        for (const auto& d : s->docs.get()) {
            byID[d->id] = d;
            total += d->thumbnailBytes();
        }
        std::set<std::string> dropped;
        if (total <= s->thumbBudget()) return dropped;
        for (const auto& id : order) {
            if (total <= s->thumbBudget()) break;
            if (visible.contains(id)) continue;
            const auto it = byID.find(id);
            if (it == byID.end() || !it->second->thumbnail.get() || dropped.contains(id)) continue;
            total -= it->second->thumbnailBytes();
            dropped.insert(id);
        }
        return dropped;
    };

    int drops = 0;
    for (int step = 0; step < 4000; ++step) {
        const auto& doc = open[pick(open.size())];
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const auto want = expectedDrops(doc);
            std::set<std::string> held;
            for (const auto& d : s->docs.get())
                if (d->thumbnail.get()) held.insert(d->id);
            s->thumbAppeared(doc, __FILE__, __LINE__);
            std::set<std::string> gone;
            for (const auto& d : s->docs.get())
                if (held.contains(d->id) && !d->thumbnail.get()) gone.insert(d->id);
            ASSERT_EQ(gone, want) << "step " << step;
            drops += static_cast<int>(gone.size());
            break;
        }
        case 4:
        case 5:
            s->thumbDisappeared(doc);
            break;
        case 6:
        case 7:
            // A decode lands, or a thumbnail is made again at another size.
            doc->thumbnail = sizes[pick(sizes.size())];
            break;
        case 8: {
            // An image closes (it stays in the order) or a closed one opens.
            if (pick(2) == 0 && open.size() > 8) {
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick(open.size())));
            } else {
                const auto& back = all[pick(all.size())];
                if (std::find(open.begin(), open.end(), back) == open.end()) open.push_back(back);
            }
            s->docs = open;
            break;
        }
        default:
            // A closed image's thumbnail changes, seen by no one.
            for (const auto& d : all)
                if (std::find(open.begin(), open.end(), d) == open.end()) {
                    d->thumbnail = sizes[pick(sizes.size())];
                    break;
                }
            break;
        }
        std::int64_t total = 0;
        for (const auto& d : s->docs.get()) total += d->thumbnailBytes();
        ASSERT_EQ(s->heldThumbnailBytes(), total) << "step " << step;
    }
    EXPECT_GT(drops, 200);  // the budget was crossed again and again
}
