#pragma once
// Finds or opens the Settings window: a window named for Settings (or
// Preferences) is brought forward; else the application menu's Settings
// item is triggered; else the opener the shell installed. The debug log
// says which way worked, and half a second later whether the window shows.

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace derodedo::ui {

// The first top-level window whose object name holds "Settings", else the
// first holding "Preferences"; none when no window matches.
QWidget* settingsWindow();

// One opening, after the tab was stored. `opener` is the shell's last
// resort (true when it opened something); may be empty.
void findSettings(const std::optional<std::string>& tab, const std::function<bool()>& opener);

// Makes the state's Settings opener go through findSettings.
void installSettingsFinder(std::function<bool()> opener);

}  // namespace derodedo::ui
