// The export run on real files: names that never overwrite, exact copies,
// writes from originals and repairs, failures listed beside the exports,
// stopping, the saved-repair check and Overwrite Mode.

#include "SessionFixture.h"

#include "app/workflows/export/NameSlots.h"

#include <nlohmann/json.hpp>
#include "TestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <set>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool temporaryLeft(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

class ExportRunTest : public SessionTest {
protected:
    fs::path out() { return dir.path() / "Out"; }

    std::vector<DocRef> openScans(int n) {
        std::vector<fs::path> files;
        for (int i = 0; i < n; ++i) files.push_back(writeScan("F" + std::to_string(i) + ".tif"));
        s->add(files);
        EXPECT_TRUE(pump([&] { return s->docs->size() == static_cast<std::size_t>(n); }));
        waitForLoads();  // the opening selects the first
        return s->docs.get();
    }
    void exportTo(const std::vector<DocRef>& frames) {
        fs::create_directories(out());
        s->exportFixedFolder = out();
        s->exportDestination = ExportDestination::folder;
        s->exportFrames(frames);
        ASSERT_TRUE(s->showExportSheet.get());
        s->confirmExport();
        ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && s->statusMessage->find("xport") != std::string::npos; }));
        drain();
    }
};

TEST_F(ExportRunTest, FiveFramesGiveTheOneStatusLine) {
    launch();
    auto frames = openScans(5);
    // F0 unchanged: copied. F1 and F2 toned, their names taken: renamed.
    // F3 has no free name left. F4 toned.
    for (int k : {1, 2, 3, 4}) frames[k]->adjust.exposure = 0.5f;
    fs::create_directories(out());
    for (int k : {1, 2}) std::ofstream(out() / ("F" + std::to_string(k) + "_cleaned.tif")) << "theirs";
    std::ofstream(out() / "F3_cleaned.tif") << "theirs";
    for (int n = 1; n <= 999; ++n) std::ofstream(out() / ("F3_cleaned-" + std::to_string(n) + ".tif")) << "x";
    exportTo(frames);

    EXPECT_EQ(s->statusMessage.get(),
              "Exported 4 of 5 repaired \u2192 Out\u2014see export-failures.txt for 1 \u00b7 2 renamed to avoid "
              "overwriting \u00b7 1 copied unrepaired");
    EXPECT_EQ(readAll(out() / "export-failures.txt"),
              "1 file(s) failed to export:\n\nF3.tif: could not find a free filename in the destination\n");
    // Nothing of the user's was written over; the copy is byte for byte.
    EXPECT_EQ(readAll(out() / "F1_cleaned.tif"), "theirs");
    EXPECT_TRUE(fs::exists(out() / "F1_cleaned-1.tif"));
    EXPECT_EQ(readAll(out() / "F0_cleaned.tif"), readAll(frames[0]->url));
    EXPECT_EQ(frames[4]->exportedURL(), out() / "F4_cleaned.tif");
    EXPECT_EQ(frames[3]->exportedURL(), std::nullopt);
    EXPECT_TRUE(log.contains("export: F1_cleaned.tif was taken\u2014wrote F1_cleaned-1.tif instead"));
    EXPECT_TRUE(log.contains("exportcopy: F0.tif has no repair\u2014copied verbatim, not re-encoded"));
    EXPECT_FALSE(s->batchRunning.get());
    EXPECT_EQ(s->batchTotal.get(), 0);
    EXPECT_EQ(s->batchProgress.get(), "");
    EXPECT_FALSE(temporaryLeft(out()));
}

// Where no list of the failures can be written (a full disk takes none;
// here a folder holds its name), the status line names the files itself
// rather than point to a list that is not there.
TEST_F(ExportRunTest, FailuresWithNoListWrittenAreNamedOnTheStatusLine) {
    launch();
    auto frames = openScans(1);
    frames[0]->adjust.exposure = 0.5f;
    fs::create_directories(out() / "export-failures.txt");
    std::ofstream(out() / "F0_cleaned.tif") << "theirs";
    for (int n = 1; n <= 999; ++n) std::ofstream(out() / ("F0_cleaned-" + std::to_string(n) + ".tif")) << "x";
    exportTo(frames);
    EXPECT_EQ(s->statusMessage.get(), "Exported 0 of 1 repaired \u2192 Out\u20141 failed: F0.tif");
    EXPECT_TRUE(fs::is_directory(out() / "export-failures.txt"));
    EXPECT_FALSE(temporaryLeft(out()));
}

TEST_F(ExportRunTest, BesideTheOriginalUnderItsOwnNameGetsANumberedName) {
    launch();
    auto frames = openScans(1);
    frames[0]->adjust.exposure = 0.5f;
    const std::string original = readAll(frames[0]->url);
    s->nameSlots = NameSlots::slotsFrom("{name}");
    s->exportDestination = ExportDestination::beside;
    s->exportFrames(frames);
    s->confirmExport();
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get() && !s->statusMessage->empty(); }));
    drain();
    EXPECT_EQ(readAll(frames[0]->url), original);
    EXPECT_TRUE(fs::exists(frames[0]->url.parent_path() / "F0-1.tif"));
    EXPECT_EQ(s->statusMessage.get(), "Exported 1 of 1 repaired \u2192 scans \u00b7 1 renamed to avoid overwriting");
}

TEST_F(ExportRunTest, EachFrameIsWrittenFromItsOwnRepair) {
    launch();
    auto frames = openScans(4);
    // Saved repairs of four grays, the third one gone: the next frame's
    // repair is read while a frame is written, and never lands in another's file.
    const fs::path repairs = dir.path() / "repairs";
    fs::create_directories(repairs);
    const std::uint8_t grays[4] = {60, 90, 0, 150};
    for (int k = 0; k < 4; ++k) {
        const std::string name = "r" + std::to_string(k) + ".tif";
        if (k != 2) writeScan(name, 64, 48, {}, grays[k], repairs);
        frames[k]->hasRepair = true;
        frames[k]->setCleanedURL(repairs / name);
        frames[k]->cleanedImage = nullptr;
    }
    exportTo(frames);
    EXPECT_EQ(s->statusMessage.get(), "Exported 3 of 4 repaired \u2192 Out\u2014see export-failures.txt for 1");
    EXPECT_EQ(readAll(out() / "export-failures.txt"),
              "1 file(s) failed to export:\n\nF2.tif: the repair file is gone (r2.tif)\n");
    for (int k : {0, 1, 3}) {
        const auto file = out() / ("F" + std::to_string(k) + "_cleaned.tif");
        ASSERT_TRUE(fs::exists(file)) << k;
        const auto written = ScanImage::load(file);
        EXPECT_EQ((*written.rgba)[0], grays[k]) << k;
    }
    EXPECT_FALSE(fs::exists(out() / "F2_cleaned.tif"));
}

TEST_F(ExportRunTest, AStopAfterTwoFramesKeepsTwoCompleteFiles) {
    launch();
    auto frames = openScans(5);
    for (auto& f : frames) f->adjust.exposure = 0.25f;
    auto stop = s->batchDone.sink([&](const std::int64_t& done) {
        if (done == 2) s->cancelBatch();
    });
    exportTo(frames);
    EXPECT_EQ(s->statusMessage.get(), "Export stopped: 2 of 5 written to Out");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(out())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_EQ(ScanImage::load(f).width, 64u);
}

// A run cut short (as by a kill: no quit, nothing saved at its end) has put
// each frame on record as it was written: the next launch knows them, and
// Export All again asks, then writes only the rest, never a "-1" beside a
// complete file.
TEST_F(ExportRunTest, ARunCutShortIsKnownAtTheNextLaunch) {
    launch();
    auto frames = openScans(5);
    for (auto& f : frames) f->adjust.exposure = 0.25f;
    s->saveSessionManifestNow();
    {
        auto stop = s->batchDone.sink([&](const std::int64_t& done) {
            if (done == 2) s->cancelBatch();
        });
        exportTo(frames);
    }
    ASSERT_EQ(s->statusMessage.get(), "Export stopped: 2 of 5 written to Out");
    drain();
    s.reset();
    launch();
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return s->docs->size() == 5 && !s->restoringSession.get() && !s->loadingImage.get(); }));
    drain();
    alerts->script.push_back(answer(0));
    exportTo(s->docs.get());
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown.back().message, "2 of 5 frames are already in Out.");
    EXPECT_EQ(alerts->shown.back().buttons, (std::vector<std::string>{"Export the Rest", "Export All Again", "Cancel"}));
    EXPECT_EQ(s->statusMessage.get(), "Exported 3 of 3 repaired \u2192 Out");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"F0_cleaned.tif", "F1_cleaned.tif", "F2_cleaned.tif", "F3_cleaned.tif",
                                            "F4_cleaned.tif"}));
}

// A run counts what it wrote in a marker that only its end removes: a run
// killed halfway is told at the next launch, once; one that ended, even
// stopped, leaves nothing to tell.
TEST_F(ExportRunTest, AnExportThatNeverReachedItsEndIsToldAtTheNextLaunch) {
    launch();
    auto frames = openScans(2);
    {
        auto watch = s->batchDone.sink([&](const std::int64_t& done) {
            if (done == 1) {
                EXPECT_TRUE(store->jsonValue("exportInWork"));
            }
        });
        exportTo(frames);
    }
    EXPECT_FALSE(store->jsonValue("exportInWork"));

    // As a kill leaves it: two of five written into Out.
    ExportRunFacet::markExportInWork(*store, out(), 5, 2);
    drain();
    s.reset();
    launch();
    loop.advance(2.1);
    EXPECT_EQ(s->statusMessage.get(), "The last export to Out ended before it finished: 2 of 5 written. Export again "
                                      "to write the rest\u2014what is there is kept.");
    drain();
    s.reset();
    launch();
    loop.advance(2.1);
    EXPECT_EQ(s->statusMessage->find("The last export"), std::string::npos);
}

// The write of a child process whose file size is capped: a fresh process
// (fork and exec), since a fork of this threaded one may not take locks.
TEST(ExportWriteChild, DISABLED_WriteUnderTheSizeCap) {
    const char* scan = std::getenv("DERODEDO_CHILD_SCAN");
    const char* to = std::getenv("DERODEDO_CHILD_TO");
    const char* report = std::getenv("DERODEDO_CHILD_REPORT");
    if (!scan || !to || !report) return;
    std::string what = "none";
    try {
        ExportFacet::UserFileArgs args;
        args.sourceURL = fs::path(scan);
        args.adjust.exposure = 0.5f;
        args.replace = false;
        ExportFacet::writeUserFile(ScanImage::load(scan).exportImage(), to, args);
    } catch (const std::exception& e) {
        what = e.what();
    }
    rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::ofstream(report) << what;
}

TEST_F(ExportRunTest, AWriteCutShortLeavesNoFileBehind) {
    // Noise, so that the file stays large however it is compressed.
    std::vector<std::uint8_t> px(400 * 300 * 4);
    std::uint32_t seed = 7;
    for (auto& b : px) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    const fs::path scan = dir.path() / "scans" / "big.tif";
    fs::create_directories(scan.parent_path());
    ScanImage::write(gfx::Image::copying(400, 300, 1600, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(), px.size()),
                     scan, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    fs::create_directories(out());
    const fs::path to = out() / "big_cleaned.tif";
    const fs::path report = dir.path() / "report.txt";
    ::setenv("DERODEDO_CHILD_SCAN", scan.c_str(), 1);
    ::setenv("DERODEDO_CHILD_TO", to.c_str(), 1);
    ::setenv("DERODEDO_CHILD_REPORT", report.c_str(), 1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::execl("/proc/self/exe", "app_workflow_tests", "--gtest_also_run_disabled_tests",
                "--gtest_filter=ExportWriteChild.DISABLED_WriteUnderTheSizeCap", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unsetenv("DERODEDO_CHILD_SCAN");
    ::unsetenv("DERODEDO_CHILD_TO");
    ::unsetenv("DERODEDO_CHILD_REPORT");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(readAll(report), "Couldn't save big_cleaned.tif");
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(temporaryLeft(out()));
}

TEST_F(ExportRunTest, RequestsAndTheSheetsAnswers) {
    launch();
    auto frames = openScans(2);
    s->exportFrames({});
    EXPECT_FALSE(s->showExportSheet.get());
    s->exportFrames({frames[0]});
    s->cancelExport();
    EXPECT_FALSE(s->pendingExport);
    s->exportFrames(frames);
    ASSERT_EQ(s->pendingExport->frames.size(), 2u);
    s->batchRunning = true;  // a batch began while the sheet was open
    s->confirmExport();
    EXPECT_EQ(s->statusMessage.get(), "Export not started\u2014a batch is running. Export again when it finishes.");
    EXPECT_FALSE(s->pendingExport);
    s->batchRunning = false;
    // Overwrite Mode without a forced sheet: only frames holding a repair go.
    s->overwriteMode = true;
    s->exportFrames(frames);
    EXPECT_FALSE(s->showExportSheet.get());
    ASSERT_TRUE(pump([&] { return !s->batchRunning.get(); }));
    EXPECT_EQ(s->statusMessage.get(), "Replaced 0 files in place.");
    s->forceExportDialog = true;
    s->exportFrames(frames);
    EXPECT_TRUE(s->showExportSheet.get());
    EXPECT_FALSE(s->forceExportDialog);
}

// The tour's sample joins the roll the user opened; exporting the whole roll
// exports the user's images, not the sample. Alone it still exports.
TEST_F(ExportRunTest, ExportingTheWholeRollLeavesTheSampleOut) {
    launch();
    auto frames = openScans(3);
    frames[1]->isSample = true;
    s->selectedIDs = std::set<std::string>{frames[0]->id, frames[1]->id, frames[2]->id};
    alerts->script.push_back(answer(1));  // Cancel
    s->exportSelection();
    ASSERT_TRUE(pump([&] { return !alerts->shown.empty(); }));
    EXPECT_EQ(alerts->shown.back().message, "None of these 2 images has a repair.");
    EXPECT_EQ(alerts->shown.back().buttons.front(), "Export All 2");

    s->selectedIDs = std::set<std::string>{frames[1]->id};
    s->currentID = frames[1]->id;
    alerts->script.push_back(answer(1));
    s->exportSelection();
    ASSERT_TRUE(pump([&] { return alerts->shown.size() == 2; }));
    EXPECT_EQ(alerts->shown.back().message, "This image has no repair.");
}

TEST_F(ExportRunTest, TheCheckReportsMissingAndMismatchedRepairFiles) {
    launch();
    auto frames = openScans(3);
    // Saved repairs as files beside the store: one missing, one of another
    // size, one of another bit depth.
    const fs::path repairs = dir.path() / "repairs";
    fs::create_directories(repairs);
    writeScan("small.tif", 32, 24, {}, 128, repairs);
    auto deep = gfx::Image::copying(64, 48, 64 * 8, gfx::PixelFormat{16, 64}, gfx::ColorSpace::sRGB(),
                                    std::vector<std::uint8_t>(64 * 48 * 8, 100).data(), 64 * 48 * 8);
    ScanImage::write(deep, repairs / "deep.tif", std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    const fs::path files[3] = {repairs / "gone.tif", repairs / "small.tif", repairs / "deep.tif"};
    for (int k = 0; k < 3; ++k) {
        frames[k]->hasRepair = true;
        frames[k]->setCleanedURL(files[k]);
        frames[k]->cleanedImage = nullptr;
    }
    alerts->script.push_back(answer(0));  // Stop and Show Them
    std::optional<std::optional<ExportRunFacet::Checked>> result;
    s->resolveLostRepairs(frames, [&](auto r) { result = r; });
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    ASSERT_EQ(alerts->shown.size(), 1u);
    const auto& a = alerts->shown[0];
    EXPECT_EQ(a.message, "3 images need to be repaired again.");
    EXPECT_EQ(a.buttons, (std::vector<std::string>{"Stop and Show Them", "Export Originals", "Skip Them"}));
    EXPECT_NE(a.informativeText.find("Its saved repair file is missing or unreadable:\n\u2022 F0.tif"), std::string::npos);
    EXPECT_NE(a.informativeText.find("Its saved repair was a different size than the image, so it could not be reused:\n"
                                     "\u2022 F1.tif"),
              std::string::npos);
    EXPECT_NE(a.informativeText.find("different color profile or bit depth"), std::string::npos);
    EXPECT_EQ(s->reRepairIDs.get(), (std::vector<std::string>{frames[0]->id, frames[1]->id, frames[2]->id}));
    EXPECT_TRUE(s->reRepairFilterOn.get());
    EXPECT_EQ(s->statusMessage.get(),
              "Export canceled\u2014nothing was written. Repair the 3 images shown, then export again.");
    EXPECT_FALSE(frames[0]->hasRepair.get());
    EXPECT_EQ(frames[0]->lostRepairURL, files[0]);
    EXPECT_EQ(frames[1]->lostRepairURL, std::nullopt);
    EXPECT_EQ(s->reRepairLeft(), 3);
    // The stored reason comes first next time; skipping leaves none.
    alerts->script.push_back(answer(2));
    result.reset();
    s->resolveLostRepairs(frames, [&](auto r) { result = r; });
    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_TRUE((*result)->frames.empty());
}

TEST_F(ExportRunTest, LostRepairsExportedAsOriginalsAreReported) {
    launch();
    ExportRunFacet::Lost one{"a.tif", "its saved repair file is missing or unreadable"};
    s->reportLostRepairs({}, dir.path(), true);
    EXPECT_FALSE(fs::exists(dir.path() / "exported-unrepaired.txt"));
    s->reportLostRepairs({one}, dir.path(), false);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(readAll(dir.path() / "exported-unrepaired.txt"),
              "1 file(s) were exported WITHOUT their repair:\n\na.tif: its saved repair file is missing or unreadable\n");
    AlertAnswer suppress = answer(0);
    suppress.suppressed = true;
    alerts->script.push_back(suppress);
    s->reportLostRepairs({one, one}, dir.path(), true);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "2 files were exported without their repairs.");
    s->reportLostRepairs({one}, dir.path(), true);
    EXPECT_EQ(alerts->shown.size(), 1u);
}

TEST_F(ExportRunTest, HandFixesAreHandedInOnlyWhenContributing) {
    launch();
    auto frames = openScans(2);
    for (auto& f : frames) {
        f->hasEdits = true;
        f->editsCommitted = false;
    }
    s->contributeTrainingData = false;
    exportTo(frames);
    EXPECT_FALSE(log.contains("commit: "));
    s->contributeTrainingData = true;
    frames[1]->isSample = true;  // the tour's sample is never handed in
    alerts->script.push_back(answer(1));  // both are already there: all again
    exportTo(frames);
    ASSERT_TRUE(pump([&] { return !s->committingCorrections.get(); }));
    EXPECT_TRUE(log.contains("commit: export hands in 1 frame(s) with uncommitted edits"));
    EXPECT_TRUE(log.contains("commit: 1 of 1 selected have uncommitted edits"));
    // Nothing was saved: the summary stands alone.
    EXPECT_EQ(s->statusMessage->rfind("Exported 2 of 2 repaired", 0), 0u);
}

}  // namespace

// The next frame's saved repair is read while a frame is written; a heal
// laid on it before its turn is in its file, and its file is stamped as
// holding the current repair only when it does.
TEST_F(ExportRunTest, AFrameHealedAfterItsRepairWasReadAheadIsWrittenWithTheHeal) {
    launch();
    // A first frame of noise, written as PNG, takes a while to compress: the
    // second's repair is read meanwhile.
    const fs::path noisy = dir.path() / "scans" / "A.png";
    {
        const int w = 2000, h = 1500;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        std::uint32_t seed = 12345;
        for (std::size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            px[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
        }
        auto picture = gfx::Image::copying(w, h, static_cast<std::size_t>(w) * 4, gfx::PixelFormat{},
                                           gfx::ColorSpace::sRGB(), px.data(), px.size());
        fs::create_directories(noisy.parent_path());
        ScanImage::write(picture, noisy, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
    }
    s->add({noisy, writeScan("B.tif")});
    ASSERT_TRUE(pump([&] { return s->docs->size() == 2u; }));
    waitForLoads();
    auto frames = s->docs.get();
    frames[0]->adjust.exposure = 0.5f;
    const fs::path repairs = dir.path() / "repairs";
    writeScan("rB.tif", 64, 48, {}, 90, repairs);
    frames[1]->hasRepair = true;
    frames[1]->setCleanedURL(repairs / "rB.tif");
    frames[1]->cleanedImage = nullptr;

    fs::create_directories(out());
    s->exportFixedFolder = out();
    s->exportDestination = ExportDestination::folder;
    s->exportFrames(frames);
    s->confirmExport();
    bool healed = false, started = false;
    const auto until = std::chrono::steady_clock::now() + eventDeadline;
    while (std::chrono::steady_clock::now() < until) {
        loop.turn();
        if (s->batchRunning.get())
            started = true;
        else if (started)
            break;
        if (started && !healed && frames[1]->cleanedImage && !frames[0]->exportedURL()) {
            // What a heal's adoption does: a new picture, the repair changed.
            auto scan = ScanImage::from(frames[1]->cleanedImage);
            auto rgba = *scan.rgba;
            rgba[0] = rgba[1] = rgba[2] = 200;
            frames[1]->cleanedImage = ScanImage::makeCGImage(rgba, scan.width, scan.height, scan.colorSpace);
            frames[1]->markRepairChanged();
            ++frames[1]->repairEpoch;
            healed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(started && !s->batchRunning.get());
    drain();
    ASSERT_TRUE(healed) << "the second frame's repair was not read while the first was written";
    const auto written = ScanImage::load(out() / "B_cleaned.tif");
    EXPECT_EQ((*written.rgba)[0], 200);
    EXPECT_TRUE(frames[1]->exportIsCurrent());
    EXPECT_TRUE(log.contains("exportahead: B.tif changed after its repair was read ahead")) << log.text();
}
