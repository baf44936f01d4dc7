// Sync Settings.

#include "app/state/AppState.h"
#include "platform/DebugLog.h"

#include <cctype>

namespace derodedo {

// Copies chosen groups of settings from the current image to the other images of the batch scope.
// syncTargets picks the receivers, and syncSettings writes to each one, then saves, refreshes and
// reports, using the titles in syncRows for the status text. Only the tone groups push an undo
// step here; the other groups are assigned directly. When levels are in automatic mode they are
// not copied, and an auto levels batch over the same targets is started at the very end.
const std::vector<SyncSettingsFacet::SyncRow>& SyncSettingsFacet::syncRows() {
    static const std::vector<SyncRow> rows{
        {SyncOptions::sensitivity, "Sensitivity",
         "The detection threshold. Images already repaired at a different setting are marked out of date, not "
         "re-repaired."},
        {SyncOptions::levels, "Levels", "Black, white and midtone."},
        {SyncOptions::curves, "Curves", "All four channel curves."},
        {SyncOptions::color, "Color", "Saturation and vibrance."},
        {SyncOptions::crop, "Crop & Straighten",
         "Stored as a fraction of the image, so it lands proportionally on a different size. The angle travels "
         "with it: a straighten with no crop exports on a black ground."},
        {SyncOptions::rotation, "Rotation", "The 90° turns, display only."},
    };
    return rows;
}

// Compares ids to leave out the current image, so a scope of just that image gives an empty list,
// as does having no current image.
std::vector<DocRef> SyncSettingsFacet::syncTargets() const {
    const auto& s = self();
    auto cur = s.current();
    if (!cur) return {};
    std::vector<DocRef> out;
    for (const auto& d : s.batchTargets())
        if (d->id != cur->id) out.push_back(d);
    return out;
}

int SyncSettingsFacet::syncSettings(SyncOptions options) {
    auto& s = self();
    auto cur = s.current();
    if (!cur || options.rawValue == 0) return 0;
    const auto targets = syncTargets();
    if (targets.empty()) {
        s.statusMessage = "Nothing to sync to—only one image is open.";
        return 0;
    }
    const bool autoLevels = s.syncLevelsAuto.get();
    // In automatic mode the source's points are not copied, since each target gets points from its
    // own histogram at the end.
    const bool copyLevels = options.contains(SyncOptions::levels) && !autoLevels;
    const bool curves = options.contains(SyncOptions::curves);
    const bool color = options.contains(SyncOptions::color);
    // A reference into the current document. It holds still during the loop because syncTargets
    // left that document out.
    const AdjustmentState& from = cur->adjust;
    for (const auto& t : targets) {
        if (copyLevels || curves || color) {
            // One step even when nothing will differ: the sync is one command.
            t->undoStack.push_back(ImageDoc::Undo::Tone{t->adjust});
            t->redoStack.clear();
            s.objectWillChange();
            // Edited as a copy, so the target receives one finished state after normalizing and
            // not a row of partial ones.
            AdjustmentState a = t->adjust;
            if (copyLevels) {
                a.blackPoint = from.blackPoint;
                a.whitePoint = from.whitePoint;
                a.gamma = from.gamma;
            }
            if (curves) a.curves = from.curves;
            if (color) {
                a.saturation = from.saturation;
                a.vibrance = from.vibrance;
            }
            a.normalize();
            // Uses the target's own source: the current image may be in color while the target is
            // gray.
            ToneEditsFacet::dropInertColor(a, t->sourceIsGray());
            t->adjust = a;
        }
        // Equal thresholds are skipped, so the mask version does not move and nothing is marked
        // out of date without cause.
        if (options.contains(SyncOptions::sensitivity) && t->threshold != cur->threshold) {
            t->threshold = cur->threshold;
            t->maskVersion += 1;
            dlog("maskversion: " + t->name() + " " + std::to_string(t->maskVersion) + " (settings sync)");
        }
        if (options.contains(SyncOptions::crop)) {
            // A missing crop is copied too and removes the target's own. The origin flag travels
            // along, so levelling the target later treats the box as it would on the source.
            t->cropRect = cur->cropRect.get();
            t->straighten = cur->straighten.get();
            t->cropFromStraighten = cur->cropFromStraighten.get();
            // Keeps maybeAutoFrameCrop from putting a full frame on the target when the copied
            // crop is empty.
            t->cropTouched = true;
        }
        if (options.contains(SyncOptions::rotation)) {
            if (t->rotation.get() != cur->rotation.get())
                dlog("settings sync: " + t->name() + " rotation " + std::to_string(t->rotation.get()) + " -> " +
                     std::to_string(cur->rotation.get()));
            t->rotation = cur->rotation.get();
        }
        if (options.contains(SyncOptions::detector)) {
            t->sourceKind = cur->sourceKind.get();
            t->fineOverride = cur->fineOverride.get();
        }
        t->objectWillChange();
    }
    s.scheduleSessionSave();
    s.scheduleAdjustedRefresh("SyncSettings", __LINE__);
    s.objectWillChange();

    std::string names;
    for (const auto& row : syncRows()) {
        if (!options.contains(row.option)) continue;
        std::string name = row.option == SyncOptions::levels && autoLevels ? "auto levels" : row.title;
        // The cast to unsigned char is required: tolower is undefined for negative char values.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!names.empty()) names += ", ";
        names += name;
    }
    const int n = static_cast<int>(targets.size());
    s.statusMessage = n == 1 ? "Synced " + names + " to 1 image."
                             : "Synced " + names + " to " + std::to_string(n) + " images.";
    // Comes last, when the copied curves and color are already stored on the targets and the list
    // of names is complete.
    if (options.contains(SyncOptions::levels) && autoLevels) {
        const double clip = s.settings().realOr("autoLevelsClip", 0.1);
        s.autoLevels(targets, clip);
    }
    return n;
}

}  // namespace derodedo
