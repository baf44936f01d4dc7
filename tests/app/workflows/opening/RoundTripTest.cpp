// The end of a round trip: Cancel Round Trip with its question, the
// set-aside session coming back, the quit when none was set aside, and the
// still-to-return status. Real scans, a real store, alerts scripted.

#include "SessionFixture.h"

#include "app/workflows/opening/Handoff.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>

using namespace derodedo;
using namespace derodedo::testing;
namespace fs = std::filesystem;

namespace {

// The helpers take a session through a whole round trip: ordinarySession leaves a saved session
// behind, handOff sets it aside, and the tests then end the trip by canceling, returning, or
// replacing the session. Two outcomes are watched throughout: whether the set-aside session comes
// back, and whether the program is asked to quit, counted in terminated.
class RoundTripTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Handoff::resetForTesting();
        // This flag is static and lasts for the whole run. Left on by one test, it would silence
        // the question in the next.
        OpeningFacet::cancelRoundTripQuiet = false;
    }
    void TearDown() override {
        OpeningFacet::cancelRoundTripQuiet = false;
        Handoff::resetForTesting();
        SessionTest::TearDown();
    }
    // Lightroom hands `files` over: the drop file, then the open request.
    void handOff(const std::vector<fs::path>& files, const std::string& header = "lightroom") {
        std::string text = header + "\n" + std::to_string(std::time(nullptr)) + "\n";
        for (const auto& f : files) text += f.string() + "\n";
        // Has to be on disk before the add below, which looks for it when the open request
        // arrives.
        std::ofstream(Handoff::dropURL()) << text;
        s->add(files, true);
        // In a helper, ASSERT_TRUE ends only the helper: the test is marked failed but carries on
        // after the call.
        ASSERT_TRUE(pump([&] { return !s->loadingImage.get(); }));
    }
    // An ordinary session of `n` scans, saved as the user left it.
    void ordinarySession(int n) {
        std::vector<fs::path> files;
        for (int i = 0; i < n; ++i) files.push_back(writeScan("own" + std::to_string(i) + ".tif"));
        s->add(files);
        // The manifest is saved and the write waited for, because this stored copy is what the end
        // of a round trip brings back.
        s->saveSessionManifestNow();
        drain();
    }
    fs::path handed(const std::string& name) { return writeScan(name, 64, 48, {{10, 10}}, 128, dir.path() / "lr"); }
    static std::vector<std::string> namesOf(const SessionStore::Session& session) {
        std::vector<std::string> names;
        for (const auto& r : session.docs) names.push_back(fs::path(r.path).filename().string());
        return names;
    }
    // The recent sessions, newest first, by their images' names.
    static std::vector<std::vector<std::string>> historyNames() {
        std::vector<std::vector<std::string>> out;
        // An entry that cannot be loaded is left out, so the result may be shorter than the
        // history.
        for (const auto& e : SessionStore::history())
            if (auto session = SessionStore::loadHistory(e)) out.push_back(namesOf(*session));
        return out;
    }
};

}  // namespace

TEST_F(RoundTripTest, CancellingBringsTheSetAsideSessionBackWithItsSlider) {
    launch();
    ordinarySession(3);
    s->threshold = 0.3;
    handOff({handed("h1.tif"), handed("h2.tif")});
    ASSERT_EQ(s->docs->size(), 2u);
    // Moved during the round trip, so the return to 0.3 below is a real change. The value being
    // restored is the one from the moment of the hand-off.
    s->threshold = 0.6;
    EXPECT_TRUE(s->canCancelRoundTrip());
    s->cancelRoundTrip();  // nothing repaired or edited: no question
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(log.contains("handoff: Cancel Round Trip, 2 frame(s) handed over, 0 repaired and not sent, 0 with "
                             "edited marks and not repaired"));
    EXPECT_TRUE(log.contains("handoff: slider back to 0.30 from 0.60"));
    // The slider is back as soon as cancelRoundTrip returns, while the images are still loading.
    // That is why the status has two forms, one before and one after the wait.
    EXPECT_DOUBLE_EQ(s->threshold.get(), 0.3);
    EXPECT_EQ(s->statusMessage.get(), "Round trip canceled; nothing sent back to Lightroom. Bringing your session back\u2026");
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    EXPECT_EQ(s->docs->size(), 3u);
    EXPECT_TRUE(s->persistSession);
    EXPECT_FALSE(s->sessionSetAsideByRoundTrip);
    EXPECT_TRUE(log.contains("handoff: session back, 3 record(s) -> 3 open"));
    EXPECT_EQ(s->statusMessage.get(), "Round trip canceled; nothing sent back to Lightroom. Your session is back.");
    // With a session to return to, the program goes on running; it quits only when none was set
    // aside.
    EXPECT_EQ(terminated, 0);
}

TEST_F(RoundTripTest, AFileOpenedDuringTheRoundTripNeverReplacesTheSetAsideSession) {
    launch();
    ordinarySession(2);
    const fs::path other = writeScan("other.tif");
    // Ended by Save & Return's own road and by Cancel Round Trip.
    for (const bool cancel : {false, true}) {
        // A new file name for each pass, so the second hand-off cannot be mistaken for the first.
        handOff({handed(cancel ? "c.tif" : "r.tif")});
        s->add({other}, true);  // a file manager's open, no hand-off
        EXPECT_EQ(s->current()->name(), "other.tif");
        // Even an explicit save must not write during the round trip. The store is read back to
        // show that it lists the set-aside images, and neither the handed file nor other.tif.
        s->saveSessionManifestNow();
        drain();
        auto stored = SessionStore::load();
        ASSERT_TRUE(stored);
        std::vector<std::string> names;
        for (const auto& r : stored->docs) names.push_back(fs::path(r.path).filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{"own0.tif", "own1.tif"})) << cancel;

        // The other file does not hold the session off: it joins it.
        ASSERT_TRUE(s->returnMayEndRoundTrip());
        if (cancel)
            s->cancelRoundTrip();
        else
            s->finishRoundTrip("r.tif", false);
        ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
        // The restored images come first and other.tif follows them; the handed file is gone.
        EXPECT_EQ(openNames(), (std::vector<std::string>{"own0.tif", "own1.tif", "other.tif"})) << cancel;
        EXPECT_TRUE(s->persistSession);
        EXPECT_EQ(terminated, 0);
    }
}

// Opening a recent or a named session (the menus' and the browser's road)
// and starting a new one, after the round trip's images were closed, each
// replace the session while one is set aside: it goes into the history.
TEST_F(RoundTripTest, ReplacingTheSessionDuringTheRoundTripArchivesTheSetAsideOne) {
    launch();
    // The panel does nothing here, so a step that opens it cannot bring in images.
    s->ui().openPanel = [](const UIHooks::OpenRequest&, auto) {};
    s->add({writeScan("earlier.tif")});
    AlertAnswer named;
    named.text = "Earlier";
    alerts->script.push_back(named);
    s->saveSessionAs();
    // Starting anew moves the open session into the history. It now exists there as a recent
    // session and separately under its name, one for each way of opening it below.
    s->startNewSession();
    ASSERT_EQ(historyNames(), (std::vector<std::vector<std::string>>{{"earlier.tif"}}));

    enum class Way { recent, named, newAfterClosing };
    for (const Way way : {Way::recent, Way::named, Way::newAfterClosing}) {
        // Goes into the file names, so each pass sets aside a session whose names match no other
        // and can be counted in the history.
        const std::string tag = std::to_string(static_cast<int>(way));
        s->add({writeScan("own" + tag + "a.tif"), writeScan("own" + tag + "b.tif")});
        s->saveSessionManifestNow();
        drain();
        handOff({handed("rt" + tag + ".tif")});
        ASSERT_TRUE(s->sessionSetAsideByRoundTrip);
        // During the round trip the manifest on disk still describes the set-aside session; its
        // names are noted now, before it is replaced.
        const auto aside = SessionStore::load();
        ASSERT_TRUE(aside);
        const std::vector<std::string> asideNames = namesOf(*aside);

        if (way == Way::newAfterClosing) {
            // Closing every image does not end the round trip, so startNewSession still has a
            // set-aside session to archive.
            std::set<std::string> ids;
            for (const auto& d : s->docs.get()) ids.insert(d->id);
            s->removeFromList(ids);
            ASSERT_TRUE(s->docs->empty());
            s->startNewSession();
        } else {
            const std::vector<std::string> earlier{"earlier.tif"};
            // Stays empty if nothing matches, and the assertion below then stops the test. The
            // search has no break, so of several matches the last one is taken.
            std::optional<SessionStore::HistoryEntry> entry;
            for (const auto& e : way == Way::named ? SessionStore::savedSessions() : SessionStore::history())
                if (auto session = SessionStore::loadHistory(e); session && namesOf(*session) == earlier) entry = e;
            ASSERT_TRUE(entry);
            // Empty until openSession calls back, so the wait can tell "not finished" from a
            // result of false.
            std::optional<bool> opened;
            s->openSession(*entry, [&](bool ok) { opened = ok; });
            ASSERT_TRUE(pump([&] { return opened.has_value() && !s->loadingImage.get(); }));
            EXPECT_EQ(openNames(), earlier);
        }
        s->saveSessionManifestNow();
        drain();
        // Exactly one entry: the set-aside session is neither lost nor archived twice.
        EXPECT_EQ(std::ranges::count(historyNames(), asideNames), 1) << tag;
        EXPECT_FALSE(s->sessionSetAsideByRoundTrip) << tag;
        EXPECT_TRUE(s->persistSession) << tag;
        // Closes the reopened session, so the next pass does not add its images to earlier.tif.
        if (way != Way::newAfterClosing) s->startNewSession();
    }
    EXPECT_EQ(terminated, 0);
}

// A named save copies the manifest on disk, which holds the set-aside
// session, not the round trip's images the question would count.
TEST_F(RoundTripTest, SaveSessionAsIsRefusedDuringTheRoundTrip) {
    launch();
    ordinarySession(2);
    handOff({handed("h1.tif")});
    AlertAnswer named;
    named.text = "Trip";
    // Queued although no question should come. If one did, the session would be saved as "Trip"
    // and both checks below would fail.
    alerts->script.push_back(named);
    s->saveSessionAs();
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(SessionStore::savedSessions().empty());
    EXPECT_EQ(s->statusMessage.get(),
              "The round trip's images are not saved as a session. Save & Return them or cancel the round trip first.");
}

TEST_F(RoundTripTest, WithNothingSetAsideTheRoundTripEndsByQuitting) {
    launch();
    // The round trip does not depend on the header naming Lightroom; another sender's word starts
    // it too.
    handOff({handed("h1.tif")}, "someeditor");
    EXPECT_FALSE(s->sessionSetAsideByRoundTrip);
    s->cancelRoundTrip();
    EXPECT_EQ(terminated, 0);  // from the next turn
    // The quit is asked for from a later turn of the loop, so the count is still 0 when
    // cancelRoundTrip returns.
    ASSERT_TRUE(terminates());
    EXPECT_EQ(terminated, 1);
}

TEST_F(RoundTripTest, TheQuestionCountsUnsentRepairsAndEditedMarks) {
    launch();
    ordinarySession(1);
    handOff({handed("h1.tif"), handed("h2.tif"), handed("h3.tif")});
    auto docs = s->docs.get();
    // The flags are set directly, in place of real repairs and edits. The list holds pointers, so
    // this reaches the session's own documents.
    docs[0]->hasRepair = true;
    docs[1]->hasRepair = true;
    docs[2]->hasEdits = true;

    alerts->script.push_back(answer(1));
    s->cancelRoundTrip();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "Cancel the round trip?");
    // Two repaired images give the plural form and one edited image the singular, so both wordings
    // are covered.
    EXPECT_EQ(alerts->shown[0].informativeText,
              "2 repaired images have not been sent back. 1 image has marks you edited and has not been repaired. "
              "Nothing will be sent back to the editor.");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Cancel Round Trip", "Keep Working"}));
    EXPECT_EQ(s->docs->size(), 3u);  // kept working

    AlertAnswer quiet = answer(0);
    // The reply to the first button, with the alert's "do not ask again" box ticked.
    quiet.suppressed = true;
    alerts->script.push_back(quiet);
    s->cancelRoundTrip();
    EXPECT_TRUE(OpeningFacet::cancelRoundTripQuiet);
    ASSERT_TRUE(pump([&] { return !s->restoringSession.get() && !s->loadingImage.get(); }));
    EXPECT_EQ(s->docs->size(), 1u);

    // Not asked again this run, also in a later round trip.
    handOff({handed("h4.tif")});
    // An unsent repair would normally bring up the question. The count stays at 2, the declined
    // and the accepted one from before.
    s->docs->front()->hasRepair = true;
    s->cancelRoundTrip();
    EXPECT_EQ(alerts->shown.size(), 2u);
}

TEST_F(RoundTripTest, NoCancelWhileSomethingIsWriting) {
    launch();
    handOff({handed("h1.tif")});
    // Stands in for a return still being written; canceling then would drop images in the middle
    // of being sent.
    s->returnBar = true;
    EXPECT_FALSE(s->canCancelRoundTrip());
    s->cancelRoundTrip();
    EXPECT_EQ(s->statusMessage.get(), "Images are still being sent back. Cancel Round Trip is available when that finishes.");
    EXPECT_TRUE(log.contains("handoff: Cancel Round Trip refused, a return or Auto Clean is still writing"));
    s->returnBar = false;
    // Runs what is queued, so the zero below proves that the refused cancel left no quit behind.
    loop.settle();
    EXPECT_EQ(terminated, 0);
}

TEST_F(RoundTripTest, TheStillOpenStatusNamesThreeThenCounts) {
    launch();
    std::vector<fs::path> files;
    for (int i = 1; i <= 5; ++i) files.push_back(handed("h" + std::to_string(i) + ".tif"));
    handOff({files[0]});
    EXPECT_EQ(s->stillOpenStatus("x.tif"), "Saved x.tif\u2014still open: h1.tif. Save & Return it too, or use Auto Clean.");
    // These four join the one already open, making five: three are named and 5 - 3 = 2 are
    // counted. With a single image left the text says "it too", with several it says "each".
    handOff({files[1], files[2], files[3], files[4]});
    EXPECT_EQ(s->stillOpenStatus("2 images"),
              "Saved 2 images\u2014still open: h1.tif, h2.tif, h3.tif and 2 more. Save & Return each, or use Auto Clean.");
}
