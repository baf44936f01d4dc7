// Send Feedback against a loopback drop: the note's members, holding when
// the server does not take it and delivering at the next flush, what the
// flush keeps and drops, the text and log cuts, a folder that cannot hold
// a note, and a send without a target.

#include "SessionFixture.h"

#include "HttpsServer.h"
#include "contribute/SystemFacts.h"
#include "models/ShareConfig.h"
#include "platform/BuildInfo.h"
#include "platform/DebugLog.h"
#include "platform/crypto/Crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include "Scratch.h"

using derodedo::testing::scratchRemove;
using derodedo::testing::scratchRemoveAll;

namespace fs = std::filesystem;

namespace derodedo::testing {
namespace {

// Stands in the upload path and, followed by a colon, in the Basic Authorization header that the
// first test expects.
constexpr const char* token = "Fb4-feedback-token";

// Binary mode keeps the bytes as they are, so a held file can be compared with a request body. A
// file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Here n counts pieces, not bytes or code points, which matters once a piece is a letter with a
// combining accent.
std::string repeated(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Runs a session whose feedback goes by PUT to a loopback HTTPS server. Sending and flushing
// finish later on the event loop, so send() and flush() pump until the state's flags fall; only
// then are the requests, held files and status texts read.
class FeedbackTest : public SessionTest {
protected:
    HttpsServer server;
    std::unique_ptr<ShareConfig::Replace> config = std::make_unique<ShareConfig::Replace>(ShareConfig{});
    const std::string prefix = std::string("/public.php/dav/files/") + token + "/";
    // Keeps each status text in order, because one send can set two and statusMessage holds only
    // the last.
    std::vector<std::string> statuses;
    Subscription statusSink;

    void SetUp() override {
        // A log of this test's own: others of this program may write theirs.
        ::setenv("DERODEDO_LOG", (dir / "derodedo.log").c_str(), 1);
        SessionTest::SetUp();
        // The host goes into the store before launch(), so the state finds it at its start. The
        // HTTP client and the token are members of the state and can be set only once it exists.
        store->set("modelUpdateHost", server.host());
        launch();
        s->dropHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
        s->correctionUploadToken = token;
        statusSink = s->statusMessage.sink([this](const std::string& text) { statuses.push_back(text); });
        answer(200);
    }
    void TearDown() override {
        // A send or flush still under way would use the state while it is torn down. The sink
        // writes into this fixture's statuses, so it goes before the base class cleans up.
        pump([&] { return !s->sendingFeedback.get() && !s->flushingFeedback(); });
        statusSink.reset();
        SessionTest::TearDown();
    }
    // Matches by prefix because a note's file name is not known beforehand. Tests call it again to
    // change the status that SetUp installed.
    void answer(int status) { server.route(Route{.method = "PUT", .path = prefix, .status = status, .prefix = true}); }

    void send(const std::string& text, bool withLog = false) {
        s->showFeedback = true;
        s->feedbackText = text;
        s->feedbackIncludeLog = withLog;
        s->sendFeedback();
        // Both flags are awaited because a note that is taken is followed by a flush of the held
        // ones. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(pump([&] { return !s->sendingFeedback.get() && !s->flushingFeedback(); }));
    }
    void flush() {
        s->flushPendingFeedback();
        ASSERT_TRUE(pump([&] { return !s->flushingFeedback(); }));
    }
    // A note held earlier under `name`.
    fs::path held(const std::string& name, const std::string& text = "earlier") {
        const fs::path p = AppState::pendingFeedbackDir() / name;
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement. A stream creates no folders; the directory must already exist.
        std::ofstream(p) << nlohmann::json{{"text", text}}.dump();
        return p;
    }
    std::vector<fs::path> heldFiles() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(AppState::pendingFeedbackDir())) out.push_back(e.path());
        // Directory iteration has no fixed order, so the paths are sorted to make indexes and
        // comparisons repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
    nlohmann::json lastNote() {
        auto sent = server.requests();
        // With no request the result is a null value, for which contains() is false. Without this
        // check, tests that a member is absent would pass though nothing was sent.
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().body);
    }
};

TEST_F(FeedbackTest, ANoteThatIsTakenClosesTheSheet) {
    send("  The hair tool missed one.\n\n");
    EXPECT_EQ(s->statusMessage.get(), "Thanks\u2014feedback sent.");
    EXPECT_EQ(s->feedbackText.get(), "");
    EXPECT_FALSE(s->showFeedback.get());
    EXPECT_FALSE(s->feedbackIncludeLog.get());

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Searching backwards from position 0 is a starts-with test. The rest of the name differs from
    // note to note and is left open.
    EXPECT_EQ(sent[0].path.rfind(prefix + "derodedo-feedback-" + s->machineID() + "-", 0), 0u) << sent[0].path;
    // The token is the user name and the password is empty, hence the trailing colon before
    // encoding.
    EXPECT_EQ(sent[0].header("Authorization"), "Basic " + crypto::base64Encode(std::string_view(std::string(token) + ":")));
    EXPECT_EQ(sent[0].header("X-Requested-With"), "XMLHttpRequest");
    const auto note = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(note["machine"], s->machineID());
    EXPECT_EQ(note["app"], std::string(buildinfo::projectVersion()));
    EXPECT_EQ(note["text"], "The hair tool missed one.");
    EXPECT_EQ(note["os"], SystemFacts::osDescription());
    // The conversion throws if the member is a JSON number, so this also requires the time to be
    // sent as a string of digits.
    const std::string seconds = note["sent"];
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(note.contains("contact"));  // none set
    EXPECT_FALSE(note.contains("log"));

    s->contributorContact = "  me@example.org\t";
    send("Again");
    EXPECT_EQ(lastNote()["contact"], "me@example.org");
    EXPECT_TRUE(heldFiles().empty());
}

TEST_F(FeedbackTest, AnUnansweredNoteIsHeldAndTheNextLaunchDeliversIt) {
    answer(503);
    send("Held note");
    EXPECT_EQ(s->statusMessage.get(), "Saved\u2014your feedback will send when the server is reachable.");
    EXPECT_EQ(s->feedbackText.get(), "");
    EXPECT_FALSE(s->showFeedback.get());
    const auto files = heldFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // The held file equals the refused request's body byte for byte, so the later delivery carries
    // the same note, not one built anew.
    EXPECT_EQ(read(files[0]), server.requests().back().body);
    EXPECT_TRUE(log.contains("feedbackqueue: held " + name + "\u2014will send when the server answers"));

    // The next launch, with the server back.
    drain();
    s.reset();
    // Forgets the refused PUT, so that the single request counted below belongs to the new launch.
    server.clear();
    answer(200);
    launch();
    // The client and token went with the old state, so the new one needs both before it can flush.
    s->dropHttp = std::make_shared<net::Http>(net::Http::Options{HttpsServer::caFile()});
    s->correctionUploadToken = token;
    flush();
    ASSERT_EQ(server.requests().size(), 1u);
    // The note keeps its file name from the first try, so a retry goes to the same path.
    EXPECT_EQ(server.requests()[0].path, prefix + name);
    EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["text"], "Held note");
    EXPECT_TRUE(heldFiles().empty());
    EXPECT_EQ(s->statusMessage.get(), "Sent the feedback that was waiting.");
    EXPECT_TRUE(log.contains("feedbackqueue: 1 note(s) held, trying to send"));
    EXPECT_TRUE(log.contains("feedbackqueue: delivered 1 held note(s)"));
}

TEST_F(FeedbackTest, TheFlushDropsRefusedNotesAndKeepsTheRest) {
    struct Case {
        const char* name;
        int status;
        bool kept;
    };
    // A 200 delivers the note and a 404 discards it; both remove the file. The other statuses,
    // 401, 403, 429 and 503, leave it for a later flush.
    const std::vector<Case> cases = {
        {"derodedo-feedback-m-1.json", 404, false}, {"derodedo-feedback-m-2.json", 401, true},
        {"derodedo-feedback-m-3.json", 429, true},  {"derodedo-feedback-m-4.json", 200, false},
        {"derodedo-feedback-m-5.json", 503, true},  {"derodedo-feedback-m-6.json", 403, true},
    };
    for (const auto& c : cases) {
        held(c.name);
        server.route(Route{.method = "PUT", .path = prefix + c.name, .status = c.status});
    }
    // Shares the folder but is not named like a note, so the flush must neither send nor delete
    // it.
    const fs::path text = AppState::pendingFeedbackDir() / "notes.txt";
    std::ofstream(text) << "mine";
    s->statusMessage = "before";
    // Asked for twice at once: the second waits, so no note goes twice.
    s->flushPendingFeedback();
    flush();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(AppState::pendingFeedbackDir() / c.name), c.kept);
    }
    EXPECT_TRUE(log.contains("feedbackqueue: dropping derodedo-feedback-m-1.json\u2014server refused it with 404"));
    EXPECT_EQ(s->statusMessage.get(), "Sent the feedback that was waiting.");  // the 404 is not counted
    EXPECT_EQ(read(text), "mine");
    std::map<std::string, int> tries;
    for (const auto& r : server.requests()) ++tries[r.path];
    // Uses count() because operator[] would insert the path it looks for.
    EXPECT_EQ(tries.count(prefix + "notes.txt"), 0u);
    // The first flush delivered and removed this one, so the second no longer finds it.
    EXPECT_EQ(tries[prefix + "derodedo-feedback-m-4.json"], 1);
    // The second flush tried what the first kept.
    EXPECT_EQ(tries[prefix + "derodedo-feedback-m-2.json"], 2);
}

TEST_F(FeedbackTest, ASendDeliversWhatWasHeldAfterItself) {
    held("derodedo-feedback-m-100.json", "first");
    held("derodedo-feedback-m-101.json", "second");
    send("Now");
    // Earlier texts may stand in the list, so the two of interest are taken from its end. The
    // check keeps size() - 2 from wrapping around.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "Thanks\u2014feedback sent.");
    EXPECT_EQ(statuses.back(), "Sent 2 pieces of feedback that were waiting.");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    // The new note goes first, then the held ones in the order of their names.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["text"], "Now");
    EXPECT_EQ(nlohmann::json::parse(sent[1].body)["text"], "first");
    EXPECT_EQ(nlohmann::json::parse(sent[2].body)["text"], "second");
    EXPECT_TRUE(heldFiles().empty());
}

TEST_F(FeedbackTest, TextAndLogAreCutOnCharacters) {
    // 5,000 characters of two code points each.
    send(repeated("e\u0301", 5000));
    // The cut counts whole characters: 4,000 of them are 8,000 code points here. Cutting at 4,000
    // code points would leave only 2,000 pieces.
    EXPECT_EQ(lastNote()["text"], repeated("e\u0301", 4000));

    // Work still running from the state's start would log into the file
    // the test lays down.
    ASSERT_TRUE(pump([] { return dispatch::busyJobs() == 0; }));
    const fs::path logFile = dlogPath();
    fs::create_directories(logFile.parent_path());
    scratchRemove(logFile);
    send("no log file", true);
    EXPECT_FALSE(lastNote().contains("log"));
    EXPECT_EQ(lastNote()["text"], "no log file");

    {
        std::ofstream out(logFile, std::ios::binary);
        // Each entry is followed by a blank line. The 120 lines kept are counted without blanks,
        // giving entries 181 to 300; counting blanks would leave only 241 to 300.
        for (int i = 1; i <= 300; ++i) out << "12:00:00 line " << i << " /home/u/a.tif\n\n";
    }
    send("with log", true);
    const std::string tail = lastNote()["log"];
    std::vector<std::string> lines;
    std::stringstream in(tail);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 120u) << tail;
    EXPECT_EQ(lines.front(), "12:00:00 line 181 <path>");
    EXPECT_EQ(lines.back(), "12:00:00 line 300 <path>");

    {
        std::ofstream out(logFile, std::ios::binary);
        // The bytes FF and FE never occur in UTF-8, so this log cannot go into JSON text and is
        // left out.
        out << "12:00:00 fine\n12:00:01 \xff\xfe broken\n";
    }
    send("bad log", true);
    // The note before this one had a log, so its absence also shows that a new note was sent
    // without it.
    EXPECT_FALSE(lastNote().contains("log"));
    scratchRemove(logFile);
}

TEST_F(FeedbackTest, ANoteThatCannotBeHeldStaysInTheSheet) {
    answer(503);
    // The held notes' folder is taken by a file.
    const fs::path dir = AppState::pendingFeedbackDir();
    // This is the local path, which hides the fixture's dir. The folder has to go first, since a
    // file cannot be opened over a directory.
    scratchRemoveAll(dir);
    std::ofstream(dir) << "not a folder";
    send("Keep me");
    EXPECT_EQ(s->statusMessage.get(), "Couldn't send feedback, and couldn't save it.");
    // With neither server nor disk holding the note, the sheet has the only copy and must stay
    // open with its text.
    EXPECT_EQ(s->feedbackText.get(), "Keep me");
    EXPECT_TRUE(s->showFeedback.get());
    EXPECT_FALSE(s->sendingFeedback.get());
}

TEST_F(FeedbackTest, WithoutATargetTheTextStaysAndTheStatusSaysWhy) {
    s->statusMessage = "before";
    // Nothing is left after trimming, so the send ends early and the status set above survives.
    send(" \n\t ");
    EXPECT_EQ(s->statusMessage.get(), "before");

    s->correctionUploadToken = "";
    send("Hello");
    EXPECT_EQ(s->statusMessage.get(), "No upload source set\u2014Settings (Ctrl+,).");
    EXPECT_EQ(s->feedbackText.get(), "Hello");

    // The default token goes to the build's drop endpoint, and this build has none.
    s->correctionUploadToken = ShareConfig{}.defaultUploadToken;
    send("Hello");
    EXPECT_EQ(s->statusMessage.get(), "Uploads are not configured in this build.");
    EXPECT_EQ(s->feedbackText.get(), "Hello");
    EXPECT_TRUE(s->showFeedback.get());
    // A missing target is found before anything is sent or held, so none of the three sends leaves
    // a trace.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(heldFiles().empty());
}

}  // namespace
}  // namespace derodedo::testing
