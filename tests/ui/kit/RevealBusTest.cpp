// Showing files in the file manager over a private D-Bus of the test's own:
// the question is asked without holding the window, a file manager that
// answers later still counts, and a bus without one opens the folder.

#include "ui/kit/Reveal.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace derodedo;

namespace {

// The file manager's ShowItems, answered from the test's own loop.
class FileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "ShowItems" || message.arguments().isEmpty()) return false;
        shown = message.arguments().front().toStringList();
        connection.send(message.createReply());
        return true;
    }
};

class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return;
        // Its socket goes in a folder of the test's own, removed with it: a
        // killed daemon leaves its socket behind.
        process_.start(daemon, {"--session", "--nofork", "--print-address=1",
                                QString::fromStdString("--address=unix:dir=" + socketDir_.path().string())});
        if (!process_.waitForReadyRead(derodedo::testing::eventDeadlineMs)) return;
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus() {
        process_.kill();
        process_.waitForFinished(derodedo::testing::eventDeadlineMs);
    }
    const QString& address() const { return address_; }

private:
    derodedo::testing::TempDir socketDir_;
    QProcess process_;
    QString address_;
};

}  // namespace

TEST(RevealBusTest, TheFileManagerIsAskedWithoutHoldingTheWindow) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "reveal-client");
    QDBusConnection manager = QDBusConnection::connectToBus(bus.address(), "reveal-manager");
    ASSERT_TRUE(client.isConnected() && manager.isConnected());
    QList<QUrl> opened;
    ui::RevealRoutes routes = ui::revealRoutesOver(client);
    routes.openFolder = [&](const QUrl& folder) {
        opened << folder;
        return true;
    };

    // No file manager on the bus: the error comes back and the folder opens.
    ui::revealInFileManager({"/scans/roll 1/a.tif"}, routes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, derodedo::testing::eventDeadlineMs));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/scans/roll 1")});
    opened.clear();

    // A file manager that answers from this same loop: the call has returned
    // long before it is heard, and its yes means no folder opens.
    FileManager fileManager;
    ASSERT_TRUE(manager.registerVirtualObject("/org/freedesktop/FileManager1", &fileManager));
    ASSERT_TRUE(manager.registerService("org.freedesktop.FileManager1"));
    ui::revealInFileManager({"/scans/roll 1/a.tif", "/scans/roll 1/b.tif"}, routes);
    EXPECT_TRUE(opened.isEmpty()) << "the window waited for an answer and gave up on it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, derodedo::testing::eventDeadlineMs));
    EXPECT_EQ(fileManager.shown, (QStringList{"file:///scans/roll%201/a.tif", "file:///scans/roll%201/b.tif"}));
    QTest::qWait(50);
    EXPECT_TRUE(opened.isEmpty());
    manager.unregisterObject("/org/freedesktop/FileManager1");
    QDBusConnection::disconnectFromBus("reveal-client");
    QDBusConnection::disconnectFromBus("reveal-manager");
}
