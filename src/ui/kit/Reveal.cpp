#include "ui/kit/Reveal.h"

#include "platform/DebugLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace derodedo::ui {

RevealRoutes desktopRevealRoutes() {
    RevealRoutes r;
    r.showItems = [](const QStringList& uris) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                           "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << uris << QString();
        // A short wait: a file manager that answers does so at once, and a
        // bus without one answers with an error at once too.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        return reply.type() == QDBusMessage::ReplyMessage;
    };
    r.openFolder = [](const QUrl& folder) { return QDesktopServices::openUrl(folder); };
    return r;
}

void revealInFileManager(const std::vector<std::string>& paths) {
    revealInFileManager(paths, desktopRevealRoutes());
}

void revealInFileManager(const std::vector<std::string>& paths, const RevealRoutes& routes) {
    if (paths.empty()) return;
    QStringList uris;
    for (const auto& p : paths) uris << QUrl::fromLocalFile(QFileInfo(QString::fromStdString(p)).absoluteFilePath()).toString(QUrl::FullyEncoded);
    if (routes.showItems && routes.showItems(uris)) return;
    // Without a file manager on the bus: the first file's folder (a folder
    // asked for is shown from its parent, as the file manager would).
    const QFileInfo first(QString::fromStdString(paths.front()));
    const QUrl folder = QUrl::fromLocalFile(first.absolutePath());
    if (!routes.openFolder || !routes.openFolder(folder))
        dlog("reveal: no file manager took " + first.absoluteFilePath().toStdString());
}

}  // namespace derodedo::ui
