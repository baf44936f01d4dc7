/*
 * Loads the export choices from the settings store and writes changes back to it. The read
 * functions turn missing or undecodable data into defaults, so a damaged entry does not stop
 * construction. The change handlers are attached after the fields have their stored values, so
 * loading saves nothing. Editing the name slots also sets the template, whose own handler then
 * stores it.
 */
#include "app/state/AppState.h"

#include "app/workflows/export/NameSlots.h"
#include "platform/DebugLog.h"

#include <nlohmann/json.hpp>

namespace derodedo {

namespace {

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Typed text that is not UTF-8 is kept with replacement characters rather
// than thrown on.
std::string encoded(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

PrintSize readPrintSize(const Settings& s) {
    auto bytes = s.data("exportPrintSize");
    if (!bytes) return PrintSize();
    return PrintSize::fromJSON(asText(*bytes)).value_or(PrintSize());
}

// Preset by preset: one that does not decode is left out (and logged)
// rather than emptying the list, which the next save would then store.
std::vector<ExportPreset> readPresets(const Settings& s) {
    auto bytes = s.data("exportPresets");
    if (!bytes) return {};
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(asText(*bytes));
    } catch (const std::exception&) {
        dlog("export: stored presets are not JSON; none loaded");
        return {};
    }
    // Valid JSON of another shape, such as a single object, counts as no presets.
    if (!list.is_array()) return {};
    std::vector<ExportPreset> out;
    for (const auto& item : list) {
        try {
            out.push_back(item.get<ExportPreset>());
        } catch (const std::exception& e) {
            dlog(std::string("export: skipped a stored preset that does not decode (") + e.what() + ")");
        }
    }
    return out;
}

ExportDestination readDestination(const Settings& s) {
    // Before any choice the files go beside their originals, unless a folder
    // is remembered already: a first export works at once, where a new
    // location with no folder chosen would leave Export disabled.
    const auto stored = s.text("exportDestination");
    if (!stored) return s.text("exportFixedFolder") ? ExportDestination::folder : ExportDestination::beside;
    // "ask" is not offered at start: a run that ended on it starts on the
    // fixed folder.
    return *stored == "beside" ? ExportDestination::beside : ExportDestination::folder;
}

std::optional<std::filesystem::path> readFixedFolder(const Settings& s) {
    auto path = s.text("exportFixedFolder");
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

std::string readTemplate(const Settings& s) {
    if (auto t = s.text("exportNameTemplate")) return *t;
    // With no stored template, a stored suffix of "_web" gives "{name}_web", and no suffix gives
    // "{name}_cleaned".
    return "{name}" + s.textOr("exportSuffix", "_cleaned");
}

}  // namespace

std::vector<NameSlot> ExportSettingsFacet::loadSlots(const Settings& s) {
    if (auto bytes = s.data("nameSlots")) {
        try {
            auto slots = nlohmann::json::parse(asText(*bytes)).get<std::vector<NameSlot>>();
            // A wrong count and a decoding error both end at the fallback below: three stored
            // slots are dropped as a whole, not filled up to four.
            if (slots.size() == 4) return slots;
        } catch (const std::exception&) {
        }
    }
    return NameSlots::slotsFrom(readTemplate(s));
}

// An unknown stored format becomes automatic. The handlers capture this and references to the
// fields, so the facet has to stay at the address where it was built.
ExportSettingsFacet::ExportSettingsFacet(ObservableObject& o, const Settings& s)
    : exportPrintSize(o, readPrintSize(s)),
      exportFormat(o, OutputFormat::fromRaw(s.textOr("exportFormat", "auto")).value_or(OutputFormat::automatic)),
      exportSuffix(o, s.textOr("exportSuffix", "_cleaned")),
      exportNameTemplate(o, readTemplate(s)),
      orderNumber(o, s.textOr("orderNumber", "")),
      clientName(o, s.textOr("clientName", "")),
      clientID(o, s.textOr("clientID", "")),
      twinCheck(o, s.textOr("twinCheck", "")),
      nameSlots(o, loadSlots(s)),
      keepSubfolders(o, s.boolOr("keepSubfolders", true)),
      exportPresets(o, readPresets(s)),
      exportPresetName(o, s.text("exportPresetName")),
      exportDestination(o, readDestination(s)),
      exportFixedFolder(o, readFixedFolder(s)),
      showExportSheet(o, false) {
    // The handlers are passed the old value, so this one and those below read the field itself for
    // what to store.
    exportPrintSize.didSet([this](const PrintSize&) { prefs().writeData("exportPrintSize", exportPrintSize->toJSON()); });
    exportFormat.didSet([this](const OutputFormat&) { prefs().write("exportFormat", exportFormat->rawValue()); });
    keepSubfolders.didSet([this](const bool&) { prefs().write("keepSubfolders", keepSubfolders.get()); });
    exportDestination.didSet(
        [this](const ExportDestination&) { prefs().write("exportDestination", rawValue(exportDestination.get())); });
    // Clearing the folder removes the key instead of storing an empty path. readDestination
    // depends on that: with no destination stored, the mere presence of this key selects the
    // folder choice.
    exportFixedFolder.didSet([this](const std::optional<std::filesystem::path>&) {
        if (const auto& f = exportFixedFolder.get())
            prefs().write("exportFixedFolder", f->string());
        else
            prefs().remove("exportFixedFolder");
    });
    // The handler keeps the key as a bare pointer, so it must outlive the field, as the string
    // literals below do.
    auto text = [this](Published<std::string>& field, const char* key) {
        field.didSet([this, &field, key](const std::string&) { prefs().write(key, field.get()); });
    };
    text(exportSuffix, "exportSuffix");
    text(exportNameTemplate, "exportNameTemplate");
    text(orderNumber, "orderNumber");
    text(clientName, "clientName");
    text(clientID, "clientID");
    text(twinCheck, "twinCheck");
    nameSlots.didSet([this](const std::vector<NameSlot>&) {
        prefs().writeData("nameSlots", encoded(nlohmann::json(nameSlots.get())));
        // The link runs one way: writing the template directly leaves the slots as they are. This
        // assignment triggers the template's handler, so one slot edit updates two stored keys.
        exportNameTemplate = templateFor(nameSlots.get());
    });
    // The whole list is rewritten on each change. An entry that readPresets skipped is not in the
    // field, so the first change also drops it from the store.
    exportPresets.didSet([this](const std::vector<ExportPreset>&) {
        prefs().writeData("exportPresets", encoded(nlohmann::json(exportPresets.get())));
    });
    // Having no preset chosen is stored as a missing key, which the next start reads back as none,
    // distinct from an empty name.
    exportPresetName.didSet([this](const std::optional<std::string>&) {
        if (const auto& n = exportPresetName.get())
            prefs().write("exportPresetName", *n);
        else
            prefs().remove("exportPresetName");
    });
}

}  // namespace derodedo
