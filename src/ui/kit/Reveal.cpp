#include "ui/kit/Reveal.h"

#include "platform/DebugLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace derodedo::ui {

RevealRoutes revealRoutesOver(const QDBusConnection& connection) {
    RevealRoutes r;
    r.showItems = [connection](const QStringList& uris, std::function<void(bool)> answered) {
        QDBusConnection bus = connection;
        if (!bus.isConnected()) {
            answered(false);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                           "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << uris << QString();
        // A file manager that answers does so at once, and a bus without one
        // answers with an error at once too; one that hangs is given up
        // after a few seconds, all without holding the window.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                             const bool taken = !w->isError();
                             w->deleteLater();
                             answered(taken);
                         });
    };
    r.openFolder = [](const QUrl& folder) { return QDesktopServices::openUrl(folder); };
    return r;
}

RevealRoutes desktopRevealRoutes() { return revealRoutesOver(QDBusConnection::sessionBus()); }

void revealInFileManager(const std::vector<std::string>& paths) {
    revealInFileManager(paths, desktopRevealRoutes());
}

void revealInFileManager(const std::vector<std::string>& paths, const RevealRoutes& routes) {
    if (paths.empty()) return;
    QStringList uris;
    for (const auto& p : paths) {
        const QString file = QFileInfo(QString::fromStdString(p)).absoluteFilePath();
        uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    }
    // Without a file manager on the bus: the first file's folder (a folder
    // asked for is shown from its parent, as the file manager would).
    const QFileInfo first(QString::fromStdString(paths.front()));
    auto openFolder = [openFolder = routes.openFolder, folder = QUrl::fromLocalFile(first.absolutePath()),
                       name = first.absoluteFilePath().toStdString()] {
        if (!openFolder || !openFolder(folder)) dlog("reveal: no file manager took " + name);
    };
    if (!routes.showItems) {
        openFolder();
        return;
    }
    routes.showItems(uris, [openFolder](bool taken) {
        if (!taken) openFolder();
    });
}

}  // namespace derodedo::ui
