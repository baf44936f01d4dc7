/*
 * Every request runs through findSettings, which tries three ways in order and stops at the first
 * that applies. Window and menu item are looked up afresh each time, so no pointer is kept between
 * calls. Each path ends in the same delayed visibility check, which only writes to the log.
 */
#include "ui/window/SettingsFinder.h"

#include "app/state/AppState.h"
#include "platform/DebugLog.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace derodedo::ui {

namespace {

// Half a second: long enough for a window opened through a menu item to be
// mapped, short enough to sit next to the open in the log.
constexpr int visibilityCheckMs = 500;

// QMainWindow::menuBar() creates an empty bar when there is none, so settingsItem also has to test
// for a bar without actions.
QMenuBar* mainMenuBar() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* mw = qobject_cast<QMainWindow*>(w); mw && mw->menuBar()) return mw->menuBar();
    return nullptr;
}

QAction* settingsItem() {
    QMenuBar* bar = mainMenuBar();
    if (!bar || bar->actions().isEmpty()) return nullptr;
    QMenu* first = bar->actions().first()->menu();
    if (!first) return nullptr;
    for (QAction* a : first->actions()) {
        if (a->isSeparator() || a->menu()) continue;
        // Without the mnemonic marker, "&Settings..." becomes "Settings..." and passes the prefix
        // test; the shortcut still finds an item whose title is translated.
        const QString title = a->text().remove('&');
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Comma) || title.startsWith("Settings") ||
            title.startsWith("Preferences"))
            return a;
    }
    return nullptr;
}

}  // namespace

// Hidden windows match too, so callers test isVisible() themselves.
QWidget* settingsWindow() {
    for (const char* word : {"Settings", "Preferences"})
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().contains(word)) return w;
    return nullptr;
}

void findSettings(const std::optional<std::string>& tab, const std::function<bool()>& opener) {
    const std::string tabText = tab ? *tab : "-";
    // The text is captured by value because the timer fires after findSettings has returned.
    auto finish = [tabText] {
        QTimer::singleShot(visibilityCheckMs, qApp, [tabText] {
            QWidget* w = settingsWindow();
            dlog(std::string("settings: window ") + (w && w->isVisible() ? "visible" : "NOT visible") +
                 " after open (tab " + tabText + ")");
        });
    };
    if (QWidget* w = settingsWindow(); w && w->isVisible()) {
        w->raise();
        w->activateWindow();
        dlog("settings: brought the open window forward");
        return finish();
    }
    // trigger() does nothing on a disabled action, so a disabled item falls through to the opener.
    if (QAction* item = settingsItem(); item && item->isEnabled()) {
        item->trigger();
        dlog("settings: opened via the menu item");
        return finish();
    }
    if (opener && opener())
        dlog("settings: opened via the shell's opener");
    else
        dlog("settings: could not open the Settings window");
    finish();
}

void installSettingsFinder(std::function<bool()> opener) {
    OpeningFacet::settingsOpener() = [opener = std::move(opener)](const std::optional<std::string>& tab) {
        findSettings(tab, opener);
    };
}

}  // namespace derodedo::ui
