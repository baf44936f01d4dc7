// Open requests between processes: a second real derodedo process forwards
// its files to the listening one, which gets them in order as one request;
// requests before the window shows are queued and delivered in one call; a
// socket left behind by an ended process is replaced; a start owns the
// store only while no other process does, and one that cannot hand its
// files over waits and never opens the store.

#include "app/shell/OpenRequests.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "storage/SessionStore.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using derodedo::testing::eventDeadline;
using derodedo::testing::eventDeadlineMs;

using namespace derodedo;
using namespace derodedo::shell;
using derodedo::testing::LogCapture;
using derodedo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

class OpenRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    }
    TempDir dir;
    LogCapture log;
    std::vector<std::vector<std::string>> calls;
    OpenRequests::Handler record() {
        return [this](const std::vector<std::string>& urls, const std::set<std::string>& trusted) {
            EXPECT_TRUE(trusted.empty());
            calls.push_back(urls);
        };
    }
};

}  // namespace

// The session's runtime folder counts only as the XDG rule has it, by an
// absolute path, here as for the records kept there: a relative one is
// ignored and the socket lies in the store.
TEST_F(OpenRequestsTest, ARelativeRuntimeFolderIsIgnoredAsEverywhereElse) {
    ::setenv("XDG_RUNTIME_DIR", "run", 1);
    EXPECT_EQ(OpenRequests::socketPath().toStdString(), (SessionStore::directory() / "derodedo-open").string());
    EXPECT_TRUE(paths::appRuntime().empty());
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(OpenRequests::socketPath().toStdString(), (dir.path() / "derodedo-open").string());
}

TEST_F(OpenRequestsTest, ASecondProcessForwardsItsFilesInOrderAsOneRequest) {
    OpenRequests server;
    ASSERT_TRUE(server.listen(OpenRequests::socketPath()));
    EXPECT_EQ(fs::status(OpenRequests::socketPath().toStdString()).permissions() & fs::perms::others_all,
              fs::perms::none);
    server.drain(record());

    QProcess second;
    second.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    second.start(DERODEDO_APP, {"b 10.tif", "./sub/../a.tif", (dir.path() / "z.dng").c_str()});
    ASSERT_TRUE(second.waitForStarted(eventDeadlineMs));
    // The listener answers from this loop while the second process waits.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, eventDeadlineMs);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), std::size_t(1), eventDeadlineMs);
    EXPECT_EQ(calls[0], (std::vector<std::string>{(dir.path() / "b 10.tif").string(), (dir.path() / "a.tif").string(),
                                                 (dir.path() / "z.dng").string()}));
}

// The second start says what the window opens of its files and what it
// passes over, as the window sorts them: a text file is no image handed over.
TEST_F(OpenRequestsTest, ASecondStartSaysWhatTheWindowOpensAndWhatItPassesOver) {
    OpenRequests server;
    ASSERT_TRUE(server.listen(OpenRequests::socketPath()));
    server.drain(record());
    auto said = [&](const QStringList& args) -> QString {
        QProcess second;
        second.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        second.start(DERODEDO_APP, args);
        EXPECT_TRUE(second.waitForStarted(eventDeadlineMs));
        // The server answers on this thread's loop: turn it while waiting.
        EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, eventDeadlineMs));
        EXPECT_EQ(second.exitCode(), 0);
        return QString::fromUtf8(second.readAllStandardError());
    };
    const QString one = said({"notes.txt", "a.tif"});
    EXPECT_TRUE(one.contains("derodedo: \u201cnotes.txt\u201d was skipped: Derodedo opens TIFF, JPEG, PNG and DNG images."))
        << one.toStdString();
    EXPECT_TRUE(one.contains("derodedo: handed 1 image to the running Derodedo window.")) << one.toStdString();
    const QString none = said({"notes.txt"});
    EXPECT_TRUE(none.contains("nothing there for Derodedo to open")) << none.toStdString();
    EXPECT_FALSE(none.contains("handed")) << none.toStdString();
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), std::size_t(2), eventDeadlineMs);
}

TEST_F(OpenRequestsTest, RequestsBeforeTheWindowShowsArriveInOneCall) {
    OpenRequests server;
    ASSERT_TRUE(server.listen(OpenRequests::socketPath()));
    server.receive({"/own/command/line.tif"});
    // Another process's request, sent without waiting for the answer.
    QLocalSocket peer;
    peer.connectToServer(OpenRequests::socketPath());
    peer.write(QByteArray("/sent/one.tif\0/sent/two.tif\0\0", 29));
    QTRY_VERIFY_WITH_TIMEOUT(peer.bytesAvailable() >= 2 || peer.state() == QLocalSocket::UnconnectedState, eventDeadlineMs);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(server.drain(record()));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/own/command/line.tif", "/sent/one.tif", "/sent/two.tif"}));
    server.receive({"/later.tif"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], std::vector<std::string>{"/later.tif"});
}

TEST_F(OpenRequestsTest, AStaleSocketIsReplacedAndALiveOneIsNot) {
    const std::string path = OpenRequests::socketPath().toStdString();
    // A socket file whose process ended without removing it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));

    OpenRequests first;
    EXPECT_TRUE(first.listen(OpenRequests::socketPath()));
    EXPECT_TRUE(log.contains("open requests: a stale socket was replaced"));
    OpenRequests second;
    EXPECT_FALSE(second.listen(OpenRequests::socketPath()));
}

TEST_F(OpenRequestsTest, AStartOwnsTheStoreOnlyWhileNoOtherProcessDoes) {
    const QString socket = OpenRequests::socketPath();
    {
        auto first = OpenRequests::start(socket, {"/a.tif"}, std::chrono::milliseconds(500));
        ASSERT_TRUE(first.owner);
        EXPECT_FALSE(first.handedOver);
    }
    // Let go (as when it ends), the store is owned again at once.
    auto owner = SessionStore::claimOwnership();
    ASSERT_TRUE(owner);

    struct Case {
        const char* what;
        bool listening;  // the owner listens, but its loop is busy
    };
    for (const Case c : {Case{"not listening yet", false}, Case{"busy", true}}) {
        SCOPED_TRACE(c.what);
        OpenRequests server;
        if (c.listening) { ASSERT_TRUE(server.listen(socket)); }
        int told = 0;
        auto second = OpenRequests::start(socket, {"/b.tif"}, std::chrono::milliseconds(1500), [&] { ++told; });
        EXPECT_FALSE(second.owner);
        EXPECT_FALSE(second.handedOver);
        EXPECT_EQ(second.sent, c.listening);
        EXPECT_EQ(told, 1);
    }
}

// The owner's loop is busy (it does not turn here), so the second start
// cannot hand over: it waits, says so, and touches nothing of the store;
// once the owner's loop turns, the files reach it and the second ends.
TEST_F(OpenRequestsTest, ASecondStartWaitsForABusyOwnerAndNeverOpensTheStore) {
    auto owner = SessionStore::claimOwnership();
    ASSERT_TRUE(owner);
    OpenRequests server;
    ASSERT_TRUE(server.listen(OpenRequests::socketPath()));
    const fs::path store = SessionStore::directory();
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(store)) names.insert(e.path().string());
        return names;
    };
    const auto before = listing();

    QProcess second;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.setReadChannel(QProcess::StandardError);
    second.start(DERODEDO_APP, {(dir.path() / "scan.tif").c_str()});
    ASSERT_TRUE(second.waitForStarted(eventDeadlineMs));
    QByteArray said;
    const auto until = std::chrono::steady_clock::now() + eventDeadline;
    while (!said.contains("busy") && second.state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < until) {
        second.waitForReadyRead(100);
        said += second.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("Derodedo is running but busy; waiting for it to take the files")) << said.toStdString();
    EXPECT_EQ(second.state(), QProcess::Running);
    EXPECT_EQ(listing(), before);

    server.drain(record());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, eventDeadlineMs);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{(dir.path() / "scan.tif").string()});
    EXPECT_EQ(listing(), before);
}
