// A reset or Revert Repair while the image's repair patch is being
// written: by the quit flush (written in place) or by the four-second flush
// (staged, then placed), or once it is on disk. The reset waits for the
// write, so nothing of the repair is on disk once it returns, nothing lands
// afterwards, and the next launch finds the image without its repair.

#include "SessionFixture.h"

#include "app/workflows/repair/RepairWrites.h"

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// Large enough that the write is still running when the reset comes.
constexpr int W = 1600, H = 1200;

class ResetWritesTest : public SessionTest {
protected:
    void giveRepair(const DocRef& doc) {
        auto rgba = *doc->scan->rgba;
        for (std::size_t i = 0; i < rgba.size(); i += 4 * 7) rgba[i] = static_cast<std::uint8_t>(rgba[i] ^ 0x5a);
        doc->cleanedImage = ScanImage::makeCGImage(rgba, doc->scan->width, doc->scan->height, doc->scan->colorSpace);
        doc->hasRepair = true;
        doc->markRepairChanged();
    }
    bool anyRepairFile() const {
        for (const auto& e : fs::directory_iterator(store_))
            if (e.path().filename().string().find(".repair") != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(ResetWritesTest, AResetWaitsForTheRepairBeingWrittenAndNothingComesBack) {
    store->set("suppressResetWarning", true);
    store->set("suppressResetVadeWarning", true);
    launch();
    const auto file = writeScan("big.tif", W, H, {{100, 100}, {900, 700}});
    openAndSelect({file});
    auto doc = s->current();
    const std::string key = SessionStore::key(doc->url);

    enum class Writer { quitFlush, delayedFlush, onDisk };
    enum class Taking { full, vade, revert };
    struct Case {
        Writer writer;
        Taking taking;
    };
    // The reverts last: the launch below finds what the last one left.
    for (const Case c : {Case{Writer::quitFlush, Taking::full}, Case{Writer::quitFlush, Taking::vade},
                         Case{Writer::delayedFlush, Taking::full}, Case{Writer::delayedFlush, Taking::vade},
                         Case{Writer::quitFlush, Taking::revert}, Case{Writer::delayedFlush, Taking::revert},
                         Case{Writer::onDisk, Taking::revert}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.writer)) + " " + std::to_string(static_cast<int>(c.taking)));
        giveRepair(doc);
        bool finished = c.writer != Writer::quitFlush;
        if (c.writer == Writer::quitFlush)
            s->flushRepairsBeforeQuit([&](int) { finished = true; });
        else
            s->flushRepairToDisk(doc);
        if (c.writer == Writer::onDisk) { ASSERT_TRUE(pump([&] { return doc->repairOnDisk; })); }
        if (c.taking == Taking::full)
            s->resetDocs({doc->id});
        else if (c.taking == Taking::vade)
            s->resetVadeDocs({doc->id});
        else
            s->revertRepair();
        EXPECT_EQ(RepairWrites::running(key), 0);
        EXPECT_FALSE(SessionStore::hasRepairPatch(key));
        ASSERT_TRUE(pump([&] { return finished; }));
        drain();
        EXPECT_FALSE(doc->hasRepair.get());
        EXPECT_FALSE(doc->repairOnDisk);
        EXPECT_FALSE(anyRepairFile());  // neither the patch nor a staged copy
        EXPECT_FALSE(EditsIndex::has(doc->url));
    }

    // The next launch opens the image without a repair.
    s->saveSessionManifestNow();
    drain();
    s.reset();
    doc.reset();
    SessionStore::resetProcessState();
    launch();
    s->restoreSession();
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    drain();
    ASSERT_EQ(s->docs->size(), 1u);
    auto back = s->docs->front();
    selectAndWait(back);
    EXPECT_FALSE(back->hasRepair.get());
    EXPECT_FALSE(back->cleanedImage);
}
