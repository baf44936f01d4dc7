#pragma once
// What the state asks of the interface: the pointer and keyboard state, the
// sheets and windows, the theme. The interface sets the hooks it serves;
// an unset hook is the answer of a run without a window.

#include "app/state/KeyEvent.h"
#include "app/state/StateTypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace derodedo {

struct UIHooks {
    // Pressed mouse buttons as a bit mask (unset: none pressed).
    std::function<unsigned()> pressedMouseButtons;
    // The modifier keys held now (unset: none).
    std::function<KeyModifiers()> currentModifiers;
    // Whether a key is held now, by physical code; none where the display
    // system does not tell (unset: none).
    std::function<std::optional<bool>(std::uint16_t code)> keyHeld;
    std::function<void()> beep;
    // Whether Tab moves the focus between controls (unset: on).
    std::function<bool()> fullKeyboardAccess;
    // The Hot Folder window's own key filter (unset: every key travels on).
    std::function<KeyAnswer(const KeyEvent&)> hotFolderKeyDown;

    // Opens the session browser as a sheet on the main window (or the first
    // visible one); none when no window can carry it.
    std::function<UIToken()> presentSessionPicker;
    std::function<void(const UIToken& sheet)> endSheet;

    // The theme store reads the style again and applies its appearance.
    std::function<void()> refreshTheme;
    // The accent colour of a style (4 studio, 1 redozoze and safelight, -1
    // any other) for the interface's controls, and taking it up at once.
    std::function<void(int accent)> setAccent;
    std::function<void()> refreshAccent;

    // The device pixel ratio of the key window (unset: 2).
    std::function<double()> backingScale;

    // Puts plain text on the clipboard, replacing what was there.
    std::function<void(const std::string& text)> setClipboardText;
    // A folder chooser over the main window (folders only); `chosen` runs on
    // the main thread with the folder, or none when the user cancelled.
    struct FolderRequest {
        std::string prompt;   // the confirm button
        std::string message;  // the line above the browser
        std::optional<std::string> folder;  // where it opens (none: where it was last)
    };
    std::function<void(const FolderRequest&, std::function<void(std::optional<std::string>)> chosen)> chooseFolder;
    // A save panel over the main window: one allowed file type ("tiff",
    // "jpeg", "png" or "dng"), a proposed file name and a start folder (none:
    // where the panel was last). `chosen` runs on the main thread with the
    // file, or none when the user cancelled (unset: always cancelled).
    struct SaveRequest {
        std::string fileType;
        std::string proposedName;
        std::optional<std::string> folder;
    };
    std::function<void(const SaveRequest&, std::function<void(std::optional<std::string>)> chosen)> saveFile;
    // Byte counts in the locale's file-size form (unset: decimal units with
    // one decimal, as "12.3 MB").
    std::function<std::string(std::int64_t bytes)> formatBytes;
    // Ends the application; the state calls it once quitting has written
    // what it must.
    std::function<void()> terminate;
    // Runs `done` once the window has next painted (unset: no window, so
    // nothing is ever painted).
    std::function<void(std::function<void()> done)> afterNextPaint;

    // The Open panel over the main window, files and folders; `chosen` runs
    // on the main thread with the chosen paths (empty: cancelled).
    struct OpenRequest {
        std::string message;  // the line above the browser
        // Where the browser starts: the folder of the image shown, else the
        // home folder (never the folder the program was started from).
        std::filesystem::path startFolder;
    };
    std::function<void(const OpenRequest&, std::function<void(std::vector<std::string>)> chosen)> openPanel;
    // Brings the application's first visible window to the front.
    std::function<void()> bringToFront;
    // Whether a modal window is up, and whether the key window has a sheet
    // on it (unset: no).
    std::function<bool()> modalWindowUp;
    std::function<bool()> keyWindowHasSheet;
};

}  // namespace derodedo
