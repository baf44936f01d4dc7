// Saving repaired raws on real DNG files: to the copy path a host asked for
// or a free copy name, never over the raw; the return bar's stages; the
// JPEG XL question and the TIFF it may choose; a save cut by a kill or a
// restart, and what the next launch makes of it.

#include "SessionFixture.h"

#include "ChildRun.h"
#include "RawTestSupport.h"
#include "app/workflows/opening/Handoff.h"
#include "hotfolder/HandExports.h"
#include "platform/AtomicFile.h"
#include "storage/LastRun.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

class RawSaveTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        installRaw();
        Handoff::resetForTesting();
        OpeningFacet::jxlAnswerThisLaunch.reset();
        fs::create_directories(dir.path() / "raws");
    }
    void TearDown() override {
        OpeningFacet::jxlAnswerThisLaunch.reset();
        Handoff::resetForTesting();
        SessionTest::TearDown();
    }
    fs::path raw(const std::string& name, const RawFixture& f = bayerFixture()) {
        const fs::path p = dir.path() / "raws" / name;
        writeBytes(p, makeRawDNG(f));
        return p;
    }
    // The image loaded and holding a repair: its own 16-bit view with a
    // few pixels flattened, in the encoding a repair of it has.
    void repaired(const DocRef& doc) {
        selectAndWait(doc);
        ASSERT_TRUE(doc->scan && doc->scan->rgba16);
        std::vector<std::uint16_t> px(*doc->scan->rgba16);
        for (std::size_t i = 0; i < 4 * 40; i += 4) px[i] = px[i + 1] = px[i + 2] = 128 * 257;
        // The repair's own pixels, as a repair claims them: else the scan for
        // changes no mark explains finds them and its line can take the
        // status before the save's.
        for (std::int64_t p = 0; p < 40; ++p) doc->absorbedPixels.insert(p);
        doc->cleanedImage = ScanImage::makeCGImage16(px, doc->scan->width, doc->scan->height, doc->scan->colorSpace);
        ASSERT_TRUE(doc->ensureCleaned());
        doc->hasRepair = true;
        doc->repairEpoch = 1;
    }
    // Every name in the folder, hidden ones too, sorted.
    std::vector<std::string> listing(const fs::path& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> listing() const { return listing(dir.path() / "raws"); }
    // The drop file of a Lightroom hand-off of `file`, with the host's copy
    // path when there is one.
    static void dropFor(const fs::path& file, const std::optional<fs::path>& copy) {
        std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n"
                                          << file.string() << "\t\t" << (copy ? copy->string() : "") << "\n";
    }
};

// The child of the kill test: the parent's store and state folders.
class RawSaveKillChild : public RawSaveTest {
protected:
    void SetUp() override {
        if (!ChildRun::reportFD()) GTEST_SKIP() << "runs only as the raw save kill test's child";
        RawSaveTest::SetUp();
        ::setenv("XDG_DATA_HOME", std::getenv("DERODEDO_KILL_DATA"), 1);
        ::setenv("XDG_STATE_HOME", std::getenv("DERODEDO_KILL_STATE"), 1);
        SessionStore::resetProcessState();
    }
};

}  // namespace

TEST_F(RawSaveTest, AHandedOverRawGoesToItsCopyPathWithTheBarsStagesAndEndsTheRoundTrip) {
    launch();
    const fs::path file = raw("r.dng");
    const ByteVec before = readBytes(file);
    const fs::path copy = dir.path() / "out" / "r-fixed.dng";
    fs::create_directories(copy.parent_path());
    std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n"
                                      << file.string() << "\t\t" << copy.string() << "\n";
    s->add({file}, true);
    auto doc = s->current();
    ASSERT_TRUE(doc && doc->viaOpenEvent);
    repaired(doc);
    std::vector<std::string> stages;
    auto watch = s->batchProgress.sink([&](const std::string& p) { stages.push_back(p); });

    s->saveBackToOriginal();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(s->statusMessage.get(), "Saving r-fixed.dng\u2026");
    EXPECT_TRUE(s->returnBar.get());
    EXPECT_TRUE(s->rawSaveRunning);
    s->saveBackToOriginal();  // pressed again while it writes
    EXPECT_EQ(s->statusMessage.get(), "Images are being returned\u2014wait for the bar, or cancel it.");

    ASSERT_TRUE(terminates());
    EXPECT_FALSE(s->rawSaveRunning);
    EXPECT_FALSE(s->returnBar.get());
    EXPECT_EQ(s->batchDone.get(), 1);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_TRUE(DNGRepair::readsBack(copy, file));
    EXPECT_EQ(readBytes(file), before);  // the raw itself is never written
    EXPECT_EQ(doc->exportedURL(), copy);
    EXPECT_TRUE(HandExports::all().contains(fs::canonical(copy).string()));
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "r-fixed.dng");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "r-fixed.dng: writing"), stages.end());
    EXPECT_NE(std::find(stages.begin(), stages.end(), "r-fixed.dng: written"), stages.end());
    EXPECT_EQ(listing(), (std::vector<std::string>{"r.dng"}));  // nothing reserved beside it
}

TEST_F(RawSaveTest, ARawOpenedByHandGoesToTheFreeCopyName) {
    launch();
    const fs::path file = raw("s.dng");
    std::ofstream(dir.path() / "raws" / "s-Derodedo.dng") << "an earlier copy";
    s->add({file});
    repaired(s->current());
    s->closeAfterSaveBack = false;
    EXPECT_TRUE(s->canSaveBack());
    // The status line is shared: a background check of the picture may speak
    // after the save, so the save's own line is looked for among them.
    std::vector<std::string> lines;
    Subscription heard = s->statusMessage.sink([&](const std::string& m) { lines.push_back(m); });
    s->saveBackToOriginal();
    ASSERT_TRUE(pump([&] { return !s->rawSaveRunning && !s->returnBar.get(); }));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved s-Derodedo-1.dng\u2014the original raw is untouched."),
              lines.end());
    EXPECT_TRUE(DNGRepair::readsBack(dir.path() / "raws" / "s-Derodedo-1.dng", file));
}

TEST_F(RawSaveTest, TheJpegXlQuestionLastsForTheLaunchOrForGood) {
    launch();
    const fs::path file = raw("x.dng", jxlFixture());
    s->add({file});
    repaired(s->current());
    auto doc = s->current();

    // Cancel: nothing written, asked again next time.
    alerts->script.push_back(answer(2));
    EXPECT_FALSE(s->writeBack(doc));
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Save x.dng as a TIFF or a DNG?");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Save as TIFF", "Save as DNG", "Cancel"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"x.dng"}));

    // TIFF for this launch: the free copy name's base with ".tif", then "-1".
    alerts->script.push_back(answer(0));
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(OpeningFacet::jxlAnswerThisLaunch, OpeningFacet::JXLSave::tiff);
    EXPECT_FALSE(store->text(OpeningFacet::jxlSaveKey));
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"x-Derodedo-1.tif", "x-Derodedo.tif", "x.dng"}));
    EXPECT_EQ(doc->exportedURL(), dir.path() / "raws" / "x-Derodedo-1.tif");
    EXPECT_EQ(ScanImage::load(dir.path() / "raws" / "x-Derodedo.tif").width, doc->scan->width);

    // A relaunch forgets the launch answer; "Don't ask again" with DNG is kept.
    OpeningFacet::jxlAnswerThisLaunch.reset();
    AlertAnswer dng = answer(1);
    dng.suppressed = true;
    alerts->script.push_back(dng);
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(store->text(OpeningFacet::jxlSaveKey), "dng");
    EXPECT_FALSE(OpeningFacet::jxlAnswerThisLaunch);
    EXPECT_TRUE(DNGRepair::readsBack(dir.path() / "raws" / "x-Derodedo.dng", file));
    EXPECT_TRUE(s->writeBack(doc));
    EXPECT_EQ(alerts->shown.size(), 3u);
    EXPECT_TRUE(log.contains("dng: x.dng is JPEG XL; saves as tiff"));
}

TEST_F(RawSaveTest, StageWordingAndTheStoredChoicesText) {
    EXPECT_EQ(OpeningFacet::rawStageName("Reading the raw"), "reading the raw");
    EXPECT_EQ(OpeningFacet::rawStageName("Carrying the repair back"), "carrying the repair back");
    EXPECT_EQ(OpeningFacet::rawStageName("Writing"), "writing");
    EXPECT_EQ(OpeningFacet::rawStageName("Written"), "written");
    EXPECT_EQ(OpeningFacet::jxlSaveFrom("tiff"), OpeningFacet::JXLSave::tiff);
    EXPECT_FALSE(OpeningFacet::jxlSaveFrom("TIFF"));
    EXPECT_FALSE(OpeningFacet::jxlSaveFrom(""));
}

// A host's copy path that names a file already there (another original, by
// a wrong path or a planted drop file; here one with the very same raw data)
// is refused with a line that says so, and that file keeps every byte; a
// copy path with nothing there takes the repaired raw, and a later Save &
// Return of the same image replaces that copy, in the same run or a later
// one, but not a file put in its place meanwhile.
TEST_F(RawSaveTest, AHostsCopyPathReplacesOnlyARepairedCopyOfTheSameRaw) {
    launch();
    s->closeAfterSaveBack = false;
    const fs::path file = raw("c.dng");
    const fs::path victim = raw("victim.dng");
    const ByteVec victimBytes = readBytes(victim);
    auto handOff = [&](const fs::path& copy) {
        std::ofstream(Handoff::dropURL()) << "lightroom\n" << std::time(nullptr) << "\n"
                                          << file.string() << "\t\t" << copy.string() << "\n";
        s->add({file}, true);
    };
    auto save = [&] {
        s->saveBackToOriginal();
        return pump([&] { return !s->rawSaveRunning && !s->returnBar.get(); });
    };
    auto refusal = [&](const std::string& at) {
        return "Nothing was saved\u2014the editor asked for the repaired raw at " + at +
               ", but another file is there (not a repaired copy of c.dng); it was left as it is.";
    };
    handOff(victim);
    auto doc = s->current();
    ASSERT_TRUE(doc && doc->viaOpenEvent);
    repaired(doc);
    LogCapture log;
    EXPECT_TRUE(save());
    EXPECT_EQ(s->statusMessage.get(), refusal("victim.dng"));
    EXPECT_EQ(readBytes(victim), victimBytes);
    EXPECT_FALSE(doc->exportedURL());
    EXPECT_NE(log.text().find("dng: save refused c.dng"), std::string::npos) << log.text();
    EXPECT_EQ(listing(), (std::vector<std::string>{"c.dng", "victim.dng"}));

    // A fresh path takes the copy; saving again replaces that copy, and so
    // does a later run, which knows the copy only by what it holds.
    const fs::path copy = dir.path() / "raws" / "c-edit.dng";
    handOff(copy);
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            Handoff::resetForTesting();
            handOff(copy);
        }
        ASSERT_TRUE(save()) << round;
        EXPECT_EQ(doc->exportedURL(), copy) << round << " " << s->statusMessage.get();
        EXPECT_TRUE(DNGRepair::isRepairOf(copy, file)) << round;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"c-edit.dng", "c.dng", "victim.dng"}));
    EXPECT_FALSE(DNGRepair::isRepairOf(victim, file));
    EXPECT_FALSE(DNGRepair::isRepairOf(file, file));

    // Another file put where the copy was is not the copy any more.
    fs::rename(victim, copy);
    EXPECT_TRUE(save());
    EXPECT_EQ(s->statusMessage.get(), refusal("c-edit.dng"));
    EXPECT_EQ(readBytes(copy), victimBytes);
}

// A raw handed over, repaired and sent with Save & Return; the copy's writer
// stops at the step the parent names ("filled" halves the temporary first,
// as a write cut in its middle leaves it) and says so.
TEST_F(RawSaveKillChild, DISABLED_SaveAndReturnStopsAtAStep) {
    const int fd = *ChildRun::reportFD();
    const std::string at = std::getenv("DERODEDO_KILL_STEP");
    const std::string copy = std::getenv("DERODEDO_KILL_COPY");
    const fs::path file = std::getenv("DERODEDO_KILL_RAW");
    launch();
    dropFor(file, copy.empty() ? std::nullopt : std::optional<fs::path>(copy));
    s->add({file}, true);
    auto doc = s->current();
    ASSERT_TRUE(doc && doc->viaOpenEvent);
    repaired(doc);
    DNGRepair::setCopyStepWatch([fd, at](const std::string& step, const fs::path& written) {
        if (step != at) return;
        if (step == "filled") fs::resize_file(written, fs::file_size(written) / 2);
        ChildRun::report(fd, "stopped");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    s->saveBackToOriginal();
    for (;;) pump([] { return false; }, 1);
}

// Killed at each moment of a raw Save & Return's write: the raw keeps every
// byte, the copy's name holds a whole repaired copy (this one, or the one an
// earlier Save & Return left) or nothing, no temporary stays in the user's
// folders, and the next launch says which copy did not get its repair.
TEST_F(RawSaveTest, AKillDuringARawSaveAndReturnLeavesTheRawWholeAndIsTold) {
    struct Case {
        const char* step;
        bool hostPath;  // the host named where the copy goes, in a folder of its own
        bool earlier;   // an earlier Save & Return left its copy there
        bool written;   // the copy had its name when the kill came
        bool handedAgain = false;  // the next launch is the host handing the raw over again
    };
    const Case cases[] = {{"filling", true, false, false},
                          {"filled", true, false, false},
                          {"filled", true, true, false},
                          {"named", true, false, true},
                          {"named", true, true, true},
                          {"filled", false, false, false},
                          {"filled", true, false, false, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.hostPath ? " to the host's path" : " to the free copy name") +
                     (c.earlier ? " over an earlier copy" : "") + (c.handedAgain ? ", handed over again" : ""));
        const fs::path raws = dir.path() / ("raws" + std::to_string(round));
        const fs::path out = dir.path() / ("out" + std::to_string(round));
        fs::create_directories(raws);
        fs::create_directories(out);
        const fs::path file = raws / "k.dng";
        writeBytes(file, makeRawDNG(bayerFixture()));
        const ByteVec before = readBytes(file);
        const fs::path copy = c.hostPath ? out / "k-edit.dng" : raws / "k-Derodedo.dng";
        ++round;
        if (c.earlier) {
            launch();
            s->closeAfterSaveBack = false;
            dropFor(file, copy);
            s->add({file}, true);
            repaired(s->current());
            s->saveBackToOriginal();
            ASSERT_TRUE(pump([&] { return !s->rawSaveRunning && !s->returnBar.get(); }));
            ASSERT_TRUE(DNGRepair::isRepairOf(copy, file)) << s->statusMessage.get();
            drain();
            s.reset();
            Handoff::resetForTesting();
        }
        struct stat earlier {};
        ::lstat(copy.c_str(), &earlier);
        const ByteVec earlierBytes = c.earlier ? readBytes(copy) : ByteVec{};
        {
            ChildRun child("RawSaveKillChild.DISABLED_SaveAndReturnStopsAtAStep",
                           {{"DERODEDO_KILL_DATA", (dir.path() / "data").string()},
                            {"DERODEDO_KILL_STATE", (dir.path() / "state").string()},
                            {"DERODEDO_KILL_STEP", c.step},
                            {"DERODEDO_KILL_COPY", c.hostPath ? copy.string() : ""},
                            {"DERODEDO_KILL_RAW", file.string()}});
            ASSERT_TRUE(child.started());
            bool stopped = false;
            child.readUntil([&](const std::string& line) { return stopped = line == "stopped"; }, eventDeadline.count());
            child.kill();
            ASSERT_TRUE(stopped) << "the child never reached the step";
        }
        SessionStore::resetProcessState();
        Handoff::resetForTesting();
        alerts->shown.clear();
        LogCapture heard;
        launch();
        if (c.handedAgain) {
            // The open request reaches the state before the restore does.
            dropFor(file, copy);
            s->add({file}, true);
        }
        s->restoreSession();
        ASSERT_TRUE(pump([&] {
            return !s->restoringSession.get() && !s->loadingImage.get() && dispatch::busyJobs() == 0;
        }));
        drain();

        EXPECT_EQ(readBytes(file), before);
        // Hidden names count: a temporary is one.
        std::vector<std::string> inRaws = {"k.dng"}, inOut;
        if (c.written || c.earlier) (c.hostPath ? inOut : inRaws).push_back(copy.filename().string());
        std::sort(inRaws.begin(), inRaws.end());
        EXPECT_EQ(listing(raws), inRaws);
        EXPECT_EQ(listing(out), inOut);
        if (c.written) {
            EXPECT_TRUE(DNGRepair::isRepairOf(copy, file));
            struct stat now {};
            ::lstat(copy.c_str(), &now);
            EXPECT_NE(now.st_ino, earlier.st_ino);  // this save's copy, not the earlier one
            // Noted as written by hand, as the save's own end would have.
            EXPECT_EQ(HandExports::all()[fs::canonical(copy).string()], HandExports::stamp(copy));
            EXPECT_TRUE(alerts->shown.empty()) << heard.text();
        } else {
            if (c.earlier) {
                EXPECT_EQ(readBytes(copy), earlierBytes);
            }
            ASSERT_EQ(alerts->shown.size(), 1u) << heard.text();
            EXPECT_EQ(alerts->shown[0].message, "The save of " + copy.filename().string() + " did not finish.");
            EXPECT_EQ(alerts->shown[0].informativeText,
                      "Derodedo ended while it wrote the repaired copy of k.dng: " + copy.filename().string() +
                          " did not get this repair, and k.dng is untouched. Open k.dng again the way you did and "
                          "choose Save & Return to write it.");
        }
        EXPECT_FALSE(fs::exists(LastRun::savingFile()));
        s.reset();
    }
}

// A save cut by a power cut: after the restart its temporary's name no longer
// says whether its writer runs (another boot) and it is fresh, yet the record
// says that writer ended while it wrote, so it goes at the next launch; a
// fresh temporary of another such writer, and a user's file named like one,
// stay.
TEST_F(RawSaveTest, ASaveCutByARestartLosesItsTemporaryAtTheNextLaunch) {
    const fs::path file = raw("p.dng");
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const std::string cut = "0badc0de.4242.777", other = "0badc0de.4343.888";
    writeBytes(out / atomicfile::temporaryName("p-edit.dng", cut), ByteVec(4096, 7));
    const std::string decoy = atomicfile::temporaryName("p-edit.dng", other);
    writeBytes(out / decoy, ByteVec(16, 1));
    const std::string users = ".p-edit.dng.tmp-" + cut + "-01234567-89AB-4CDE-8F01-23456789ABCD";
    writeBytes(out / users, ByteVec(16, 2));
    fs::create_directories(LastRun::savingFile().parent_path());
    std::ofstream(LastRun::savingFile()) << nlohmann::json{{"saving", {{{"source", file.string()},
                                                                        {"to", (out / "p-edit.dng").string()},
                                                                        {"writer", cut}}}}}
                                                .dump();
    launch();
    s->restoreSession();
    ASSERT_TRUE(pump([&] {
        return !s->restoringSession.get() && !s->loadingImage.get() && dispatch::busyJobs() == 0;
    }));
    drain();
    std::vector<std::string> left = {decoy, users};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listing(out), left);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "The save of p-edit.dng did not finish.");
}
