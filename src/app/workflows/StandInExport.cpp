// Stand-ins of export and batch runs.

#include "app/state/AppState.h"

#include <algorithm>

namespace derodedo {

// Moves export settings between the state and named presets, and holds an export request until the
// sheet is answered. exportFrames parks the frames in pendingExport and raises the sheet;
// confirmExport or cancelExport then empties it. Presets are edited on a copy of the list, which
// is assigned back whole.
void StandInFacet::applyExportPreset(const ExportPreset& p) {
    auto& s = self();
    auto dest = exportDestinationFromRaw(p.destination);
    s.exportDestination = dest && *dest != ExportDestination::folder ? *dest : ExportDestination::folder;
    s.exportFixedFolder = p.folder ? std::optional<std::filesystem::path>(*p.folder) : std::nullopt;
    s.keepSubfolders = p.keepSubfolders;
    // An unknown format leaves the current one in place, whereas an unknown destination falls back
    // to folder and a missing print size to the default.
    if (auto f = OutputFormat::fromRaw(p.format)) s.exportFormat = *f;
    s.nameSlots = p.slots;
    s.exportPrintSize = p.printSize.value_or(PrintSize());
    s.exportPresetName = p.name;
}

void StandInFacet::saveExportPreset(const std::string& raw) {
    auto& s = self();
    // A name of nothing but white space is refused. For " Web " the first kept index is 1 and the
    // last 3, so 3 - 1 + 1 = 3 characters remain.
    auto b = raw.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return;
    std::string name = raw.substr(b, raw.find_last_not_of(" \t\r\n") - b + 1);
    ExportPreset p;
    p.name = name;
    p.destination = rawValue(s.exportDestination.get());
    if (const auto& f = s.exportFixedFolder.get()) p.folder = f->string();
    p.keepSubfolders = s.keepSubfolders.get();
    p.format = s.exportFormat->rawValue();
    p.slots = s.nameSlots.get();
    p.printSize = s.exportPrintSize.get();
    auto presets = s.exportPresets.get();
    // Names are unique keys here: saving under an existing one overwrites that preset where it
    // stands in the list.
    auto same = std::find_if(presets.begin(), presets.end(), [&](const ExportPreset& e) { return e.name == name; });
    if (same != presets.end())
        *same = p;
    else
        presets.push_back(p);
    s.exportPresets = presets;
    s.exportPresetName = name;
}

void StandInFacet::deleteExportPreset(const std::string& name) {
    auto& s = self();
    auto presets = s.exportPresets.get();
    std::erase_if(presets, [&](const ExportPreset& e) { return e.name == name; });
    s.exportPresets = presets;
    // Only the selected name is cleared; the export settings the preset had applied stay.
    if (s.exportPresetName.get() == name) s.exportPresetName = std::nullopt;
}

void StandInFacet::cancelBatch() {
    auto& s = self();
    s.batchCancel->set();
    s.batchTask.stop();
    s.autoCleanTask.stop();
    s.returnTask.stop();
}

void StandInFacet::cancelExport() {
    self().showExportSheet = false;
    self().pendingExport.reset();
}

void StandInFacet::confirmExport() {
    auto& s = self();
    s.showExportSheet = false;
    if (!s.pendingExport) return;
    // Moved out before the reset, so the frames outlive the emptied slot.
    auto pending = std::move(*s.pendingExport);
    s.pendingExport.reset();
    note("runExport " + std::to_string(pending.frames.size()));
}

void StandInFacet::showReRepair(const std::vector<std::string>& ids) {
    auto& s = self();
    s.reRepairIDs = ids;
    s.reRepairFilterOn = true;
    // The selection moves only when the current image is not among the listed ones.
    if (!ids.empty() && (!s.currentID.get() || std::find(ids.begin(), ids.end(), *s.currentID.get()) == ids.end()))
        self().select(ids.front(), false);
}

void StandInFacet::exportFrames(const std::vector<DocRef>& frames, const std::set<std::string>& acknowledgedLost) {
    auto& s = self();
    s.batchIsRepair = false;
    if (frames.empty() || s.batchRunning.get()) return;
    if (s.overwriteMode.get() && !s.forceExportDialog) {
        note("overwriteInPlace " + std::to_string(frames.size()));
        return;
    }
    // The forced dialog lasts for one request. It is used up here, after it has overridden
    // overwrite mode above.
    s.forceExportDialog = false;
    s.pendingExport = PendingExport{frames, acknowledgedLost};
    s.showExportSheet = true;
}

std::map<std::string, std::string> StandInFacet::orderFields() const {
    const auto& s = self();
    return {{"order", s.orderNumber.get()},
            {"client", s.clientName.get()},
            {"clientid", s.clientID.get()},
            {"twin", s.twinCheck.get()}};
}

std::optional<std::filesystem::path> StandInFacet::exportStartFolder(const std::vector<DocRef>& docs) const {
    if (!self().exportToSourceFolder.get() || docs.empty()) return std::nullopt;
    return docs.front()->url.parent_path();
}

std::vector<DocRef> StandInFacet::reRepairDocs() const {
    const auto& s = self();
    const auto& ids = s.reRepairIDs.get();
    std::vector<DocRef> out;
    // Walking the documents gives their order, not that of the ids, and ids without an open
    // document drop out.
    for (const auto& d : s.docs.get())
        if (std::find(ids.begin(), ids.end(), d->id) != ids.end()) out.push_back(d);
    return out;
}

}  // namespace derodedo
