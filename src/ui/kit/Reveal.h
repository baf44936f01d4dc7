#pragma once
// Shows files in the user's file manager: asks it over D-Bus to select them
// (org.freedesktop.FileManager1.ShowItems), else opens their folder.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace derodedo::ui {

void revealInFileManager(const std::vector<std::string>& paths);

// The two ways there, replaceable for tests: `showItems` gets file URLs and
// answers whether a file manager took them; `openFolder` opens one folder.
struct RevealRoutes {
    std::function<bool(const QStringList& uris)> showItems;
    std::function<bool(const QUrl& folder)> openFolder;
};
// The desktop's own routes.
RevealRoutes desktopRevealRoutes();
void revealInFileManager(const std::vector<std::string>& paths, const RevealRoutes& routes);

}  // namespace derodedo::ui
