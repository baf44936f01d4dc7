#pragma once
// Shows files in the user's file manager: asks it over D-Bus to select them
// (org.freedesktop.FileManager1.ShowItems), else opens their folder. The
// question is asked without waiting: the window goes on while the file
// manager answers, and the folder opens only once it has said no.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
class QDBusConnection;
QT_END_NAMESPACE

namespace derodedo::ui {

void revealInFileManager(const std::vector<std::string>& paths);

// The two ways there, replaceable for tests: `showItems` gets file URLs and
// calls `answered` (at once or later, on the main thread) with whether a
// file manager took them; `openFolder` opens one folder.
struct RevealRoutes {
    std::function<void(const QStringList& uris, std::function<void(bool taken)> answered)> showItems;
    std::function<bool(const QUrl& folder)> openFolder;
};
// The desktop's own routes, over the session bus or the given one.
RevealRoutes desktopRevealRoutes();
RevealRoutes revealRoutesOver(const QDBusConnection& bus);
void revealInFileManager(const std::vector<std::string>& paths, const RevealRoutes& routes);

}  // namespace derodedo::ui
