// Names, destinations and presets of exports.

#include "app/state/AppState.h"

#include "app/workflows/export/NameSlots.h"
#include "imaging/ExportNaming.h"
#include "imaging/OutputFormat.h"
#include "platform/DebugLog.h"

#include <algorithm>

namespace derodedo {

namespace fs = std::filesystem;

// Turns the export settings held in the shared app state into file names, target folders and
// presets. A run first resolves its destination, which may mean asking the user through a
// callback, then freezes the settings in a RunNames, and that object gives out one path per frame.
// A folder the user picks is written back to the state by the resolver, not by the chooser itself.
// Presets copy the same settings out of the state and back into it, so a setting added on one side
// has to be added on the other.
std::map<std::string, std::string> ExportNamingFacet::orderFields() const {
    const auto& s = self();
    return {{"order", s.orderNumber.get()},
            {"client", s.clientName.get()},
            {"clientid", s.clientID.get()},
            {"twin", s.twinCheck.get()}};
}

// Index 0 makes the sample show the first frame's name. With no current image a made-up path feeds
// the template, so under the automatic format the sample ends in ".tif", the lowercased extension
// of that path.
std::string ExportNamingFacet::exportNameExample(std::int64_t count) const {
    const auto& s = self();
    const DocRef current = s.current();
    const fs::path source = current ? current->url : fs::path("/Scans/Roll 12/E004.tif");
    const std::string stem = NameSlots::exportStem(s.exportNameTemplate.get(), source, 0, count, orderFields());
    const std::string ext = s.exportFormat.get() == OutputFormat::automatic ? lowercaseExtension(source)
                                                                           : s.exportFormat->ext();
    return stem + "." + ext;
}

// ---------------------------------------------------------------- destinations

void ExportNamingFacet::resolveExportDestination(const std::string& prompt, const std::vector<DocRef>& docs,
                                                 DestinationReply reply) {
    auto& s = self();
    const auto& fixed = s.exportFixedFolder.get();
    dlog("exportdialog: resolving destination for \"" + prompt + "\" (" + rawValue(s.exportDestination.get()) +
         ", folder " + (fixed ? "set" : "none") + ")");
    // This case comes before the remembered folder, so a folder that is still set has no effect
    // while exports go beside their originals. The common folder returned here is where the run
    // puts its failure list and what its status line names; the files themselves go to their own
    // folders.
    if (s.exportDestination.get() == ExportDestination::beside) {
        std::vector<fs::path> files;
        for (const auto& d : docs) files.push_back(d->url);
        return reply(Destination{ExportFacet::commonDirectory(files), true});
    }
    if (fixed) {
        // The error code keeps an unreachable volume from throwing. A folder that is missing or
        // cannot be checked falls through to the chooser with a message instead of ending the
        // export.
        std::error_code ec;
        if (fs::is_directory(*fixed, ec) && !ec) return reply(Destination{*fixed, false});
        s.statusMessage = "The export folder isn't there any more\u2014choose one.";
    }
    // The answer may come after the app state is gone, so the callback holds it weakly. The reply
    // is still called then, with none, as it is when the user cancels.
    std::weak_ptr<AppState> weak = s.weak_from_this();
    chooseExportFolder(prompt, docs, [weak, reply](std::optional<fs::path> chosen) {
        auto st = weak.lock();
        if (!st || !chosen) return reply(std::nullopt);
        // Stored before the reply, so whatever the reply starts already sees the new folder in the
        // settings.
        st->exportFixedFolder = *chosen;
        reply(Destination{*chosen, false});
    });
}

// With source /Scans/Roll 12/E004.tif, stem E004 and extension jpg, beside gives /Scans/Roll
// 12/E004.jpg and ignores dest and base. A flat export to /Out gives /Out/E004.jpg, where frames
// of different rolls can meet on one name; claim sorts that out. The mirrored case also creates
// the folder it returns.
fs::path ExportNamingFacet::exportURL(const fs::path& source, const fs::path& base, const fs::path& dest, bool beside,
                                      const std::string& stem, const std::string& ext, bool keepSubfolders) {
    if (beside) return source.parent_path() / (stem + "." + ext);
    if (keepSubfolders) return ExportFacet::mirroredURL(source, base, dest, stem, ext);
    return dest / (stem + "." + ext);
}

void ExportNamingFacet::chooseExportFolder(const std::string& prompt, const std::vector<DocRef>& near,
                                           std::function<void(std::optional<fs::path>)> reply) {
    auto& s = self();
    // Without a folder panel the request ends like a cancelled one, so callers need no separate
    // case.
    if (!s.ui().chooseFolder) return reply(std::nullopt);
    const auto format = s.exportFormat.get();
    UIHooks::FolderRequest request;
    request.prompt = prompt;
    request.message = std::string("Choose a folder for the exported ") +
                      (format == OutputFormat::jpeg ? "JPEGs" : format == OutputFormat::tiff ? "TIFFs" : "files");
    if (auto start = s.exportStartFolder(near)) request.folder = start->string();
    std::weak_ptr<AppState> weak = s.weak_from_this();
    s.ui().chooseFolder(request, [weak, reply](std::optional<std::string> chosen) {
        auto st = weak.lock();
        if (!st || !chosen) return reply(std::nullopt);
        const fs::path folder = *chosen;
        if (isCloudSynced(folder)) {
            dlog("export: destination " + folder.filename().string() +
                 " is cloud-synced\u2014file counts there are not reliable while it syncs");
            st->statusMessage = "Exporting to " + folder.filename().string() + cloudNote(folder);
        }
        reply(folder);
    });
}

bool ExportNamingFacet::isCloudSynced(const fs::path&) { return false; }

std::string ExportNamingFacet::cloudNote(const fs::path& folder) {
    return isCloudSynced(folder)
               ? " \u00b7 that folder syncs to the cloud, so it may not show every file until it finishes"
               : "";
}

// ---------------------------------------------------------------- presets

ExportPreset ExportNamingFacet::currentExportSettings(const std::string& name) const {
    const auto& s = self();
    ExportPreset p;
    // The caller's name goes into the preset so that a whole-preset comparison in
    // exportPresetEdited differs by settings and not by name.
    p.name = name;
    p.destination = rawValue(s.exportDestination.get());
    if (const auto& f = s.exportFixedFolder.get()) p.folder = f->string();
    p.keepSubfolders = s.keepSubfolders.get();
    p.format = s.exportFormat->rawValue();
    p.slots = s.nameSlots.get();
    p.printSize = s.exportPrintSize.get();
    return p;
}

bool ExportNamingFacet::exportPresetEdited() const {
    const auto& s = self();
    const auto& active = s.exportPresetName.get();
    // An active name that is unset, or that no longer matches a stored preset, counts as not
    // edited, because there is nothing to compare the settings with.
    if (!active) return false;
    const auto& presets = s.exportPresets.get();
    auto it = std::find_if(presets.begin(), presets.end(), [&](const ExportPreset& p) { return p.name == *active; });
    if (it == presets.end()) return false;
    return !(*it == currentExportSettings(*active));
}

void ExportNamingFacet::applyExportPreset(const ExportPreset& p) {
    auto& s = self();
    // A destination text other than "ask" or "beside" is taken as the folder case, so an unknown
    // value still gives a valid setting.
    s.exportDestination = p.destination == "ask"      ? ExportDestination::ask
                          : p.destination == "beside" ? ExportDestination::beside
                                                      : ExportDestination::folder;
    // A preset without a folder clears the remembered one, so the next resolve that needs a folder
    // asks for it.
    s.exportFixedFolder = p.folder ? std::optional<fs::path>(*p.folder) : std::nullopt;
    s.keepSubfolders = p.keepSubfolders;
    // A format text that cannot be read leaves the current format in place, while a missing print
    // size resets to the default one. After such a preset the settings can differ from it, and
    // exportPresetEdited then reports an edit.
    if (auto f = OutputFormat::fromRaw(p.format)) s.exportFormat = *f;
    s.nameSlots = p.slots;
    s.exportPrintSize = p.printSize.value_or(PrintSize());
    s.exportPresetName = p.name;
}

void ExportNamingFacet::saveExportPreset(const std::string& raw) {
    auto& s = self();
    const std::string name = NameSlots::trimBlanks(raw);
    if (name.empty()) return;
    ExportPreset p = currentExportSettings(name);
    // The list is changed as a copy and assigned back whole. A preset of the same name is replaced
    // where it stands, so the order of the list stays as it was; a new one goes to the end.
    auto presets = s.exportPresets.get();
    auto same = std::find_if(presets.begin(), presets.end(), [&](const ExportPreset& e) { return e.name == name; });
    if (same != presets.end())
        *same = p;
    else
        presets.push_back(p);
    s.exportPresets = presets;
    s.exportPresetName = name;
}

void ExportNamingFacet::deleteExportPreset(const std::string& name) {
    auto& s = self();
    auto presets = s.exportPresets.get();
    std::erase_if(presets, [&](const ExportPreset& e) { return e.name == name; });
    s.exportPresets = presets;
    // Only the link to the preset is dropped. The settings it had applied stay in force.
    if (s.exportPresetName.get() == name) s.exportPresetName = std::nullopt;
}

ExportNamingFacet::RunNames ExportNamingFacet::runNames(const Destination& destination,
                                                      const std::vector<DocRef>& frames) const {
    const auto& s = self();
    RunNames names;
    names.dest = destination.folder;
    names.beside = destination.beside;
    std::vector<fs::path> files;
    for (const auto& f : frames) files.push_back(f->url);
    // The base is worked out from this run's frames alone, so leaving frames out of a run can
    // shorten the mirrored subfolder paths.
    names.base = ExportFacet::commonDirectory(files);
    names.templ = s.exportNameTemplate.get();
    names.format = s.exportFormat.get();
    names.fields = orderFields();
    names.keepSubfolders = s.keepSubfolders.get();
    return names;
}

std::optional<fs::path> ExportNamingFacet::RunNames::claim(const fs::path& source, std::size_t index,
                                                          std::size_t count) {
    const std::string stem = NameSlots::exportStem(templ, source, static_cast<std::int64_t>(index),
                                                   static_cast<std::int64_t>(count), fields);
    // The extension is asked for with each source, since the format's answer may depend on the
    // file. The name is built before the check for free names, so a clash is judged on the full
    // path and not on the stem.
    const fs::path proposed = exportURL(source, base, dest, beside, stem, format.ext(source), keepSubfolders);
    auto unique = ExportNaming::unique(proposed, claimed);
    // No free name leaves the counter alone; the caller reports that as a failure. Only a name
    // that was found and differs from the proposed one counts as renamed.
    if (unique && *unique != proposed) {
        ++renamed;
        dlog("export: " + proposed.filename().string() + " was taken\u2014wrote " + unique->filename().string() +
             " instead");
    }
    return unique;
}

}  // namespace derodedo
