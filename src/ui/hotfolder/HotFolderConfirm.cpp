/*
 * Builds the warnings shown before the hot folder acts on original files, and reduces each answer
 * to a plain yes or no. A question takes one path: an alert builder fills in the text, the alert
 * is presented, and the callback receives true only for the confirming button. The start/stop
 * action sits on top of this. It stops a running engine at once; otherwise it asks at most one
 * question and starts the engine from the callback, or directly when there is nothing to ask.
 */
#include "ui/hotfolder/HotFolderConfirm.h"

namespace derodedo::ui {

namespace {

std::string folderName(const HotFolderConfirm::Folder& folder) {
    if (!folder) return "the In folder";
    auto p = folder->lexically_normal();
    // A normalised path keeps its trailing slash, so "/scans/In/" has no file name; its parent
    // "/scans/In" gives "In". A bare root still has no name after this step and is shown as the
    // whole path.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    const auto name = p.filename().string();
    return name.empty() ? p.string() : name;
}

Alert make(std::string message, std::string informative, std::string confirm) {
    Alert a;
    a.message = std::move(message);
    a.informativeText = std::move(informative);
    // The confirming button must stay at index 0, because ask() tells yes from no by that index
    // alone.
    a.buttons = {std::move(confirm), "Cancel"};
    // Both carry the warning look: the alert service has no sharper one.
    a.style = Alert::Style::warning;
    return a;
}

void ask(AlertService& alerts, const Alert& alert, HotFolderConfirm::Answer answered) {
    alerts.present(alert, [answered = std::move(answered)](const AlertAnswer& a) {
        if (answered) answered(a.button == 0);
    });
}

}  // namespace

Alert HotFolderConfirm::startOverwritingAlert(const Folder& folder, bool reviewOff) {
    std::string info = "Overwrite originals is on for this Hot Folder. Files dropped into \u201c" + folderName(folder) +
                       "\u201d will be repaired in place, unattended, until you stop watching.";
    if (reviewOff)
        info += "\n\nSet very dusty images aside for review is off, so every image is replaced, including one where "
                "the detector mistook texture such as water or foliage for dust.";
    return make("Start watching and OVERWRITE originals?", std::move(info), "Start\u2014Overwrite Originals");
}

Alert HotFolderConfirm::removeAlert(const Folder& folder) {
    return make("Remove originals from the Hot Folder after they are repaired?",
                "While this is on, each scan dropped into \u201c" + folderName(folder) +
                    "\u201d goes to the Trash once its repaired copy is in Out and has been read back. On a volume "
                    "with no Trash you may use, such as most network shares, it stays in In and the list says "
                    "why. An image that fails or is set aside for review stays where it is.\n\nDrop copies here, "
                    "not your only originals.",
                "Remove Originals");
}

Alert HotFolderConfirm::overwriteAlert(const Folder& folder) {
    return make("Overwrite originals in the Hot Folder?",
                "While this is on, every scan the watched folder repairs is written back OVER the original file in "
                "\u201c" +
                    folderName(folder) +
                    "\u201d\u2014no copy in Out, no move to _completed, no undo. Images flagged for review are still "
                    "set aside, not replaced. Raw DNGs are replaced too, by their repaired DNG (a JPEG XL one comes "
                    "back larger, as a lossless DNG).\n\nThis switch is separate from Overwrite Mode for exports. "
                    "Start Watching will ask again, and the Hot Folder window says OVERWRITING ORIGINALS the whole "
                    "time.",
                "Overwrite Originals");
}

void HotFolderConfirm::startOverwriting(AlertService& alerts, const Folder& folder, bool reviewOff, Answer answered) {
    ask(alerts, startOverwritingAlert(folder, reviewOff), std::move(answered));
}

void HotFolderConfirm::remove(AlertService& alerts, const Folder& folder, Answer answered) {
    ask(alerts, removeAlert(folder), std::move(answered));
}

void HotFolderConfirm::overwrite(AlertService& alerts, const Folder& folder, Answer answered) {
    ask(alerts, overwriteAlert(folder), std::move(answered));
}

void HotFolderConfirm::toggleWatching(const std::shared_ptr<HotFolderEngine>& hot, AlertService& alerts) {
    if (!hot) return;
    if (hot->isRunning.get()) {
        hot->stop();
        return;
    }
    std::weak_ptr<HotFolderEngine> weak = hot;
    const Folder input = hot->inputFolder.get();
    if (hot->overwriteOriginals.get()) {
        // Overwriting is tested before removal, so with both switched on only this question is
        // asked. The engine's setting says that review is on, hence the negation.
        startOverwriting(alerts, input, !hot->reviewHeavy.get(), [weak](bool yes) {
            if (auto h = weak.lock(); h && yes) h->start();
        });
        return;
    }
    if (hot->removeNeedsConfirming()) {
        // The callback holds the engine weakly, so an open question does not keep it alive. The
        // folder is captured by value: the confirmation belongs to the folder named in the
        // question, even if the setting changes before the answer.
        remove(alerts, input, [weak, input](bool yes) {
            auto h = weak.lock();
            if (!h || !yes) return;
            h->setRemoveConfirmedFor(input ? std::optional(input->lexically_normal().string()) : std::nullopt);
            h->start();
        });
        return;
    }
    hot->start();
}

std::string skippedLabel(const HotFolderEngine& hot) {
    const auto images = hot.lookFiles->size();
    // Each noun follows its own count: three skips on one image give "repairs skipped on 1 image".
    std::string s = hot.skippedTotal() == 1 ? "repair skipped on " : "repairs skipped on ";
    s += images == 1 ? std::string("1 image") : std::to_string(images) + " images";
    return s;
}

}  // namespace derodedo::ui
