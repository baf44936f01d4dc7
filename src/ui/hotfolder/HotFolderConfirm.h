#pragma once
// The questions asked before the hot folder acts on the user's originals,
// and the one start/stop action of the application. Overwriting is asked
// at every start; removing once per In folder (the engine remembers which).

#include "app/state/Alerts.h"
#include "hotfolder/HotFolderEngine.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace derodedo::ui {

struct HotFolderConfirm final {
    using Folder = std::optional<std::filesystem::path>;
    using Answer = std::function<void(bool confirmed)>;

    // The alerts as shown; the confirming button first, "Cancel" second.
    static Alert startOverwritingAlert(const Folder& folder, bool reviewOff = false);
    static Alert removeAlert(const Folder& folder);
    static Alert overwriteAlert(const Folder& folder);

    // Asks and answers true only for the confirming button.
    static void startOverwriting(AlertService& alerts, const Folder& folder, bool reviewOff, Answer answered);
    static void remove(AlertService& alerts, const Folder& folder, Answer answered);
    static void overwrite(AlertService& alerts, const Folder& folder, Answer answered);

    // Stops a watching engine (paused or not) without a question; otherwise
    // asks what overwriting or a not yet confirmed removal needs, then
    // starts. A declined question leaves the engine stopped.
    static void toggleWatching(const std::shared_ptr<HotFolderEngine>& hot, AlertService& alerts);
};

// How many repairs the second look skipped, on how many images: the words
// after the number ("repairs skipped on 2 images").
std::string skippedLabel(const HotFolderEngine& hot);

}  // namespace derodedo::ui
