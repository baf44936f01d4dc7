// The session manifest: the debounce, what is kept when nothing was opened,
// saving turned off, the records' keys, generations, and a volume that does
// not answer.

#include "SessionFixture.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Drives the session saves of the app state against a store on disk and reads back what landed
// there, through SessionStore::load or as raw JSON. Debounced saves come due only as a test
// advances the fixture's loop by hand, so a delay costs no real time. What goes through the save
// queue has to be drained before a test looks at the disk or the log. Two tests hold a thread on a
// condition variable to fix the order of writes or to play a silent volume, and let it go again
// before they end.
class ManifestTest : public SessionTest {
protected:
    int manifestsWritten = 0;
    void countManifests() {
        // Only manifest notes count, so a mask or another kind of save reported through the same
        // hook leaves the figure alone.
        s->onSaved = [this](const WriteBackFacet::SavedNote& n) {
            if (n.kind == WriteBackFacet::SavedNote::Kind::manifest) ++manifestsWritten;
        };
    }
    nlohmann::json manifestJSON() {
        std::ifstream in(store_ / "session.json");
        // With exceptions turned off, a missing or broken file gives a discarded value instead of
        // throwing; callers check is_object() before they index it.
        return nlohmann::json::parse(in, nullptr, false);
    }
};

}  // namespace

TEST_F(ManifestTest, TenRequestsHalfASecondApartWriteOnceASecondAfterTheLast) {
    launch();
    s->add({writeScan("a.tif")});
    drain();
    countManifests();
    manifestsWritten = 0;
    for (int i = 0; i < 10; ++i) {
        s->scheduleSessionSave();
        // Each request comes 0.5 s after the last, inside the one-second wait, and so starts it
        // over. After the loop the newest request is 0.5 s old and nothing may be written; the 0.6
        // s below takes it to 1.1 s.
        loop.advance(0.5);
    }
    drain();
    EXPECT_EQ(manifestsWritten, 0);
    loop.advance(0.6);
    ASSERT_TRUE(pump([&] { return manifestsWritten == 1; }));
    EXPECT_EQ(manifestsWritten, 1);
}

TEST_F(ManifestTest, ARunThatOpenedNothingKeepsTheSessionOnDisk) {
    SessionStore::Session stored;
    SessionStore::DocRecord r;
    r.path = "/somewhere/x.tif";
    stored.docs = {r, r};
    SessionStore::save(stored);
    launch();
    s->saveSessionManifestNow();
    EXPECT_TRUE(log.contains("session save: skipped\u2014nothing was opened this run; keeping the 2-image session on disk"));
    ASSERT_TRUE(SessionStore::load());
    EXPECT_EQ(SessionStore::load()->docs.size(), 2u);

    // Opening images and closing them all writes an empty session.
    s->add({writeScan("b.tif")});
    s->saveSessionManifestNow();
    // Something was opened this run, so an empty list is now a real state and replaces the stored
    // one.
    s->docs = {};
    s->saveSessionManifestNow();
    ASSERT_TRUE(SessionStore::load());
    EXPECT_TRUE(SessionStore::load()->docs.empty());
}

TEST_F(ManifestTest, WithSavingOffNothingIsWrittenAnyWay) {
    launch();
    s->add({writeScan("c.tif")});
    drain();
    // Removed only after the drain, or a write still queued could bring the file back and fail the
    // test.
    scratchRemove(store_ / "session.json");
    s->persistSession = false;
    s->scheduleSessionSave();
    loop.advance(2);
    s->saveSessionManifestNow();
    s->flushSessionSave();
    drain();
    EXPECT_FALSE(std::filesystem::exists(store_ / "session.json"));
}

TEST_F(ManifestTest, RecordsLeaveOutWhatIsAtItsDefaultAndMissingImagesFollowTheOpenOnes) {
    launch();
    auto plain = writeScan("plain.tif"), styled = writeScan("styled.tif"), tour = writeScan("tour.tif");
    s->add({plain, styled, tour});
    auto docs = s->docs.get();
    docs[1]->adjust.exposure = 0.5;
    docs[1]->cropRect = gfx::Rect{0.1, 0.2, 0.5, 0.6};
    docs[1]->straighten = 1.5;
    docs[2]->isSample = true;
    SessionStore::DocRecord gone;
    gone.path = "/gone/away.tif";
    gone.threshold = 0.3;
    s->missingRecords = {gone};
    s->saveSessionManifestNow();
    auto j = manifestJSON();
    ASSERT_TRUE(j.is_object());
    // Three open images, less the tour's sample, plus the missing record make 3.
    ASSERT_EQ(j["docs"].size(), 3u);
    const auto& first = j["docs"][0];
    for (const char* absent : {"adjust", "straighten", "crop", "cleanedW", "cleanedH", "cleanedSize", "cleanedModified"})
        EXPECT_FALSE(first.contains(absent)) << absent;
    EXPECT_TRUE(first.contains("fileSize"));
    EXPECT_TRUE(first.contains("fileID"));
    const auto& second = j["docs"][1];
    EXPECT_TRUE(second.contains("adjust"));
    EXPECT_EQ(second["straighten"], 1.5);
    EXPECT_EQ(second["crop"].size(), 4u);
    EXPECT_EQ(j["docs"][2]["path"], "/gone/away.tif");
    EXPECT_FALSE(j["docs"][2].contains("fileSize"));
    for (const auto& d : j["docs"]) EXPECT_NE(d["path"].get<std::string>(), tour.string());

    s->showFineToggle = false;
    docs[0]->fineOverride = 1;
    // While the toggle is hidden the image's own override has no effect, but it is kept: showing
    // the toggle again brings the 1 back.
    EXPECT_FALSE(s->fineFor(*docs[0]));
    s->showFineToggle = true;
    EXPECT_EQ(s->fineFor(*docs[0]), true);
}

TEST_F(ManifestTest, AnOlderManifestNeverReplacesANewerOne) {
    launch();
    s->add({writeScan("g1.tif"), writeScan("g2.tif")});
    drain();
    // A debounced save queued, then the quit save built later and written
    // inline first: the queued one is skipped.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Blocks the queue so that the debounced write has to wait behind it. The job refers to locals
    // of this test, so it must be let go and drained before the test returns.
    SessionStore::saveQueue().async([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    });
    s->scheduleSessionSave();
    loop.advance(1.1);
    s->docs = {s->docs->front()};
    // Writes the one-image manifest inline while the queue is still blocked; if it waited for the
    // queue it would never return, as the gate opens only below.
    s->flushSessionSave();
    {
        std::lock_guard lock(m);
        open = true;
    }
    cv.notify_all();
    drain();
    EXPECT_TRUE(log.contains("already written"));
    ASSERT_TRUE(SessionStore::load());
    // One image is the later manifest; two would mean the queued older one had overwritten it.
    EXPECT_EQ(SessionStore::load()->docs.size(), 1u);
}

TEST_F(ManifestTest, AVolumeThatDoesNotAnswerHoldsNoSaveAndIsAskedOnce) {
    launch();
    auto ok = writeScan("ok.tif"), dead = writeScan("dead.tif");
    s->add({ok, dead});
    s->saveSessionManifestNow();  // a reading of every file for later
    // The held reading outlives the test's scope until it is let go.
    struct Held {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        std::atomic<int> asked{0};
    };
    // Shared with the reader, because a thread may still be waiting on this mutex when the test's
    // own variables are gone.
    auto held = std::make_shared<Held>();
    auto& asked = held->asked;
    SessionStore::setStampReader([held, dead](const std::string& path) {
        if (path == dead.string()) {
            ++held->asked;
            std::unique_lock lock(held->m);
            held->cv.wait(lock, [&] { return held->release; });
        }
        SessionStore::FileStamp st;
        auto fp = SessionStore::fingerprint(path);
        st.size = fp.size;
        st.modified = fp.modified;
        st.id = SessionStore::fileID(path);
        return st;
    });
    const auto t0 = std::chrono::steady_clock::now();
    s->saveSessionManifestNow();
    s->saveSessionManifestNow();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 4.8);  // two saves, each waits at most 2 s
    // Two saves, one question: the second does not ask the volume again while the first reading is
    // still held.
    EXPECT_EQ(asked.load(), 1);
    auto stored = SessionStore::load();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->docs.size(), 2u);
    EXPECT_TRUE(stored->docs[1].fileSize);  // the reading of the save before
    EXPECT_TRUE(log.contains("did not answer"));
    SessionStore::setStampReader({});
    {
        std::lock_guard lock(held->m);
        held->release = true;
    }
    held->cv.notify_all();
}
