// A Repair is written to the store four seconds after it is made, as every
// other change of a repair is, so a kill ten seconds later loses nothing:
// the test binary runs itself as a child that detects and repairs a scan,
// lets ten seconds pass on its loop and says so; the parent kills it with
// SIGKILL, launches again and finds the repair as it was.

#include "ChildRun.h"
#include "DarkDetector.h"
#include "TestSupport.h"
#include "storage/LastRun.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

int redAt(const gfx::ImageRef& image, int x, int y) {
    auto scan = ScanImage::from(image);
    return (*scan.rgba)[(static_cast<std::size_t>(y) * scan.width + static_cast<std::size_t>(x)) * 4];
}

// Each run makes its state when the store is in place.
class RepairKill : public DarkDetectorTest {
protected:
    void SetUp() override { SessionTest::SetUp(); }
};

class RepairKillChild : public RepairKill {
protected:
    void SetUp() override {
        if (!ChildRun::reportFD()) GTEST_SKIP() << "runs only as the repair kill test's child";
        RepairKill::SetUp();
        ::setenv("XDG_DATA_HOME", std::getenv("DERODEDO_KILL_DATA"), 1);
        ::setenv("XDG_STATE_HOME", std::getenv("DERODEDO_KILL_STATE"), 1);
        SessionStore::resetProcessState();
    }
};

}  // namespace

TEST_F(RepairKillChild, DISABLED_RepairThenTenSeconds) {
    const int fd = *ChildRun::reportFD();
    makeDarkState();
    openAndSelect({fs::path(std::getenv("DERODEDO_KILL_SCAN"))});
    auto doc = s->current();
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    ASSERT_TRUE(doc->hasRepair.get());
    const int red = redAt(doc->cleanedImage, 20, 20);
    loop.advance(10);
    // What the ten seconds started has finished writing.
    ASSERT_TRUE(pump([&] {
        WriteBackFacet::markWrites().drain();
        SessionStore::saveQueue().drain();
        return s->writesInFlight() == 0 && s->repairFlushPending.empty();
    }));
    ChildRun::report(fd, "waited " + std::to_string(red));
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(RepairKill, AKillTenSecondsAfterARepairLosesNothing) {
    const auto scan = writeScan("dusty.tif", 96, 64, {{20, 20}, {60, 40}});
    std::optional<int> red;
    {
        ChildRun child("RepairKillChild.DISABLED_RepairThenTenSeconds",
                       {{"DERODEDO_KILL_DATA", (dir.path() / "data").string()},
                        {"DERODEDO_KILL_STATE", (dir.path() / "state").string()},
                        {"DERODEDO_KILL_SCAN", scan.string()}});
        ASSERT_TRUE(child.started());
        child.readUntil(
            [&](const std::string& line) {
                std::istringstream in(line);
                std::string word;
                int value = 0;
                if (in >> word >> value && word == "waited") red = value;
                return red.has_value();
            },
            eventDeadline.count());
        child.kill();
    }
    ASSERT_TRUE(red) << "the child never finished its repair";
    EXPECT_GT(*red, 60);  // the speck was filled

    SessionStore::resetProcessState();
    makeDarkState();
    alerts->script.push_back(answer(0));
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    ASSERT_EQ(s->docs->size(), 1u);
    auto doc = s->docs->front();
    selectAndWait(doc);
    EXPECT_TRUE(doc->repairOnDisk);
    EXPECT_TRUE(SessionStore::hasRepairPatch(SessionStore::key(scan)));
    auto cleaned = doc->ensureCleaned();
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(redAt(cleaned, 20, 20), *red);
    // Its repair had ended: nothing is offered again.
    for (const auto& shown : alerts->shown) EXPECT_EQ(shown.message.find("did not finish"), std::string::npos);
    drain();
}

TEST_F(RepairKillChild, DISABLED_RepairAllThatStopsInTheLastFramesWrite) {
    const int fd = *ChildRun::reportFD();
    makeDarkState();
    std::vector<fs::path> scans;
    for (const char* name : {"one.tif", "two.tif", "three.tif"})
        scans.push_back(fs::path(std::getenv("DERODEDO_KILL_SCANS")) / name);
    openAndSelect(scans);
    // The session's list lands a second on.
    loop.advance(1.5);
    ASSERT_TRUE(pump([&] {
        SessionStore::saveQueue().drain();
        return s->writesInFlight() == 0;
    }));
    // The last frame's patch stops halfway through its write, and stays.
    const std::string last = SessionStore::key(scans.back()) + ".repair.writing-";
    SessionStore::setWriteFault([fd, last](const fs::path& p) {
        if (p.filename().string().rfind(last, 0) != 0) return 0;
        std::ofstream(p, std::ios::binary) << "half a patch";
        ChildRun::report(fd, "writing");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        return 0;
    });
    s->repairAllFilmstrip(false);
    for (;;) pump([] { return false; }, 1);
}

// Killed while Repair All writes its last frame's repair: the frames before
// it are whole, and the last is told and offered again at the next launch,
// as a single Repair killed in its write is.
TEST_F(RepairKill, ARepairAllKilledInAFramesWriteOffersThatFrameAgain) {
    for (const char* name : {"one.tif", "two.tif", "three.tif"}) writeScan(name, 96, 64, {{20, 20}, {60, 40}});
    {
        ChildRun child("RepairKillChild.DISABLED_RepairAllThatStopsInTheLastFramesWrite",
                       {{"DERODEDO_KILL_DATA", (dir.path() / "data").string()},
                        {"DERODEDO_KILL_STATE", (dir.path() / "state").string()},
                        {"DERODEDO_KILL_SCANS", (dir.path() / "scans").string()},
                        {"DERODEDO_REPAIR_LANES", "1"}});
        ASSERT_TRUE(child.started());
        bool writing = false;
        child.readUntil([&](const std::string& line) { return writing = line == "writing"; }, eventDeadline.count());
        child.kill();
        ASSERT_TRUE(writing) << "the child never reached the last frame's write";
    }
    SessionStore::resetProcessState();
    makeDarkState();
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    ASSERT_EQ(s->docs->size(), 3u);
    for (const auto& doc : s->docs.get())
        EXPECT_EQ(doc->repairOnDisk, doc->name() != "three.tif") << doc->name();
    const auto offer = std::find_if(alerts->shown.begin(), alerts->shown.end(), [](const Alert& a) {
        return a.message == "The repair of three.tif did not finish.";
    });
    ASSERT_NE(offer, alerts->shown.end()) << log.text();
    EXPECT_EQ(offer->buttons, (std::vector<std::string>{"Repair Now", "Not Now"}));
    // Answered with its first button: the frame is repaired again.
    const auto three = *std::find_if(s->docs->begin(), s->docs->end(), [](const DocRef& d) { return d->name() == "three.tif"; });
    ASSERT_TRUE(pump([&] { return three->hasRepair.get() && !s->batchRunning.get() && !s->inpainting.get(); }))
        << log.text();
    EXPECT_GT(redAt(three->cleanedImage ? three->cleanedImage : three->ensureCleaned(), 20, 20), 60);
    drain();
}

TEST_F(RepairKillChild, DISABLED_RepairThenAtOnce) {
    const int fd = *ChildRun::reportFD();
    makeDarkState();
    openAndSelect({fs::path(std::getenv("DERODEDO_KILL_SCAN"))});
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    // The session's list, with the detection, lands a second on.
    loop.advance(1.5);
    ASSERT_TRUE(pump([&] {
        WriteBackFacet::markWrites().drain();
        SessionStore::saveQueue().drain();
        return s->writesInFlight() == 0;
    }));
    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    ASSERT_TRUE(s->current()->hasRepair.get());
    // Killed at once: neither the list nor the repair has caught up.
    ChildRun::report(fd, "repaired");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Killed at the end of a Repair, before its four seconds were up: the repair
// was in memory alone. The next launch says it did not finish and, asked,
// repairs the image again.
TEST_F(RepairKill, ARepairKilledBeforeItReachedTheStoreIsOfferedAgain) {
    const auto scan = writeScan("cut.tif", 96, 64, {{20, 20}, {60, 40}});
    {
        ChildRun child("RepairKillChild.DISABLED_RepairThenAtOnce",
                       {{"DERODEDO_KILL_DATA", (dir.path() / "data").string()},
                        {"DERODEDO_KILL_STATE", (dir.path() / "state").string()},
                        {"DERODEDO_KILL_SCAN", scan.string()}});
        ASSERT_TRUE(child.started());
        bool repaired = false;
        child.readUntil([&](const std::string& line) { return repaired = line == "repaired"; }, eventDeadline.count());
        child.kill();
        ASSERT_TRUE(repaired) << "the child never finished its repair";
    }
    SessionStore::resetProcessState();
    makeDarkState();
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    ASSERT_EQ(s->docs->size(), 1u);
    auto doc = s->docs->front();
    const auto offer = std::find_if(alerts->shown.begin(), alerts->shown.end(),
                                    [](const Alert& a) { return a.message == "The repair of cut.tif did not finish."; });
    ASSERT_NE(offer, alerts->shown.end()) << log.text();
    EXPECT_EQ(offer->buttons, (std::vector<std::string>{"Repair Now", "Not Now"}));
    // Answered with its first button: the image is repaired again.
    ASSERT_TRUE(pump([&] { return doc->hasRepair.get() && !s->inpainting.get(); })) << log.text();
    EXPECT_GT(redAt(doc->cleanedImage, 20, 20), 60);
    // Once the new repair is in the store, nothing is left to tell.
    loop.advance(4.1);
    drain();
    EXPECT_TRUE(doc->repairOnDisk) << log.text();
    EXPECT_FALSE(fs::exists(LastRun::repairingFile()));
}
